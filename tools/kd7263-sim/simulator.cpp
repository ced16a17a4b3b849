#include "simulator.h"

#include "codes.h"

#include <QAbstractEventDispatcher>
#include <QFile>
#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace sim {
namespace {

// Longest frame kept; anything longer is no request of this module anyway.
constexpr int MaxFrameKept = 1024;
// Shortest silence that ends a frame. Modbus RTU asks for 3.5 characters;
// on a pseudo-terminal bytes pass at once, so a floor keeps frames whole
// when the machine is busy.
constexpr int MinFrameGapMs = 5;

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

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

tty::Settings lineSettings(const CommSettings &c)
{
    return {baudRate(c.baudCode), c.stopCode != 0, c.parityCode};
}

} // namespace

Simulator::Simulator(const Options &o, QObject *parent)
      : QObject(parent), m_opt(o), m_module(o), m_active(m_module.stored())
{
    m_gap.setSingleShot(true);
    m_gap.setTimerType(Qt::PreciseTimer);
    connect(&m_gap, &QTimer::timeout, this, &Simulator::onFrame);

    m_restart.setSingleShot(true);
    m_restart.setTimerType(Qt::PreciseTimer);
    connect(&m_restart, &QTimer::timeout, this, &Simulator::endRestart);

    m_drift.setInterval(m_opt.driftMs);
    connect(&m_drift, &QTimer::timeout, this, [this] {
        const auto before = m_module.snapshot();
        m_module.drift(m_rng);
        logChanges(before, {}, QStringLiteral("DRIFT"));
    });
}

Simulator::~Simulator()
{
    if (m_opt.countWakeups)
        log(QStringLiteral("WAKEUPS %1").arg(m_sleeps));
    if (m_log && m_log != stdout)
        fclose(m_log);
}

bool Simulator::start(QString &error)
{
    for (const ModbusEngine *e : {&m_engine, &m_tcpEngine}) {
        if (!e->isValid()) {
            error = QStringLiteral("libmodbus: ") + e->errorString();
            return false;
        }
    }
    if (!m_opt.logFile.isEmpty()) {
        m_log = fopen(QFile::encodeName(m_opt.logFile).constData(), "w");
        if (!m_log) {
            error = QStringLiteral("cannot open the log file %1: %2")
                        .arg(m_opt.logFile, QString::fromLocal8Bit(strerror(errno)));
            return false;
        }
    }
    m_engine.setStation(m_active.station);
    m_tcpEngine.setStation(m_active.station);
    if (!m_opt.device.isEmpty())
        m_line = DeviceLine::create(m_opt.device, lineSettings(m_active), error);
    else if (!m_opt.link.isEmpty())
        m_line = PtyLine::create(m_opt.link, lineSettings(m_active), error);
    if (m_line) {
        connect(m_line.get(), &Line::received, this, &Simulator::onBytes);
        connect(m_line.get(), &Line::failed, this, &Simulator::failed);
    } else if (!error.isEmpty()) {
        return false;
    }
    if (!m_opt.tcpHost.isEmpty()) {
        m_gateway = std::make_unique<TcpGateway>();
        if (!m_gateway->listen(m_opt.tcpHost, m_opt.tcpPort, error))
            return false;
        connect(m_gateway.get(), &TcpGateway::request, this,
                [this](const QByteArray &adu, Link *from) { handle(adu, std::nullopt, from, m_tcpEngine); });
    }
    if (m_opt.countWakeups)
        connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
                [this] { ++m_sleeps; });

    if (!m_opt.fixed)
        m_drift.start();
    m_up.start();
    QStringList where;
    if (m_line)
        where << m_line->path();
    if (m_gateway)
        where << m_gateway->address();
    for (const QString &w : where) {
        const QString ready = QStringLiteral("LISTENING ") + w + QLatin1Char(' ') + describe(m_active);
        log(ready);
        if (m_log != stdout) { // the ready line always goes to standard output
            fprintf(stdout, "%s\n", ready.toUtf8().constData());
            fflush(stdout);
        }
    }
    return true;
}

void Simulator::log(const QString &line)
{
    fprintf(m_log, "%s\n", line.toUtf8().constData());
    fflush(m_log);
}

int Simulator::frameGapMs() const
{
    const double charMs = 11 * 1000.0 / baudRate(m_active.baudCode);
    return std::max(MinFrameGapMs, int(std::ceil(3.5 * charMs)));
}

// Start bit, 8 data bits, parity and stop bits at the module's rate.
double Simulator::wireMs(int bytes) const
{
    const double stopBits = m_active.stopCode == 0 ? 1 : m_active.stopCode == 1 ? 1.5 : 2;
    const double bits = 1 + 8 + (m_active.parityCode != 0 ? 1 : 0) + stopBits;
    return bytes * bits * 1000.0 / baudRate(m_active.baudCode);
}

bool Simulator::resetWindowOpen() const
{
    return !m_up.hasExpired(m_opt.resetWindowMs);
}

void Simulator::onBytes(const QByteArray &bytes)
{
    if (m_frame.isEmpty())
        m_framePeer = m_line->peerSettings();
    m_frame.append(bytes.left(MaxFrameKept - m_frame.size()));
    m_gap.start(frameGapMs());
}

void Simulator::onFrame()
{
    const QByteArray frame = m_frame;
    m_frame.clear();
    handle(frame, m_framePeer, m_line.get(), m_engine);
}

void Simulator::ignore(const QString &why)
{
    log(QStringLiteral("IGNORED ") + why);
}

