/*
 * Carries Modbus requests to a station over a serial line or a TCP gateway, and words failures for
 * the user. Link::open settles the device and its display names, then connect builds the
 * transport; after that read and write build a frame and pass it through exchange and answer to an
 * exchanger made on first use. answer also notes whether the line was lost, and reopen rebuilds
 * the connection from the same options. open, connect, read and write fill the caller's Failure
 * only when they return an empty or false result.
 */
#include "link.h"

#include "exceptionnames.h"
#include "frames.h"
#include "framing.h"
#include "frametext.h"
#include "linetiming.h"
#include "portmap.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kd::cli {

namespace {
constexpr int TcpDefaultPort = 502;
} // namespace

QString ExceptionName(int code)
{
    // A code without a name still yields text: the shared unnamed wording, then the number.
    return IsNamedException(code) ? QString::fromLatin1(ExceptionNamesOf(code).english)
                                  : QStringLiteral("%1 %2").arg(QLatin1String(UnnamedException.english)).arg(code);
}

// A path is returned without a check that it exists, so a wrong one shows up later, when connect
// opens it. An empty port means port 1 of the map. `why` is written only when the result is
// nullopt.
std::optional<QString> DeviceOf(const QString &port, QString *why)
{
    const QString name = port.isEmpty() ? PortMap::portName(1) : port;
    // A path is itself: no listing of the system's ports.
    if (!PortMap::portNumber(name))
        return name;
    const QStringList devices = PortMap::devicePaths();
    const std::optional<QString> device = PortMap::deviceOf(name, devices);
    if (!device)
        *why = QStringLiteral("there is no %1 (%2 ports here): see `kd7263ctl ports`")
                   .arg(name.toUpper())
                   .arg(devices.size());
    return device;
}

namespace {
// Why `device` is refused to this user, from its owner, group and mode: the
// group to join, a login to renew, or a device no group may use.
QString PermissionMend(const QString &device)
{
    // The window's advice, with the group the device really has.
    const auto join = [](const QString &group) {
        return QStringLiteral("add yourself to the %1 group (%2), then log in again")
            .arg(group, QString::fromLatin1(DialoutCommand).replace(QStringLiteral("dialout"), group));
    };
    struct stat st {};
    // With no device name, or one that stat cannot look up, there is no owner or group to judge
    // by, so the advice falls back to dialout.
    if (device.isEmpty() || ::stat(QFile::encodeName(device).constData(), &st) != 0)
        return join(QStringLiteral("dialout"));
    const group *g = ::getgrgid(st.st_gid);
    const QString groupName = g ? QString::fromLocal8Bit(g->gr_name) : QString::number(st.st_gid);
    const passwd *owner = ::getpwuid(st.st_uid);
    // The names are copied out at once because getpwuid may reuse its buffer, and it is called
    // again below for the current user. An id without an entry is shown as its number.
    const QString ownerName = owner ? QString::fromLocal8Bit(owner->pw_name) : QString::number(st.st_uid);
    // Both bits are needed, as requests are written and replies read: mode 0660 passes, 0640 does
    // not.
    const bool groupMay = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    // The first call only counts the groups and the second fills the list; a failure (-1) becomes
    // an empty list. The effective group is compared separately below, since getgroups need not
    // include it.
    std::vector<gid_t> mine(size_t(std::max(0, ::getgroups(0, nullptr))));
    mine.resize(size_t(std::max(0, ::getgroups(int(mine.size()), mine.data()))));
    const bool inGroup = ::getegid() == st.st_gid || std::find(mine.begin(), mine.end(), st.st_gid) != mine.end();
    // Joining is advised only where the group may read and write, the user lacks it, and it is not
    // group 0. A device of group dialout with mode 0660 comes in here; one with mode 0600 goes to
    // the last text.
    if (groupMay && !inGroup && st.st_gid != 0) {
        // A member since this login began gets the group at the next.
        const passwd *me = ::getpwuid(::geteuid());
        // gr_mem ends with a null pointer. Without a group entry or a user entry the loop does not
        // run, and the advice is to join.
        for (char **m = g ? g->gr_mem : nullptr; m && *m && me; ++m)
            if (std::strcmp(*m, me->pw_name) == 0)
                return QStringLiteral("you are in the %1 group, but this login is not yet: log in again").arg(groupName);
        return join(groupName);
    }
    return QStringLiteral("the device is %1's only (mode %2, group %3), so no group helps: have a udev rule give "
                          "it to the dialout group with mode 0660, or use it as %1")
        .arg(ownerName)
        .arg(st.st_mode & 0777, 4, 8, QLatin1Char('0'))
        .arg(groupName);
}
} // namespace

