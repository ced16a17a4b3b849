#include "calibration.h"

#include "trace.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kd {

namespace {
// A reading that moved less than this share of the correction did not take
// the offset at all.
constexpr double IgnoredShare = 0.5;
// A line lost after a write is tried this often, this far apart, to learn
// the offset the module holds (an adapter plugged back in, a module powered up).
constexpr int ReconnectTries = 5;
constexpr int ReconnectPauseMs = 1000;
} // namespace

// With a 60 s settle time, no explicit timeout and a 100 ms interval, the ring gets 2 * 300000 /
// 100 + 16 = 6016 places. m_s must stay declared before m_ring, since its values size the ring.
Calibration::Calibration(CalibrationPort &port, CalibrationSettings settings, TickCounter now, Wait wait)
      : m_port(port), m_s(std::move(settings)), m_now(std::move(now)), m_wait(std::move(wait)),
        // Two waits of samples, the longest a channel looks back over.
        m_ring(size_t(2 * m_s.limitMs() / std::max(1, m_s.intervalMs) + 16))
{
}

// Adds up tick differences in 64 bits, so the run's time does not depend on the 32-bit tick's
// absolute value. Each call moves m_lastTick on.
qint64 Calibration::elapsed()
{
    const uint32_t tick = m_now();
    m_elapsed += TicksBetween(m_lastTick, tick);
    m_lastTick = tick;
    return m_elapsed;
}

void Calibration::emitEvent(CalibrationEvent e)
{
    if (m_listener)
        m_listener(e);
}

// False for an empty channel list, so such a run returns no outcomes without reading a
// temperature.
bool Calibration::running() const
{
    return std::any_of(m_channels.begin(), m_channels.end(), [](const Channel &c) { return c.phase != Phase::Done; });
}

// The event points into m_channels, which the next run() clears: a listener that keeps the outcome
// must copy it.
void Calibration::finish(Channel &c, Verdict v, Reason r)
{
    c.outcome.verdict = v;
    c.outcome.reason = r;
    c.phase = Phase::Done;
    CalibrationEvent e;
    e.kind = CalibrationEvent::Kind::Done;
    e.channel = c.outcome.channel;
    e.outcome = &c.outcome;
    emitEvent(e);
}

// The samples of the wait under way, as the rule judges them.
Measurement Calibration::window(const Channel &c, int16_t offset) const
{
    const SettleCheck k = CheckSettled(m_ring, c.outcome.channel, m_s.rule(), c.phaseStartMs);
    return Measurement{k.mean, k.sd, k.count, offset, k.slope};
}

std::vector<ChannelOutcome> Calibration::run()
{
    m_lastTick = m_now();
    m_elapsed = 0;
    m_gaveUp = false;
    m_channels.clear();
    for (int ch : m_s.channels) {
        Channel c;
        c.outcome.channel = ch;
        c.outcome.reference = m_s.reference;
        m_channels.push_back(c);
    }
    // The offsets as they are: what a run that stops early leaves.
    for (Channel &c : m_channels) {
        // No new offset can be worked out without the old one, so one failed read ends the run for
        // all channels. Those read before it keep their held value.
        const auto offset = m_cancelled ? std::nullopt : m_port.offset(c.outcome.channel);
        if (!offset) {
            stopAll(m_cancelled ? Reason::Cancelled : Reason::LineLost);
            break;
        }
        c.outcome.before.offset = *offset;
        c.outcome.held = *offset;
    }
    qint64 next = elapsed();
    while (running()) {
        if (m_cancelled) {
            stopAll(Reason::Cancelled);
            break;
        }
        const qint64 nowMs = elapsed();
        const auto t = m_port.temperatures();
        // A missed reply on a live line does not end the run: the sample is still pushed, with no
        // values filled in.
        if (!t && m_port.lost()) {
            for (Channel &c : m_channels)
                if (c.phase != Phase::Done)
                    lose(c);
            break;
        }
        Sample s;
        s.ms = nowMs;
        for (int ch = 0; t && ch < ChannelCount; ++ch) {
            const auto &v = (*t)[size_t(ch)];
            s.state[size_t(ch)] = v ? ValueState::Value : ValueState::Broken;
            s.tenths[size_t(ch)] = v.value_or(0);
        }
        m_ring.push(s);
        // A listener may cancel during a step, so the flag is tested again before each channel.
        for (Channel &c : m_channels)
            if (c.phase != Phase::Done && !m_cancelled)
                step(c, nowMs);
        if (!running())
            break;
        next += m_s.intervalMs;
        // With a 100 ms interval, a pass of 30 ms leaves a pause of 70 ms. One of 130 ms gives
        // -30: the wait is called with 0, so an interruption is still noticed, and the schedule
        // restarts from now.
        const qint64 pause = next - elapsed();
        if (!m_wait(int(std::max<qint64>(pause, 0))))
            m_cancelled = true;
        if (pause <= 0)
            next = elapsed(); // a slow line: the next read at once, no catching up
    }
    std::vector<ChannelOutcome> out;
    for (const Channel &c : m_channels)
        out.push_back(c.outcome);
    return out;
}

// Leaves held alone, so a channel cancelled after its write still reports the offset read back.
void Calibration::stopAll(Reason r)
{
    for (Channel &c : m_channels)
        if (c.phase != Phase::Done)
            finish(c, Verdict::Aborted, r);
}

