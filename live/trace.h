#pragma once
// What the plot draws of the history, and the statistics beside it. The
// plot gets a decimated copy: per pixel column the lowest and the highest
// value of each series, so a day of samples costs the chart no more than a
// minute; the ring's block summaries make the decimation of a long span cost
// a few blocks a column. Gaps stay gaps: a column with no value but a broken,
// disabled or missing reading ends a line and puts a mark there.

#include "samplering.h"

#include <QList>
#include <QPointF>
#include <array>
#include <optional>

namespace kd {

struct SeriesStats
{
    int count = 0; // values in the span
    double last = 0;
    double min = 0;
    double max = 0;
    double mean = 0;
    double sd = 0; // sample standard deviation; 0 for a single value
};

enum class Mark { Broken, Disabled, Missing };
constexpr int MarkKinds = 3;

struct SeriesTrace
{
    // Connected pieces of line, x in ms since the epoch, y in °C.
    QList<QList<QPointF>> runs;
    // Times of the columns that hold each kind of gap (at most one a column).
    std::array<QList<qreal>, MarkKinds> marks;
    SeriesStats stats;
    int points() const;
};

using Trace = std::array<SeriesTrace, SeriesCount>;

// Every series over [t0, t1] in `columns` columns, with the statistics of
// the span.
Trace Decimate(const SampleRing &ring, qint64 t0, qint64 t1, int columns);

// Yes: over the last `windowMs` of the history the series has a value in
// every sample and its spread (max - min) is at most `band` °C. Unknown
// while the history does not reach back that far or the newest sample has
// no value for the series.
enum class Settling { Unknown, No, Yes };
Settling Settled(const SampleRing &ring, int series, qint64 windowMs, double band);

// A round step for an axis over `range`: 1, 2, 2.5 or 5 times a power of
// ten, the smallest that needs at most `maxTicks` steps.
double NiceStep(double range, int maxTicks);
// The decimals a label needs to show multiples of `step` exactly.
int StepDecimals(double step);

// The sample nearest to `ms`; nullopt for an empty ring.
std::optional<Sample> Nearest(const SampleRing &ring, qint64 ms);

} // namespace kd
