#include "posixseriallib.h"

#include "global.h"
#include "portmap.h"

#include <QDeadlineTimer>
#include <QFile>

// The kernel's termios2 (not glibc's termios) so that a rate without a
// B-constant can be set; the two headers cannot meet in one file.
#include <asm/termbits.h>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kd {

namespace {

// Unix98 pty slaves use the char majors 136-143 (Linux's devices list). The
// path cannot tell: it may be a symlink such as socat's.
constexpr unsigned PtySlaveMajorFirst = 136, PtySlaveMajorLast = 143;

struct Rate
{
    unsigned bps;
    tcflag_t code;
};
// Indexed by baud code. 7200 goes through BOTHER and is checked on read-back.
constexpr Rate Rates[20] = {{50, B50},         {75, B75},         {110, B110},       {134, B134},
                            {150, B150},       {300, B300},       {600, B600},       {1200, B1200},
                            {1800, B1800},     {2400, B2400},     {4800, B4800},     {7200, BOTHER},
                            {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
                            {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};

// Settings that must read back as asked; a pty slave drops parity and forces
// eight data bits, which is no fault of the caller's.
constexpr tcflag_t CheckedCflag = CSTOPB | CSIZE | PARENB | PARODD | CMSPAR | CRTSCTS;
constexpr tcflag_t PtyRefusedCflag = CSIZE | PARENB;
constexpr tcflag_t CheckedIflag = IXON | IXOFF;
constexpr unsigned RateTolerancePercent = 2; // a UART divisor this close still frames

// Raw bytes in both directions; reads return at once. Flow control and
// framing are left to their own calls.
void makeRaw(termios2 &t)
{
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXANY);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

bool readsBackAsAsked(const termios2 &want, const termios2 &got, bool ptySlave)
{
    const tcflag_t cmask = CheckedCflag & ~(ptySlave ? PtyRefusedCflag : 0);
    if ((want.c_cflag ^ got.c_cflag) & cmask)
        return false;
    if ((want.c_iflag ^ got.c_iflag) & CheckedIflag)
        return false;
    const unsigned diff = want.c_ospeed > got.c_ospeed ? want.c_ospeed - got.c_ospeed : got.c_ospeed - want.c_ospeed;
    return uint64_t(diff) * 100 <= uint64_t(want.c_ospeed) * RateTolerancePercent;
}

} // namespace

struct PosixSerialLib::Port
{
    int fd = -1;
    bool tty = false; // termios works on it
    bool ptySlave = false;
    termios2 saved{}; // the device's own settings, put back on close
    uint32_t writeTimeoutMs = DefaultWriteTimeoutMs;

    ~Port()
    {
        if (tty) {
            ioctl(fd, TCSETS2, &saved);
            ioctl(fd, TIOCNXCL);
        }
        ::close(fd); // also drops the flock
    }

    // Reads the line settings, lets `edit` change them, sets them and reads
    // them back. A setting the device does not take is an error, and the
    // device is left as it was.
    template <class Edit> int changeLine(Edit edit)
    {
        termios2 before{};
        if (ioctl(fd, TCGETS2, &before) != 0)
            return SIO_OUTCONTROL;
        termios2 want = before;
        edit(want);
        if (ioctl(fd, TCSETS2, &want) != 0)
            return errno == EINVAL ? SIO_BADPARM : SIO_OUTCONTROL;
        termios2 got{};
        if (ioctl(fd, TCGETS2, &got) != 0)
            return SIO_OUTCONTROL;
        if (readsBackAsAsked(want, got, ptySlave))
            return SIO_OK;
        ioctl(fd, TCSETS2, &before);
        return SIO_BADPARM;
    }
};

PosixSerialLib::PosixSerialLib() : PosixSerialLib(PortMap::devicePaths()) {}

PosixSerialLib::PosixSerialLib(QStringList devices) : m_devices(std::move(devices))
{
    if (m_devices.size() > PortMap::MaxPorts)
        m_devices.resize(PortMap::MaxPorts);
}

PosixSerialLib::~PosixSerialLib() = default;

PosixSerialLib::Port *PosixSerialLib::openPort(int port) const
{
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
    const QByteArray path = QFile::encodeName(m_devices[port - 1]);
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        switch (errno) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTDIR:
            return SIO_BADPORT;
        case EBUSY: // TIOCEXCL of another opener
            return SIO_BUSY;
        case EACCES:
        case EPERM:
            return SIO_NOACCESS;
        default:
            return SIO_OPENFAIL;
        }
    }
    // TIOCEXCL does not stop root; the flock stops every cooperating opener.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? SIO_BUSY : SIO_OPENFAIL;
    }
    auto p = std::make_unique<Port>();
    p->fd = fd;
    struct stat st
    {
    };
    p->ptySlave = fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= PtySlaveMajorFirst
        && major(st.st_rdev) <= PtySlaveMajorLast;
    p->tty = ioctl(fd, TCGETS2, &p->saved) == 0;
    if (p->tty) {
        ioctl(fd, TIOCEXCL);
        // Raw with no flow control at once, so nothing is echoed or cooked
        // before the line is set up; a failure here shows in sio_ioctl.
        p->changeLine([](termios2 &t) {
            makeRaw(t);
            t.c_iflag &= ~tcflag_t(IXON | IXOFF);
            t.c_cflag &= ~tcflag_t(CRTSCTS);
        });
        // Bytes left unread by an earlier opener (a pty keeps them) are not
        // ours: start with an empty input queue, as a freshly opened UART has.
        ioctl(fd, TCFLSH, TCIFLUSH);
    }
    m_ports[size_t(port - 1)] = std::move(p);
    return SIO_OK;
}

