/*
 * Turns a pipe into a latch: raise() writes one byte that nothing here reads back, so polls on the
 * read end keep reporting it.
 */
#include "wake.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kd {

WakeSignal::WakeSignal()
{
    int fds[2]{-1, -1};
    if (::pipe2(fds, O_CLOEXEC) == 0) {
        m_fd = fds[0];
        m_writeFd = fds[1];
    }
}

WakeSignal::~WakeSignal()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_writeFd >= 0)
        ::close(m_writeFd);
}

void WakeSignal::raise()
{
    // Only the first call writes, so repeated raises cannot fill the pipe and block.
    if (!m_raised.exchange(true) && m_writeFd >= 0)
        (void)!::write(m_writeFd, "x", 1);
}

bool IsRaised(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return fd >= 0 && ::poll(&p, 1, 0) > 0;
}

// Returns 0 when both are raised: `a` takes precedence.
int WaitRaised(int a, int b)
{
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    // A writer that went away (POLLHUP) counts as raised too.
    return (fds[0].revents & (POLLIN | POLLHUP)) ? 0 : 1;
}

bool RaisedWithin(int fd, int ms)
{
    // poll skips a negative fd, so -1 just sleeps out `ms` and yields false.
    pollfd p{fd, POLLIN, 0};
    int n;
    while ((n = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {
    }
    return fd >= 0 && n > 0;
}

} // namespace kd
