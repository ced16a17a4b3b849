#pragma once
// Simulated time for timer-driven code: one clock gives the 32-bit tick
// counter and the timers; advance() moves time and fires every timer that
// falls due, in time order (ties in creation order), as a real event loop
// would, but exactly and without sleeping.

#include "tickcounter.h"
#include "timer.h"

#include <QList>
#include <QPointer>
#include <cstdint>

namespace kd {

class FakeClock;

class FakeTimer final : public Timer
{
    Q_OBJECT
public:
    FakeTimer(FakeClock &clock, QObject *parent = nullptr);
    ~FakeTimer() override;
    void setEnabled(bool on) override;
    bool isEnabled() const override { return m_enabled; }
    void setInterval(int ms) override;
    int interval() const override { return m_interval; }

    // Fires once now, whatever the state (for tests of a single tick).
    void fire() { emit tick(); }
    // Absolute time (FakeClock::elapsed) of the next tick while enabled.
    uint64_t due() const { return m_due; }

private:
    friend class FakeClock;
    FakeClock &m_clock;
    bool m_enabled = false;
    int m_interval = 0;
    uint64_t m_due = 0;
};

class FakeClock
{
public:
    // `start` is the first reading of the tick counter (set it near 2^32 to
    // test the wrap).
    explicit FakeClock(uint32_t start = 1000);

    uint32_t now() const { return uint32_t(m_start + m_elapsed); }
    TickCounter counter() const
    {
        return [this] { return now(); };
    }
    // Milliseconds since the clock was made; never wraps.
    uint64_t elapsed() const { return m_elapsed; }

    void advance(uint64_t ms);
    // Advances until `pred` holds or `limitMs` passed; true when it held.
    template <class Pred> bool advanceUntil(Pred pred, uint64_t limitMs)
    {
        for (uint64_t i = 0; i < limitMs && !pred(); ++i)
            advance(1);
        return pred();
    }

private:
    friend class FakeTimer;
    uint64_t m_start;
    uint64_t m_elapsed = 0;
    QList<QPointer<FakeTimer>> m_timers;
};

} // namespace kd
