#include "simulator.h"

#include "codes.h"

#include <QAbstractEventDispatcher>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <random>
#include <set>

namespace sim {
namespace {

// Longest frame kept; anything longer is no request of this module anyway.
constexpr int MaxFrameKept = 1024;

tty::Settings lineSettings(const CommSettings &c)
{
    return {baudRate(c.baudCode), c.stopCode != 0, c.parityCode};
}

// What the line carries when several modules drive it at once: the drivers
// fight and a low bit wins, so each byte is the AND of the replies, aligned
// at their start, the longest one's tail left as it was. Replies alike to the
// bit would still end in a fitting CRC; two drivers are never in step to the
// bit, so then the last byte is spoilt.
QByteArray overlap(const QList<QByteArray> &replies)
{
    QByteArray out;
    for (const QByteArray &r : replies) {
        for (qsizetype i = 0; i < std::min(out.size(), r.size()); ++i)
            out[i] = char(out.at(i) & r.at(i));
        out.append(r.mid(out.size()));
    }
    if (ModbusEngine::Crc(out) == 0)
        out.back() = char(out.back() ^ 0xFF);
    return out;
}

// Random IDs that no two modules on the line share.
void giveDistinctIds(std::vector<Options> &modules)
{
    std::set<uint16_t> taken;
    for (const Options &m : modules)
        if (m.id)
            taken.insert(*m.id);
    std::random_device rd;
    for (Options &m : modules) {
        while (!m.id)
            if (const uint16_t id = uint16_t(rd()); taken.insert(id).second)
                m.id = id;
    }
}

} // namespace

Simulator::Simulator(const Options &o, QObject *parent) : QObject(parent), m_opt(o)
{
    std::vector<Options> modules = o.modules.empty() ? std::vector<Options>{o} : o.modules;
    if (modules.size() > 1)
        giveDistinctIds(modules);
    for (const Options &m : modules)
        m_units.push_back(std::make_unique<Unit>(m, modules.size() > 1, [this](const QString &line) { log(line); }));
    // A device runs at one rate: the first module's.
    connect(m_units.front().get(), &Unit::settingsChanged, this, &Simulator::adopt);

    m_gap.setSingleShot(true);
    m_gap.setTimerType(Qt::PreciseTimer);
    connect(&m_gap, &QTimer::timeout, this, &Simulator::onFrame);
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
    const tty::Settings initial = lineSettings(m_units.front()->active());
    if (!m_opt.device.isEmpty())
        m_line = Line::openDevice(m_opt.device, initial, error);
    else if (!m_opt.link.isEmpty())
        m_line = Line::createPty(m_opt.link, initial, error);
    if (m_line) {
        connect(m_line.get(), &Line::received, this, &Simulator::onBytes);
        connect(m_line.get(), &Line::failed, this, &Simulator::failed);
    } else if (!error.isEmpty()) {
        return false;
    }
    if (!m_opt.tap.isEmpty()) {
        if (!m_line) {
            error = QStringLiteral("--tap copies a serial line: give --link or --device too");
            return false;
        }
        const Unit *first = m_units.front().get();
        m_tap = Tap::create(
            m_opt.tap, initial, m_opt.tapChunked, [first](int n) { return first->wireMs(n); }, error);
        if (!m_tap)
            return false;
        connect(m_tap.get(), &Tap::written, this,
                [this](const QByteArray &b) { log(QStringLiteral("TAP WRITTEN ") + bytesText(b)); });
    }
    if (!m_opt.tcpHost.isEmpty()) {
        m_gateway = std::make_unique<TcpGateway>();
        if (!m_gateway->listen(m_opt.tcpHost, m_opt.tcpPort, error))
            return false;
        connect(m_gateway.get(), &TcpGateway::request, this,
                [this](const QByteArray &adu, Link *from) { dispatch(adu, std::nullopt, from, m_tcpEngine); });
    }
    if (!m_opt.rtuTcpHost.isEmpty()) {
        m_rtuServer = std::make_unique<RtuTcpServer>(m_opt.tcpSegments, m_opt.seed);
        if (!m_rtuServer->listen(m_opt.rtuTcpHost, m_opt.rtuTcpPort, error))
            return false;
        // The frames are the line's own: the module hears them as on its serial line.
        connect(m_rtuServer.get(), &RtuTcpServer::request, this,
                [this](const QByteArray &frame, Link *from) { dispatch(frame, std::nullopt, from, m_engine); });
    }
    if (m_opt.countWakeups)
        connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
                [this] { ++m_sleeps; });

