#include "interrupt.h"

#include "serialline.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kd::cli {

namespace {

volatile std::sig_atomic_t interrupted = 0;
// Written to once an interrupt came, for waits that listen to a descriptor.
int interruptPipe[2] = {-1, -1};

void OnEndingSignal(int sig)
{
    SerialLine::releaseAll();
    std::raise(sig); // the default action again, on return
}

void OnInterrupt(int)
{
    interrupted = 1;
    if (interruptPipe[1] >= 0) {
        const int saved = errno;
        (void)!::write(interruptPipe[1], "x", 1);
        errno = saved;
    }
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
void CatchInterrupt()
{
    if (interruptPipe[0] < 0)
        (void)!::pipe2(interruptPipe, O_CLOEXEC | O_NONBLOCK);
    struct sigaction sa
    {
    };
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

void CatchHangUp()
{
    struct sigaction sa
    {
    };
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGHUP, &sa, nullptr);
}

bool Interrupted()
{
    return interrupted != 0;
}

int InterruptFd()
{
    return interruptPipe[0];
}

timespec After(const timespec &t, int ms)
{
    timespec out = t;
    out.tv_nsec += long(ms % 1000) * 1000000L;
    out.tv_sec += ms / 1000 + out.tv_nsec / 1000000000L;
    out.tv_nsec %= 1000000000L;
    return out;
}

void SleepUntil(const timespec &when)
{
    while (!interrupted && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
    }
}

bool SleepFor(int ms)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    SleepUntil(After(now, ms));
    return !interrupted;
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
