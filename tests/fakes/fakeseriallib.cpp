/*
 * Stands in for a serial port library in memory. Nearly every operation first logs itself as text,
 * then gives the result scripted for its name or acts on per-port state. Opening a port is what
 * lets later writes, reads and queue queries succeed on it, while incoming bytes come from whoever
 * fills the queue, often the write callback.
 */
#include "fakes/fakeseriallib.h"

#include "frametext.h"

#include <cstring>

namespace kd {

namespace {
QString call(const char *op, std::initializer_list<long> args)
{
    QStringList parts;
    for (long a : args)
        parts << QString::number(a);
    return QString::fromLatin1(op) + QLatin1Char('(') + parts.join(QLatin1Char(',')) + QLatin1Char(')');
}
} // namespace

long FakeSerialLib::rateOfCode(int code)
{
    // The index is the code itself, so 12 gives 9600 and 16 gives 115200. A code outside 0 to 19
    // gives 0.
    static const long rates[20] = {50,   75,   110,  134,   150,   300,   600,    1200,   1800,   2400,
                                   4800, 7200, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
    return code >= 0 && code < 20 ? rates[code] : 0;
}

int FakeSerialLib::sio_open(int port)
{
    calls << call("sio_open", {port});
    // A scripted result comes before the port checks and leaves the port closed. After it, a
    // refusing port answers with its own code even when it is also listed as present.
    if (int r = result("sio_open"))
        return r;
    if (refusing.contains(port))
        return refusing.value(port);
    if (!present.contains(port))
        return SIO_BADPORT;
    if (openPorts.contains(port))
        return SIO_BUSY;
    openPorts.insert(port);
    return SIO_OK;
}

int FakeSerialLib::sio_close(int port)
{
    calls << call("sio_close", {port});
    openPorts.remove(port);
    return SIO_OK;
}

int FakeSerialLib::sio_ioctl(int port, int baud, int m)
{
    calls << call("sio_ioctl", {port, baud, m});
    if (int r = result("sio_ioctl"))
        return r;
    // Reached only when no failure is scripted, so a refused call keeps the port's earlier
    // settings.
    baudCode[port] = baud;
    mode[port] = m;
    return SIO_OK;
}

int FakeSerialLib::sio_flowctrl(int port, int m)
{
    calls << call("sio_flowctrl", {port, m});
    return result("sio_flowctrl");
}

int FakeSerialLib::sio_DTR(int port, int m)
{
    calls << call("sio_DTR", {port, m});
    return result("sio_DTR");
}

int FakeSerialLib::sio_RTS(int port, int m)
{
    calls << call("sio_RTS", {port, m});
    return result("sio_RTS");
}

long FakeSerialLib::sio_getbaud(int port)
{
    calls << call("sio_getbaud", {port});
    if (baudOverride)
        return baudOverride;
    // A port never configured yields code -1 and so a rate of 0.
    return rateOfCode(baudCode.value(port, -1));
}

int FakeSerialLib::sio_SetWriteTimeouts(int port, uint32_t ms)
{
    calls << call("sio_SetWriteTimeouts", {port, long(ms)});
    writeTimeout[port] = ms;
    timeoutHistory << ms;
    return SIO_OK;
}

int FakeSerialLib::sio_GetWriteTimeouts(int port, uint32_t &ms)
{
    calls << call("sio_GetWriteTimeouts", {port});
    ms = writeTimeout.value(port, 0);
    return SIO_OK;
}

int FakeSerialLib::sio_write(int port, const char *buf, int len)
{
    const QByteArray bytes(buf, len);
    calls << QStringLiteral("sio_write(%1,%2)").arg(port).arg(kd::GetHEXString(bytes));
    // The bytes are recorded and the callback runs before the result is decided, so a write
    // scripted to fail still shows its frame and may still queue a reply.
    written += bytes;
    if (onWrite)
        onWrite(port, bytes);
    if (int r = result("sio_write"))
        return r;
    return openPorts.contains(port) ? len : SIO_BADPORT;
}

int FakeSerialLib::sio_read(int port, char *buf, int len)
{
    // Reads are the 50 ms poll: recorded only as a count, not in `calls`.
    ++reads;
    if (!openPorts.contains(port))
        return SIO_BADPORT;
    if (hungUp.contains(port))
        return SIO_LINELOST;
    QByteArray &q = incoming[port];
    // The smallest of the caller's buffer, the chunk limit and the queue decides. With readChunk 3
    // and 8 bytes queued, large reads return 3, 3, 2 and then 0, which lets a test split a frame.
    const int n = int(qMin<qsizetype>(qMin(len, readChunk), q.size()));
    if (n <= 0)
        return 0;
    std::memcpy(buf, q.constData(), size_t(n));
    q.remove(0, n);
    return n;
}

long FakeSerialLib::sio_iqueue(int port)
{
    // A query like the poll's reads: not recorded in `calls`.
    return openPorts.contains(port) ? long(incoming.value(port).size()) : SIO_BADPORT;
}

QString FakeSerialLib::portDevice(int port) const
{
    return QStringLiteral("/dev/fake%1").arg(port);
}

QStringList FakeSerialLib::callsTo(const QString &prefix) const
{
    QStringList out;
    for (const QString &c : calls)
        if (c.startsWith(prefix))
            out << c;
    return out;
}

} // namespace kd