int PosixSerialLib::sio_close(int port)
{
    if (!openPort(port))
        return SIO_BADPORT;
    m_ports[size_t(port - 1)].reset();
    return SIO_OK;
}

int PosixSerialLib::sio_ioctl(int port, int baud, int mode)
{
    using namespace Global;
    Port *p = openPort(port);
    if (!p)
        return SIO_BADPORT;
    if (baud < 0 || baud >= int(std::size(Rates)) || (mode & ~(ParityMask | StopBitsMask | DataBitsMask)))
        return SIO_BADPARM;
    tcflag_t parity = 0;
    switch (mode & ParityMask) {
    case P_NONE:
        parity = 0;
        break;
    case P_ODD:
        parity = PARENB | PARODD;
        break;
    case P_EVEN:
        parity = PARENB;
        break;
    case P_MRK:
        parity = PARENB | PARODD | CMSPAR;
        break;
    case P_SPC:
        parity = PARENB | CMSPAR;
        break;
    default:
        return SIO_BADPARM;
    }
    static constexpr tcflag_t Sizes[4] = {CS5, CS6, CS7, CS8};
    const tcflag_t cflag =
        Sizes[mode & DataBitsMask] | parity | ((mode & StopBitsMask) ? CSTOPB : 0) | Rates[baud].code;
    return p->changeLine([&](termios2 &t) {
        makeRaw(t);
        // Input speed bits cleared: input runs at the output rate.
        t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CBAUD | (CBAUD << IBSHIFT));
        t.c_cflag |= cflag;
        t.c_ispeed = t.c_ospeed = Rates[baud].bps;
        if (parity)
            t.c_iflag |= INPCK;
        else
            t.c_iflag &= ~tcflag_t(INPCK);
    });
}

int PosixSerialLib::sio_flowctrl(int port, int mode)
{
    Port *p = openPort(port);
    if (!p)
        return SIO_BADPORT;
    if (mode & ~0x0F)
        return SIO_BADPARM;
    // Bits 0-1: CTS/RTS handshake; bit 2: obey XON/XOFF; bit 3: send them.
    return p->changeLine([mode](termios2 &t) {
        t.c_cflag &= ~tcflag_t(CRTSCTS);
        t.c_iflag &= ~tcflag_t(IXON | IXOFF);
        if (mode & 0x03)
            t.c_cflag |= CRTSCTS;
        if (mode & 0x04)
            t.c_iflag |= IXON;
        if (mode & 0x08)
            t.c_iflag |= IXOFF;
    });
}

int PosixSerialLib::modemLine(int port, int line, int mode)
{
    Port *p = openPort(port);
    if (!p)
        return SIO_BADPORT;
    if (mode != 0 && mode != 1)
        return SIO_BADPARM;
    if (ioctl(p->fd, mode ? TIOCMBIS : TIOCMBIC, &line) == 0)
        return SIO_OK;
    // A pty slave has no modem lines; everything else must have them.
    return errno == ENOTTY && p->ptySlave ? SIO_OK : SIO_OUTCONTROL;
}

int PosixSerialLib::sio_DTR(int port, int mode)
{
    return modemLine(port, TIOCM_DTR, mode);
}

int PosixSerialLib::sio_RTS(int port, int mode)
{
    return modemLine(port, TIOCM_RTS, mode);
}

long PosixSerialLib::sio_getbaud(int port)
{
    Port *p = openPort(port);
    if (!p)
        return SIO_BADPORT;
    termios2 t{};
    if (ioctl(p->fd, TCGETS2, &t) != 0)
        return SIO_OUTCONTROL;
    // The kernel fills c_ospeed with the rate in force, B-constant or not.
    return long(t.c_ospeed);
}

int PosixSerialLib::sio_SetWriteTimeouts(int port, uint32_t ms)
{
    Port *p = openPort(port);
    if (!p)
        return SIO_BADPORT;
    p->writeTimeoutMs = ms;
    return SIO_OK;
}

int PosixSerialLib::sio_GetWriteTimeouts(int port, uint32_t &ms)
{
    Port *p = openPort(port);
    if (!p)
        return SIO_BADPORT;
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
    const QDeadlineTimer deadline(qint64(p->writeTimeoutMs));
    // What went out counts even when the rest does not.
    int done = 0;
    while (done < len) {
        const ssize_t n = ::write(p->fd, buf + done, size_t(len - done));
        if (n > 0) {
            done += int(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return done > 0 ? done : SIO_ABORTWRITE;
        // The output queue is full: wait for room until the deadline.
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return done > 0 ? done : SIO_WRITETIMEOUT;
        pollfd pfd{p->fd, POLLOUT, 0};
        const int r = ::poll(&pfd, 1, int(qMin<qint64>(left, INT32_MAX)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)))
            return done > 0 ? done : SIO_ABORTWRITE;
    }
    return done;
}

int PosixSerialLib::sio_read(int port, char *buf, int len)
{
    Port *p = openPort(port);
    if (!p)
        return SIO_BADPORT;
    if (len <= 0 || !buf)
        return 0;
    for (;;) {
        const ssize_t n = ::read(p->fd, buf, size_t(len));
        if (n >= 0)
            return int(n);
        if (errno != EINTR)
            return 0; // nothing yet (EAGAIN), or the device is gone (EIO)
    }
}

long PosixSerialLib::sio_iqueue(int port)
{
    Port *p = openPort(port);
    int n = 0;
    if (!p || ioctl(p->fd, FIONREAD, &n) != 0)
        return SIO_BADPORT;
    return n;
}

QString PosixSerialLib::portDevice(int port) const
{
    return port >= 1 && port <= portCount() ? m_devices[port - 1] : QString();
}

} // namespace kd
