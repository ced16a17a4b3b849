#include "interrupt.h"
#include "interrupt_system.h"

#include "serialline.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <unistd.h>

namespace kd::cli {

namespace {

void OnEndingSignal(int sig)
{
    SerialLine::releaseAll();
    std::raise(sig); // the default action again, on return
}

void OnInterrupt(int)
{
    const int saved = errno;
    os::NoteInterrupt();
    errno = saved;
}

void Catch(int sig)
{
    struct sigaction sa
    {
    };
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

timespec Monotonic(Deadline when)
{
    // steady_clock is CLOCK_MONOTONIC.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    timespec t{};
    t.tv_sec = time_t(ns / 1000000000);
    t.tv_nsec = long(ns % 1000000000);
    return t;
}

} // namespace

void ReleaseLinesOnSignal()
{
    struct sigaction sa
    {
    };
    sa.sa_handler = OnEndingSignal;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(sig, &sa, nullptr);
}

// No SA_RESTART: a wait ends at once. An exchange under way goes on to its
// end, as the line's own waits retry.
void os::CatchInterruptEvents()
{
    Catch(SIGINT);
    Catch(SIGTERM);
}

void CatchHangUp()
{
    Catch(SIGHUP);
}

void SleepUntil(Deadline when)
{
    const timespec t = Monotonic(when);
    while (!Interrupted() && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

Prompt WaitForEnter()
{
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == 1 && c == '\n')
            return Prompt::Enter;
        if (n == 0 || (n < 0 && errno != EINTR))
            return Prompt::End;
        if (Interrupted())
            return Prompt::Interrupted;
    }
}

} // namespace kd::cli
