#pragma once
// A network endpoint as one more port of the serial-library layer, so the
// window's port object, its session, live view and calibration panel talk
// to a Modbus TCP gateway or a serial server as to a serial port. Every port
// but NetworkPort goes to the serial library it wraps. The transport is the
// one the factory makes for the endpoint: frames go out wrapped as its wire
// wants them (a Modbus TCP header, or as they are), and what comes back is
// handed over as RTU frames. The line settings are the far end's own: they
// are taken and change nothing. A connection that drops reads as a line
// lost, so the window closes it with one message, as for a pulled adapter.

#include "endpoint.h"
#include "exchange.h"
#include "seriallib.h"

#include <QByteArray>
#include <functional>
#include <memory>
#include <optional>

namespace kd::client {

// The port number of the network endpoint: after every serial port.
constexpr int NetworkPort = 101;

class NetworkSerialLib final : public SerialLib
{
public:
    // Makes the transport of an endpoint; nullptr with why not.
    using Maker = std::function<std::unique_ptr<Transport>(const Endpoint &e, QString *why)>;

    explicit NetworkSerialLib(SerialLib &serial, Maker make = {});

    // What NetworkPort opens; none: it does not open.
    void setEndpoint(const std::optional<Endpoint> &e) { m_endpoint = e; }
    const std::optional<Endpoint> &endpoint() const { return m_endpoint; }
    // Why the last open of NetworkPort failed, or why its connection went.
    QString why() const { return m_why; }

    int sio_open(int port) override;
    int sio_close(int port) override;
    int sio_ioctl(int port, int baud, int mode) override;
    int sio_flowctrl(int port, int mode) override;
    int sio_DTR(int port, int mode) override;
    int sio_RTS(int port, int mode) override;
    long sio_getbaud(int port) override;
    int sio_SetWriteTimeouts(int port, uint32_t ms) override;
    int sio_GetWriteTimeouts(int port, uint32_t &ms) override;
    int sio_write(int port, const char *buf, int len) override;
    int sio_read(int port, char *buf, int len) override;
    long sio_iqueue(int port) override;
    int sio_probe(int port) override;
    QString portDevice(int port) const override;
    std::optional<int> streamDeadlineMs(int port, int requestBytes, int replyBytes) const override;

private:
    bool mine(int port) const { return port == NetworkPort; }
    // Takes what has come; false once the connection is gone.
    bool gather();

    SerialLib &m_serial;
    Maker m_make;
    std::optional<Endpoint> m_endpoint;
    std::unique_ptr<Transport> m_transport; // while NetworkPort is open
    QByteArray m_in;                        // as it came, not yet handed over
    QByteArray m_out;                       // RTU frames ready to hand over
    long m_rate = 0;                        // as the window chose it (for its timeouts)
    uint32_t m_writeTimeoutMs = 0;
    QString m_why;
};

} // namespace kd::client
