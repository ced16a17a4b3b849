#pragma once
// A calibration at several points, as found and as left:
//
//   each point in turn: the reference is brought there (ready()), the
//     channels settle side by side -> as found
//   each channel: one correction, at the chosen point or by the mean error
//     of all points -> one write of the offset, read back
//   each point again, the last first (the reference is there already):
//     settle -> as left -> error, uncertainty budget, decision per point
//
// Each measurement is a Calibration run that writes nothing, so settling,
// time limits, cancelling and a lost line behave as for one point; a new
// run per point means readings from before a write never count.

#include "calibration.h"
#include "uncertainty.h"

#include <QString>
#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace kd {

enum class Stage { AsFound, Adjust, AsLeft };

struct PointPlan
{
    CalibrationSettings base;       // channels, tolerance, settling, limits; reference and dryRun unused
    std::vector<double> points;     // °C, in the order they are visited as found
    std::optional<size_t> adjustAt; // a point's index; none: by the mean error of all points
    bool unattended = false;        // no one confirms a point: wait until the reading is there
    DecisionRule rule = DecisionRule::Simple;
    ReferenceStandard reference;
};

struct PointResult
{
    double reference = 0;
    std::optional<Measurement> found;
    std::optional<Measurement> left;
    // Of the as-left measurement, else the as-found one.
    std::optional<double> error; // reading - reference, °C
    Budget budget;
    Decision decision = Decision::Fail;
    Reason reason = Reason::None; // why a measurement is missing
};

struct ChannelPoints
{
    int channel = 0;
    std::vector<PointResult> points;
    int16_t offsetBefore = 0;
    std::optional<double> correction; // °C, rounded to tenths
    std::optional<int16_t> written;
    std::optional<int16_t> held; // nullopt: unknown (the line went after a write)
    Verdict verdict = Verdict::Aborted;
    Reason reason = Reason::None;
};

struct PointEvent
{
    Stage stage = Stage::AsFound;
    size_t point = 0;       // with AsFound and AsLeft
    double reference = 0;   // the point's
    CalibrationEvent inner; // Waiting ... Done of the point's run; Measured, Refused, Writing, ReadBack with Adjust
};

// "0, 50,100" as points in °C, in that order; nullopt when a part is no
// temperature the module can hold.
std::optional<std::vector<double>> PointsOf(const QString &text);

class PointCalibration
{
public:
    // Asked before each point is measured: the reference is there (the
    // operator confirmed); false stops the run.
    using Ready = std::function<bool(Stage stage, size_t point, double reference)>;
    using Listener = std::function<void(const PointEvent &)>;

    PointCalibration(CalibrationPort &port, PointPlan plan, TickCounter now, Calibration::Wait wait);

    void onReady(Ready ready) { m_ready = std::move(ready); }
    void onEvent(Listener listener) { m_listener = std::move(listener); }
    void cancel();

    std::vector<ChannelPoints> run();

    // The order the points are visited in as left.
    static std::vector<size_t> AsLeftOrder(size_t points);

private:
    // Measures the channels still going at point `i`; false when the run stops.
    bool measure(Stage stage, size_t i, std::vector<ChannelPoints> &out);
    void adjust(ChannelPoints &c);
    void judge(ChannelPoints &c) const;
    void emitEvent(Stage stage, size_t point, const CalibrationEvent &e);
    void stopAll(std::vector<ChannelPoints> &out, Reason r);

    CalibrationPort &m_port;
    PointPlan m_plan;
    TickCounter m_now;
    Calibration::Wait m_wait;
    Ready m_ready;
    Listener m_listener;
    std::atomic<bool> m_cancelled{false};
    std::atomic<Calibration *> m_current{nullptr}; // the point's run under way
    std::vector<bool> m_going;                     // by index into the outcome
};

} // namespace kd
