/*
 * Runs a calibration engine on a worker thread while the serial session and the poller stay on the
 * thread of this object. The engine asks through Port, which blocks in nextSample or exchange
 * until onSample, onAnswered or abandon brings something; requests, events and results go the
 * other way as queued calls. The queue of samples, the pending exchange and the flags are shared
 * under one mutex, and whoever changes what a wait looks at then wakes the condition. An object
 * makes one run: start, perhaps confirmPoint or cancel, then finished.
 */
#include "calibrationrun.h"

#include "catalogue.h"
#include "frames.h"

#include <QThread>

namespace kd {

// Runs on the worker thread; everything it asks of the line goes through
// the run's hand-over to the GUI thread.
class CalibrationRun::Port final : public CalibrationPort
{
public:
    Port(CalibrationRun &run, uint8_t station) : m_run(run), m_station(station) {}

    // Blocks until the poller delivers. A sample whose first channel is missing counts as no
    // answer at all; otherwise a channel without a value is left unset and the others still count.
    std::optional<Temperatures> temperatures() override
    {
        const std::optional<Sample> s = m_run.nextSample();
        if (!s || s->state[0] == ValueState::Missing)
            return std::nullopt;
        Temperatures t;
        for (int c = 0; c < ChannelCount; ++c)
            if (s->state[size_t(c)] == ValueState::Value)
                t[size_t(c)] = s->tenths[size_t(c)];
        return t;
    }
    std::optional<int16_t> offset(int channel) override
    {
        const auto m = m_run.exchange(ReadHoldingFrame(m_station, RegisterOf(Param::Offset, channel), 1));
        if (!m || m->kind != ReplyMatch::Kind::Reply)
            return std::nullopt;
        return int16_t(ValueOf(Param::Offset, ReplyWord(m->frame, 0)));
    }
    // A value that has no register word is refused before anything is sent. True means the module
    // replied to the write, not that the offset took effect, which is for the engine to find out
    // by reading.
    bool setOffset(int channel, int16_t tenths) override
    {
        const std::optional<uint16_t> word = WordFor(Param::Offset, tenths);
        if (!word)
            return false;
        const auto m = m_run.exchange(WriteSingleFrame(m_station, RegisterOf(Param::Offset, channel), *word));
        return m && m->kind == ReplyMatch::Kind::Reply;
    }
    bool lost() const override { return m_run.lineGone(); }
    // Sampling that stopped leaves the port open: the offsets can still be
    // asked. A port that closed is the user's to open again.
    bool reconnect() override
    {
        std::lock_guard lock(m_run.m_mutex);
        return !m_run.m_lineDown && !m_run.m_aborted;
    }

private:
    CalibrationRun &m_run;
    uint8_t m_station;
};

CalibrationRun::CalibrationRun(RequestSession &session, LivePoller &poller, CalibrationSettings settings,
                               QObject *parent)
      : QObject(parent), m_session(session), m_poller(poller), m_settings(std::move(settings))
{
    // The engine has to reckon with the pace at which samples really come, so the poller's
    // interval replaces the one in the settings.
    m_settings.intervalMs = poller.effectiveIntervalMs();
    m_port = std::make_unique<Port>(*this, poller.station());
    // The engine paces itself by waiting; here the samples pace it (each
    // temperatures() waits for the next one), so its wait only lets go.
    m_engine = std::make_unique<Calibration>(*m_port, m_settings, GetTickCount, [this](int) {
        std::lock_guard lock(m_mutex);
        return !m_aborted;
    });
    m_engine->onEvent([this](const CalibrationEvent &e) {
        // The event points to an outcome that belongs to the worker and may be gone when the
        // queued call runs. The outcome therefore travels by value and the pointer is cleared.
        CalibrationEvent copy = e;
        ChannelOutcome outcome = e.outcome ? *e.outcome : ChannelOutcome{};
        copy.outcome = nullptr;
        QMetaObject::invokeMethod(
            this, [this, copy, outcome] { emit event(copy, outcome); }, Qt::QueuedConnection);
    });
    wire();
}

CalibrationRun::CalibrationRun(RequestSession &session, LivePoller &poller, PointPlan plan, QObject *parent)
      : QObject(parent), m_session(session), m_poller(poller), m_plan(std::move(plan))
{
    m_plan.base.intervalMs = poller.effectiveIntervalMs();
    m_settings = m_plan.base;
    m_port = std::make_unique<Port>(*this, poller.station());
    m_points = std::make_unique<PointCalibration>(*m_port, m_plan, GetTickCount, [this](int) {
        std::lock_guard lock(m_mutex);
        return !m_aborted;
    });
    m_points->onEvent([this](const PointEvent &e) {
        PointEvent copy = e;
        copy.inner.outcome = nullptr;
        QMetaObject::invokeMethod(
            this, [this, copy] { emit pointEvent(copy); }, Qt::QueuedConnection);
    });
    // Unlike the events, this call holds the worker until the user has answered.
    m_points->onReady(
        [this](Stage stage, size_t point, double reference) { return awaitConfirmation(stage, point, reference); });
    wire();
}

// Polling that stops leaves the port usable, so requests may go on; a closed port or a lost line
// ends them too.
void CalibrationRun::wire()
{
    connect(&m_poller, &LivePoller::sampled, this, &CalibrationRun::onSample);
    connect(&m_poller, &LivePoller::stopped, this, [this] { abandon(false); });
    connect(&m_session, &RequestSession::LiveAnswered, this, &CalibrationRun::onAnswered);
    connect(&m_session, &RequestSession::Closed, this, [this] { abandon(true); });
    connect(&m_session, &RequestSession::LineLost, this, [this] { abandon(true); });
}

// The abort flag releases every wait, including an exchange that a cancel would leave running. The
// thread must have ended before the members go, as it uses the port, the engine and the mutex.
// Waiting here can't deadlock, because the worker only posts to this thread and never waits for a
// posted call to return.
CalibrationRun::~CalibrationRun()
{
    {
        std::lock_guard lock(m_mutex);
        m_aborted = true;
    }
    m_changed.notify_all();
    if (m_engine)
        m_engine->cancel();
    if (m_points)
        m_points->cancel();
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
    }
}

