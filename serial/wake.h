#pragma once
// A signal that waits listen to: once raised it wakes every wait given its
// descriptor (a line's, a connection's, a scan's), and stays raised. The
// descriptor is a pipe's read end on POSIX systems and an event's handle on
// Windows (posixwake.cpp, win32wake.cpp); callers only pass it on.

#include <atomic>

namespace kd {

class WakeSignal
{
public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal &) = delete;
    WakeSignal &operator=(const WakeSignal &) = delete;

    // Safe from any thread, and from a signal handler.
    void raise();
    bool raised() const { return m_raised; }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
    int m_writeFd = -1;
    std::atomic<bool> m_raised{false};
};

// Whether the wake descriptor `fd` is raised now; false for -1.
bool IsRaised(int fd);
// Waits until `a` or `b` is raised (-1 for none); 0 for `a`, 1 for `b`.
int WaitRaised(int a, int b);
// Waits up to `ms` for `fd` to be raised: true when it was (a pause that a
// cancel cuts short); with -1 it only waits.
bool RaisedWithin(int fd, int ms);

} // namespace kd
