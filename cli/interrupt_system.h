#pragma once
// Between interrupt.cpp and the file of the system it runs on.

namespace kd::cli::os {

// An interrupt came: raises the flag and the wake. Safe in a signal handler
// and on any thread.
void NoteInterrupt();
// Has interrupts (Ctrl-C, kill) call NoteInterrupt() instead of ending the
// program.
void CatchInterruptEvents();

} // namespace kd::cli::os
