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
#include <limits>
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

// When a reading is settled: over the last `windowMs` every sample has a
// value, the readings' standard deviation is at most `maxSd` and the slope
// of their least-squares line at most `maxSlope` either way. The SD tells
// noise (which the mean averages out) from a reading still on its way,
// which the slope catches; at the module's 0.1 °C resolution a spread of a
// tenth or two between highest and lowest is noise, not drift.
struct SettleRule
{
    qint64 windowMs = 60000;
    double maxSd = 0.1;     // °C
    double maxSlope = 0.05; // °C per minute

    static constexpr double DefaultMaxSd = 0.1;
    static constexpr double DefaultMaxSlope = 0.05;
};

enum class Settling { Unknown, No, Yes };

// What the rule judged, and on which samples: the statistics are those of
// the samples judged, so what is shown is what decided.
struct SettleCheck
{
    Settling settled = Settling::Unknown;
    int count = 0;     // values judged
    double mean = 0;   // °C
    double sd = 0;     // °C, sample standard deviation
    double slope = 0;  // °C per minute; 0 with fewer than two values
    qint64 spanMs = 0; // from the first sample judged to the newest
};

// The rule over the newest `rule.windowMs` of the history, counting only
// samples at or after `fromMs` (a write before it changed the reading).
// Unknown while the samples do not yet cover the window or the newest has
// no value for the series; the statistics then are of what there is.
SettleCheck CheckSettled(const SampleRing &ring, int series, const SettleRule &rule,
                         qint64 fromMs = std::numeric_limits<qint64>::min());

// A round step for an axis over `range`: 1, 2, 2.5 or 5 times a power of
// ten, the smallest that needs at most `maxTicks` steps.
double NiceStep(double range, int maxTicks);
// The decimals a label needs to show multiples of `step` exactly.
int StepDecimals(double step);

// The sample nearest to `ms`; nullopt for an empty ring.
std::optional<Sample> Nearest(const SampleRing &ring, qint64 ms);

} // namespace kd
