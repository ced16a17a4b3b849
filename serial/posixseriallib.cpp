/*
 * Implements the numbered-port calls by checking arguments, handing the work to the port's
 * SerialLine and turning its LineError into a SIO_ code. A port exists in m_ports only between a
 * successful sio_open and sio_close, and most calls begin with openPort, which finds it there.
 * m_devices is fixed at construction and gives each number its path. The write timeout lives with
 * the open port, so it starts again from the default after a reopen.
 */
#include "posixseriallib.h"

#include "global.h"

namespace kd {

namespace {

// The library's result for why a line cannot be used.
int SioResult(LineError e)
{
    // Failed leaves the switch and shares the final return, which also covers a value outside the
    // enum.
    switch (e) {
    case LineError::None:
        return SIO_OK;
    case LineError::Missing:
        return SIO_BADPORT;
    case LineError::Busy:
        return SIO_BUSY;
    case LineError::Permission:
        return SIO_NOACCESS;
    case LineError::NotSerial:
        return SIO_OUTCONTROL;
    case LineError::Refused:
        return SIO_BADPARM;
    case LineError::Lost:
        return SIO_LINELOST;
    case LineError::TimedOut:
        return SIO_WRITETIMEOUT;
    case LineError::Failed:
        break;
    }
    return SIO_OPENFAIL;
}

std::optional<Parity> ParityOfMode(int mode)
{
    // Only the parity bits are looked at; a pattern that is none of the five codes gives nullopt,
    // which sio_ioctl turns into SIO_BADPARM.
    switch (mode & Global::ParityMask) {
    case Global::P_NONE:
        return Parity::None;
    case Global::P_ODD:
        return Parity::Odd;
    case Global::P_EVEN:
        return Parity::Even;
    case Global::P_MRK:
        return Parity::Mark;
    case Global::P_SPC:
        return Parity::Space;
    default:
        return std::nullopt;
    }
}

} // namespace

// The map is read once, here: a device plugged in later gets no number in this object.
PosixSerialLib::PosixSerialLib() : PosixSerialLib(PortMap::devicePaths()) {}

PosixSerialLib::PosixSerialLib(QStringList devices) : m_devices(std::move(devices))
{
    // The cap keeps portCount() within the slots of m_ports, which sio_open relies on when it
    // checks a port against portCount() alone.
    Global::InitCommTables();
    if (m_devices.size() > PortMap::MaxPorts)
        m_devices.resize(PortMap::MaxPorts);
}

// Destroying m_ports closes every line still open, and each SerialLine puts its device's settings
// back.
PosixSerialLib::~PosixSerialLib() = default;

PosixSerialLib::Port *PosixSerialLib::openPort(int port) const
{
    // Null means out of range or not open, so callers need just one check before using the port.
    if (port < 1 || port > PortMap::MaxPorts)
        return nullptr;
    return m_ports[size_t(port - 1)].get();
}

int PosixSerialLib::sio_open(int port)
{
    if (port < 1 || port > portCount())
        return SIO_BADPORT;
    if (openPort(port))
        return SIO_BUSY;
    // The port is built aside and stored only once the line is open, so a failed open leaves the
    // slot empty.
    auto p = std::make_unique<Port>();
    const LineError e = p->line.open(m_devices[port - 1]);
    if (e != LineError::None)
        return SioResult(e);
    m_ports[size_t(port - 1)] = std::move(p);
    return SIO_OK;
}

int PosixSerialLib::sio_probe(int port)
{
    if (port < 1 || port > portCount())
        return SIO_BADPORT;
    if (openPort(port))
        return SIO_BUSY;
    // Unlike the base class's open and close, this opens and locks the device without touching its
    // settings.
    return SioResult(SerialLine::probe(m_devices[port - 1]));
}

int PosixSerialLib::sio_close(int port)
{
    if (!openPort(port))
        return SIO_BADPORT;
    // Destroying the Port runs SerialLine's destructor, which restores the device and closes it.
    m_ports[size_t(port - 1)].reset();
    return SIO_OK;
}

int PosixSerialLib::sio_ioctl(int port, int baud, int mode)
{
    using namespace Global;
    Port *p = openPort(port);
    if (!p)
        return SIO_BADPORT;
    const std::optional<Parity> parity = ParityOfMode(mode);
    // The code is an index into the table, so it is checked before the lookup. A mode bit outside
    // the three fields is refused, not ignored.
    if (baud < 0 || baud >= int(BaudNameTable.size()) || (mode & ~(ParityMask | StopBitsMask | DataBitsMask))
        || !parity)
        return SIO_BADPARM;
    LineSettings s;
    s.rate = BaudNameTable[size_t(baud)].toInt();
    s.parity = *parity;
    // The data-bits field counts up from 5: a field of 3 means 8 bits. setLine refuses a result
    // outside 5 to 8.
    s.dataBits = 5 + (mode & DataBitsMask);
    s.stopBits = (mode & StopBitsMask) ? 2 : 1;
    return SioResult(p->line.setLine(s));
}

int PosixSerialLib::sio_flowctrl(int port, int mode)
{
    Port *p = openPort(port);
    if (!p)
        return SIO_BADPORT;
    // A negative mode has high bits set and is refused here too.
    if (mode & ~0x0F)
        return SIO_BADPARM;
    // Bits 0-1: CTS/RTS handshake; bit 2: obey XON/XOFF; bit 3: send them.
    return SioResult(p->line.setFlowControl(mode & 0x03, mode & 0x04, mode & 0x08));
}

int PosixSerialLib::sio_DTR(int port, int mode)
{
    Port *p = openPort(port);
    if (!p)
        return SIO_BADPORT;
    if (mode != 0 && mode != 1)
        return SIO_BADPARM;
    // On a pseudo-terminal, which has no modem lines, setModemLine reports success.
    return SioResult(p->line.setModemLine(ModemLine::Dtr, mode == 1));
}

int PosixSerialLib::sio_RTS(int port, int mode)
{
    Port *p = openPort(port);
    if (!p)
        return SIO_BADPORT;
    if (mode != 0 && mode != 1)
        return SIO_BADPARM;
    return SioResult(p->line.setModemLine(ModemLine::Rts, mode == 1));
}

long PosixSerialLib::sio_getbaud(int port)
{
    Port *p = openPort(port);
    if (!p)
        return SIO_BADPORT;
    const int32_t rate = p->line.rate();
    // SerialLine gives 0 when it cannot tell the rate; callers get a negative result instead.
    return rate > 0 ? long(rate) : long(SIO_OUTCONTROL);
}

int PosixSerialLib::sio_SetWriteTimeouts(int port, uint32_t ms)
{
    Port *p = openPort(port);
    if (!p)
        return SIO_BADPORT;
    // Only stored here; the next sio_write applies it.
    p->writeTimeoutMs = ms;
    return SIO_OK;
}

int PosixSerialLib::sio_GetWriteTimeouts(int port, uint32_t &ms)
{
    Port *p = openPort(port);
    if (!p)
        return SIO_BADPORT;
    // On a port that is not open, ms is left as it was.
    ms = p->writeTimeoutMs;
    return SIO_OK;
}

int PosixSerialLib::sio_write(int port, const char *buf, int len)
{
    Port *p = openPort(port);
    if (!p)
        return SIO_BADPORT;
    if (len < 0 || (len > 0 && !buf))
        return SIO_BADPARM;
    LineError e = LineError::None;
    // Without the clamp, a timeout such as 0xFFFFFFFF would become a negative int, which
    // SerialLine::write takes as no wait at all.
    const int timeout = int(qMin<uint32_t>(p->writeTimeoutMs, uint32_t(INT32_MAX)));
    const int done = p->line.write(buf, len, timeout, &e);
    // What went out counts even when the rest does not.
    if (done > 0 || len == 0)
        return done;
    // Reached only when nothing went out. If 4 of 10 bytes leave before the timeout, the result
    // above is 4, not an error.
    return e == LineError::TimedOut ? SIO_WRITETIMEOUT : SIO_ABORTWRITE;
}

int PosixSerialLib::sio_read(int port, char *buf, int len)
{
    Port *p = openPort(port);
    if (!p)
        return SIO_BADPORT;
    const int n = p->line.read(buf, len);
    // The line's own -1 has to be translated, since -1 here would mean SIO_BADPORT.
    return n < 0 ? SIO_LINELOST : n;
}

long PosixSerialLib::sio_iqueue(int port)
{
    Port *p = openPort(port);
    if (!p)
        return SIO_BADPORT;
    // A failed query counts as 0 bytes, so a lost line shows in sio_read, not here.
    return p->line.bytesWaiting();
}

QString PosixSerialLib::portDevice(int port) const
{
    // The port need not be open for this.
    return port >= 1 && port <= portCount() ? m_devices[port - 1] : QString();
}

} // namespace kd
