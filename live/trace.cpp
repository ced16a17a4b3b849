/*
 * Turns the sample ring into what a plot needs: thinned curves with gap marks and statistics, a
 * settled check over the newest window, axis steps and the sample nearest a time. Decimate()
 * collects samples or whole block summaries into one SeriesSummary per series and pixel column.
 * flush() turns a finished column into at most two points and merges it into the span, from which
 * statsOf() computes the figures. All this relies on the ring being in time order.
 */
#include "trace.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kd {

namespace {
// Adds the summary of the samples that follow to `into`.
void merge(SeriesSummary &into, const SeriesSummary &next)
{
    // Gap marks are merged before the test for values, because a block without a single value can
    // still hold the first gap.
    for (size_t k = 0; k < into.firstAt.size(); ++k)
        if (into.firstAt[k] < 0)
            into.firstAt[k] = next.firstAt[k];
    if (next.values == 0)
        return;
    if (into.values == 0) {
        // While `into` has no values its min and max are mere zeros, so `next` is taken whole. The
        // marks merged above are put back, as those in `next` may be later ones.
        const std::array<qint64, 4> marks = into.firstAt;
        into = next;
        into.firstAt = marks;
        return;
    }
    into.values += next.values;
    into.sum += next.sum;
    into.sumOfSquares += next.sumOfSquares;
    if (next.min < into.min) {
        into.min = next.min;
        into.minAt = next.minAt;
    }
    if (next.max > into.max) {
        into.max = next.max;
        into.maxAt = next.maxAt;
    }
    into.last = next.last;
    into.lastAt = next.lastAt;
}

SeriesStats statsOf(const SeriesSummary &s)
{
    SeriesStats out;
    out.count = s.values;
    if (s.values == 0)
        return out;
    out.last = s.last / 10.0;
    out.min = s.min / 10.0;
    out.max = s.max / 10.0;
    const long double n = s.values;
    out.mean = double(s.sum / n / 10);
    // n·Σv² - (Σv)² reaches 70 bits for a day of samples: long double
    // keeps it to about 1e-10 of the spread.
    const long double spread = n * s.sumOfSquares - (long double)(s.sum) * s.sum;
    // For 200 and 202 tenths, n is 2 and spread is 2 · 80804 - 402² = 4, so sd is √(4 / 2) / 10,
    // about 0.14 °C. The clamp keeps a rounding error below zero out of the square root.
    out.sd = s.values > 1 ? double(std::sqrt(std::max(spread, 0.0L) / (n * (n - 1))) / 10) : 0.0;
    return out;
}

constexpr std::array<ValueState, MarkKinds> MarkStates{ValueState::Broken, ValueState::Disabled, ValueState::Missing};

struct SeriesBuilder
{
    SeriesTrace trace;
    SeriesSummary column; // the pixel column being filled
    SeriesSummary span;   // every column so far
    bool broken = true;   // the next value starts a new run

