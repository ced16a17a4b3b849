#include "ttysettings.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace sim::tty {
namespace {

// A rate with a B-constant is set as such, so that programs using the plain
// termios calls read it back; other rates go as a number (BOTHER).
tcflag_t speedFlag(int32_t rate)
{
    static const struct
    {
        int32_t rate;
        tcflag_t flag;
    } known[] = {
        {300, B300},     {600, B600},     {1200, B1200},   {2400, B2400},     {4800, B4800},     {9600, B9600},
        {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
    };
    for (const auto &k : known)
        if (k.rate == rate)
            return k.flag;
    return BOTHER;
}

} // namespace

bool get(int fd, Settings &out)
{
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return false;
    out.rate = int32_t(t.c_ospeed);
    out.twoStopBits = (t.c_cflag & CSTOPB) != 0;
    out.parity = !(t.c_cflag & PARENB) ? 0 : (t.c_cflag & PARODD) ? 1 : 2;
    return true;
}

bool setRaw(int fd, const Settings &s)
{
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return false;
    // No echo, no line editing, no translation of CR/LF or flow-control bytes.
    t.c_iflag = s.parity != 0 ? (INPCK | IGNPAR) : 0; // bytes with parity errors are lost, as on the module's UART
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_cflag = CS8 | CREAD | CLOCAL | speedFlag(s.rate);
    if (s.twoStopBits)
        t.c_cflag |= CSTOPB;
    if (s.parity != 0)
        t.c_cflag |= PARENB | (s.parity == 1 ? PARODD : 0);
    t.c_ispeed = t.c_ospeed = uint32_t(s.rate);
    t.c_cc[VMIN] = 1; // with O_NONBLOCK: EAGAIN when empty, 0 only at hang-up
    t.c_cc[VTIME] = 0;
    return ioctl(fd, TCSETS2, &t) == 0;
}

} // namespace sim::tty
