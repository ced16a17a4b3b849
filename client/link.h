#pragma once
// One Modbus conversation with one module: over a serial port, a Modbus TCP
// gateway or a serial server (its endpoint), on the exchange engine. Each request is tried again
// after a time-out or a damaged reply; a failure comes back as its kind and
// the facts behind it, for the caller to tell.

#include "endpoint.h"
#include "exchange.h"
#include "linepace.h"
#include "moduleidentity.h"
#include "serialline.h"

#include <QByteArray>
#include <QString>
#include <QVector>
#include <cstdint>
#include <memory>
#include <optional>

namespace kd::client {

// Why a link could not do what was asked.
struct LinkFailure
{
    enum class Kind {
        NoPort,      // a COMn the system lacks; `ports` it has
        BadAddress,  // `where` (a network endpoint) names no host; `reason` from the system
        Unreachable, // the network endpoint `where`; `reason` from the system
        Line,        // the serial device `where`: `line`, `errorNumber`, `settings` asked
        Exchange,    // a request came to `outcome` on the link at `where`
        Refused,     // the module's `exception`
    };
    Kind kind = Kind::Exchange;
    QString where;
    QString name; // the port as asked (NoPort)
    QString reason;
    QString settings;
    LineError line = LineError::None;
    int errorNumber = 0;
    int ports = 0;
    Outcome outcome = Outcome::TimedOut;
    int station = 0;
    Endpoint endpoint; // of the link
    int exception = 0;
};

struct LinkOptions
{
    Endpoint endpoint; // a serial port (COM1 unless named) or a network endpoint
    int baud = 9600;   // of a serial port; a network endpoint's is the far end's
    char parity = 'N'; // 'N', 'E', 'O'
    int stopBits = 1;
    int station = 1;
    int timeoutMs = 0; // 0: from the rate
    int retries = 1;
    int networkAllowanceMs = DefaultNetworkAllowanceMs; // a serial server's share of a reply's deadline
    TraceFactory trace;                                 // with -v: hears each exchange
    int wakeFd = -1; // readable: the wait under way ends (Outcome::Stopped)
};

// The device path behind a port name: "COMn" through the port map, anything
// else taken as a path; nullopt with the number of ports there are in
// `ports` for a COMn the system lacks.
std::optional<QString> DeviceOf(const QString &port, int *ports);

class StreamTransport;

class Link
{
public:
    ~Link();
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    static std::unique_ptr<Link> open(const LinkOptions &o, LinkFailure *failure);

    // Function 0x03.
    std::optional<QVector<uint16_t>> read(uint16_t reg, uint16_t count, LinkFailure *failure);
    // Function 0x06 for one word, 0x10 for more.
    bool write(uint16_t reg, const QVector<uint16_t> &words, LinkFailure *failure);

    // One request, not tried again, with its outcome as it came: for asking
    // a station that may not be there. With `windowMs` above 0 nothing begun
    // by then is silence (Exchanger::ask); else the link's own deadline.
    Answer ask(const QByteArray &frame, int windowMs = 0);

    // The station later requests go to.
    int station() const { return m_o.station; }
    void setStation(int station) { m_o.station = station; }

    QString where() const { return m_where; }
    // The port alone: "COM1 (/dev/ttyUSB0)", a device path, or a network
    // endpoint as given ("rtu+tcp://HOST:PORT").
    QString port() const { return m_port; }
    // The module at the link's station as JSON describes it; over a network
    // the endpoint is both port and device.
    ModuleDescription identity(int id = -1) const;
    const Endpoint &endpoint() const { return m_o.endpoint; }
    // Whether the line broke (device gone, connection lost); reopen() tries
    // to bring it back.
    bool broken() const { return m_broken; }
    bool reopen(LinkFailure *failure);
    // An exchange that came to `o`, as a failure of this link.
    LinkFailure failureOf(Outcome o) const;
    // The pace of this link's exchanges as measured on a serial line (a
    // network endpoint's line time is not known here).
    const LinePace &pace() const { return m_pace; }

private:
    Link() = default;
    bool connect(LinkFailure *failure);
    // The transport of a network endpoint; nullptr for a serial port.
    const StreamTransport *network() const;
    Answer answer(const QByteArray &frame, int windowMs, int retries);
    std::optional<QByteArray> exchange(const QByteArray &request, LinkFailure *failure);

    LinkOptions m_o;
    QString m_device; // of a serial link
    QString m_port;
    QString m_portName; // as the user knows it: "COM1" or a path
    QString m_where;    // "COM1 (/dev/ttyUSB0) at 9600 baud, 8N1", or the endpoint
    SerialLine m_line;
    std::unique_ptr<Transport> m_transport; // after m_line: it may use it
    // After m_transport; one for the connection, so each request waits for
    // the quiet after the last reply.
    std::unique_ptr<Exchanger> m_exchanger;
    std::unique_ptr<ExchangeTrace> m_trace; // made with the exchanger
    bool m_broken = false;
    LinePace m_pace;
};

} // namespace kd::client
