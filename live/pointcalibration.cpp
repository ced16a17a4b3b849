/*
 * Calibrates several channels at several reference points and gives each channel a verdict. run()
 * reads the offsets in place, has measure() take every point as found, lets adjust() write at most
 * one new offset per channel, measures the written channels again in reverse order and ends with
 * judge(). One vector of outcomes passes through these steps, and m_going, under the same index,
 * says which channels still take part. A lost line or a cancel ends the run early through
 * stopAll(), so its points may hold measurements but no error or decision.
 */
#include "pointcalibration.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kd {

namespace {
// A reading that moved less than this share of the correction did not take
// the offset at all (as for one point).
constexpr double IgnoredShare = 0.5;
} // namespace

// An empty text still splits into one empty part, which is no number, so it gives nullopt and not
// an empty list.
std::optional<std::vector<double>> PointsOf(const QString &text)
{
    std::vector<double> points;
    for (const QString &t : text.split(QLatin1Char(','))) {
        bool ok = false;
        const double v = t.trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(v) || std::abs(v) > std::numeric_limits<int16_t>::max() / 10.0)
            return std::nullopt;
        points.push_back(v);
    }
    return points;
}

PointCalibration::PointCalibration(CalibrationPort &port, PointPlan plan, TickCounter now, Calibration::Wait wait)
      : m_port(port), m_plan(std::move(plan)), m_now(std::move(now)), m_wait(std::move(wait))
{}

void PointCalibration::cancel()
{
    // The flag goes up before m_current is read, while measure() publishes m_current before it
    // tests the flag, so a cancel at either moment reaches the point's run. Nothing lowers the
    // flag again: a cancelled object stays cancelled.
    m_cancelled = true;
    if (Calibration *c = m_current.load())
        c->cancel();
}

std::vector<size_t> PointCalibration::AsLeftOrder(size_t points)
{
    std::vector<size_t> order;
    // The test comes before the decrement, so the unsigned index stops at 0 without wrapping: 3
    // points give 2, 1, 0, and no points give an empty order.
    for (size_t i = points; i-- > 0;)
        order.push_back(i);
    return order;
}

void PointCalibration::emitEvent(Stage stage, size_t point, const CalibrationEvent &e)
{
    if (!m_listener)
        return;
    PointEvent p;
    p.stage = stage;
    p.point = point;
    p.reference = point < m_plan.points.size() ? m_plan.points[point] : 0;
    p.inner = e;
    m_listener(p);
}

void PointCalibration::stopAll(std::vector<ChannelPoints> &out, Reason r)
{
    for (size_t k = 0; k < out.size(); ++k)
        if (m_going[k]) {
            m_going[k] = false;
            out[k].verdict = Verdict::Aborted;
            out[k].reason = r;
        }
}

std::vector<ChannelPoints> PointCalibration::run()
{
    std::vector<ChannelPoints> out;
    m_going.assign(m_plan.base.channels.size(), true);
    for (int ch : m_plan.base.channels) {
        ChannelPoints c;
        c.channel = ch;
        for (double p : m_plan.points) {
            PointResult r;
            r.reference = p;
            c.points.push_back(r);
        }
        out.push_back(c);
    }
    // adjust() computes the new offset from the one in place, so the offsets are read before any
    // measuring starts. One that cannot be read counts as a lost line and ends the run for all
    // channels.
    for (ChannelPoints &c : out) {
        const auto offset = m_cancelled ? std::nullopt : m_port.offset(c.channel);
        if (!offset) {
            stopAll(out, m_cancelled ? Reason::Cancelled : Reason::LineLost);
            return out;
        }
        c.offsetBefore = *offset;
        c.held = *offset;
    }
    for (size_t i = 0; i < m_plan.points.size(); ++i)
        if (!measure(Stage::AsFound, i, out))
            return out;
    bool anyWritten = false;
    for (size_t k = 0; k < out.size(); ++k) {
        if (!m_going[k])
            continue;
        if (m_cancelled) {
            stopAll(out, Reason::Cancelled);
            return out;
        }
        adjust(out[k]);
        if (out[k].reason == Reason::LineLost) {
            m_going[k] = false;
            stopAll(out, Reason::LineLost);
            return out;
        }
        if (out[k].reason != Reason::None)
            m_going[k] = false; // refused or failed: nothing more to measure
        anyWritten = anyWritten || (out[k].written && m_going[k]);
        if (m_going[k] && !out[k].written)
            for (PointResult &p : out[k].points)
                p.left = p.found; // nothing changed: as left is as found
    }
    if (anyWritten)
        for (size_t i : AsLeftOrder(m_plan.points.size()))
            if (!measure(Stage::AsLeft, i, out))
                return out;
    // Refused and dry-run channels have left m_going, yet their as-found points are complete and
    // can be judged. Failed writes keep the verdict adjust() gave them.
    for (size_t k = 0; k < out.size(); ++k) {
        ChannelPoints &c = out[k];
        if (m_going[k] || c.reason == Reason::CorrectionTooLarge || c.reason == Reason::DryRun)
            judge(c);
        m_going[k] = false;
    }
    return out;
}

