#pragma once
// Reading and writing the test's own end of a pseudo-terminal.

#include <QByteArray>
#include <QElapsedTimer>

#include <poll.h>
#include <unistd.h>

// Reads from `fd` until `want` bytes came or `ms` passed.
inline QByteArray readFor(int fd, int want, int ms = 2000)
{
    QByteArray out;
    QElapsedTimer t;
    t.start();
    while (out.size() < want && t.elapsed() < ms) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 20) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, n);
    }
    return out;
}

inline bool writeAll(int fd, const QByteArray &bytes)
{
    return ::write(fd, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size());
}
