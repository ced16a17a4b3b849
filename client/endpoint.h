#pragma once
// Where a program talks to modules, as the user names it, parsed once:
//   COMn, a device path (or nothing: COM1)   a serial port
//   tcp://HOST[:PORT]                        a Modbus TCP gateway (port 502)
//   rtu+tcp://HOST:PORT                      a serial server passing RTU frames
//                                            unchanged over TCP
// The rest of the code asks the endpoint what it can do (a line rate of its
// own, listening as a monitor), never which kind it is; one factory
// (transports/factory.h) makes its transport.

#include <QString>
#include <cstdint>
#include <optional>

namespace kd::client {

struct Endpoint
{
    enum class Kind { Serial, ModbusTcp, RtuOverTcp };
    Kind kind = Kind::Serial;
    QString port; // Serial: "COMn" or a path; empty for COM1
    QString host; // network: a name or an address (IPv6 without brackets)
    uint16_t tcpPort = 0;

    bool isNetwork() const { return kind != Kind::Serial; }
    // A serial port runs at the rate it is given; behind a network endpoint
    // the rate is the far end's setting, which no request can change or find.
    bool hasLineRate() const { return kind == Kind::Serial; }
    // Only a serial tap can be listened to: a network endpoint answers only
    // what is asked through it.
    bool canListen() const { return kind == Kind::Serial; }
    // "HOST:PORT" ("[::1]:502") of a network endpoint.
    QString address() const;
    // The endpoint in the form the user gives it: "tcp://HOST:502",
    // "rtu+tcp://HOST:PORT", the port as given.
    QString text() const;
    // What is at the far end, for messages: "Modbus TCP gateway", "serial
    // server", "serial port".
    QString kindName() const;

    bool operator==(const Endpoint &o) const
    {
        return kind == o.kind && port == o.port && host == o.host && tcpPort == o.tcpPort;
    }
};

constexpr uint16_t ModbusTcpPort = 502;
// What a serial server on a LAN adds to a module's turnaround: the network
// both ways and the request and reply on its own serial line (about 22 ms at
// 9600, 90 ms at 2400).
constexpr int DefaultNetworkAllowanceMs = 200;
constexpr char ModbusTcpScheme[] = "tcp://";
constexpr char RtuOverTcpScheme[] = "rtu+tcp://";

// The forms an endpoint takes, for usage messages.
QString EndpointForms();

// `text` as given to `option` ("--port"); nullopt with why it is refused.
std::optional<Endpoint> ParseEndpoint(const QString &text, const QString &option, QString *why);
// HOST[:PORT] of a Modbus TCP gateway, as --tcp takes it.
std::optional<Endpoint> ParseGateway(const QString &text, const QString &option, QString *why);

} // namespace kd::client