void Calibration::step(Channel &c, qint64 nowMs)
{
    const int ch = c.outcome.channel;
    const qint64 waited = nowMs - c.phaseStartMs;
    const SettleCheck judged = CheckSettled(m_ring, ch, m_s.rule(), c.phaseStartMs);
    const bool away = m_s.awaitPoint && c.phase == Phase::Settling && judged.count > 0
        && std::abs(m_s.reference - judged.mean) > m_s.maxCorrection;
    if (judged.settled == Settling::Yes && !away) {
        if (c.phase == Phase::Settling)
            settled(c, nowMs);
        else
            judge(c);
        return;
    }
    if (waited > m_s.limitMs()) {
        if (c.phase == Phase::Settling) {
            // What it read meanwhile, for the record; no offset comes of it.
            c.outcome.before = window(c, c.outcome.before.offset);
            finish(c, Verdict::Fail,
                   c.outcome.before.samples == 0 ? Reason::NoReadings
                       : away                    ? Reason::NotAtPoint
                                                 : Reason::NeverSettled);
        } else {
            c.outcome.after = window(c, *c.outcome.written);
            finish(c, Verdict::Fail, Reason::NotSettledAfterWrite);
        }
        return;
    }
    if (nowMs - c.lastSaidMs >= WaitingEveryMs) {
        c.lastSaidMs = nowMs;
        CalibrationEvent e;
        e.kind = CalibrationEvent::Kind::Waiting;
        e.channel = ch;
        e.elapsedMs = waited;
        e.limitMs = m_s.limitMs();
        if (judged.count > 0) {
            e.judged = judged;
            e.measurement = Measurement{judged.mean, judged.sd, judged.count, c.outcome.held.value_or(0), judged.slope};
        }
        emitEvent(e);
    }
}

void Calibration::settled(Channel &c, qint64 nowMs)
{
    ChannelOutcome &o = c.outcome;
    o.before = window(c, o.before.offset);
    const double correction = m_s.reference - o.before.mean;
    o.correction = std::round(correction * 10) / 10;
    CalibrationEvent e;
    e.kind = CalibrationEvent::Kind::Measured;
    e.channel = o.channel;
    e.measurement = o.before;
    e.correction = *o.correction;
    const long target = std::lround(o.before.offset + correction * 10);
    const bool fits = target >= std::numeric_limits<int16_t>::min() && target <= std::numeric_limits<int16_t>::max();
    e.offset = int16_t(fits ? target : 0);
    emitEvent(e);
    if (std::abs(correction) > m_s.maxCorrection || !fits) {
        e.kind = CalibrationEvent::Kind::Refused;
        emitEvent(e);
        finish(c, Verdict::Fail, Reason::CorrectionTooLarge);
        return;
    }
    const bool within = std::abs(correction) <= m_s.tolerance + 1e-9;
    if (m_s.dryRun) {
        finish(c, within ? Verdict::Pass : Verdict::Fail, Reason::DryRun);
        return;
    }
    if (target == o.before.offset) {
        // Nothing to correct: what was measured is the result.
        o.after = o.before;
        finish(c, within ? Verdict::Pass : Verdict::Fail, within ? Reason::None : Reason::OutsideTolerance);
        return;
    }
    write(c, int16_t(target), nowMs);
}

void Calibration::write(Channel &c, int16_t tenths, qint64 nowMs)
{
    ChannelOutcome &o = c.outcome;
    CalibrationEvent e;
    e.channel = o.channel;
    e.offset = tenths;
    e.kind = CalibrationEvent::Kind::Writing;
    emitEvent(e);
    o.written = tenths;
    o.held.reset(); // sent: from here the module may hold either
    if (!m_port.setOffset(o.channel, tenths)) {
        if (m_port.lost()) {
            lose(c);
            return;
        }
        o.held = m_port.offset(o.channel);
        finish(c, Verdict::Fail, Reason::WriteFailed);
        return;
    }
    const auto back = m_port.offset(o.channel);
    if (!back) {
        lose(c);
        return;
    }
    o.held = *back;
    if (*back != tenths) {
        finish(c, Verdict::Fail, Reason::ReadBackDiffers);
        return;
    }
    e.kind = CalibrationEvent::Kind::ReadBack;
    emitEvent(e);
    c.phase = Phase::SettlingAgain;
    // Only readings taken after the write count: this step's was taken before.
    c.phaseStartMs = nowMs + 1;
    c.lastSaidMs = nowMs;
    e.kind = CalibrationEvent::Kind::SettlingAgain;
    emitEvent(e);
}

void Calibration::judge(Channel &c)
{
    ChannelOutcome &o = c.outcome;
    o.after = window(c, *o.written);
    if (std::abs(o.after->mean - o.reference) <= m_s.tolerance + 1e-9) {
        finish(c, Verdict::Pass, Reason::None);
        return;
    }
    const double moved = o.after->mean - o.before.mean;
    const bool ignored = std::abs(moved) < IgnoredShare * std::abs(*o.correction);
    finish(c, Verdict::Fail, ignored ? Reason::OffsetIgnored : Reason::OutsideTolerance);
}

// The line went: a channel that had an offset sent is asked what it holds
// once the line is back; one that had not keeps the offset it had.
void Calibration::lose(Channel &c)
{
    ChannelOutcome &o = c.outcome;
    if (o.written) {
        o.held.reset();
        bool back = !m_port.lost();
        // Five tries with four pauses between them. Once one channel gives up, the others skip the
        // tries.
        for (int i = 0; !back && !m_gaveUp && i < ReconnectTries; ++i) {
            if (i > 0 && !m_wait(ReconnectPauseMs))
                break; // interrupted: unknown it stays
            back = m_port.reconnect();
        }
        // An interrupted pause also ends up here as given up.
        m_gaveUp = !back;
        if (back)
            o.held = m_port.offset(o.channel);
    }
    finish(c, Verdict::Aborted, Reason::LineLost);
}

} // namespace kd
