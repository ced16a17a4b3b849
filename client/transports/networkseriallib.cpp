/*
 * Serves one port number over a network transport and passes calls for other ports to the wrapped
 * serial library. Opening makes the transport; calls that need it answer SIO_BADPORT while there
 * is none. A write clears both buffers, wraps the request and sends it. Reads and queue checks go
 * through gather(), which turns the bytes in `m_in` into frames in `m_out`, and callers see only
 * what `m_out` holds.
 */
#include "networkseriallib.h"

#include "factory.h"
#include "global.h"

namespace kd::client {

namespace {

// What comes and is not handed over is kept up to this much: a reply is far
// shorter, so more is noise or another program's traffic.
constexpr int MaxKept = 4096;

std::unique_ptr<Transport> MakeNetworkTransport(const Endpoint &e, QString *why)
{
    LinkOptions o;
    o.endpoint = e;
    // MakeTransport() wants a line for serial endpoints; the network kinds never touch this one,
    // which dies on return. So only network endpoints belong here.
    SerialLine unused;
    LinkFailure failure;
    std::unique_ptr<Transport> t = MakeTransport(o, QString(), unused, &failure);
    if (!t)
        *why = failure.reason;
    return t;
}

} // namespace

NetworkSerialLib::NetworkSerialLib(SerialLib &serial, Maker make)
      : m_serial(serial), m_make(make ? std::move(make) : Maker(MakeNetworkTransport))
{}

int NetworkSerialLib::sio_open(int port)
{
    if (!mine(port))
        return m_serial.sio_open(port);
    if (!m_endpoint)
        return SIO_BADPORT;
    // Opening again while open keeps the connection, so an endpoint set meanwhile takes effect
    // only after a close.
    if (m_transport)
        return SIO_OK;
    m_why.clear();
    m_in.clear();
    m_out.clear();
    m_transport = m_make(*m_endpoint, &m_why);
    return m_transport ? SIO_OK : SIO_OPENFAIL;
}

int NetworkSerialLib::sio_close(int port)
{
    if (!mine(port))
        return m_serial.sio_close(port);
    // `m_why` is kept, so the reason can still be asked for after the close.
    m_transport.reset();
    return SIO_OK;
}

int NetworkSerialLib::sio_ioctl(int port, int baud, int mode)
{
    if (!mine(port))
        return m_serial.sio_ioctl(port, baud, mode);
    if (!m_transport)
        return SIO_BADPORT;
    // `baud` is an index into the table, not a rate; the rate found is only remembered for
    // sio_getbaud().
    if (baud < 0 || baud >= int(Global::BaudNameTable.size()))
        return SIO_BADPARM;
    m_rate = Global::BaudNameTable[size_t(baud)].toLong();
    return SIO_OK;
}

int NetworkSerialLib::sio_flowctrl(int port, int mode)
{
    if (!mine(port))
        return m_serial.sio_flowctrl(port, mode);
    return m_transport ? SIO_OK : SIO_BADPORT;
}

int NetworkSerialLib::sio_DTR(int port, int mode)
{
    if (!mine(port))
        return m_serial.sio_DTR(port, mode);
    return m_transport ? SIO_OK : SIO_BADPORT;
}

int NetworkSerialLib::sio_RTS(int port, int mode)
{
    if (!mine(port))
        return m_serial.sio_RTS(port, mode);
    return m_transport ? SIO_OK : SIO_BADPORT;
}

long NetworkSerialLib::sio_getbaud(int port)
{
    if (!mine(port))
        return m_serial.sio_getbaud(port);
    if (!m_transport)
        return SIO_BADPORT;
    return m_rate > 0 ? m_rate : long(SIO_OUTCONTROL);
}

int NetworkSerialLib::sio_SetWriteTimeouts(int port, uint32_t ms)
{
    if (!mine(port))
        return m_serial.sio_SetWriteTimeouts(port, ms);
    m_writeTimeoutMs = ms;
    return m_transport ? SIO_OK : SIO_BADPORT;
}

int NetworkSerialLib::sio_GetWriteTimeouts(int port, uint32_t &ms)
{
    if (!mine(port))
        return m_serial.sio_GetWriteTimeouts(port, ms);
    ms = m_writeTimeoutMs;
    return m_transport ? SIO_OK : SIO_BADPORT;
}

int NetworkSerialLib::sio_write(int port, const char *buf, int len)
{
    if (!mine(port))
        return m_serial.sio_write(port, buf, len);
    if (!m_transport)
        return SIO_BADPORT;
    // Bytes of an earlier request's answer are no answer to this one.
    m_in.clear();
    m_out.clear();
    Outcome error = Outcome::Lost;
    // The caller is told its own byte count, not the wrapped one: 8 for an 8-byte request that
    // goes out as 12 over Modbus TCP.
    if (m_transport->send(m_transport->wrap(QByteArray(buf, len)), &error))
        return len;
    if (error == Outcome::Lost && m_why.isEmpty())
        m_why = QStringLiteral("the connection broke");
    return error == Outcome::Lost ? SIO_LINELOST : SIO_WRITETIMEOUT;
}

bool NetworkSerialLib::gather()
{
    if (!m_transport->receive(m_in)) {
        if (m_why.isEmpty())
            m_why = QStringLiteral("closed by the far end");
        return false;
    }
    if (m_in.isEmpty())
        return true;
    // Handed over once they hold a frame: a Modbus TCP message when it is
    // whole and answers the request last sent; a stream's bytes as they come
    // (unwrap gives back what holds no whole frame yet, and drops noise
    // before a frame).
    const QByteArray frames = m_transport->unwrap(m_in);
    if (!frames.isEmpty()) {
        m_out += frames;
        m_in.clear();
    }
    // Matters only for bytes unwrap() made nothing of. The newest are kept, so 5000 bytes lose
    // their first 904.
    if (m_in.size() > MaxKept)
        m_in = m_in.right(MaxKept);
    return true;
}

int NetworkSerialLib::sio_read(int port, char *buf, int len)
{
    if (!mine(port))
        return m_serial.sio_read(port, buf, len);
    if (!m_transport)
        return SIO_BADPORT;
    const bool up = gather();
    // Frames already gathered are handed over even when the connection has just gone; the loss is
    // returned only with nothing left to give.
    if (m_out.isEmpty())
        return up ? 0 : SIO_LINELOST;
    // What is longer than the buffer goes in parts: 25 bytes read with a `len` of 10 come as 10,
    // 10 and 5.
    const int n = int(qMin<qsizetype>(len, m_out.size()));
    memcpy(buf, m_out.constData(), size_t(n));
    m_out.remove(0, n);
    return n;
}

long NetworkSerialLib::sio_iqueue(int port)
{
    if (!mine(port))
        return m_serial.sio_iqueue(port);
    if (!m_transport)
        return SIO_BADPORT;
    (void)gather();
    return long(m_out.size());
}

int NetworkSerialLib::sio_probe(int port)
{
    // Whether a network endpoint answers is found when it is opened.
    if (mine(port))
        return m_endpoint ? SIO_OK : SIO_BADPORT;
    return m_serial.sio_probe(port);
}

QString NetworkSerialLib::portDevice(int port) const
{
    if (mine(port))
        return m_endpoint ? m_endpoint->text() : QString();
    return m_serial.portDevice(port);
}

std::optional<int> NetworkSerialLib::streamDeadlineMs(int port, int requestBytes, int replyBytes) const
{
    if (!mine(port))
        return m_serial.streamDeadlineMs(port, requestBytes, replyBytes);
    if (!m_transport)
        return std::nullopt;
    // The transport decides: a Modbus TCP one answers 1000 ms whatever the sizes.
    return m_transport->deadlineMs(requestBytes, replyBytes);
}

} // namespace kd::client
