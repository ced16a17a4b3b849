#include "samplering.h"

#include <algorithm>

namespace kd {

size_t SampleRing::CapacityFor(int intervalMs)
{
    const qint64 every = intervalMs > 0 ? intervalMs : 1;
    return size_t((HistoryMs + every - 1) / every);
}

void SampleRing::setCapacity(size_t capacity)
{
    m_capacity = capacity;
    trim();
}

void SampleRing::push(const Sample &s)
{
    m_samples.push_back(s);
    trim();
}

void SampleRing::trim()
{
    while (m_samples.size() > m_capacity)
        m_samples.pop_front();
}

size_t SampleRing::lowerBound(qint64 ms) const
{
    const auto it =
        std::lower_bound(m_samples.begin(), m_samples.end(), ms, [](const Sample &s, qint64 t) { return s.ms < t; });
    return size_t(it - m_samples.begin());
}

void LiveModel::add(const Sample &s)
{
    m_ring.push(s);
    emit added(s);
}

} // namespace kd