// Gives the remedy alone, so that LineErrorText can put it after its own statement of the problem.
// Errors with no separate remedy give an empty string.
QString LineErrorMend(LineError e, const QString &device)
{
    switch (e) {
    case LineError::Busy:
        return QStringLiteral("close it there first");
    case LineError::Permission:
        return PermissionMend(device);
    default:
        return {};
    }
}

QString LineErrorText(const QString &device, LineError e, int errorNumber, const QString &settings)
{
    switch (e) {
    case LineError::None:
        return {};
    case LineError::Missing:
        return QStringLiteral("no device at %1: plug the adapter in, or see `kd7263ctl ports`").arg(device);
    case LineError::Busy:
        return QStringLiteral("%1 is held by another program (the window?): %2").arg(device, LineErrorMend(e));
    case LineError::Permission:
        return QStringLiteral("permission denied on %1: %2").arg(device, LineErrorMend(e, device));
    case LineError::NotSerial:
        return QStringLiteral("%1 is not a serial device: see `kd7263ctl ports`").arg(device);
    case LineError::Refused:
        return QStringLiteral("the adapter at %1 cannot be set to %2").arg(device, settings);
    case LineError::Lost:
        return QStringLiteral("the line on %1 broke (adapter unplugged?): connect it again").arg(device);
    case LineError::TimedOut:
    case LineError::Failed:
        break;
    }
    // Errors without wording of their own use the system's text for errorNumber, which the cases
    // above leave aside.
    return QStringLiteral("cannot use %1: %2").arg(device, QString::fromLocal8Bit(std::strerror(errorNumber)));
}

Link::~Link() = default;

std::unique_ptr<Link> Link::open(const LinkOptions &o, Failure *failure)
{
    std::unique_ptr<Link> link(new Link);
    link->m_o = o;
    // For TCP nothing is resolved here: connect fills m_port and m_where from the address.
    if (o.tcp.isEmpty()) {
        QString why;
        const std::optional<QString> device = DeviceOf(o.port, &why);
        if (!device) {
            *failure = {Failed, why};
            return nullptr;
        }
        link->m_device = *device;
        const QString name = o.port.isEmpty() ? PortMap::portName(1) : o.port;
        link->m_portName = PortMap::portNumber(name) ? name.toUpper() : *device;
        // A port given by its map name is shown with the device behind it in brackets; a path, or
        // the default port, is shown as the device alone.
        link->m_port =
            o.port.isEmpty() || *device == o.port ? *device : QStringLiteral("%1 (%2)").arg(o.port.toUpper(), *device);
        link->m_where = QStringLiteral("%1 at %2 baud, %3")
                            .arg(link->m_port)
                            .arg(o.baud)
                            .arg(FramingText({o.parity, o.stopBits}));
    }
    if (!link->connect(failure))
        return nullptr;
    return link;
}

ModuleDescription Link::identity(int id) const
{
    const bool tcp = !m_o.tcp.isEmpty();
    // open leaves m_portName and m_device empty for TCP, so host:port stands in both places.
    return {tcp ? m_port : m_portName, tcp ? m_port : m_device, m_o.station, id, m_o.baud, {m_o.parity, m_o.stopBits}};
}

