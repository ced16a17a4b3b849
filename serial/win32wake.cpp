/*
 * Builds the wake signal on a manual-reset event whose handle travels as an int; nothing here
 * resets it, so a raise that comes before a wait still ends that wait.
 */
#include "wake.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>

namespace kd {

namespace {

HANDLE EventOf(int fd)
{
    return reinterpret_cast<HANDLE>(intptr_t(fd));
}

} // namespace

WakeSignal::WakeSignal()
{
    // Manual reset: once raised, every wait sees it.
    const HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Only a handle's low 32 bits count (they are shared with 32-bit programs).
    if (h)
        m_fd = int(reinterpret_cast<intptr_t>(h));
}

WakeSignal::~WakeSignal()
{
    if (m_fd >= 0)
        CloseHandle(EventOf(m_fd));
}

void WakeSignal::raise()
{
    // The exchange lets only the first raise reach SetEvent.
    if (!m_raised.exchange(true) && m_fd >= 0)
        SetEvent(EventOf(m_fd));
}

bool IsRaised(int fd)
{
    return fd >= 0 && WaitForSingleObject(EventOf(fd), 0) == WAIT_OBJECT_0;
}

int WaitRaised(int a, int b)
{
    HANDLE hs[2];
    DWORD n = 0;
    if (a >= 0)
        hs[n++] = EventOf(a);
    if (b >= 0)
        hs[n++] = EventOf(b);
    // With neither descriptor there is nothing to wait on, so it returns 1 at once.
    if (n == 0)
        return 1;
    const DWORD r = WaitForMultipleObjects(n, hs, FALSE, INFINITE);
    // With `a` at -1, `b` sits at index 0, so the index alone cannot tell them apart; when both
    // are raised, `a` wins.
    return a >= 0 && r == WAIT_OBJECT_0 ? 0 : 1;
}

bool RaisedWithin(int fd, int ms)
{
    if (fd < 0) {
        Sleep(DWORD(ms));
        return false;
    }
    return WaitForSingleObject(EventOf(fd), DWORD(ms)) == WAIT_OBJECT_0;
}

} // namespace kd