    if (!m_opt.control.isEmpty())
        m_control = Control::open(m_opt.control);
    for (const auto &u : m_units)
        u->powerUp();
    QStringList where;
    if (m_line)
        where << m_line->path();
    if (m_gateway)
        where << m_gateway->address();
    if (m_rtuServer)
        where << m_rtuServer->address();
    if (m_tap)
        log(QStringLiteral("TAP ") + m_tap->path());
    for (const QString &w : where) {
        const QString ready = QStringLiteral("LISTENING ") + w + QLatin1Char(' ') + settingsText();
        log(ready);
        if (m_log != stdout) { // the ready line always goes to standard output
            fprintf(stdout, "%s\n", ready.toUtf8().constData());
            fflush(stdout);
        }
    }
    return true;
}

// One module: "station=1 baud=9600 parity=N stop=1". Several: each key once
// with the values of all, in their order, and their IDs:
// "stations=1,2 ids=4660,22136 baud=9600,9600 parity=N,N stop=1,1".
QString Simulator::settingsText() const
{
    if (!isShared())
        return describe(m_units.front()->active());
    QStringList keys{QStringLiteral("stations"), QStringLiteral("ids")};
    QList<QStringList> values(2);
    for (const auto &u : m_units) {
        values[1] << QString::number(u->id());
        const QStringList fields = describe(u->active()).split(QLatin1Char(' '));
        for (int i = 0; i < fields.size(); ++i) {
            const QStringList kv = fields[i].split(QLatin1Char('='));
            const int at = i == 0 ? 0 : i + 1;
            if (at >= keys.size()) {
                keys << kv[0];
                values.append(QStringList());
            }
            values[at] << kv[1];
        }
    }
    QStringList out;
    for (int i = 0; i < keys.size(); ++i)
        out << keys[i] + QLatin1Char('=') + values[i].join(QLatin1Char(','));
    return out.join(QLatin1Char(' '));
}

void Simulator::log(const QString &line)
{
    fprintf(m_log, "%s\n", line.toUtf8().constData());
    fflush(m_log);
}

// Every module reads the line; the longest silence any of them waits for
// ends a frame.
int Simulator::frameGapMs() const
{
    int gap = 0;
    for (const auto &u : m_units)
        gap = std::max(gap, u->frameGapMs());
    return gap;
}

void Simulator::onBytes(const QByteArray &bytes)
{
    if (m_tap)
        m_tap->copy(bytes);
    if (m_frame.isEmpty())
        m_framePeer = m_line->peerSettings();
    m_frame.append(bytes.left(MaxFrameKept - m_frame.size()));
    m_gap.start(frameGapMs());
}

void Simulator::onFrame()
{
    const QByteArray frame = m_frame;
    m_frame.clear();
    dispatch(frame, m_framePeer, m_line.get(), m_engine);
}

// A lone module hears every frame; on a shared line the modules at the
// station the frame is for (all for station 0).
QList<Unit *> Simulator::addressed(const QByteArray &frame, const ModbusEngine &engine, QString &why) const
{
    QList<Unit *> out;
    const std::optional<int> station = isShared() ? engine.station(frame, why) : std::nullopt;
    for (const auto &u : m_units)
        if (!isShared() || (station && u->isAddressed(*station)))
            out << u.get();
    if (station && out.isEmpty())
        why = QStringLiteral("station %1").arg(*station);
    return out;
}

// Every module on the line takes the command, as if they all sat in the
// same bath.
void Simulator::takeControl()
{
    if (!m_control)
        return;
    const Control::Taken t = m_control->take();
    for (const QString &r : t.rejected)
        log(QStringLiteral("CONTROL IGNORED ") + r);
    for (const Move &m : t.moves) {
        double takes = 0;
        for (const auto &u : m_units)
            takes = u->move(m.channel, m.tenths, m.seconds);
        log(QStringLiteral("CONTROL CH%1 -> %2 over %3 s")
                .arg(m.channel + 1)
                .arg(m.tenths / 10.0, 0, 'f', 1)
                .arg(takes));
    }
}

