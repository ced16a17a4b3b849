#include "interrupt.h"

#include "interrupt_system.h"
#include "wake.h"

#include <csignal>

namespace kd::cli {

namespace {

volatile std::sig_atomic_t interrupted = 0;
// Made before the handlers that raise it are set, and never freed: a
// handler may run while the program ends.
WakeSignal *interruptWake = nullptr;

} // namespace

namespace os {

void NoteInterrupt()
{
    interrupted = 1;
    if (interruptWake)
        interruptWake->raise();
}

} // namespace os

void CatchInterrupt()
{
    if (!interruptWake)
        interruptWake = new WakeSignal;
    os::CatchInterruptEvents();
}

bool Interrupted()
{
    return interrupted != 0;
}

int InterruptFd()
{
    return interruptWake ? interruptWake->fd() : -1;
}

Deadline After(Deadline t, int ms)
{
    return t + std::chrono::milliseconds(ms);
}

bool SleepFor(int ms)
{
    SleepUntil(After(std::chrono::steady_clock::now(), ms));
    return !Interrupted();
}

} // namespace kd::cli
