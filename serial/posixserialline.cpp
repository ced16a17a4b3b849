#include "serialline.h"

#include "heldlines.h"
#include "rates.h"

#include <QDeadlineTimer>
#include <QFile>

// The kernel's termios2 (not glibc's termios) so that a rate without a
// standard constant can be set; the two headers cannot meet in one file.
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

// A UART divisor this close to the rate asked still frames.
constexpr unsigned RateTolerancePercent = 2;

struct StandardRate
{
    unsigned bps;
    tcflag_t constant;
};
// The kernel's standard rates. A driver that reads the settings back (or a
// peer that does, on a pty) sees these as the rate; a custom rate is only
// for what has none.
constexpr StandardRate StandardRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000}};

tcflag_t RateConstant(int32_t rate)
{
    for (const StandardRate &r : StandardRates)
        if (int64_t(r.bps) == rate)
            return r.constant;
    return BOTHER;
}

// Settings that must read back as asked; a pty slave drops parity and forces
// eight data bits, which is no fault of the caller's.
constexpr tcflag_t CheckedCflag = CSTOPB | CSIZE | PARENB | PARODD | CMSPAR | CRTSCTS;
constexpr tcflag_t PtyRefusedCflag = CSIZE | PARENB;
constexpr tcflag_t CheckedIflag = IXON | IXOFF;

// Raw bytes in both directions; reads return at once.
void MakeRaw(termios2 &t)
{
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXANY);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

bool ReadsBackAsAsked(const termios2 &want, const termios2 &got, bool ptySlave)
{
    const tcflag_t cmask = CheckedCflag & ~(ptySlave ? PtyRefusedCflag : 0);
    if ((want.c_cflag ^ got.c_cflag) & cmask)
        return false;
    if ((want.c_iflag ^ got.c_iflag) & CheckedIflag)
        return false;
    // A standard constant asked for must stay that constant.
    if ((want.c_cflag & CBAUD) != BOTHER && (got.c_cflag & CBAUD) != (want.c_cflag & CBAUD))
        return false;
    const unsigned diff = want.c_ospeed > got.c_ospeed ? want.c_ospeed - got.c_ospeed : got.c_ospeed - want.c_ospeed;
    return uint64_t(diff) * 100 <= uint64_t(want.c_ospeed) * RateTolerancePercent;
}

// Why an open() or flock() failed.
LineError CauseOf(int err)
{
    switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
        return LineError::Missing;
    case EBUSY:       // TIOCEXCL of another opener
    case EWOULDBLOCK: // flock of another opener
        return LineError::Busy;
    case EACCES:
    case EPERM:
        return LineError::Permission;
    default:
        return LineError::Failed;
    }
}

bool IsPtySlave(int fd)
{
    struct stat st
    {
    };
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= PtySlaveMajorFirst
        && major(st.st_rdev) <= PtySlaveMajorLast;
}

int OpenLocked(const QString &path, int *err)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *err = errno;
        return -1;
    }
    // TIOCEXCL does not stop root; the flock stops every cooperating opener.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *err = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

// A tty this process holds, as releaseAll() puts it back.
struct HeldTty
{
    int fd = -1;
    termios2 saved{};
};
HeldLines<HeldTty> Held;

} // namespace

struct SerialLine::Saved
{
    termios2 t{};
    int slot = -1; // in Held
};

void SerialLine::releaseAll()
{
    Held.forEachHeld([](const HeldTty &h) {
        ioctl(h.fd, TCSETS2, &h.saved);
        ioctl(h.fd, TIOCNXCL);
    });
}

SerialLine::SerialLine() = default;

SerialLine::~SerialLine()
{
    close();
}

LineError SerialLine::fail(LineError e, int err)
{
    m_errno = err;
    return e;
}

LineError SerialLine::probe(const QString &path)
{
    int err = 0;
    const int fd = OpenLocked(path, &err);
    if (fd < 0)
        return CauseOf(err);
    ::close(fd);
    return LineError::None;
}