void Simulator::handle(const QByteArray &frame, const std::optional<tty::Settings> &peer, Link *from,
                       ModbusEngine &engine)
{
    log(QStringLiteral("RX ") + hex(frame));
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
    QString why;
    std::optional<QByteArray> request = engine.receive(frame, why);
    if (!request)
        return ignore(why);
    // Station 0 is answered too, under the module's own address.
    (*request)[engine.stationAt()] = char(m_active.station);
    const QByteArray rtu = engine.asRtu(*request);
    const int requestBytes = engine.serialSize(*request);
    const bool faulty = takeFault();

    std::optional<Refusal> refusal = m_module.check(rtu, resetWindowOpen());
    if (faulty && m_opt.exceptionCode > 0)
        refusal = Refusal{m_opt.exceptionCode, QStringLiteral("fault")};
    if (refusal) {
        log(QStringLiteral("EXCEPTION %1 %2 (%3)")
                .arg(hexDigits(unsigned(refusal->code), 2), exceptionName(refusal->code), refusal->reason));
        const QByteArray reply = engine.exception(*request, refusal->code);
        return send(from, requestBytes + engine.serialSize(reply), reply, Module::Effect::None, faulty);
    }
    const auto before = m_module.snapshot();
    const QByteArray reply = engine.reply(*request, m_module.mapping());
    const Module::Effect effect = m_module.applied(rtu);
    logChanges(before, Module::dataWritten(rtu), QStringLiteral("CHANGE"));
    send(from, requestBytes + engine.serialSize(reply), reply, effect, faulty);
}

bool Simulator::takeFault()
{
    if (!m_opt.anyFault() || (m_opt.faultCount > 0 && m_faulted >= m_opt.faultCount))
        return false;
    ++m_faulted;
    return true;
}

void Simulator::logChanges(const std::vector<uint16_t> &before, const std::vector<uint16_t> &written,
                           const QString &keyword)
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

void Simulator::send(const QPointer<Link> &to, int wireBytes, QByteArray reply, Module::Effect effect, bool faulty)
{
    QList<QByteArray> parts{reply};
    double wait = 0;
    if (faulty) {
        if (m_opt.noReply) {
            log(QStringLiteral("FAULT no reply"));
            return finish(effect);
        }
        if (m_opt.badCrc) {
            reply.back() = char(reply.back() ^ 0xFF);
            log(QStringLiteral("FAULT bad crc"));
        }
        if (!m_opt.garbage.isEmpty()) {
            reply.prepend(m_opt.garbage);
            wireBytes += int(m_opt.garbage.size());
            log(QStringLiteral("FAULT garbage %1 bytes").arg(m_opt.garbage.size()));
        }
        parts = {reply};
        if (m_opt.splitMs > 0 && reply.size() > 1) {
            const int at = m_opt.splitAt > 0 ? std::min<int>(m_opt.splitAt, reply.size() - 1) : reply.size() / 2;
            parts = {reply.left(at), reply.mid(at)};
            log(QStringLiteral("FAULT split after %1 bytes, pause %2 ms").arg(at).arg(m_opt.splitMs));
        }
        if (m_opt.delayMs > 0) {
            log(QStringLiteral("FAULT delay %1 ms").arg(m_opt.delayMs));
            wait += m_opt.delayMs;
        }
    }
    // The reply is all there when its last byte would have arrived.
    if (m_opt.lineTime)
        wait += wireMs(wireBytes) + m_opt.turnaroundMs;
    const int pause = faulty ? m_opt.splitMs : 0;
    if (wait <= 0)
        return sendPart(to, parts, pause, effect);
    m_replying = true;
    QTimer::singleShot(int(std::ceil(wait)), Qt::PreciseTimer, this,
                       [this, to, parts, pause, effect] { sendPart(to, parts, pause, effect); });
}

void Simulator::sendPart(const QPointer<Link> &to, QList<QByteArray> parts, int pause, Module::Effect effect)
{
    const QByteArray part = parts.takeFirst();
    if (!to)
        log(QStringLiteral("DROPPED %1 (connection closed)").arg(hex(part)));
    else if (!to->hasListener())
        log(QStringLiteral("DROPPED %1 (%2)").arg(hex(part), to->absence()));
    else if (!to->write(part))
        log(QStringLiteral("DROPPED %1 (%2)").arg(hex(part), QString::fromLocal8Bit(strerror(errno))));
    else
        log(QStringLiteral("TX ") + hex(part));
    if (parts.isEmpty())
        return finish(effect);
    m_replying = true;
    QTimer::singleShot(pause, Qt::PreciseTimer, this,
                       [this, to, parts, pause, effect] { sendPart(to, parts, pause, effect); });
}

void Simulator::finish(Module::Effect effect)
{
    m_replying = false;
    switch (effect) {
    case Module::Effect::None:
        break;
    case Module::Effect::Restart:
        log(QStringLiteral("RESTART"));
        m_restarting = true;
        m_frame.clear();
        m_restart.start(m_opt.restartMs);
        break;
    case Module::Effect::Reset:
        takeEffect(FactorySettings);
        log(QStringLiteral("RESET ") + describe(m_active));
        break;
    }
}

void Simulator::endRestart()
{
    m_restarting = false;
    takeEffect(m_module.stored());
    m_up.restart();
    log(QStringLiteral("RESTARTED ") + describe(m_active));
}

void Simulator::takeEffect(const CommSettings &c)
{
    m_active = c;
    m_engine.setStation(c.station);
    m_tcpEngine.setStation(c.station);
    if (m_line && !m_line->adopt(lineSettings(c)))
        emit failed(
            QStringLiteral("cannot set the line to %1: %2").arg(describe(c), QString::fromLocal8Bit(strerror(errno))));
}

} // namespace sim
