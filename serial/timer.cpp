/*
 * Forwards calls to one QTimer and relays its timeout as tick().
 */
#include "timer.h"

namespace kd {

QtTimer::QtTimer(QObject *parent) : Timer(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Timer::tick);
}

void QtTimer::setEnabled(bool on)
{
    // start() on a running QTimer would begin its countdown again.
    if (on && !m_timer.isActive())
        m_timer.start();
    else if (!on)
        m_timer.stop();
}

bool QtTimer::isEnabled() const
{
    return m_timer.isActive();
}

void QtTimer::setInterval(int ms)
{
    // Negative values become 0, so -5 ticks on every event loop pass.
    m_timer.setInterval(ms < 0 ? 0 : ms);
}

int QtTimer::interval() const
{
    return m_timer.interval();
}

} // namespace kd
