#pragma once
// Line settings of a terminal through the termios2 interface, which carries
// the rate as a plain number: the module's list has rates (43000, 56000) that
// have no B-constant, and a program on the other side of a pseudo-terminal
// may set any rate. Kept apart from <termios.h>, whose struct clashes with
// the kernel's.

#include <cstdint>

namespace sim::tty {

struct Settings
{
    int32_t rate = 0; // bits per second
    bool twoStopBits = false;
    int parity = 0; // 0 none, 1 odd, 2 even
};

// What the terminal behind `fd` is set to. Through a pseudo-terminal's
// master this is what the program on the slave side chose (parity enable
// does not show there). False with errno set on failure.
bool get(int fd, Settings &out);

// Raw 8-bit line with the given settings; reads return what has arrived.
bool setRaw(int fd, const Settings &s);

} // namespace sim::tty
