#include "lineprobe.h"

// termios2 lives in the kernel's header, which cannot share a file with glibc's.
#include <asm/termbits.h>
#include <sys/ioctl.h>

long kernelLineRate(int fd)
{
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return -1;
    return long(t.c_ospeed);
}

bool kernelRateIsCustom(int fd)
{
    termios2 t{};
    return ioctl(fd, TCGETS2, &t) == 0 && (t.c_cflag & CBAUD) == BOTHER;
}
