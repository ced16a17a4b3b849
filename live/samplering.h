#pragma once
// The live view's history: the newest samples in time order, at most 24
// hours of them at the poll interval; the oldest go first. Memory grows with
// what is kept, never past the bound.

#include "sample.h"

#include <QObject>
#include <cstddef>
#include <deque>

namespace kd {

constexpr qint64 HistoryMs = 24LL * 60 * 60 * 1000;

class SampleRing
{
public:
    explicit SampleRing(size_t capacity = CapacityFor(1000)) : m_capacity(capacity) {}

    // Samples in 24 hours at one every `intervalMs`.
    static size_t CapacityFor(int intervalMs);

    size_t capacity() const { return m_capacity; }
    // Drops the oldest samples beyond the new bound.
    void setCapacity(size_t capacity);
    size_t size() const { return m_samples.size(); }
    bool empty() const { return m_samples.empty(); }
    void push(const Sample &s);
    void clear() { m_samples.clear(); }

    // 0 is the oldest.
    const Sample &at(size_t i) const { return m_samples[i]; }
    const Sample &newest() const { return m_samples.back(); }
    // Index of the first sample at or after `ms`; size() when none is.
    size_t lowerBound(qint64 ms) const;

private:
    void trim();

    size_t m_capacity;
    std::deque<Sample> m_samples;
};

// The ring as the view shares it: the poller's samples go in, the log and
// the plot follow `added`.
class LiveModel : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    SampleRing &ring() { return m_ring; }
    const SampleRing &ring() const { return m_ring; }
    void add(const kd::Sample &s);

signals:
    void added(const kd::Sample &s);

private:
    SampleRing m_ring;
};

} // namespace kd