void Simulator::dispatch(const QByteArray &frame, const std::optional<tty::Settings> &peer, Link *from,
                         ModbusEngine &engine)
{
    takeControl();
    QString why;
    const QList<Unit *> units = addressed(frame, engine, why);
    if (units.isEmpty()) {
        log(QStringLiteral("RX ") + bytesText(frame));
        log(QStringLiteral("IGNORED ") + why);
        return;
    }
    Burst burst;
    QList<QByteArray> replies;
    double waitMs = 0;
    double endMs = 0;
    for (Unit *u : units) {
        const std::optional<Reply> reply = u->handle(frame, peer, engine);
        if (!reply)
            continue;
        if (reply->parts.isEmpty()) {
            finish(u, reply->effect);
            continue;
        }
        burst.from << u;
        burst.effects << reply->effect;
        burst.parts = reply->parts;
        burst.pausesMs = reply->pausesMs;
        burst.whole = reply->sliced ? reply->parts.join() : QByteArray();
        replies << reply->parts.join();
        waitMs = std::max(waitMs, reply->waitMs);
        endMs = std::max(endMs, reply->endMs);
    }
    if (burst.from.isEmpty())
        return;
    if (burst.from.size() > 1) {
        // Each answers in its own time after the request: the replies start
        // together, and the damaged bytes are all there when the last would be.
        QStringList stations;
        for (const Unit *u : burst.from)
            stations << QString::number(u->active().station);
        log(QStringLiteral("COLLISION stations ") + stations.join(QLatin1Char(',')));
        burst.parts = {overlap(replies)};
        burst.pausesMs.clear();
        burst.whole.clear();
        waitMs = endMs;
    }
    transmit(from, burst, waitMs);
}

void Simulator::transmit(const QPointer<Link> &to, const Burst &burst, double waitMs)
{
    if (waitMs <= 0)
        return sendPart(to, burst);
    for (Unit *u : burst.from)
        u->setReplying();
    QTimer::singleShot(int(std::ceil(waitMs)), Qt::PreciseTimer, this, [this, to, burst] { sendPart(to, burst); });
}

void Simulator::sendPart(const QPointer<Link> &to, Burst burst)
{
    const QByteArray part = burst.parts.takeFirst();
    // One module's reply is its own; damaged bytes are the line's. A reply
    // coming in slice by slice is told once, whole, as its first slice goes.
    const bool damaged = burst.from.size() > 1;
    const bool told = !burst.whole.isEmpty() && burst.parts.size() < burst.pausesMs.size();
    const QByteArray shown = burst.whole.isEmpty() ? part : burst.whole;
    const auto say = [&](const QString &line) {
        if (!told)
            damaged ? log(line) : burst.from.front()->log(line);
    };
    if (!to)
        say(QStringLiteral("DROPPED %1 (connection closed)").arg(bytesText(shown)));
    else if (!to->hasListener())
        say(QStringLiteral("DROPPED %1 (%2)").arg(bytesText(shown), to->absence()));
    else if (damaged && !to->passesDamage())
        say(QStringLiteral("DROPPED %1 (damaged reply)").arg(bytesText(shown)));
    else if (!to->write(part))
        say(QStringLiteral("DROPPED %1 (%2)").arg(bytesText(shown), QString::fromLocal8Bit(strerror(errno))));
    else
        say(QStringLiteral("TX ") + bytesText(shown));
    // What the modules drive is on the line whether or not a master hears it.
    if (m_tap && to == m_line.get())
        m_tap->copy(part);
    if (burst.parts.isEmpty()) {
        for (int i = 0; i < burst.from.size(); ++i)
            finish(burst.from[i], burst.effects[i]);
        return;
    }
    for (Unit *u : burst.from)
        u->setReplying();
    const int pause = burst.pausesMs.at(burst.pausesMs.size() - burst.parts.size());
    QTimer::singleShot(pause, Qt::PreciseTimer, this, [this, to, burst] { sendPart(to, burst); });
}

void Simulator::finish(Unit *unit, Module::Effect effect)
{
    unit->finish(effect);
    // Nobody listens: what came meanwhile is lost.
    if (std::all_of(m_units.begin(), m_units.end(), [](const auto &u) { return u->isRestarting(); }))
        m_frame.clear();
}

void Simulator::adopt(const CommSettings &c)
{
    if (m_line && !m_line->adopt(lineSettings(c)))
        emit failed(
            QStringLiteral("cannot set the line to %1: %2").arg(describe(c), QString::fromLocal8Bit(strerror(errno))));
}

} // namespace sim
