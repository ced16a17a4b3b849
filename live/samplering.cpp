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

void SeriesSummary::add(const Sample &s, int series)
{
    const ValueState state = s.state[size_t(series)];
    if (state != ValueState::Value) {
        qint64 &at = firstAt[size_t(state)];
        if (at < 0)
            at = s.ms;
        return;
    }
    const int16_t v = s.tenths[size_t(series)];
    ++values;
    sum += v;
    sumOfSquares += int64_t(v) * v;
    if (values == 1 || v < min) {
        min = v;
        minAt = s.ms;
    }
    if (values == 1 || v > max) {
        max = v;
        maxAt = s.ms;
    }
    last = v;
    lastAt = s.ms;
}

void SampleRing::push(const Sample &s)
{
    const size_t count = m_first + m_samples.size(); // this sample's
    m_samples.push_back(s);
    if (m_blocks.empty())
        m_firstBlock = count / BlockSize;
    if (count / BlockSize >= m_firstBlock + m_blocks.size()) {
        m_blocks.emplace_back();
        m_blocks.back().firstMs = s.ms;
    }
    Block &b = m_blocks.back();
    b.lastMs = s.ms;
    for (int series = 0; series < SeriesCount; ++series)
        b.series[size_t(series)].add(s, series);
    trim();
}

void SampleRing::trim()
{
    while (m_samples.size() > m_capacity) {
        m_samples.pop_front();
        ++m_first;
        // A block goes with its last sample.
        if (!m_blocks.empty() && m_first >= (m_firstBlock + 1) * BlockSize) {
            m_blocks.pop_front();
            ++m_firstBlock;
        }
    }
}

const Block *SampleRing::blockAt(size_t i) const
{
    const size_t count = m_first + i;
    if (count % BlockSize != 0 || i + BlockSize > m_samples.size())
        return nullptr;
    return &m_blocks[count / BlockSize - m_firstBlock];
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