bool Link::connect(Failure *failure)
{
    if (!m_o.tcp.isEmpty()) {
        // The last colon parts host from service: `gw:1502` gives gw and 1502, while plain `gw`
        // gives port 502.
        const qsizetype colon = m_o.tcp.lastIndexOf(QLatin1Char(':'));
        const QString host = colon < 0 ? m_o.tcp : m_o.tcp.left(colon);
        const QString service = colon < 0 ? QString::number(TcpDefaultPort) : m_o.tcp.mid(colon + 1);
        m_where = m_port = host + QLatin1Char(':') + service;
        bool badAddress = false;
        QString why;
        m_transport = TcpTransport::connect(host, service, &badAddress, &why);
        if (m_transport)
            return true;
        *failure = badAddress
            ? Failure{BadUsage, QStringLiteral("bad --tcp %1: give HOST or HOST:PORT").arg(m_o.tcp)}
            : Failure{Failed,
                      QStringLiteral("cannot reach %1 (%2): check the gateway's address and power").arg(m_where, why)};
        return false;
    }
    LineError e = m_line.open(m_device);
    if (e == LineError::None) {
        // The transport works on m_line, which the Link owns. It moves into m_transport only once
        // configured; otherwise it is destroyed at the end of this block, before the line is
        // closed below.
        auto serial = std::make_unique<SerialTransport>(m_line);
        e = serial->configure({m_o.baud, ParityOf(m_o.parity), LineTiming::DataBits, m_o.stopBits},
                              LineTiming::DefaultTurnaroundMs);
        if (e == LineError::None) {
            m_transport = std::move(serial);
            return true;
        }
    }
    const QString settings =
        QStringLiteral("%1 baud, %2").arg(m_o.baud).arg(FramingText({m_o.parity, m_o.stopBits}));
    *failure = {Failed, LineErrorText(m_device, e, m_line.errorNumber(), settings)};
    // Closed only after the text is built, which needs the line's error number.
    m_line.close();
    return false;
}

bool Link::reopen(Failure *failure)
{
    // Taken down in the reverse order of building, since the exchanger is built on the transport
    // and the transport on the line. m_log is kept, so a verbose trace goes on across a reconnect.
    // If connect then fails, m_transport stays empty and answer reports Lost.
    m_exchanger.reset();
    m_transport.reset();
    m_line.close();
    if (!connect(failure))
        return false;
    m_broken = false;
    return true;
}

Answer Link::ask(const QByteArray &frame, int windowMs)
{
    // No retries: a caller that probes with its own window gets one attempt. A window of zero or
    // less falls back to the configured timeout.
    return answer(frame, windowMs, 0);
}

Answer Link::answer(const QByteArray &frame, int windowMs, int retries)
{
    if (!m_transport)
        return {Outcome::Lost, {}, 0};
    // Made on first use, and again after reopen has dropped it.
    if (!m_exchanger) {
        if (m_o.verbose && !m_log)
            m_log = std::make_unique<ExchangeLog>(m_o.tcp.isEmpty() ? m_o.baud : 0, m_o.parity, m_o.stopBits);
        // The lambda keeps `this`, so the Link must stay at its address while the exchanger lives.
        // The log gets each message twice, unwrapped by the transport and as it was passed in.
        const auto trace = [this](const char *direction, const QByteArray &bytes) {
            if (m_log)
                m_log->trace(direction, m_transport->unwrap(bytes), bytes);
        };
        m_exchanger = std::make_unique<Exchanger>(*m_transport, trace);
    }
    // A window above zero sets aside both `retries` and the configured timeout.
    const Answer a =
        windowMs > 0 ? m_exchanger->ask(frame, windowMs) : m_exchanger->exchange(frame, m_o.timeoutMs, retries);
    if (m_log)
        m_log->end();
    // Set afresh by each exchange, so a later answer of another kind clears it.
    m_broken = a.outcome == Outcome::Lost;
    return a;
}

