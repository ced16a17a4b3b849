#include "unit.h"

#include "codes.h"

#include <modbus.h>

#include <algorithm>
#include <cmath>

namespace sim {
namespace {

// Shortest silence that ends a frame. Modbus RTU asks for 3.5 characters;
// on a pseudo-terminal bytes pass at once, so a floor keeps frames whole
// when the machine is busy.
constexpr int MinFrameGapMs = 5;

// libmodbus's name of a standard code, in small letters ("illegal data
// address"); codes it has no name for are just "exception".
QString exceptionName(int code)
{
    if (code < 1 || code >= MODBUS_EXCEPTION_MAX || code == MODBUS_EXCEPTION_NOT_DEFINED)
        return QStringLiteral("exception");
    QString name = QString::fromLocal8Bit(modbus_strerror(MODBUS_ENOBASE + code));
    name[0] = name[0].toLower();
    return name;
}

QString valueText(uint16_t address, uint16_t v)
{
    return isSigned(address) ? QString::number(int16_t(v)) : QString::number(v);
}

bool isWrite(const QByteArray &rtu)
{
    const uint8_t function = uint8_t(rtu[1]);
    return function == 0x06 || function == 0x10;
}

} // namespace

Unit::Unit(const Options &o, bool shared, Sink log, QObject *parent)
      : QObject(parent), m_opt(o), m_shared(shared), m_sink(std::move(log)), m_module(o), m_active(m_module.stored())
{
    m_restart.setSingleShot(true);
    m_restart.setTimerType(Qt::PreciseTimer);
    connect(&m_restart, &QTimer::timeout, this, &Unit::endRestart);

    if (m_opt.seed)
        m_rng.seed(*m_opt.seed);
    m_drift.setInterval(m_opt.driftMs);
    connect(&m_drift, &QTimer::timeout, this, [this] {
        const auto before = m_module.snapshot();
        m_module.drift(m_rng);
        logChanges(before, {}, QStringLiteral("DRIFT"));
    });
}

void Unit::powerUp()
{
    if (!m_opt.fixed)
        m_drift.start();
    m_up.start();
    m_life.start();
}

double Unit::move(int channel, int16_t tenths, std::optional<double> over)
{
    const double seconds = m_life.isValid() ? m_life.elapsed() / 1000.0 : 0.0;
    const double takes = over ? *over : m_module.approachSeconds(channel);
    m_module.measure(m_rng, seconds); // from where it is now, not at the last request
    m_module.moveTo(channel, tenths, takes, seconds);
    return takes;
}

void Unit::log(const QString &line)
{
    logAt(m_active.station, line);
}

void Unit::logAt(uint16_t station, const QString &line)
{
    m_sink(m_shared ? QStringLiteral("[%1] ").arg(station) + line : line);
}

bool Unit::isAddressed(int station) const
{
    return station == m_active.station || station == MODBUS_BROADCAST_ADDRESS;
}

int Unit::frameGapMs() const
{
    const double charMs = 11 * 1000.0 / baudRate(m_active.baudCode);
    return std::max(MinFrameGapMs, int(std::ceil(3.5 * charMs)));
}

// Start bit, 8 data bits, parity and stop bits at the module's rate.
double Unit::wireMs(int bytes) const
{
    const double stopBits = m_active.stopCode == 0 ? 1 : m_active.stopCode == 1 ? 1.5 : 2;
    const double bits = 1 + 8 + (m_active.parityCode != 0 ? 1 : 0) + stopBits;
    return bytes * bits * 1000.0 / baudRate(m_active.baudCode);
}

bool Unit::resetWindowOpen() const
{
    return !m_up.hasExpired(m_opt.resetWindowMs);
}

std::nullopt_t Unit::ignore(const QString &why)
{
    log(QStringLiteral("IGNORED ") + why);
    return std::nullopt;
}

std::optional<Reply> Unit::handle(const QByteArray &frame, const std::optional<tty::Settings> &peer,
                                  ModbusEngine &engine)
{
    log(QStringLiteral("RX ") + bytesText(frame));
    if (m_restarting)
        return ignore(QStringLiteral("restarting"));
    if (m_replying)
        return ignore(QStringLiteral("busy replying"));
    if (peer) {
        // On a real line a wrong rate or frame format gives garbage; on a
        // pseudo-terminal the settings are visible and the module stays silent.
        const int32_t rate = baudRate(m_active.baudCode);
        if (peer->rate != rate)
            return ignore(QStringLiteral("baud mismatch (line %1, module %2)").arg(peer->rate).arg(rate));
        if (peer->twoStopBits != (m_active.stopCode != 0))
            return ignore(QStringLiteral("stop bits mismatch (line %1, module %2)")
                              .arg(QLatin1String(peer->twoStopBits ? "2" : "1"),
                                   QLatin1String(StopBitsTexts.at(m_active.stopCode))));
    }
    engine.setStation(m_active.station);
    QString why;
    std::optional<QByteArray> request = engine.receive(frame, why);
    if (!request)
        return ignore(why);
    const bool broadcast = uint8_t(request->at(engine.stationAt())) == MODBUS_BROADCAST_ADDRESS;
    // Station 0 is answered too, under the module's own address.
    (*request)[engine.stationAt()] = char(m_active.station);
    const QByteArray rtu = engine.asRtu(*request);
    // A lone module echoes a broadcast write as it always has; on a shared
    // line every module carries it out and none answers, as Modbus has it.
    const bool silent = m_shared && broadcast && isWrite(rtu);
    const int requestBytes = engine.serialSize(*request);
    const bool faulty = !silent && takeFault();

    std::optional<Refusal> refusal = m_module.check(rtu, resetWindowOpen());
    if (faulty && m_opt.exceptionCode > 0)
        refusal = Refusal{m_opt.exceptionCode, QStringLiteral("fault")};
    if (refusal) {
        log(QStringLiteral("EXCEPTION %1 %2 (%3)")
                .arg(hexDigits(unsigned(refusal->code), 2), exceptionName(refusal->code), refusal->reason));
        if (silent)
            return Reply{};
        const QByteArray reply = engine.exception(*request, refusal->code);
        return shape(requestBytes, engine.serialSize(reply), reply, Module::Effect::None, faulty);
    }
    // Each answer sees the readings of its moment; that is no change to log.
    m_module.measure(m_rng, m_life.isValid() ? m_life.elapsed() / 1000.0 : 0.0);
    const auto before = m_module.snapshot();
    const QByteArray reply = engine.reply(*request, m_module.mapping());
    const Module::Effect effect = m_module.applied(rtu);
    logChanges(before, Module::dataWritten(rtu), QStringLiteral("CHANGE"));
    if (silent)
        return Reply{{}, 0, {}, false, effect, 0};
    return shape(requestBytes, engine.serialSize(reply), reply, effect, faulty);
}

bool Unit::takeFault()
{
    if (!m_opt.anyFault() || (m_opt.faultCount > 0 && m_faulted >= m_opt.faultCount))
        return false;
    ++m_faulted;
    return true;
}

void Unit::logChanges(const std::vector<uint16_t> &before, const std::vector<uint16_t> &written, const QString &keyword)
{
    const auto after = m_module.snapshot();
    const auto line = [&](const QString &word, uint16_t a) {
        log(QStringLiteral("%1 %2 = %3 (was %4)")
                .arg(word, addressText(a), valueText(a, after[a]), valueText(a, before[a])));
    };
    for (uint16_t a : written)
        line(QStringLiteral("SET"), a);
    for (uint16_t a = 0; a < after.size(); ++a)
        if (after[a] != before[a] && std::find(written.begin(), written.end(), a) == written.end())
            line(keyword, a);
}

Reply Unit::shape(int requestBytes, int replyBytes, QByteArray reply, Module::Effect effect, bool faulty)
{
    Reply out{{reply}, 0, {}, false, effect, 0};
    if (faulty) {
        if (m_opt.noReply) {
            log(QStringLiteral("FAULT no reply"));
            out.parts.clear();
            return out;
        }
        if (m_opt.badCrc) {
            reply.back() = char(reply.back() ^ 0xFF);
            log(QStringLiteral("FAULT bad crc"));
        }
        if (!m_opt.garbage.isEmpty()) {
            reply.prepend(m_opt.garbage);
            replyBytes += int(m_opt.garbage.size());
            log(QStringLiteral("FAULT garbage %1 bytes").arg(m_opt.garbage.size()));
        }
        out.parts = {reply};
        if (m_opt.splitMs > 0 && reply.size() > 1) {
            const int at = m_opt.splitAt > 0 ? std::min<int>(m_opt.splitAt, reply.size() - 1) : reply.size() / 2;
            out.parts = {reply.left(at), reply.mid(at)};
            out.pausesMs = {m_opt.splitMs};
            log(QStringLiteral("FAULT split after %1 bytes, pause %2 ms").arg(at).arg(m_opt.splitMs));
        }
        if (m_opt.replyTwiceMs > 0) {
            out.parts = {reply, reply};
            out.pausesMs = {m_opt.replyTwiceMs};
            log(QStringLiteral("FAULT reply twice, %1 ms apart").arg(m_opt.replyTwiceMs));
        }
        if (m_opt.delayMs > 0) {
            log(QStringLiteral("FAULT delay %1 ms").arg(m_opt.delayMs));
            out.waitMs += m_opt.delayMs;
        }
    }
    if (m_opt.lineTime) {
        // It starts after the request and the module's think time, and comes
        // in byte by byte as a real line carries it: the master sees its
        // start, not only its end.
        out.waitMs += wireMs(requestBytes) + m_opt.turnaroundMs;
        out.endMs = out.waitMs + wireMs(replyBytes);
        if (out.parts.size() == 1 && !m_opt.wholeReplies)
            pace(out);
        else
            out.waitMs = out.endMs; // a fault's own parts, whole at the end
    } else {
        out.endMs = out.waitMs;
    }
    return out;
}

void Unit::pace(Reply &out) const
{
    // Slices of at least a ms of wire: a timer cannot tell finer steps.
    const QByteArray whole = out.parts.front();
    const double perByte = wireMs(1);
    const int step = std::max(1, int(1.0 / perByte));
    out.parts.clear();
    out.sliced = true;
    double due = 0; // the first slice's end, from the reply's start
    for (int at = 0; at < whole.size(); at += step) {
        const int n = std::min<int>(step, int(whole.size()) - at);
        const double end = (at + n) * perByte;
        if (at == 0)
            out.waitMs += end;
        else
            out.pausesMs << int(std::lround(end) - std::lround(due));
        due = end;
        out.parts << whole.mid(at, n);
    }
}

void Unit::finish(Module::Effect effect)
{
    m_replying = false;
    switch (effect) {
    case Module::Effect::None:
        break;
    case Module::Effect::Restart:
        log(QStringLiteral("RESTART"));
        m_restarting = true;
        m_restart.start(m_opt.restartMs);
        break;
    case Module::Effect::Reset:
        takeEffect(QStringLiteral("RESET "), FactorySettings);
        break;
    }
}

void Unit::endRestart()
{
    m_restarting = false;
    m_up.restart();
    takeEffect(QStringLiteral("RESTARTED "), m_module.stored());
}

// The line follows before the log says so; the line is logged under the
// station the module had, so that its story reads on.
void Unit::takeEffect(const QString &word, const CommSettings &c)
{
    const uint16_t was = m_active.station;
    m_active = c;
    emit settingsChanged(c);
    logAt(was, word + describe(c));
}

} // namespace sim
