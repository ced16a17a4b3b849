#pragma once
// A pseudo-terminal of the test's own standing in for a serial adapter: the
// simulator opens device() as its device, the test talks on the master side.

#include "support/ptypair.h"

#include <QByteArray>
#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

class Adapter : public MasterPty
{
public:
    QString device() const { return slave(); }
    // The rate the simulator set on its device.
    speed_t speed() const
    {
        termios t{};
        tcgetattr(master(), &t);
        return cfgetospeed(&t);
    }
    // Writes the request, reads until `want` bytes came or a second passed.
    QByteArray exchange(const QByteArray &request, int want)
    {
        if (::write(master(), request.constData(), size_t(request.size())) != request.size())
            return "write failed";
        QByteArray got;
        pollfd pfd{master(), POLLIN, 0};
        char buf[64];
        while (got.size() < want && poll(&pfd, 1, 1000) > 0) {
            const ssize_t n = ::read(master(), buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, int(n));
        }
        return got;
    }
};
