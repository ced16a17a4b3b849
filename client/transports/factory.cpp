/*
 * Picks the transport by the endpoint's kind. A serial endpoint opens the caller's line,
 * configures it and puts a transport on it; the network kinds share one template that connects
 * first and hands the stream, with a connector for later use, to the class wanted. Either way a
 * failure comes back as nullptr with its details in `failure`.
 */
#include "factory.h"

#include "framing.h"
#include "linetiming.h"
#include "modbustcp.h"
#include "rtuovertcp.h"
#include "tcpstream.h"

namespace kd::client {

namespace {

std::unique_ptr<Transport> Serial(const LinkOptions &o, const QString &device, SerialLine &line, LinkFailure *failure)
{
    LineError e = line.open(device);
    if (e == LineError::None) {
        auto serial = std::make_unique<SerialTransport>(line);
        e = serial->configure({o.baud, ParityOf(o.parity), LineTiming::DataBits, o.stopBits},
                              LineTiming::DefaultTurnaroundMs);
        if (e == LineError::None)
            return serial;
    }
    // `e` holds whichever step failed, open or configure. A failed configure leaves the line open,
    // so it is closed below, after its error number has been read.
    failure->kind = LinkFailure::Kind::Line;
    failure->where = device;
    failure->line = e;
    failure->errorNumber = line.errorNumber();
    failure->settings = QStringLiteral("%1 baud, %2").arg(o.baud).arg(FramingText({o.parity, o.stopBits}));
    line.close();
    return nullptr;
}

// The first connection is made here, so a failure to make it is told as
// such; later ones by the transport, when the connection drops.
template <class Make> std::unique_ptr<Transport> Network(const LinkOptions &o, LinkFailure *failure, Make make)
{
    // The endpoint is copied into the connector, which the transport keeps for connecting again
    // and which may outlive `o`.
    const Endpoint e = o.endpoint;
    const Connector connect = [e](QString *why) {
        bool badAddress = false;
        return ConnectTcp(e.host, e.tcpPort, TcpConnectMs, &badAddress, why);
    };
    bool badAddress = false;
    QString why;
    std::unique_ptr<ByteStream> first = ConnectTcp(e.host, e.tcpPort, TcpConnectMs, &badAddress, &why);
    if (first)
        return make(connect, std::move(first));
    failure->kind = badAddress ? LinkFailure::Kind::BadAddress : LinkFailure::Kind::Unreachable;
    failure->where = e.text();
    failure->endpoint = e;
    failure->reason = why;
    return nullptr;
}

} // namespace

std::unique_ptr<Transport> MakeTransport(const LinkOptions &o, const QString &device, SerialLine &line,
                                         LinkFailure *failure)
{
    switch (o.endpoint.kind) {
    case Endpoint::Kind::Serial:
        return Serial(o, device, line, failure);
    case Endpoint::Kind::ModbusTcp:
        return Network(o, failure, [](Connector c, std::unique_ptr<ByteStream> s) {
            return std::make_unique<ModbusTcpTransport>(std::move(c), std::move(s));
        });
    case Endpoint::Kind::RtuOverTcp:
        // Capturing `o` by reference is enough here: the lambda runs inside this call and is not
        // kept.
        return Network(o, failure, [&o](Connector c, std::unique_ptr<ByteStream> s) {
            return std::make_unique<RtuOverTcpTransport>(std::move(c), std::move(s), LineTiming::DefaultTurnaroundMs,
                                                         o.networkAllowanceMs);
        });
    }
    return nullptr;
}

} // namespace kd::client
