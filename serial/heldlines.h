#pragma once
// The lines a process holds, each with the device's own settings, so that
// SerialLine::releaseAll() can put them back from a signal or console
// handler: slots are claimed and handed back without locks, and a handler
// reads only published ones. `Saved` is the platform's settings record.

#include <atomic>

namespace kd {

template <class Saved, int Slots = 128> class HeldLines
{
public:
    // A slot for `saved` (-1 when all are taken: that line is then not
    // restored by releaseAll, only by its close).
    int hold(const Saved &saved)
    {
        for (int i = 0; i < Slots; ++i) {
            int expected = Free;
            if (m_slots[i].state.compare_exchange_strong(expected, Writing)) {
                m_slots[i].saved = saved;
                m_slots[i].state.store(Held);
                return i;
            }
        }
        return -1;
    }
    void letGo(int slot)
    {
        if (slot >= 0)
            m_slots[slot].state.store(Free);
    }
    template <class Restore> void forEachHeld(Restore restore)
    {
        for (Slot &s : m_slots)
            if (s.state.load() == Held)
                restore(s.saved);
    }

private:
    enum State { Free, Writing, Held };
    struct Slot
    {
        std::atomic<int> state{Free};
        Saved saved{};
    };
    Slot m_slots[Slots];
};

} // namespace kd
