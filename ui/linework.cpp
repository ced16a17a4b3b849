#include "linework.h"

#include <fcntl.h>
#include <unistd.h>

namespace kd {

LineWork::LineWork(QObject *parent) : QObject(parent)
{
    (void)!::pipe2(m_fds, O_CLOEXEC | O_NONBLOCK);
}

LineWork::~LineWork()
{
    finish();
    ::close(m_fds[0]);
    ::close(m_fds[1]);
}

void LineWork::drain()
{
    char buf[16];
    while (::read(m_fds[0], buf, sizeof buf) > 0) {
    }
}

bool LineWork::start(std::function<void(int cancelFd)> job)
{
    if (m_running)
        return false;
    if (m_thread.joinable())
        m_thread.join();
    drain();
    m_running = true;
    m_cancelled = false;
    m_thread = std::thread([this, job = std::move(job)] {
        job(m_fds[0]);
        post([this] {
            m_running = false;
            if (m_thread.joinable())
                m_thread.join();
            emit finished();
        });
    });
    return true;
}

void LineWork::finish()
{
    cancel();
    if (m_thread.joinable())
        m_thread.join();
}

void LineWork::cancel()
{
    if (!m_running || m_cancelled)
        return;
    m_cancelled = true;
    (void)!::write(m_fds[1], "x", 1);
}

void LineWork::post(std::function<void()> f)
{
    QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
}

} // namespace kd