LineError SerialLine::open(const QString &path)
{
    close();
    m_errno = 0;
    int err = 0;
    const int fd = OpenLocked(path, &err);
    if (fd < 0)
        return fail(CauseOf(err), err);
    m_fd = fd;
    m_path = path;
    m_ptySlave = IsPtySlave(fd);
    m_saved = std::make_unique<Saved>();
    m_tty = ioctl(fd, TCGETS2, &m_saved->t) == 0;
    if (m_tty) {
        m_saved->slot = Held.hold({fd, m_saved->t});
        ioctl(fd, TIOCEXCL);
        // Raw with no flow control at once, so nothing is echoed or cooked
        // before the line is set up; a failure here shows in setLine.
        changeLine([](termios2 &t) {
            MakeRaw(t);
            t.c_iflag &= ~tcflag_t(IXON | IXOFF);
            t.c_cflag &= ~tcflag_t(CRTSCTS);
        });
        // Bytes left unread by an earlier opener (a pty keeps them) are not
        // ours: start with an empty input queue, as a freshly opened UART has.
        discardInput();
    }
    return LineError::None;
}

void SerialLine::close()
{
    if (m_fd < 0)
        return;
    if (m_tty) {
        ioctl(m_fd, TCSETS2, &m_saved->t);
        ioctl(m_fd, TIOCNXCL);
        Held.letGo(m_saved->slot); // before the descriptor's number can be reused
    }
    ::close(m_fd); // also drops the flock
    m_fd = -1;
    m_tty = m_ptySlave = false;
    m_saved.reset();
}

// Reads the settings, lets `edit` change them, sets them and reads them back.
// A setting the device does not take is an error, and the device is left as
// it was.
template <class Edit> LineError SerialLine::changeLine(Edit edit)
{
    if (m_fd < 0)
        return fail(LineError::Failed, EBADF);
    if (!m_tty)
        return fail(LineError::NotSerial, ENOTTY);
    termios2 before{};
    if (ioctl(m_fd, TCGETS2, &before) != 0)
        return fail(errno == EIO ? LineError::Lost : LineError::NotSerial, errno);
    termios2 want = before;
    edit(want);
    if (ioctl(m_fd, TCSETS2, &want) != 0)
        return fail(errno == EINVAL ? LineError::Refused : errno == EIO ? LineError::Lost : LineError::Failed, errno);
    termios2 got{};
    if (ioctl(m_fd, TCGETS2, &got) != 0)
        return fail(errno == EIO ? LineError::Lost : LineError::Failed, errno);
    if (ReadsBackAsAsked(want, got, m_ptySlave))
        return LineError::None;
    ioctl(m_fd, TCSETS2, &before);
    return fail(LineError::Refused, EINVAL);
}

LineError SerialLine::setLine(const LineSettings &s)
{
    if (!PcLineTakes(s.rate) || !LineSendsStopBits(s.stopBits, s.dataBits))
        return fail(LineError::Refused, EINVAL);
    tcflag_t parity = 0;
    switch (s.parity) {
    case Parity::None:
        break;
    case Parity::Odd:
        parity = PARENB | PARODD;
        break;
    case Parity::Even:
        parity = PARENB;
        break;
    case Parity::Mark:
        parity = PARENB | PARODD | CMSPAR;
        break;
    case Parity::Space:
        parity = PARENB | CMSPAR;
        break;
    }
    static constexpr tcflag_t Sizes[4] = {CS5, CS6, CS7, CS8};
    const tcflag_t cflag = Sizes[s.dataBits - 5] | parity | (s.stopBits == 2 ? CSTOPB : 0) | RateConstant(s.rate);
    return changeLine([&](termios2 &t) {
        MakeRaw(t);
        // Input speed bits cleared: input runs at the output rate.
        t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CBAUD | (CBAUD << IBSHIFT));
        t.c_cflag |= cflag;
        t.c_ispeed = t.c_ospeed = unsigned(s.rate);
        if (parity)
            t.c_iflag |= INPCK;
        else
            t.c_iflag &= ~tcflag_t(INPCK);
    });
}

