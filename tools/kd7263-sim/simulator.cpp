#include "simulator.h"

#include "codes.h"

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

QString exceptionName(int code)
{
    switch (code) {
    case MODBUS_EXCEPTION_ILLEGAL_FUNCTION: return QStringLiteral("illegal function");
    case MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS: return QStringLiteral("illegal data address");
    case MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE: return QStringLiteral("illegal data value");
    default: return QStringLiteral("exception");
    }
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
    if (m_log && m_log != stdout)
        fclose(m_log);
}

bool Simulator::start(QString &error)
{
    if (!m_engine.isValid()) {
        error = QStringLiteral("libmodbus: ") + m_engine.errorString();
        return false;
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
    if (m_opt.link.isEmpty())
        m_line = DeviceLine::create(m_opt.device, lineSettings(m_active), error);
    else
        m_line = PtyLine::create(m_opt.link, lineSettings(m_active), error);
    if (!m_line)
        return false;
    connect(m_line.get(), &Line::received, this, &Simulator::onBytes);
    connect(m_line.get(), &Line::failed, this, &Simulator::failed);

    if (!m_opt.fixed)
        m_drift.start();
    m_up.start();
    const QString ready = QStringLiteral("LISTENING ") + m_line->path() + QLatin1Char(' ') + describe(m_active);
    log(ready);
    if (m_log != stdout) {  // the ready line always goes to standard output
        fprintf(stdout, "%s\n", ready.toUtf8().constData());
        fflush(stdout);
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
    handle(frame, m_framePeer);
}

void Simulator::ignore(const QString &why)
{
    log(QStringLiteral("IGNORED ") + why);
}

void Simulator::handle(const QByteArray &frame, const std::optional<tty::Settings> &peer)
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
    std::optional<QByteArray> request = m_engine.receive(frame, why);
    if (!request)
        return ignore(why);
    // Station 0 is answered too, under the module's own address.
    (*request)[0] = char(m_active.station);

    if (const auto refusal = m_module.check(*request, resetWindowOpen())) {
        log(QStringLiteral("EXCEPTION %1 %2 (%3)")
                .arg(refusal->code, 2, 10, QLatin1Char('0'))
                .arg(exceptionName(refusal->code), refusal->reason));
        return send(m_engine.exception(*request, refusal->code), Module::Effect::None);
    }
    const auto before = m_module.snapshot();
    const QByteArray reply = m_engine.reply(*request, m_module.mapping());
    const Module::Effect effect = m_module.applied(*request);
    logChanges(before, Module::dataWritten(*request), QStringLiteral("CHANGE"));
    send(reply, effect);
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

void Simulator::send(QByteArray reply, Module::Effect effect)
{
    const bool faulty = m_opt.anyFault() && (m_opt.faultCount == 0 || m_faulted < m_opt.faultCount);
    if (!faulty)
        return sendPart({reply}, 0, effect);
    ++m_faulted;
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
        log(QStringLiteral("FAULT garbage %1 bytes").arg(m_opt.garbage.size()));
    }
    QList<QByteArray> parts{reply};
    if (m_opt.splitMs > 0 && reply.size() > 1) {
        const int at = m_opt.splitAt > 0 ? std::min<int>(m_opt.splitAt, reply.size() - 1) : reply.size() / 2;
        parts = {reply.left(at), reply.mid(at)};
        log(QStringLiteral("FAULT split after %1 bytes, pause %2 ms").arg(at).arg(m_opt.splitMs));
    }
    if (m_opt.delayMs == 0)
        return sendPart(parts, m_opt.splitMs, effect);
    log(QStringLiteral("FAULT delay %1 ms").arg(m_opt.delayMs));
    m_replying = true;
    QTimer::singleShot(m_opt.delayMs, Qt::PreciseTimer, this,
                       [this, parts, effect] { sendPart(parts, m_opt.splitMs, effect); });
}

void Simulator::sendPart(QList<QByteArray> parts, int pause, Module::Effect effect)
{
    const QByteArray part = parts.takeFirst();
    if (!m_line->hasListener())
        log(QStringLiteral("DROPPED %1 (port closed)").arg(hex(part)));
    else if (!m_line->write(part))
        log(QStringLiteral("DROPPED %1 (%2)").arg(hex(part), QString::fromLocal8Bit(strerror(errno))));
    else
        log(QStringLiteral("TX ") + hex(part));
    if (parts.isEmpty())
        return finish(effect);
    m_replying = true;
    QTimer::singleShot(pause, Qt::PreciseTimer, this,
                       [this, parts, pause, effect] { sendPart(parts, pause, effect); });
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
    if (!m_line->adopt(lineSettings(c)))
        emit failed(QStringLiteral("cannot set the line to %1: %2")
                        .arg(describe(c), QString::fromLocal8Bit(strerror(errno))));
}

} // namespace sim
