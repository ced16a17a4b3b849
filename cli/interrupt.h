#pragma once
// Ctrl-C and kill: either they end the program at once, the serial lines put
// back as they were, or they only raise a flag that a command looks at
// between steps, so the step under way finishes. How the system tells of
// them is in a file per system (interrupt_posix.cpp: signals;
// interrupt_win32.cpp: the console's control events).

#include <chrono>

namespace kd::cli {

// Ctrl-C, kill and a closed terminal end the program, after the lines it
// holds are put back.
void ReleaseLinesOnSignal();
// Ctrl-C and kill set Interrupted() instead; waits end at once.
void CatchInterrupt();
bool Interrupted();
// A wake descriptor (wake.h), raised once an interrupt came, after
// CatchInterrupt: for waits that listen to one. -1 before.
int InterruptFd();
// A hang-up as well: for a command whose results are what it heard, a
// closed terminal (console) or a hung-up session ends it as Ctrl-C does.
void CatchHangUp();

// A time on the monotonic clock.
using Deadline = std::chrono::steady_clock::time_point;
// `t` plus `ms`.
Deadline After(Deadline t, int ms);
// Sleeps until `when`, or until an interrupt.
void SleepUntil(Deadline when);
// Sleeps `ms`; false when an interrupt ended it.
bool SleepFor(int ms);

enum class Prompt { Enter, End, Interrupted };
// Waits for Enter on standard input: End at its end (Ctrl-D), Interrupted
// on Ctrl-C.
Prompt WaitForEnter();

} // namespace kd::cli
