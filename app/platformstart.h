#pragma once
// What starting the window asks of the system, one file per system
// (platformstart_posix.cpp, platformstart_win.cpp).

#include <QString>

namespace kd {

// Where --help, --version and the start's messages go. A Windows program
// with a window gets no console of its own (none opens beside the window
// from the Start menu); started from a command prompt it writes to that
// prompt's console. Call first in main(), before anything is printed.
void UseParentConsole();

// Whether there is a desktop to open the window on: on Linux a display
// named in the environment (DISPLAY, WAYLAND_DISPLAY); Windows always has one.
bool DesktopNamed();

// Whether a serial device named by path is there now ("/dev/ttyUSB0";
// "\\.\COM3", which no file call sees, on Windows).
bool DeviceThere(const QString &device);

} // namespace kd