bool PointCalibration::measure(Stage stage, size_t i, std::vector<ChannelPoints> &out)
{
    std::vector<int> channels;
    std::vector<size_t> index;
    for (size_t k = 0; k < out.size(); ++k)
        // As left only the channels that were written to need measuring.
        if (m_going[k] && (stage == Stage::AsFound || out[k].written)) {
            channels.push_back(out[k].channel);
            index.push_back(k);
        }
    // With no channel left to measure, the point is skipped before ready() is asked, and true lets
    // the run go on.
    if (channels.empty())
        return true;
    if (m_cancelled || (m_ready && !m_ready(stage, i, m_plan.points[i]))) {
        stopAll(out, Reason::Cancelled);
        return false;
    }
    CalibrationSettings s = m_plan.base;
    s.channels = channels;
    s.reference = m_plan.points[i];
    // Forced so that this run leaves the offset alone; the plan's own dryRun takes effect in
    // adjust().
    s.dryRun = true;
    s.awaitPoint = m_plan.unattended;
    Calibration run(m_port, s, m_now, m_wait);
    run.onEvent([&](const CalibrationEvent &e) { emitEvent(stage, i, e); });
    m_current = &run;
    if (m_cancelled)
        run.cancel();
    const std::vector<ChannelOutcome> outcomes = run.run();
    m_current = nullptr;
    bool stop = false;
    for (size_t j = 0; j < outcomes.size(); ++j) {
        const ChannelOutcome &o = outcomes[j];
        ChannelPoints &c = out[index[j]];
        PointResult &p = c.points[i];
        // Measured: DryRun, or a reading farther off than any correction.
        const bool measured = o.reason == Reason::DryRun || o.reason == Reason::CorrectionTooLarge;
        if (measured) {
            (stage == Stage::AsFound ? p.found : p.left) = o.before;
            continue;
        }
        p.reason = o.reason;
        // A channel that failed may still have read something, and those samples are kept beside
        // the reason. Clearing m_going below leaves it out of the later points.
        if (stage == Stage::AsFound && o.before.samples > 0)
            p.found = o.before;
        if (stage == Stage::AsLeft && o.before.samples > 0)
            p.left = o.before;
        m_going[index[j]] = false;
        c.verdict = o.reason == Reason::Cancelled || o.reason == Reason::LineLost ? Verdict::Aborted : Verdict::Fail;
        c.reason = stage == Stage::AsLeft && o.reason == Reason::NeverSettled ? Reason::NotSettledAfterWrite : o.reason;
        stop = stop || o.reason == Reason::Cancelled || o.reason == Reason::LineLost;
    }
    if (stop) {
        stopAll(out, m_cancelled ? Reason::Cancelled : Reason::LineLost);
        return false;
    }
    return true;
}