LineError SerialLine::setFlowControl(bool hardware, bool obeyXon, bool sendXon)
{
    return changeLine([&](termios2 &t) {
        t.c_cflag &= ~tcflag_t(CRTSCTS);
        t.c_iflag &= ~tcflag_t(IXON | IXOFF);
        if (hardware)
            t.c_cflag |= CRTSCTS;
        if (obeyXon)
            t.c_iflag |= IXON;
        if (sendXon)
            t.c_iflag |= IXOFF;
    });
}

LineError SerialLine::setModemLine(ModemLine line, bool on)
{
    if (m_fd < 0)
        return fail(LineError::Failed, EBADF);
    int bit = line == ModemLine::Dtr ? TIOCM_DTR : TIOCM_RTS;
    if (ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &bit) == 0)
        return LineError::None;
    // A pty slave has no modem lines; everything else must have them.
    if (errno == ENOTTY && m_ptySlave)
        return LineError::None;
    return fail(errno == EIO ? LineError::Lost : LineError::NotSerial, errno);
}

int32_t SerialLine::rate() const
{
    termios2 t{};
    if (m_fd < 0 || !m_tty || ioctl(m_fd, TCGETS2, &t) != 0)
        return 0;
    // The kernel fills c_ospeed with the rate in force, constant or not.
    return int32_t(t.c_ospeed);
}

int SerialLine::write(const char *buf, int len, int timeoutMs, LineError *error)
{
    LineError dummy = LineError::None;
    LineError &e = error ? *error : dummy;
    e = LineError::None;
    if (m_fd < 0) {
        e = LineError::Failed;
        return 0;
    }
    const QDeadlineTimer deadline(qint64(timeoutMs < 0 ? 0 : timeoutMs));
    // What went out counts even when the rest does not.
    int done = 0;
    while (done < len) {
        const ssize_t n = ::write(m_fd, buf + done, size_t(len - done));
        if (n > 0) {
            done += int(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            m_errno = errno;
            e = errno == EIO || errno == ENXIO || errno == ENODEV ? LineError::Lost : LineError::Failed;
            return done;
        }
        // The output queue is full: wait for room until the deadline.
        const qint64 left = deadline.remainingTime();
        if (left <= 0) {
            e = LineError::TimedOut;
            return done;
        }
        pollfd pfd{m_fd, POLLOUT, 0};
        const int r = ::poll(&pfd, 1, int(qMin<qint64>(left, INT32_MAX)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            e = LineError::Lost;
            return done;
        }
    }
    return done;
}

int SerialLine::read(char *buf, int len)
{
    if (m_fd < 0 || len <= 0 || !buf)
        return 0;
    for (;;) {
        const ssize_t n = ::read(m_fd, buf, size_t(len));
        if (n > 0)
            return int(n);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            m_errno = errno;
            return -1; // EIO: the device is gone
        }
        break;
    }
    if (!m_tty)
        return 0;
    // Nothing to read. A tty whose other side hung up reads as empty too;
    // only poll tells the two apart.
    pollfd pfd{m_fd, POLLIN, 0};
    if (::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        m_errno = EIO;
        return -1;
    }
    return 0;
}

bool SerialLine::waitReadable(int ms, int wakeFd) const
{
    return m_fd >= 0 && WaitReadable(m_fd, ms, wakeFd);
}

bool WaitReadable(int fd, int ms, int wakeFd)
{
    pollfd p[2]{{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const QDeadlineTimer deadline(qint64(ms < 0 ? 0 : ms));
    for (;;) {
        const int r = ::poll(p, wakeFd >= 0 ? 2 : 1, int(deadline.remainingTime()));
        if (r < 0 && errno == EINTR && !deadline.hasExpired())
            continue;
        return r > 0;
    }
}

long SerialLine::bytesWaiting() const
{
    int n = 0;
    if (m_fd < 0 || ioctl(m_fd, FIONREAD, &n) != 0)
        return 0;
    return n;
}

void SerialLine::discardInput()
{
    if (m_fd >= 0)
        ioctl(m_fd, TCFLSH, TCIFLUSH);
}

} // namespace kd
