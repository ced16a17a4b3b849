/*
 * Makes the in-process pair from a Unix socketpair, non-blocking at both ends, and moves bytes
 * with plain write and read calls.
 */
#include "localpair.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace sim::local {

bool MakePair(int ends[2], QString &error)
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) == 0)
        return true;
    error = QString::fromLocal8Bit(strerror(errno));
    return false;
}

bool SendAll(int end, const QByteArray &bytes, QString &error)
{
    if (::write(end, bytes.constData(), size_t(bytes.size())) == bytes.size())
        return true;
    error = QString::fromLocal8Bit(strerror(errno));
    return false;
}

QByteArray ReceiveAll(int end, int)
{
    QByteArray out;
    char buf[512];
    ssize_t n;
    // Ends when the socket is empty, since a non-blocking read then returns -1 with EAGAIN, or
    // when the other end is closed.
    while ((n = ::read(end, buf, sizeof buf)) > 0)
        out.append(buf, int(n));
    return out;
}

void Close(int end)
{
    if (end >= 0)
        ::close(end);
}

bool RtuOnSocket()
{
    return true;
}

} // namespace sim::local
