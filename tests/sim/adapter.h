#pragma once
// A pseudo-terminal of the test's own standing in for a serial adapter: the
// simulator opens device() as its device, the test talks on the master side.

#include <QByteArray>
#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

class Adapter
{
public:
    Adapter()
    {
        int slave = -1;
        char name[128];
        if (openpty(&m_master, &slave, name, nullptr, nullptr) != 0)
            return;
        ::close(slave);
        fcntl(m_master, F_SETFD, FD_CLOEXEC); // the simulator must not hold it too
        m_device = QString::fromLocal8Bit(name);
    }
    ~Adapter() { close(); }
    bool isOpen() const { return m_master >= 0; }
    QString device() const { return m_device; }
    void close()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }
    // The rate the simulator set on its device.
    speed_t speed() const
    {
        termios t{};
        tcgetattr(m_master, &t);
        return cfgetospeed(&t);
    }
    // Writes the request, reads until `want` bytes came or a second passed.
    QByteArray exchange(const QByteArray &request, int want)
    {
        if (::write(m_master, request.constData(), size_t(request.size())) != request.size())
            return "write failed";
        QByteArray got;
        pollfd pfd{m_master, POLLIN, 0};
        char buf[64];
        while (got.size() < want && poll(&pfd, 1, 1000) > 0) {
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, int(n));
        }
        return got;
    }

private:
    int m_master = -1;
    QString m_device;
};
