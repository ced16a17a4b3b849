#pragma once
// Ctrl-C and kill end the event loop, so the simulator ends as it should
// (its link removed, its log closed). One file per system
// (stopsignals_posix.cpp: signals; stopsignals_win32.cpp: the console's
// control events).

#include <QString>

namespace sim {

// False, with `error` saying why, when they cannot be caught.
bool QuitOnStopSignals(QString &error);

} // namespace sim