void CalibrationRun::start()
{
    // The thread pointer is kept after the run, so a second start does nothing.
    if (m_running || m_thread)
        return;
    m_running = true;
    {
        // The signals tell only of changes, so a poller already stopped or a port already closed
        // is noted before the worker starts.
        std::lock_guard lock(m_mutex);
        m_gone = !m_poller.running();
        m_lineDown = !m_session.port()->PortOpen();
    }
    m_thread = QThread::create([this] {
        std::vector<ChannelOutcome> outcomes;
        std::vector<ChannelPoints> points;
        if (m_points)
            points = m_points->run();
        else
            outcomes = m_engine->run();
        // The results are copied into the queued call and stored on this object's thread before
        // finished is emitted, so its receivers find them in place.
        QMetaObject::invokeMethod(
            this,
            [this, outcomes, points] {
                m_outcomes = outcomes;
                m_pointOutcomes = points;
                m_running = false;
                emit finished();
            },
            Qt::QueuedConnection);
    });
    m_thread->start();
}

void CalibrationRun::cancel()
{
    // The engine is told before the waits are released, so a wait that returns empty-handed comes
    // back to an engine that already knows.
    if (m_engine)
        m_engine->cancel();
    if (m_points)
        m_points->cancel();
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
    }
    m_changed.notify_all();
}

void CalibrationRun::confirmPoint(bool go)
{
    {
        std::lock_guard lock(m_mutex);
        // An answer that comes when no question is open is dropped, so a second click can't
        // confirm the next point.
        if (!m_asking)
            return;
        m_confirmed = go;
    }
    m_changed.notify_all();
}

