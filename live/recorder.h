#pragma once
// The live view's recording, without widgets: the poller on the session
// makes a sample a tick, the ring keeps it, and the CSV log writes it.
//
//   LivePoller -- sampled --> LiveRecorder: LiveModel (the ring), CsvLog
//                                 |
//                                 +-- sampled, logReport --> what shows it
//
// A log asked for before the module's identity is read waits for it, as
// the log's header names the module; the log ends when the run stops.

#include "csvlog.h"
#include "livepoller.h"
#include "samplering.h"

#include <QObject>
#include <QString>
#include <functional>

namespace kd {

// What became of the log, for the one who shows it.
struct LogReport
{
    enum class Kind {
        Opened,
        NotOpened, // detail: why
        Failing,   // a row was not written (detail: why); `first` of a spell
        Reopened,  // the file had been removed and was made afresh (detail: the file)
        Recovered, // rows are written again; `rows` were not
        Closed,
    };
    Kind kind = Kind::Opened;
    QString detail;
    int rows = 0;
    bool first = false;
    // NotOpened, Failing: the file and the errno the system refused with
    // (0 for none), for the reason in the window's language.
    QString file;
    int systemError = 0;
};

class LiveRecorder : public QObject
{
    Q_OBJECT
public:
    // `line`: the open line as a log names it (port, rate, framing); `now`
    // the wall clock (ms since the epoch), the system's when empty.
    LiveRecorder(RequestSession &session, const RequestSession::TimerFactory &makeTimer,
                 std::function<LogSource()> line, LivePoller::Clock now = {}, QObject *parent = nullptr);
    ~LiveRecorder() override;

    LivePoller &poller() { return *m_poller; }
    const LivePoller &poller() const { return *m_poller; }
    LiveModel &model() { return m_model; }
    const LiveModel &model() const { return m_model; }

    // Starts sampling; with a path, logs every sample to it from the first
    // on. False, as the poller says, when the port is closed.
    bool start(const QString &logPath = {}, bool hourly = false);
    void stop();
    bool running() const { return m_poller->running(); }

    // Starts logging to `path`: at once while sampling, else with the next run.
    void startLog(const QString &path, bool hourly);
    void stopLog();
    bool logOpen() const { return m_log.isOpen(); }
    // A log is open or waits for the run to start.
    bool logAsked() const { return m_log.isOpen() || !m_pendingLog.isEmpty(); }
    // The file the log writes; empty when none.
    QString logFile() const { return m_log.isOpen() ? m_log.fileName() : QString(); }

    // Samples in a row without a reply, or refused.
    int unanswered() const { return m_unanswered; }
    // Where the samples come from, as a log and an export name it.
    LogSource source() const;
    qint64 now() const;

signals:
    void started();
    void sampled(const kd::Sample &sample);
    void stopped(kd::LivePoller::Stop why);
    void intervalChanged(int effectiveMs);
    void identityChanged();
    void logReport(const kd::LogReport &report);

private:
    void onStarted();
    void onSample(const Sample &s);
    void onStopped(LivePoller::Stop why);
    void write(const Sample &s);

    std::function<LogSource()> m_line;
    LivePoller::Clock m_now;
    LiveModel m_model;
    LivePoller *m_poller = nullptr;
    CsvLog m_log;
    QString m_pendingLog; // opened when the next run starts
    bool m_pendingHourly = false;
    bool m_logFailing = false;
    int m_unanswered = 0;
};

} // namespace kd
