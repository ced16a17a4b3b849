#pragma once
// The live view's history: the newest samples in time order, at most 24
// hours of them at the poll interval; the oldest go first. Memory grows with
// what is kept, never past the bound: a sample is kept packed in 24 bytes
// (tenths as they came, two bits of state a series, its time as an offset
// from the ring's base), in chunks of a few thousand. Each block of BlockSize
// samples in a row also keeps a summary of them (about 7 bytes a sample), so
// a long span is decimated a block at a time instead of a sample at a time.

#include "sample.h"

#include <QObject>
#include <array>
#include <cstddef>
#include <deque>
#include <memory>

namespace kd {

constexpr qint64 HistoryMs = 24LL * 60 * 60 * 1000;

// One series over a block of samples.
struct SeriesSummary
{
    int values = 0; // samples that hold a value; the rest below only then
    // Exact in whole tenths, so summaries add up the same in any grouping.
    int64_t sum = 0;
    int64_t sumOfSquares = 0;
    int16_t min = 0;
    int16_t max = 0;
    int16_t last = 0;
    qint64 minAt = 0;
    qint64 maxAt = 0;
    qint64 lastAt = 0;
    // When each gap state first came in the block, by ValueState; -1 for none.
    std::array<qint64, 4> firstAt{-1, -1, -1, -1};

    void add(const Sample &s, int series);
};

struct Block
{
    qint64 firstMs = 0;
    qint64 lastMs = 0;
    std::array<SeriesSummary, SeriesCount> series;
};

// A sample as the ring keeps it.
struct PackedSample
{
    int32_t offsetMs = 0; // from the ring's base
    std::array<int16_t, SeriesCount> tenths{};
    uint16_t bits = 0; // ValueState of each series in two bits, then refused, then hasOhms
    std::array<uint16_t, ChannelCount> ohms{};

    static PackedSample Pack(const Sample &s, qint64 baseMs);
    Sample unpack(qint64 baseMs) const;
};

class SampleRing
{
public:
    explicit SampleRing(size_t capacity = CapacityFor(1000)) : m_capacity(capacity) {}

    // Samples in 24 hours at one every `intervalMs`.
    static size_t CapacityFor(int intervalMs);

    size_t capacity() const { return m_capacity; }
    // Drops the oldest samples beyond the new bound.
    void setCapacity(size_t capacity);
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    void push(const Sample &s);

    // 0 is the oldest.
    Sample at(size_t i) const { return packedAt(i).unpack(m_baseMs); }
    Sample newest() const { return at(size() - 1); }
    qint64 msAt(size_t i) const { return m_baseMs + packedAt(i).offsetMs; }
    // Bytes the ring holds for its samples and summaries.
    size_t bytes() const;
    // Index of the first sample at or after `ms`; size() when none is.
    size_t lowerBound(qint64 ms) const;

    static constexpr size_t BlockSize = 64;
    // The summary of samples i .. i + BlockSize - 1 when they are a whole
    // block and all in the ring; nullptr otherwise.
    const Block *blockAt(size_t i) const;

private:
    void trim();
    void popFront();
    void rebase(qint64 ms);
    const PackedSample &packedAt(size_t i) const
    {
        const size_t k = m_head + i;
        return (*m_chunks[k / ChunkSize])[k % ChunkSize];
    }

    static constexpr size_t ChunkSize = 4096;
    using Chunk = std::array<PackedSample, ChunkSize>;

    size_t m_capacity;
    std::deque<std::unique_ptr<Chunk>> m_chunks;
    size_t m_head = 0; // index of the oldest sample in the first chunk
    size_t m_size = 0;
    qint64 m_baseMs = 0;
    size_t m_first = 0; // samples ever dropped: the count of at(0)
    std::deque<Block> m_blocks;
    size_t m_firstBlock = 0; // the number of m_blocks.front()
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
