/*
 * Opens a serial device so that cooperating programs cannot share it, and sets it to raw 8-bit
 * framing at a numeric rate. OpenLocked hands back either a descriptor that already holds the lock
 * or a reason with its errno, which OpenErrorText turns into advice for the user. SetLine works on
 * an open descriptor: it writes the settings, reads them back and compares, since a driver may
 * accept a request and still run something else. No state is kept here; the caller holds the
 * descriptor and gives it up through CloseDevice.
 */
#include "lineio.h"

#include <QFile>

// The kernel's termios2, so a rate without a B-constant (56000) can be set;
// glibc's termios.h cannot be included beside it.
#include <asm/termbits.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kd::cli {

namespace {
// Unix98 pty slaves: char majors 136-143.
constexpr unsigned PtySlaveMajorFirst = 136, PtySlaveMajorLast = 143;
constexpr unsigned RateTolerancePercent = 2; // a UART divisor this close still frames
} // namespace

OpenedDevice OpenLocked(const QString &path, bool exclusive)
{
    OpenedDevice d;
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK keeps the open from waiting for a carrier signal, O_NOCTTY keeps the device from
    // becoming the controlling terminal, and O_CLOEXEC keeps the descriptor, and the lock with it,
    // out of programs started by exec.
    const int fd = ::open(name.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        d.errorNumber = errno;
        switch (errno) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTDIR:
            d.error = OpenError::Missing;
            break;
        case EBUSY:
            d.error = OpenError::Busy;
            break; // TIOCEXCL of another opener
        case EACCES:
        case EPERM:
            d.error = OpenError::Permission;
            break;
        default:
            d.error = OpenError::Other;
            break;
        }
        return d;
    }
    // TIOCEXCL does not stop root; the flock stops every cooperating opener.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // errno is saved before the close, which may overwrite it.
        d.errorNumber = errno;
        d.error = errno == EWOULDBLOCK ? OpenError::Busy : OpenError::Other;
        ::close(fd);
        return d;
    }
    if (exclusive)
        SetExclusive(fd);
    d.fd = fd;
    return d;
}

void SetExclusive(int fd)
{
    ioctl(fd, TIOCEXCL);
}

void CloseDevice(int fd)
{
    // The -1 that a failed OpenLocked leaves in fd is accepted and does nothing.
    if (fd >= 0)
        ::close(fd); // also drops the flock
}

QString OpenErrorText(const QString &path, OpenError error, int errorNumber)
{
    switch (error) {
    case OpenError::None:
        return {};
    case OpenError::Missing:
        return QStringLiteral("no device at %1: plug the adapter in, or see `kd7263ctl ports`").arg(path);
    case OpenError::Busy:
        return QStringLiteral("%1 is held by another program (the window?): close it there first").arg(path);
    case OpenError::Permission:
        return QStringLiteral("permission denied on %1: add yourself to the dialout group "
                              "(sudo usermod -aG dialout $USER), then log in again")
            .arg(path);
    case OpenError::Other:
        break;
    }
    return QStringLiteral("cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errorNumber)));
}

bool IsPseudoTerminal(int fd)
{
    struct stat st
    {
    };
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= PtySlaveMajorFirst
        && major(st.st_rdev) <= PtySlaveMajorLast;
}

bool SetLine(int fd, int rate, char parity, int stopBits)
{
    if (rate <= 0)
        return false;
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return false;
    // Raw bytes both ways, no flow control, reads return at once.
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // Whatever is set below is cleared first, both rate fields included: an input rate field of
    // zero makes input follow the output rate.
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= CS8 | CLOCAL | CREAD | BOTHER;
    if (parity == 'E' || parity == 'O')
        t.c_cflag |= PARENB | (parity == 'O' ? PARODD : 0);
    if (stopBits == 2)
        t.c_cflag |= CSTOPB;
    t.c_ispeed = t.c_ospeed = unsigned(rate);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (ioctl(fd, TCSETS2, &t) != 0)
        return false;
    termios2 got{};
    if (ioctl(fd, TCGETS2, &got) != 0)
        return false;
    const unsigned diff = got.c_ospeed > t.c_ospeed ? got.c_ospeed - t.c_ospeed : t.c_ospeed - got.c_ospeed;
    // At 56000 baud the slack is 1120, so 57000 passes and 57600 fails. The products are 64-bit
    // because a difference times 100 can overflow 32 bits.
    if (uint64_t(diff) * 100 > uint64_t(t.c_ospeed) * RateTolerancePercent)
        return false;
    tcflag_t checked = CSTOPB;
    if (!IsPseudoTerminal(fd))
        checked |= PARENB | PARODD;
    // The XOR leaves the bits that differ: if a driver dropped the parity of an 'E' request,
    // PARENB remains and the result is false.
    return ((got.c_cflag ^ t.c_cflag) & checked) == 0;
}

void FlushInput(int fd)
{
    ioctl(fd, TCFLSH, TCIFLUSH);
}

} // namespace kd::cli