bool CalibrationRun::awaitConfirmation(Stage stage, size_t point, double reference)
{
    std::unique_lock lock(m_mutex);
    if (m_aborted || m_cancelled)
        return false;
    if (m_gone)
        return true; // the point's measurement finds the line gone and says so
    // From here onSample discards what comes in; the answer and the samples of an earlier point
    // are cleared first.
    m_asking = true;
    m_confirmed.reset();
    m_samples.clear();
    QMetaObject::invokeMethod(
        this, [this, stage, point, reference] { emit pointAsked(stage, int(point), reference); }, Qt::QueuedConnection);
    m_changed.wait(lock, [this] { return m_confirmed || m_aborted || m_cancelled || m_gone; });
    m_asking = false;
    // The reference moved meanwhile: only what is sampled from now on counts,
    // and not a sample that began before the confirmation.
    m_samples.clear();
    m_skip = true;
    if (m_aborted || m_cancelled)
        return false;
    // Without an answer only a line that went can have ended the wait, and then the run goes on,
    // as in the early return above.
    return m_confirmed ? *m_confirmed : m_gone;
}

std::optional<Sample> CalibrationRun::nextSample()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_samples.empty() || m_gone || m_aborted || m_cancelled; });
    // Samples already queued are handed out even after the line has gone; nothing is returned only
    // once the queue is empty.
    if (m_samples.empty())
        return std::nullopt;
    Sample s = m_samples.front();
    m_samples.pop_front();
    return s;
}

std::optional<ReplyMatch> CalibrationRun::exchange(const QByteArray &frame)
{
    std::unique_lock lock(m_mutex);
    if (m_lineDown || m_aborted)
        return std::nullopt;
    // There is room for one request at a time, which is enough as the worker waits here for each.
    // The frame is sent from the other thread, where the session lives.
    m_exchange = Exchange{frame, false, false, {}};
    QMetaObject::invokeMethod(this, &CalibrationRun::send, Qt::QueuedConnection);
    // Not cut short by a cancel: a write under way is read back first.
    m_changed.wait(lock, [this] { return m_exchange->done || m_aborted; });
    const std::optional<ReplyMatch> match =
        m_exchange->done && !m_exchange->failed ? std::optional<ReplyMatch>(m_exchange->match) : std::nullopt;
    m_exchange.reset();
    // A sample under way while the request was on the line may hold
    // readings from before it: it is not taken.
    m_samples.clear();
    m_skip = true;
    return match;
}

bool CalibrationRun::lineGone() const
{
    std::lock_guard lock(m_mutex);
    return m_gone || m_aborted;
}

void CalibrationRun::onSample(const Sample &s)
{
    {
        std::lock_guard lock(m_mutex);
        // While the reference is on its way nothing counts.
        if (m_skip && !m_asking)
            m_skip = false;
        else if (!m_asking)
            m_samples.push_back(s);
    }
    m_changed.notify_all();
}

void CalibrationRun::send()
{
    QByteArray frame;
    {
        std::lock_guard lock(m_mutex);
        // The call was queued, so the worker may have given up on the exchange meanwhile.
        if (!m_exchange || m_exchange->done)
            return;
        frame = m_exchange->frame;
    }
    const RequestSession::SendResult r = m_session.Send(frame, Pending::Live);
    // Without this no answer would come and the worker would wait on. The lock is released by now,
    // as abandon takes it itself.
    if (r == RequestSession::SendResult::PortClosed || r == RequestSession::SendResult::WriteFailed)
        abandon(true);
}

void CalibrationRun::onAnswered(const QByteArray &request, const ReplyMatch &match)
{
    {
        std::lock_guard lock(m_mutex);
        // Only the answer to the very frame under way counts; others, and a late one, are passed
        // over.
        if (!m_exchange || m_exchange->done || request != m_exchange->frame)
            return;
        m_exchange->done = true;
        m_exchange->match = match;
    }
    m_changed.notify_all();
}

void CalibrationRun::abandon(bool lineDown)
{
    {
        std::lock_guard lock(m_mutex);
        m_gone = true;
        // Once down stays down: polling that stops after the port closed must not reopen the way
        // for requests. A stop alone leaves the pending exchange waiting for its answer.
        m_lineDown = m_lineDown || lineDown;
        if (lineDown && m_exchange && !m_exchange->done) {
            m_exchange->done = true;
            m_exchange->failed = true;
        }
    }
    m_changed.notify_all();
}

} // namespace kd