void PointCalibration::adjust(ChannelPoints &c)
{
    double error = 0; // reference - reading: the correction before rounding
    // `found` is set for a channel that gets here, as measure() drops a channel at its first
    // failed point. By the mean, references 0, 50 and 100 read as 0.2, 50.3 and 100.4 give -0.2,
    // -0.3 and -0.4, so error is -0.3.
    if (m_plan.adjustAt) {
        error = c.points[*m_plan.adjustAt].reference - c.points[*m_plan.adjustAt].found->mean;
    } else {
        for (const PointResult &p : c.points)
            error += p.reference - p.found->mean;
        error /= double(c.points.size());
    }
    c.correction = std::round(error * 10) / 10;
    // The readings were taken with offsetBefore in force, so the correction is added to it: an
    // offset of 5 tenths and an error of -0.3 give 5 - 3 = 2. The sum is kept in a long so that
    // `fits` can catch a target beyond int16_t before the cast.
    const long target = std::lround(c.offsetBefore + error * 10);
    const bool fits = target >= std::numeric_limits<int16_t>::min() && target <= std::numeric_limits<int16_t>::max();
    CalibrationEvent e;
    e.channel = c.channel;
    e.correction = *c.correction;
    e.offset = int16_t(fits ? target : 0);
    e.kind = CalibrationEvent::Kind::Measured;
    emitEvent(Stage::Adjust, 0, e);
    if (std::abs(error) > m_plan.base.maxCorrection || !fits) {
        e.kind = CalibrationEvent::Kind::Refused;
        emitEvent(Stage::Adjust, 0, e);
        c.reason = Reason::CorrectionTooLarge;
        return;
    }
    // An error of 0.04 moves the target by 0.4 tenths, which rounds away. `written` then stays
    // empty and run() copies as found to as left.
    if (target == c.offsetBefore)
        return; // nothing to correct
    if (m_plan.base.dryRun) {
        c.reason = Reason::DryRun; // what it would write was said; the points as found are the result
        return;
    }
    const int16_t tenths = int16_t(target);
    e.kind = CalibrationEvent::Kind::Writing;
    emitEvent(Stage::Adjust, 0, e);
    // Recorded before the call, so a failed write still shows which value was sent.
    c.written = tenths;
    c.held.reset(); // sent: from here the module may hold either
    if (!m_port.setOffset(c.channel, tenths)) {
        if (m_port.lost()) {
            c.reason = Reason::LineLost;
            c.verdict = Verdict::Aborted;
            return;
        }
        c.held = m_port.offset(c.channel);
        c.reason = Reason::WriteFailed;
        c.verdict = Verdict::Fail;
        return;
    }
    const auto back = m_port.offset(c.channel);
    if (!back) {
        c.reason = Reason::LineLost;
        c.verdict = Verdict::Aborted;
        return;
    }
    c.held = *back;
    if (*back != tenths) {
        c.reason = Reason::ReadBackDiffers;
        c.verdict = Verdict::Fail;
        return;
    }
    e.kind = CalibrationEvent::Kind::ReadBack;
    emitEvent(Stage::Adjust, 0, e);
}

void PointCalibration::judge(ChannelPoints &c) const
{
    bool all = true;
    bool moved = false;
    for (PointResult &p : c.points) {
        const std::optional<Measurement> &m = p.left ? p.left : p.found;
        if (!m) {
            all = false;
            continue;
        }
        p.error = m->mean - p.reference;
        p.budget = BudgetOf(m_plan.reference, m->sd, m->samples);
        p.decision = Decide(m_plan.rule, *p.error, m_plan.base.tolerance, p.budget.expanded);
        all = all && Passes(p.decision);
        // With a correction of -0.3, one point that moved by more than 0.15 is enough to show that
        // the module took the offset.
        if (p.left && p.found && c.correction)
            moved = moved || std::abs(p.left->mean - p.found->mean) >= IgnoredShare * std::abs(*c.correction);
    }
    if (c.reason == Reason::DryRun) {
        c.verdict = all ? Verdict::Pass : Verdict::Fail;
        return;
    }
    if (c.reason != Reason::None) {
        c.verdict = Verdict::Fail; // refused: the points say how far off it is
        return;
    }
    c.verdict = all ? Verdict::Pass : Verdict::Fail;
    if (!all)
        c.reason = c.written && !moved ? Reason::OffsetIgnored : Reason::OutsideTolerance;
}

} // namespace kd
