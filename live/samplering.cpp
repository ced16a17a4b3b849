/*
 * Keeps the newest samples packed in chunks, with a running summary for each block of them, and
 * drops from the front when the capacity is passed. push() writes a sample and updates its block's
 * summary together; popFront() is the one way out and keeps chunks, blocks and counters in step.
 * Blocks are numbered by the count of samples ever pushed, so their borders stay put while indexes
 * shift. The search by time relies on samples arriving in time order.
 */
#include "samplering.h"

#include <algorithm>
#include <limits>

namespace kd {

size_t SampleRing::CapacityFor(int intervalMs)
{
    // The division rounds up: 7000 ms gives 12343 samples, not 12342. An interval of zero or less
    // counts as 1 ms.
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
    // The first value sets both ends, since min and max start at 0, which may lie outside the
    // data; a tie keeps the earlier time.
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

namespace {
constexpr int StateBits = 2;
constexpr uint16_t StateMask = (1u << StateBits) - 1;
// Five series fill bits 0 to 9, so refused is bit 10 and the ohms flag bit 11.
constexpr uint16_t RefusedBit = 1u << (StateBits * SeriesCount);
constexpr uint16_t OhmsBit = RefusedBit << 1;
static_assert(sizeof(PackedSample) == 24, "a sample packs into 24 bytes");
} // namespace

PackedSample PackedSample::Pack(const Sample &s, qint64 baseMs)
{
    PackedSample p;
    p.offsetMs = int32_t(s.ms - baseMs);
    p.tenths = s.tenths;
    for (int i = 0; i < SeriesCount; ++i)
        p.bits |= uint16_t((uint16_t(s.state[size_t(i)]) & StateMask) << (StateBits * i));
    if (s.refused)
        p.bits |= RefusedBit;
    if (s.hasOhms) {
        p.bits |= OhmsBit;
        p.ohms = s.ohms;
    }
    return p;
}

Sample PackedSample::unpack(qint64 baseMs) const
{
    Sample s;
    s.ms = baseMs + offsetMs;
    s.tenths = tenths;
    for (int i = 0; i < SeriesCount; ++i)
        s.state[size_t(i)] = ValueState((bits >> (StateBits * i)) & StateMask);
    s.refused = (bits & RefusedBit) != 0;
    s.hasOhms = (bits & OhmsBit) != 0;
    s.ohms = ohms;
    return s;
}

size_t SampleRing::bytes() const
{
    return m_chunks.size() * sizeof(Chunk) + m_blocks.size() * sizeof(Block);
}

// Offsets are 32 bits: about 24 days either side of the base. Samples that
// no base can hold together with the newest are dropped.
void SampleRing::rebase(qint64 ms)
{
    const auto span = [&] { return std::max(ms, msAt(m_size - 1)) - std::min(ms, msAt(0)); };
    // The span is taken anew after each drop, as the oldest time moves.
    while (m_size > 0 && span() > std::numeric_limits<int32_t>::max())
        popFront();
    const qint64 base = m_size > 0 ? std::min(msAt(0), ms) : ms;
    // Offsets move against the base so that times stay: base 1000 with offset 500 becomes base
    // 1200 with offset 300, still 1500.
    const int32_t shift = int32_t(base - m_baseMs);
    for (size_t i = 0; i < m_size; ++i) {
        const size_t k = m_head + i;
        (*m_chunks[k / ChunkSize])[k % ChunkSize].offsetMs -= shift;
    }
    m_baseMs = base;
}

void SampleRing::push(const Sample &s)
{
    if (m_size == 0)
        m_baseMs = s.ms;
    const qint64 offset = s.ms - m_baseMs;
    if (offset < std::numeric_limits<int32_t>::min() || offset > std::numeric_limits<int32_t>::max())
        rebase(s.ms);
    const size_t count = m_first + m_size; // this sample's
    // Worked out after rebase(), which may drop chunks and move m_head.
    const size_t k = m_head + m_size;
    if (k / ChunkSize >= m_chunks.size())
        m_chunks.push_back(std::make_unique<Chunk>());
    (*m_chunks[k / ChunkSize])[k % ChunkSize] = PackedSample::Pack(s, m_baseMs);
    ++m_size;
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

void SampleRing::popFront()
{
    --m_size;
    ++m_first;
    // An emptied ring gives its chunk back too, so the next push starts at slot 0 of a new one.
    if (++m_head == ChunkSize || m_size == 0) {
        m_chunks.pop_front();
        m_head = 0;
    }
    // A block goes with its last sample.
    if (!m_blocks.empty() && m_first >= (m_firstBlock + 1) * BlockSize) {
        m_blocks.pop_front();
        ++m_firstBlock;
    }
}

void SampleRing::trim()
{
    while (m_size > m_capacity)
        popFront();
}

const Block *SampleRing::blockAt(size_t i) const
{
    const size_t count = m_first + i;
    // With 10 samples dropped, i = 54 is count 64, the start of block 1. A front block that has
    // lost samples never matches, as its summary still counts them.
    if (count % BlockSize != 0 || i + BlockSize > m_size)
        return nullptr;
    return &m_blocks[count / BlockSize - m_firstBlock];
}

size_t SampleRing::lowerBound(qint64 ms) const
{
    size_t lo = 0;
    size_t hi = m_size;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (msAt(mid) < ms)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

void LiveModel::add(const Sample &s)
{
    m_ring.push(s);
    emit added(s);
}

} // namespace kd
