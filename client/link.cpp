/*
 * Connects to one module through a serial port or a network endpoint and carries requests to it.
 * Requests all pass through answer(), which makes the exchanger on first use and keeps m_broken
 * and m_pace current. ask() hands back the raw outcome of a single try, while read() and write()
 * go through exchange(), which allows retries and turns anything but a reply into a LinkFailure.
 * After a loss, reopen() builds the connection again on the same object, keeping its options and
 * names.
 */
#include "link.h"

#include "frames.h"
#include "framing.h"
#include "linetiming.h"
#include "portmap.h"
#include "transports/factory.h"
#include "transports/streamtransport.h"

#include <QStringList>

namespace kd::client {

std::optional<QString> DeviceOf(const QString &port, int *ports)
{
    const QString name = port.isEmpty() ? PortMap::portName(1) : port;
    // A path is itself: no listing of the system's ports.
    if (!PortMap::portNumber(name))
        return name;
    const QStringList devices = PortMap::devicePaths();
    const std::optional<QString> device = PortMap::deviceOf(name, devices);
    // *ports is written only on this path, so a caller gives it a starting value. With three
    // devices present and none behind "COM7", it becomes 3.
    if (!device)
        *ports = int(devices.size());
    return device;
}

Link::~Link() = default;

std::unique_ptr<Link> Link::open(const LinkOptions &o, LinkFailure *failure)
{
    // The constructor is private, so std::make_unique could not reach it.
    std::unique_ptr<Link> link(new Link);
    link->m_o = o;
    if (o.endpoint.isNetwork()) {
        link->m_where = link->m_port = link->m_portName = link->m_device = o.endpoint.text();
    } else {
        const QString &port = o.endpoint.port;
        int ports = 0;
        const std::optional<QString> device = DeviceOf(port, &ports);
        if (!device) {
            failure->kind = LinkFailure::Kind::NoPort;
            failure->name = (port.isEmpty() ? PortMap::portName(1) : port).toUpper();
            failure->ports = ports;
            return nullptr;
        }
        link->m_device = *device;
        const QString name = port.isEmpty() ? PortMap::portName(1) : port;
        // "com3" on /dev/ttyUSB0 becomes "COM3" here and "COM3 (/dev/ttyUSB0)" in m_port. A port
        // given as a path is its own device and is shown once, without brackets.
        link->m_portName = PortMap::portNumber(name) ? name.toUpper() : *device;
        // The port as the user knows it, given or by default: COMn with its device.
        link->m_port = link->m_portName == *device ? *device : QStringLiteral("%1 (%2)").arg(link->m_portName, *device);
        link->m_where = QStringLiteral("%1 at %2 baud, %3")
                            .arg(link->m_port, QString::number(o.baud), FramingText({o.parity, o.stopBits}));
    }
    if (!link->connect(failure))
        return nullptr;
    return link;
}

ModuleDescription Link::identity(int id) const
{
    // A network endpoint's rate is the far end's setting: 0, not known here.
    return {
        m_portName, m_device, m_o.station, id, m_o.endpoint.hasLineRate() ? m_o.baud : 0, {m_o.parity, m_o.stopBits}};
}

bool Link::connect(LinkFailure *failure)
{
    // Reset on each connection, so exchanges measured before a reopen() do not count towards the
    // new pace.
    m_pace.reset(m_o.baud, LineTiming::BitsPerChar(m_o.parity != 'N', m_o.stopBits));
    m_transport = MakeTransport(m_o, m_device, m_line, failure);
    return m_transport != nullptr;
}

bool Link::reopen(LinkFailure *failure)
{
    // Torn down from the user to the used: the exchanger holds a reference to the transport, and
    // the transport may use m_line. If connect() then fails, m_transport is null and answer()
    // reports Lost without sending. m_trace is kept, and the next exchanger writes to it.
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
    return answer(frame, windowMs, 0);
}

Answer Link::answer(const QByteArray &frame, int windowMs, int retries)
{
    if (!m_transport)
        return Answer{Outcome::Lost, {}, 0, {}, 0};
    if (!m_exchanger) {
        if (m_o.trace && !m_trace)
            m_trace = m_o.trace(m_o.endpoint.hasLineRate() ? std::optional<int>(m_o.baud) : std::nullopt,
                                LineFraming{m_o.parity, m_o.stopBits}, m_where);
        // Captures `this` and no locals, because the exchanger keeps the callback beyond this
        // call.
        const auto trace = [this](const char *direction, const QByteArray &bytes) {
            if (m_trace)
                m_trace->frame(direction, m_transport->unwrap(bytes), bytes);
        };
        m_exchanger = std::make_unique<Exchanger>(*m_transport, trace);
    }
    const auto once = [&] {
        // A window above 0 selects the single try, and `retries` then plays no part.
        return windowMs > 0 ? m_exchanger->ask(frame, windowMs, m_o.wakeFd)
                            : m_exchanger->exchange(frame, m_o.timeoutMs, retries, m_o.wakeFd);
    };
    Answer a = once();
    // A connection that dropped is made again once, and the request asked again.
    if (a.outcome == Outcome::Lost && network() && network()->mayReconnect())
        a = once();
    // Ended once after both tries, so a request repeated on a new connection stays within one
    // trace.
    if (m_trace)
        m_trace->end();
    // Judged afresh by each exchange: only Lost marks the link broken, so a time-out or a refusal
    // leaves it usable.
    m_broken = a.outcome == Outcome::Lost;
    if (a.outcome == Outcome::Reply && a.tookMs >= 0 && m_o.endpoint.hasLineRate())
        m_pace.answered(int(frame.size()), int(a.frame.size()), a.tookMs);
    return a;
}

std::optional<QByteArray> Link::exchange(const QByteArray &request, LinkFailure *failure)
{
    const Answer a = answer(request, 0, m_o.retries);
    if (a.outcome == Outcome::Reply)
        return a.frame;
    *failure = failureOf(a.outcome);
    // failureOf() leaves the kind at Exchange. WriteChanges relies on the difference: Refused
    // means the module answered.
    if (a.outcome == Outcome::Refused) {
        failure->kind = LinkFailure::Kind::Refused;
        failure->exception = a.exception;
    }
    return std::nullopt;
}

const StreamTransport *Link::network() const
{
    // Also null when there is no transport, as after a failed reopen().
    return dynamic_cast<const StreamTransport *>(m_transport.get());
}

LinkFailure Link::failureOf(Outcome o) const
{
    LinkFailure f;
    f.where = m_where;
    f.outcome = o;
    f.station = m_o.station;
    f.endpoint = m_o.endpoint;
    if (const StreamTransport *n = network(); n && o == Outcome::Lost)
        f.reason = n->why();
    return f;
}

std::optional<QVector<uint16_t>> Link::read(uint16_t reg, uint16_t count, LinkFailure *failure)
{
    const std::optional<QByteArray> reply = exchange(ReadHoldingFrame(uint8_t(m_o.station), reg, count), failure);
    if (!reply)
        return std::nullopt;
    // MatchReply has checked the byte count against the request.
    return ReplyWords(*reply);
}

bool Link::write(uint16_t reg, const QVector<uint16_t> &words, LinkFailure *failure)
{
    const QByteArray frame = words.size() == 1 ? WriteSingleFrame(uint8_t(m_o.station), reg, words.first())
                                               : WriteMultipleFrame(uint8_t(m_o.station), reg, words);
    // MatchReply has checked the echo.
    return exchange(frame, failure).has_value();
}

} // namespace kd::client