std::optional<QByteArray> Link::exchange(const QByteArray &request, Failure *failure)
{
    const Answer a = answer(request, 0, m_o.retries);
    // A refusal is still an answer from the module, so it is worded apart from line trouble below,
    // and its code goes into the Failure as well as the text.
    if (a.outcome == Outcome::Reply)
        return a.frame;
    if (a.outcome != Outcome::Refused) {
        *failure = {Failed, failureText(a.outcome)};
        return std::nullopt;
    }
    const int code = a.exception;
    // Padded to two digits, so code 2 reads `exception 02`. A named code puts the name first and
    // this in brackets; an unnamed one shows this alone.
    const QString number = QStringLiteral("exception %1").arg(code, 2, 10, QLatin1Char('0'));
    const QString name = ExceptionName(code);
    *failure = {Failed,
                QStringLiteral("the module refused the request: %1%2")
                    .arg(IsNamedException(code) ? name + " (" + number + ")" : number)
                    .arg(code == int(ExceptionCode::IllegalDataAddress)  ? QStringLiteral(": is this a KD7263 module?")
                             : code == int(ExceptionCode::ServerFailure) ? QStringLiteral(": restart the module")
                                                                         : QString()),
                code};
    return std::nullopt;
}

QString Link::failureText(Outcome o) const
{
    const QString station = QString::number(m_o.station);
    const bool tcp = !m_o.tcp.isEmpty();
    switch (o) {
    case Outcome::Damaged:
        // Every module on a bus answers station 0, all at once.
        if (m_o.station == BroadcastStation)
            return QStringLiteral("damaged replies (bad CRC) to station 0 on %1: more than one module answered at "
                                  "once; give --station (kd7263ctl scan lists the stations)")
                .arg(m_where);
        return QStringLiteral("damaged reply (bad CRC) from station %1 on %2: check the wiring, its termination and "
                              "the rate, or whether two modules share the station (kd7263ctl scan)")
            .arg(station, m_where);
    case Outcome::Unrelated:
        return QStringLiteral("a reply on %1 did not answer the request: is another master or module "
                              "at station %2 on the line?")
            .arg(m_where, station);
    case Outcome::Lost:
    case Outcome::Stopped:
        return QStringLiteral("the line on %1 broke (adapter unplugged, gateway gone?): connect it again").arg(m_where);
    // exchange deals with Reply and Refused before it asks for a text, so of these three only
    // TimedOut arrives from there.
    case Outcome::Reply:
    case Outcome::Refused:
    case Outcome::TimedOut:
        break;
    }
    return tcp ? QStringLiteral("no answer from station %1 through %2: check the gateway's serial settings "
                                "and the station")
                     .arg(station, m_where)
               : QStringLiteral("no answer from station %1 on %2: check wiring, power and line settings, "
                                "or try `kd7263ctl find`")
                     .arg(station, m_where);
}

std::optional<QVector<uint16_t>> Link::read(uint16_t reg, uint16_t count, Failure *failure)
{
    // exchange has already filled `failure` when the reply is empty, so nothing is added here.
    const std::optional<QByteArray> reply = exchange(ReadHoldingFrame(uint8_t(m_o.station), reg, count), failure);
    if (!reply)
        return std::nullopt;
    // MatchReply has checked the byte count against the request.
    return ReplyWords(*reply);
}

bool Link::write(uint16_t reg, const QVector<uint16_t> &words, Failure *failure)
{
    // One word goes as a single-register write, other counts as a multiple-register write;
    // exchange treats both alike.
    const QByteArray frame = words.size() == 1 ? WriteSingleFrame(uint8_t(m_o.station), reg, words.first())
                                               : WriteMultipleFrame(uint8_t(m_o.station), reg, words);
    // MatchReply has checked the echo.
    return exchange(frame, failure).has_value();
}

} // namespace kd::cli
