#pragma once
// kd7263ctl: the module's parameters from the command line, for the bench
// and for production-line scripts.
//
//   command line (CLI11, ctl.cpp) -> Options (options.h, checked) -> a command:
//     portcmds.h (ports, find), modulecmds.h (read, write, snapshot, apply,
//     restart, reset), watchcmd.h, scan.h (scan, readdress), provision.h,
//     recordscmd.h, monitorcmd.h; help.h has the help texts and suggestions
//   each command -> client/ (moduleops.h: read in the fewest requests, write,
//     verify, snapshot; link.h: the exchange engine over a locked serial
//     port, or TCP; finder.h: the probe on every port at once)
//   the client's outcomes -> clientwords.h (what to tell) -> say.h
//   values.h turns words into what people read and back, from the register map.
//
// Exit status: 0 done, 1 the module or the line failed, 2 bad usage.

namespace kd::cli {

int Run(int argc, char **argv);

} // namespace kd::cli
