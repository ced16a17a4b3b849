#pragma once
// A calibration on the live view's line, without holding up the window.
//
//   GUI thread: LivePoller -- samples --> CalibrationRun::Port (a queue)
//               RequestSession <-- offset read/write (Pending::Live) --+
//   worker:     Calibration::run() -- port calls wait for the above ---+
//
// The engine's blocking run() goes on a thread of its own; every port call
// it makes is handed to the GUI thread, which owns the session, and the
// worker waits for the answer. The live poller's samples are the engine's
// temperatures, so the view's plot and the calibration see the same values
// and the line carries no extra reads. Events come back as signals on the
// GUI thread.
//
// With a PointPlan the worker runs PointCalibration instead; before each
// point it asks (pointAsked) and waits until the operator confirms
// (confirmPoint) that the reference is there. Samples from before the
// confirmation never count.

#include "calibration.h"
#include "pointcalibration.h"
#include "livepoller.h"
#include "requestsession.h"

#include <QObject>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QThread;

namespace kd {

class CalibrationRun : public QObject
{
    Q_OBJECT
public:
    // `settings.intervalMs` is taken from the poller: its samples pace the run.
    CalibrationRun(RequestSession &session, LivePoller &poller, CalibrationSettings settings,
                   QObject *parent = nullptr);
    // Several points; `plan.base.intervalMs` is the poller's as above.
    CalibrationRun(RequestSession &session, LivePoller &poller, PointPlan plan, QObject *parent = nullptr);
    // Stops a run under way and waits for its thread; a write on the line is
    // then left unconfirmed.
    ~CalibrationRun() override;

    void start();
    // The run stops before its next step; a write under way is read back first.
    void cancel();
    // After pointAsked: the reference is at the point (true), or the run
    // stops (false).
    void confirmPoint(bool go);
    bool running() const { return m_running; }
    bool several() const { return bool(m_points); }
    const CalibrationSettings &settings() const { return m_settings; }
    const PointPlan &plan() const { return m_plan; }
    // One a channel once finished() came.
    const std::vector<ChannelOutcome> &outcomes() const { return m_outcomes; }
    const std::vector<ChannelPoints> &pointOutcomes() const { return m_pointOutcomes; }

signals:
    // `outcome` is the channel's, filled in with Kind::Done.
    void event(const kd::CalibrationEvent &e, const kd::ChannelOutcome &outcome);
    // Several points: a step of one, its inner event's outcome left out.
    void pointEvent(const kd::PointEvent &e);
    // Several points: bring the reference to `reference` and confirm.
    void pointAsked(kd::Stage stage, int point, double reference);
    void finished();

private:
    class Port;
    // A request on the GUI thread's session, answered to the worker.
    struct Exchange
    {
        QByteArray frame;
        bool done = false;
        bool failed = false; // the port closed first
        ReplyMatch match;
    };

    void wire();
    // Worker side: waits for what the GUI thread hands over.
    std::optional<Sample> nextSample();
    bool awaitConfirmation(Stage stage, size_t point, double reference);
    std::optional<ReplyMatch> exchange(const QByteArray &frame);
    bool lineGone() const;
    // GUI side.
    void onSample(const Sample &s);
    void onAnswered(const QByteArray &request, const ReplyMatch &match);
    void send();
    // Sampling stopped; with `lineDown` the port closed too.
    void abandon(bool lineDown);

    RequestSession &m_session;
    LivePoller &m_poller;
    CalibrationSettings m_settings;
    std::unique_ptr<Port> m_port;
    std::unique_ptr<Calibration> m_engine; // one point
    PointPlan m_plan;
    std::unique_ptr<PointCalibration> m_points; // several
    QThread *m_thread = nullptr;
    bool m_running = false;
    std::vector<ChannelOutcome> m_outcomes;
    std::vector<ChannelPoints> m_pointOutcomes;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Sample> m_samples;
    std::optional<Exchange> m_exchange;
    bool m_skip = false;      // the next sample began before the last exchange ended
    bool m_gone = false;      // sampling stopped or the line lost
    bool m_lineDown = false;  // the port closed
    bool m_cancelled = false;
    bool m_aborted = false;   // the object is going away
    bool m_asking = false;    // waiting for the operator: samples are not kept
    std::optional<bool> m_confirmed;
};

} // namespace kd
