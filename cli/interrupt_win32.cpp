#include "interrupt.h"
#include "interrupt_system.h"

#include "serialline.h"
#include "wake.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>

namespace kd::cli {

namespace {

// What the console's control events do; the handler runs on a thread of
// its own that the system starts for each event.
std::atomic<bool> releaseOnEnd{false};
std::atomic<bool> catchInterrupt{false};
std::atomic<bool> catchHangUp{false};

// Windows ends the process once the handler of a closed console returns,
// and at the latest 5 s after the event: the command is given most of that
// to finish what it heard and end by itself.
constexpr DWORD ClosingGraceMs = 4000;

BOOL WINAPI OnControl(DWORD event)
{
    const bool hangUp = event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    if ((hangUp && catchHangUp) || (!hangUp && catchInterrupt)) {
        os::NoteInterrupt();
        if (hangUp)
            Sleep(ClosingGraceMs);
        return TRUE;
    }
    if (releaseOnEnd)
        SerialLine::releaseAll();
    return FALSE; // the default: the process ends
}

void Install()
{
    static std::atomic<bool> installed{false};
    if (!installed.exchange(true))
        SetConsoleCtrlHandler(OnControl, TRUE);
}

} // namespace

void ReleaseLinesOnSignal()
{
    releaseOnEnd = true;
    Install();
}

void os::CatchInterruptEvents()
{
    catchInterrupt = true;
    Install();
}

void CatchHangUp()
{
    catchHangUp = true;
    Install();
}

void SleepUntil(Deadline when)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
        if (Interrupted() || left.count() <= 0)
            return;
        RaisedWithin(InterruptFd(), int(left.count()));
    }
}

Prompt WaitForEnter()
{
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    for (;;) {
        char c = 0;
        DWORD n = 0;
        const BOOL ok = ReadFile(in, &c, 1, &n, nullptr);
        // Ctrl-C ends a console read, with an error or with nothing.
        if (Interrupted())
            return Prompt::Interrupted;
        if (ok && n == 1 && c == '\n')
            return Prompt::Enter;
        if (!ok || n == 0)
            return Prompt::End;
    }
}

} // namespace kd::cli
