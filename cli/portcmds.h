#pragma once
// kd7263ctl's commands about the PC's ports: the ports there are, and the
// modules found on them.

#include "options.h"

namespace kd::cli {

// The serial ports, numbered as the window numbers them, with why one will not open.
int Ports(const Options &o);
// Every port at every rate, ports side by side.
int Find(const Options &o);

} // namespace kd::cli
