#pragma once
// kd7263ctl: the module's parameters from the command line, for the bench
// and for production-line scripts.
//
//   command line (CLI11) -> LinkOptions + a command
//   command -> session.h (read in the fewest requests, write, verify, snapshot)
//           -> link.h (libmodbus over a locked serial port, or TCP)
//   find -> finder.h (the probe on every port at once, raw on the device)
//   values.h turns words into what people read and back, from the register map.
//
// Exit status: 0 done, 1 the module or the line failed, 2 bad usage.

namespace kd::cli {

int Run(int argc, char **argv);

} // namespace kd::cli
