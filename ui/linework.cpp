/*
 * Runs one job at a time on its own thread. The job's end is itself a posted call, so it runs
 * after the job's earlier posts, clears m_running, joins the thread and then emits finished.
 */
#include "linework.h"

#include "wake.h"

namespace kd {

LineWork::LineWork(QObject *parent) : QObject(parent) {}

LineWork::~LineWork()
{
    finish();
}

bool LineWork::start(std::function<void(int cancelFd)> job)
{
    if (m_running)
        return false;
    // Assigning to a std::thread that is still joinable would terminate the program.
    if (m_thread.joinable())
        m_thread.join();
    m_cancel = std::make_unique<WakeSignal>();
    m_running = true;
    m_cancelled = false;
    m_thread = std::thread([this, job = std::move(job), fd = m_cancel->fd()] {
        job(fd);
        post([this] {
            m_running = false;
            // finish() may have joined already, and a second join would throw.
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
    // Before the first start m_cancel is null; m_running keeps it from being used.
    if (!m_running || m_cancelled)
        return;
    m_cancelled = true;
    m_cancel->raise();
}

void LineWork::post(std::function<void()> f)
{
    QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
}

} // namespace kd
