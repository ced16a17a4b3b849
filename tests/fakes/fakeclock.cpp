/*
 * Timers enter their clock's list on construction and leave it on destruction, and the clock reads
 * and moves their due times directly. Setting an interval, or enabling a stopped timer, counts a
 * full interval from the current simulated time.
 */
#include "fakes/fakeclock.h"

namespace kd {

FakeTimer::FakeTimer(FakeClock &clock, QObject *parent) : Timer(parent), m_clock(clock)
{
    m_clock.m_timers.append(this);
}

FakeTimer::~FakeTimer()
{
    m_clock.m_timers.removeAll(QPointer<FakeTimer>());
    m_clock.m_timers.removeAll(this);
}

void FakeTimer::setEnabled(bool on)
{
    if (on && !m_enabled)
        m_due = m_clock.m_elapsed + uint64_t(m_interval > 0 ? m_interval : 1);
    m_enabled = on;
}

void FakeTimer::setInterval(int ms)
{
    m_interval = ms < 0 ? 0 : ms;
    if (m_enabled)
        m_due = m_clock.m_elapsed + uint64_t(m_interval > 0 ? m_interval : 1);
}

FakeClock::FakeClock(uint32_t start) : m_start(start) {}

void FakeClock::advance(uint64_t ms)
{
    const uint64_t target = m_elapsed + ms;
    for (;;) {
        FakeTimer *next = nullptr;
        for (const QPointer<FakeTimer> &t : m_timers)
            if (t && t->m_enabled && t->m_due <= target && (!next || t->m_due < next->m_due))
                next = t;
        if (!next)
            break;
        m_elapsed = next->m_due;
        // Rearmed before the tick, so a handler's own change wins. Interval 10, enabled at 0:
        // advance(25) ticks at 10 and 20.
        next->m_due += uint64_t(next->m_interval > 0 ? next->m_interval : 1);
        emit next->tick();
    }
    m_elapsed = target;
}

} // namespace kd
