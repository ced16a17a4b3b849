/*
 * Reads a module's values over a shared request session, one request at a time, and emits them as
 * samples. A run first goes through a plan of identity reads, then turns on the timer; from there
 * each sample has a plan of its own. The next read is sent only once the last is answered or given
 * up, so control passes from next() to the session, back through onAnswered() and take(), and to
 * next() again until the plan is used up. Listeners may stop the run from inside a signal, which
 * is why m_running is checked again after some of them.
 */
#include "livepoller.h"

#include "catalogue.h"
#include "frames.h"

#include <QDateTime>
#include <algorithm>

namespace kd {

LivePoller::LivePoller(RequestSession &session, const RequestSession::TimerFactory &makeTimer, Clock now,
                       QObject *parent)
      : QObject(parent), m_session(session),
        m_now(now ? std::move(now) : Clock([] { return QDateTime::currentMSecsSinceEpoch(); }))
{
    // No channel has shown anything yet; beginSample() and onAnswered() compare against these
    // states.
    m_last.fill(ValueState::Missing);
    m_timer = makeTimer(this);
    m_timer->setObjectName(QStringLiteral("livePoll"));
    m_timer->setEnabled(false);
    connect(m_timer, &Timer::tick, this, &LivePoller::tick, Qt::DirectConnection);
    connect(&m_session, &RequestSession::LiveAnswered, this, &LivePoller::onAnswered, Qt::DirectConnection);
    connect(
        &m_session, &RequestSession::Closed, this, [this] { halt(Stop::PortClosed); }, Qt::DirectConnection);
    connect(
        &m_session, &RequestSession::LineLost, this, [this] { halt(Stop::LineLost); }, Qt::DirectConnection);
}

// Serves both to send a read and to estimate its time in lineMinimumMs(), so the estimate is made
// for the very frame that goes out.
QByteArray LivePoller::frameOf(Read r) const
{
    switch (r) {
    case Read::Types:
        return ReadHoldingFrame(m_station, RegisterOf(Param::SensorType), ChannelCount);
    case Read::Enables:
        return ReadHoldingFrame(m_station, RegisterOf(Param::Enable), ChannelCount);
    case Read::Id:
        return ReadHoldingFrame(m_station, RegisterOf(Param::RandomId), 1);
    case Read::Temperatures:
        return ReadHoldingFrame(m_station, RegisterOf(Param::Temperature), ChannelCount);
    case Read::Module:
        return ReadHoldingFrame(m_station, RegisterOf(Param::ModuleTemperature), 1);
    case Read::Resistance:
        return ReadHoldingFrame(m_station, RegisterOf(Param::Resistance), ChannelCount);
    }
    return {};
}

bool LivePoller::start()
{
    if (m_running)
        return true;
    if (!m_session.port()->PortOpen()) {
        emit stopped(Stop::PortNotOpen);
        return false;
    }
    m_running = true;
    m_starting = true;
    m_inSample = false;
    m_owed = false;
    m_identity = ModuleIdentity();
    m_typesRefused = m_idRefused = false;
    m_last.fill(ValueState::Missing);
    m_samples = m_missed = 0;
    // 0 is no possible interval, so applyInterval() sees a change, sets the timer, which is still
    // off, and emits intervalChanged for each run.
    m_appliedMs = 0;
    applyInterval();
    m_plan = {Read::Types, Read::Enables, Read::Id};
    m_step = 0;
    next();
    // Not simply true: next() may have found the port closed and ended the run already.
    return m_running;
}

void LivePoller::stop()
{
    if (!m_running)
        return;
    halt(Stop::Asked);
}

// The first reason to come wins, as later calls find the run over. All state is reset before the
// signal, so a listener may call start() from it. With m_waiting empty, an answer still on its way
// is ignored.
void LivePoller::halt(Stop why)
{
    if (!m_running)
        return;
    m_running = false;
    m_starting = m_inSample = m_owed = false;
    m_timer->setEnabled(false);
    m_waiting.clear();
    emit stopped(why);
}

void LivePoller::setIntervalMs(int ms)
{
    m_intervalMs = std::clamp(ms, MinIntervalMs, MaxIntervalMs);
    applyInterval();
}

void LivePoller::setResistance(bool on)
{
    m_resistance = on;
    applyInterval();
}

// With reads of 60, 40 and 60 ms the minimum is 100, or 160 with resistance. Enable and identity
// reads slipped into a sample are not counted; a tick they overrun is caught by m_owed.
int LivePoller::lineMinimumMs() const
{
    // Each read: its exchange, then the quiet the session waits for after it.
    const auto readMs = [this](Read r) { return m_session.pacedMs(frameOf(r)); };
    int ms = readMs(Read::Temperatures) + readMs(Read::Module);
    if (m_resistance)
        ms += readMs(Read::Resistance);
    return ms;
}

int LivePoller::effectiveIntervalMs() const
{
    return PacedIntervalMs(m_intervalMs, lineMinimumMs());
}

// Runs after each answer too, so an unchanged value must return early or listeners would get a
// signal for each read.
void LivePoller::applyInterval()
{
    const int ms = effectiveIntervalMs();
    if (ms == m_appliedMs)
        return;
    m_appliedMs = ms;
    // A running timer takes it at its next tick: set now, it would start
    // its period again mid-way and leave a longer gap.
    if (!m_timer->isEnabled())
        m_timer->setInterval(ms);
    emit intervalChanged(ms);
}

void LivePoller::tick()
{
    if (!m_running)
        return;
    if (m_timer->interval() != m_appliedMs)
        m_timer->setInterval(m_appliedMs);
    // A flag, not a count: however many ticks pass during a slow sample, one sample follows at
    // once and the others are dropped.
    if (m_inSample || m_starting)
        m_owed = true;
    else
        beginSample();
}

// A refusal settles the matter as an answer does; otherwise a module without these registers would
// be asked again in each sample. The enables are not looked at here, as onAnswered() asks for them
// when a channel's mark calls for it.
bool LivePoller::identityKnown() const
{
    const auto known = [](const auto &values) {
        return std::all_of(values.begin(), values.end(), [](const auto &v) { return v.has_value(); });
    };
    return (known(m_identity.types) || m_typesRefused) && (m_identity.id || m_idRefused);
}

void LivePoller::beginSample()
{
    m_inSample = true;
    m_sample = Sample();
    // The time at which reading begins, not the time of the answers.
    m_sample.ms = m_now();
    m_marked.fill(false);
    m_answered = false;
    m_plan.clear();
    // After a module that did not answer at the start came back.
    if (!identityKnown()
        && std::any_of(m_last.begin(), m_last.end(), [](ValueState r) { return r != ValueState::Missing; }))
        m_plan = {Read::Types, Read::Enables, Read::Id};
    m_plan.push_back(Read::Temperatures);
    m_plan.push_back(Read::Module);
    if (m_resistance)
        m_plan.push_back(Read::Resistance);
    m_step = 0;
    next();
}

void LivePoller::next()
{
    if (!m_running)
        return;
    if (m_step >= m_plan.size()) {
        if (m_starting) {
            m_starting = false;
            emit started();
            // A listener of started() may have stopped the run; going on would turn the timer on
            // again.
            if (!m_running)
                return;
            m_timer->setEnabled(true);
            beginSample();
        } else {
            finishSample();
        }
        return;
    }
    // Set before sending, because the session's signals are connected directly and may arrive
    // while Send() is still running. If a lost line ends the run in there, the halt() below does
    // nothing.
    m_waiting = frameOf(m_plan[m_step]);
    // A failed write reports the lost line, which stops the run. A port
    // found closed may have been closed by a lost line whose report has not
    // reached this poller yet (a listener before it may be showing a box).
    if (m_session.Send(m_waiting, Pending::Live) == RequestSession::SendResult::PortClosed)
        halt(m_session.lineLost() ? Stop::LineLost : Stop::PortClosed);
}

void LivePoller::onAnswered(const QByteArray &request, const ReplyMatch &match)
{
    // Other users of the session send live requests as well, such as a calibration's offset reads;
    // comparing the frame keeps their answers out of this plan.
    if (!m_running || m_waiting.isEmpty() || request != m_waiting)
        return;
    m_waiting.clear();
    // Each answer adds to what the session measured of the line.
    applyInterval();
    // The step moves on before the plan is changed below, so m_step already points at the place
    // right after the temperatures.
    const Read r = m_plan[m_step++];
    take(r, match);
    if (r == Read::Temperatures) {
        if (!m_answered) {
            // Whatever else this sample asks would wait as long for nothing.
            m_plan.resize(m_step);
        } else {
            // The enables are read again when a marked channel had a value in the last sample, or
            // its enable is not yet known. A channel going from 25.0 to the mark adds one read
            // before the module temperature; while the mark stays, the last state is no longer
            // Value and nothing is added.
            bool newMark = false;
            for (int c = 0; c < ChannelCount; ++c)
                newMark |=
                    m_marked[size_t(c)] && (!m_identity.enabled[size_t(c)] || m_last[size_t(c)] == ValueState::Value);
            if (newMark)
                m_plan.insert(m_plan.begin() + ptrdiff_t(m_step), Read::Enables);
        }
    }
    next();
}

// Without a reply the loops do not run: identity values read earlier stay, and the sample's own
// fields keep what beginSample() gave them.
void LivePoller::take(Read r, const ReplyMatch &match)
{
    const bool reply = match.kind == ReplyMatch::Kind::Reply;
    const QByteArray &f = match.frame;
    const bool refused = match.kind == ReplyMatch::Kind::Exception;
    bool identity = false;
    switch (r) {
    case Read::Types:
        m_typesRefused = refused;
        for (int c = 0; reply && c < ChannelCount; ++c)
            m_identity.types[size_t(c)] = uint8_t(ReplyWord(f, c));
        identity = reply;
        break;
    case Read::Enables:
        for (int c = 0; reply && c < ChannelCount; ++c)
            m_identity.enabled[size_t(c)] = ReplyWord(f, c) != 0;
        identity = reply;
        break;
    case Read::Id:
        m_idRefused = refused;
        if (reply)
            m_identity.id = ReplyWord(f, 0);
        identity = reply;
        break;
    case Read::Temperatures:
        m_answered = reply;
        m_sample.refused = refused;
        for (int c = 0; reply && c < ChannelCount; ++c) {
            const int32_t v = ValueOf(Param::Temperature, ReplyWord(f, c));
            m_marked[size_t(c)] = v == TemperatureErrorMark;
            m_sample.tenths[size_t(c)] = int16_t(v);
            // Provisional for a marked channel: whether it is disabled or broken may hang on an
            // enable read that comes later in this sample, so finishSample() decides.
            m_sample.state[size_t(c)] = ValueState::Value;
        }
        break;
    case Read::Module:
        if (reply) {
            const int32_t v = ValueOf(Param::ModuleTemperature, ReplyWord(f, 0));
            m_sample.tenths[ModuleSeries] = int16_t(v);
            m_sample.state[ModuleSeries] = v == TemperatureErrorMark ? ValueState::Broken : ValueState::Value;
        }
        break;
    case Read::Resistance:
        m_sample.hasOhms = reply;
        for (int c = 0; reply && c < ChannelCount; ++c)
            m_sample.ohms[size_t(c)] = ReplyWord(f, c);
        break;
    }
    // During the start started() tells listeners that the identity is there, so only later reads
    // are announced.
    if (identity && !m_starting)
        emit identityChanged();
}

void LivePoller::finishSample()
{
    for (int c = 0; c < ChannelCount; ++c) {
        if (!m_marked[size_t(c)])
            continue;
        const std::optional<bool> on = m_identity.enabled[size_t(c)];
        // A marked channel whose enable could not be read counts as broken; only a known "off"
        // makes it disabled.
        m_sample.state[size_t(c)] = on && !*on ? ValueState::Disabled : ValueState::Broken;
    }
    for (int c = 0; c < ChannelCount; ++c)
        m_last[size_t(c)] = m_sample.state[size_t(c)];
    ++m_samples;
    if (!m_answered)
        ++m_missed;
    m_inSample = false;
    emit sampled(m_sample);
    // A listener of sampled() may have stopped the run. The owed sample starts here without
    // waiting for the timer, whose period runs on undisturbed.
    if (m_running && m_owed) {
        m_owed = false;
        beginSample();
    }
}

} // namespace kd
