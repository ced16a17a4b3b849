#pragma once
// Ctrl-C and kill: either they end the program at once, the serial lines put
// back as they were, or they only raise a flag that a command looks at
// between steps, so the step under way finishes.

#include <ctime>

namespace kd::cli {

// Signals end the program, after the lines it holds are put back.
void ReleaseLinesOnSignal();
// SIGINT and SIGTERM set Interrupted() instead; waits end at once.
void CatchInterrupt();
bool Interrupted();
// Readable once an interrupt came, after CatchInterrupt: for waits that
// listen to a descriptor. -1 before.
int InterruptFd();
// SIGHUP as well: for a command whose results are what it heard, a closed
// terminal or a hung-up session ends it as Ctrl-C does.
void CatchHangUp();

// `t` plus `ms`.
timespec After(const timespec &t, int ms);
// Sleeps until `when` on the monotonic clock, or until an interrupt.
void SleepUntil(const timespec &when);
// Sleeps `ms`; false when an interrupt ended it.
bool SleepFor(int ms);

enum class Prompt { Enter, End, Interrupted };
// Waits for Enter on standard input: End at its end (Ctrl-D), Interrupted
// on Ctrl-C.
Prompt WaitForEnter();

} // namespace kd::cli
