#include "trace.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kd {

namespace {
// One pixel column of one series while it is being filled.
struct Column
{
    bool hasValue = false;
    double min = 0;
    double max = 0;
    qint64 minAt = 0;
    qint64 maxAt = 0;
    std::array<qint64, MarkKinds> markAt{};
    std::array<bool, MarkKinds> marked{};

    void reset() { *this = Column(); }
};

// Welford's running mean and variance.
struct Running
{
    int n = 0;
    double mean = 0;
    double m2 = 0;
    double min = std::numeric_limits<double>::max();
    double max = std::numeric_limits<double>::lowest();
    double last = 0;

    void add(double v)
    {
        ++n;
        const double d = v - mean;
        mean += d / n;
        m2 += d * (v - mean);
        min = std::min(min, v);
        max = std::max(max, v);
        last = v;
    }
    SeriesStats stats() const
    {
        SeriesStats s;
        s.count = n;
        if (n == 0)
            return s;
        s.last = last;
        s.min = min;
        s.max = max;
        s.mean = mean;
        s.sd = n > 1 ? std::sqrt(m2 / (n - 1)) : 0.0;
        return s;
    }
};

Mark markOf(ValueState r)
{
    switch (r) {
    case ValueState::Broken:
        return Mark::Broken;
    case ValueState::Disabled:
        return Mark::Disabled;
    case ValueState::Value:
    case ValueState::Missing:
        break;
    }
    return Mark::Missing;
}

struct SeriesBuilder
{
    SeriesTrace trace;
    Column column;
    Running running;
    bool broken = true; // the next value starts a new run

    void flush()
    {
        for (int k = 0; k < MarkKinds; ++k)
            if (column.marked[size_t(k)])
                trace.marks[size_t(k)].append(qreal(column.markAt[size_t(k)]));
        if (column.hasValue) {
            if (broken || trace.runs.isEmpty())
                trace.runs.append(QList<QPointF>());
            QList<QPointF> &run = trace.runs.last();
            const QPointF lo(qreal(column.minAt), column.min);
            const QPointF hi(qreal(column.maxAt), column.max);
            if (column.minAt == column.maxAt) {
                run.append(lo);
            } else if (column.minAt < column.maxAt) {
                run.append(lo);
                run.append(hi);
            } else {
                run.append(hi);
                run.append(lo);
            }
            broken = false;
        } else if (column.marked[0] || column.marked[1] || column.marked[2]) {
            broken = true;
        }
        column.reset();
    }

    void add(const Sample &s, int series)
    {
        const ValueState r = s.state[size_t(series)];
        if (r != ValueState::Value) {
            const size_t k = size_t(markOf(r));
            if (!column.marked[k]) {
                column.marked[k] = true;
                column.markAt[k] = s.ms;
            }
            return;
        }
        const double v = s.tenths[size_t(series)] / 10.0;
        running.add(v);
        if (!column.hasValue || v < column.min) {
            column.min = v;
            column.minAt = s.ms;
        }
        if (!column.hasValue || v > column.max) {
            column.max = v;
            column.maxAt = s.ms;
        }
        column.hasValue = true;
    }
};
} // namespace

int SeriesTrace::points() const
{
    int n = 0;
    for (const QList<QPointF> &r : runs)
        n += int(r.size());
    return n;
}

Trace Decimate(const SampleRing &ring, qint64 t0, qint64 t1, int columns)
{
    std::array<SeriesBuilder, SeriesCount> b;
    if (columns < 1)
        columns = 1;
    const double width = t1 > t0 ? double(t1 - t0) / columns : 1.0;
    int current = 0;
    for (size_t i = ring.lowerBound(t0); i < ring.size(); ++i) {
        const Sample &s = ring.at(i);
        if (s.ms > t1)
            break;
        const int col = std::min(columns - 1, int(double(s.ms - t0) / width));
        if (col != current) {
            for (SeriesBuilder &sb : b)
                sb.flush();
            current = col;
        }
        for (int series = 0; series < SeriesCount; ++series)
            b[size_t(series)].add(s, series);
    }
    Trace out;
    for (int series = 0; series < SeriesCount; ++series) {
        SeriesBuilder &sb = b[size_t(series)];
        sb.flush();
        sb.trace.stats = sb.running.stats();
        out[size_t(series)] = std::move(sb.trace);
    }
    return out;
}

bool Settled(const SampleRing &ring, int series, qint64 windowMs, double band)
{
    if (ring.empty())
        return false;
    const qint64 from = ring.newest().ms - windowMs;
    if (ring.at(0).ms > from)
        return false; // too little history to tell
    int lo = std::numeric_limits<int>::max();
    int hi = std::numeric_limits<int>::min();
    for (size_t i = ring.lowerBound(from); i < ring.size(); ++i) {
        const Sample &s = ring.at(i);
        if (s.state[size_t(series)] != ValueState::Value)
            return false;
        lo = std::min(lo, int(s.tenths[size_t(series)]));
        hi = std::max(hi, int(s.tenths[size_t(series)]));
    }
    // In whole tenths, so a band of 0.1 takes a spread of exactly one tenth
    // and a narrower one none.
    return hi - lo <= int(std::floor(band * 10 + 1e-9));
}

const Sample *Nearest(const SampleRing &ring, qint64 ms)
{
    if (ring.empty())
        return nullptr;
    const size_t i = ring.lowerBound(ms);
    if (i == 0)
        return &ring.at(0);
    if (i >= ring.size())
        return &ring.newest();
    const Sample &after = ring.at(i);
    const Sample &before = ring.at(i - 1);
    return after.ms - ms < ms - before.ms ? &after : &before;
}

} // namespace kd