    void flush()
    {
        bool marked = false;
        for (int k = 0; k < MarkKinds; ++k) {
            const qint64 at = column.firstAt[size_t(MarkStates[size_t(k)])];
            if (at >= 0) {
                trace.marks[size_t(k)].append(qreal(at));
                marked = true;
            }
        }
        if (column.values > 0) {
            if (broken || trace.runs.isEmpty())
                trace.runs.append(QList<QPointF>());
            QList<QPointF> &run = trace.runs.last();
            const QPointF lo(qreal(column.minAt), column.min / 10.0);
            const QPointF hi(qreal(column.maxAt), column.max / 10.0);
            // The lowest and highest value go in by time, so the line runs forward and spikes
            // survive the thinning; equal times give one point.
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
        } else if (marked) {
            // A gap breaks the curve only when its column holds no value at all. A column without
            // samples has no mark either and leaves the run joined.
            broken = true;
        }
        merge(span, column);
        column = SeriesSummary();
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
    // A sample exactly at t1 would land one past the end: over 0..1000 in 4 columns, 1000 / 250 =
    // 4, which is clamped to 3.
    const auto columnOf = [&](qint64 ms) { return std::min(columns - 1, int(double(ms - t0) / width)); };
    int current = 0;
    const auto moveTo = [&](int column) {
        if (column == current)
            return;
        for (SeriesBuilder &sb : b)
            sb.flush();
        current = column;
    };
    for (size_t i = ring.lowerBound(t0); i < ring.size();) {
        const Sample &s = ring.at(i);
        if (s.ms > t1)
            break;
        // A whole block counts at once in the column it starts in, when it
        // lies inside it or is short beside it: then a column costs a few
        // blocks, not its samples, and a point may belong to the column
        // before its own, drawn at its own time all the same.
        const Block *block = ring.blockAt(i);
        // 64 samples at one a second span 63 s, so from a column width of 252 s on, any such block
        // that ends by t1 is taken whole, wherever it starts.
        if (block && block->lastMs <= t1
            && (columnOf(block->lastMs) == columnOf(s.ms) || double(block->lastMs - s.ms) <= width / 4)) {
            moveTo(columnOf(s.ms));
            for (int series = 0; series < SeriesCount; ++series)
                merge(b[size_t(series)].column, block->series[size_t(series)]);
            i += SampleRing::BlockSize;
            continue;
        }
        moveTo(columnOf(s.ms));
        for (int series = 0; series < SeriesCount; ++series)
            b[size_t(series)].column.add(s, series);
        ++i;
    }
    Trace out;
    for (int series = 0; series < SeriesCount; ++series) {
        SeriesBuilder &sb = b[size_t(series)];
        // moveTo() flushes on a change of column, so the last column is still open here.
        sb.flush();
        sb.trace.stats = statsOf(sb.span);
        out[size_t(series)] = std::move(sb.trace);
    }
    return out;
}

SettleCheck CheckSettled(const SampleRing &ring, int series, const SettleRule &rule, qint64 fromMs)
{
    SettleCheck out;
    if (ring.empty())
        return out;
    const qint64 newestMs = ring.newest().ms;
    const qint64 windowFrom = newestMs - rule.windowMs;
    const qint64 from = std::max(windowFrom, fromMs);
    const size_t first = ring.lowerBound(from);
    if (first >= ring.size())
        return out;
    // Sums about the first sample's time and value: short numbers, no
    // cancellation in the variance and the slope.
    const qint64 t0 = ring.msAt(first);
    bool gap = false;
    double v0 = 0;
    long double st = 0, sv = 0, stt = 0, stv = 0, svv = 0;
    for (size_t i = first; i < ring.size(); ++i) {
        const Sample s = ring.at(i);
        if (s.state[size_t(series)] != ValueState::Value) {
            gap = true;
            continue;
        }
        if (out.count == 0)
            v0 = s.tenths[size_t(series)];
        // Time in minutes and values in °C make the slope °C per minute.
        const long double t = (s.ms - t0) / 60000.0L; // minutes
        const long double v = (s.tenths[size_t(series)] - v0) / 10.0L;
        ++out.count;
        st += t;
        sv += v;
        stt += t * t;
        stv += t * v;
        svv += v * v;
    }
    out.spanMs = newestMs - t0;
    if (out.count > 0) {
        const long double n = out.count;
        out.mean = double(v0 / 10.0L + sv / n);
        if (out.count > 1) {
            const long double vv = svv - sv * sv / n;
            out.sd = double(std::sqrt(std::max(vv, 0.0L) / (n - 1)));
            const long double tt = stt - st * st / n;
            // tt is zero when the values share one time; the slope is then 0 instead of a division
            // by zero.
            out.slope = tt > 0 ? double((stv - st * sv / n) / tt) : 0.0;
        }
    }
    if (ring.newest().state[size_t(series)] != ValueState::Value)
        return out;
    // The window must be covered by samples that may count.
    if (fromMs > windowFrom || ring.msAt(0) > windowFrom) {
        // With a window of 60 s, the newest sample at 100 s and fromMs at 70 s, only 30 s may
        // count, so the answer stays open even if the figures are within their limits.
        out.settled = Settling::Unknown;
        return out;
    }
    // Rounded as shown, so a figure printed at its limit counts as within it.
    const auto within = [](double v, double limit) { return std::abs(v) <= limit + 1e-9; };
    out.settled = !gap && within(out.sd, rule.maxSd) && within(out.slope, rule.maxSlope) ? Settling::Yes : Settling::No;
    return out;
}

double NiceStep(double range, int maxTicks)
{
    if (!(range > 0) || maxTicks < 1)
        return 1;
    const double raw = range / maxTicks;
    double power = std::pow(10.0, std::floor(std::log10(raw)));
    // A raw step of 1.4 gives 2; 7 is above 5 and goes on to the next decade, giving 10. The
    // tolerance keeps a raw step that is a rounding error above a nice one from jumping to the
    // next.
    for (;; power *= 10)
        for (double m : {1.0, 2.0, 2.5, 5.0})
            if (m * power >= raw * (1 - 1e-9))
                return m * power;
}

// 0.25 is first whole at two decimals, as 25, so it gives 2. The step has to be positive: 0 fails
// the relative test each time and ends at 6.
int StepDecimals(double step)
{
    for (int d = 0; d < 6; ++d) {
        const double scaled = step * std::pow(10.0, d);
        if (std::abs(scaled - std::round(scaled)) < 1e-6 * scaled)
            return d;
    }
    return 6;
}

std::optional<Sample> Nearest(const SampleRing &ring, qint64 ms)
{
    if (ring.empty())
        return std::nullopt;
    const size_t i = ring.lowerBound(ms);
    if (i == 0)
        return ring.at(0);
    if (i >= ring.size())
        return ring.newest();
    // A tie goes to the earlier sample: 150 between 100 and 200 gives the one at 100. The sample
    // found may be a gap.
    return ring.msAt(i) - ms < ms - ring.msAt(i - 1) ? ring.at(i) : ring.at(i - 1);
}

} // namespace kd
