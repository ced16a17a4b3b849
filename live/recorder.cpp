/*
 * Ties the poller to the ring and the CSV log and reports what becomes of the log. A sample goes
 * from the poller to onSample(), into the model, and from the model's added signal to write(), so
 * the log is fed by the ring's model and not by the poller. A requested log waits in m_pendingLog
 * until the poller is sampling, and onStopped() closes it with the run.
 */
#include "recorder.h"

#include <QDateTime>

namespace kd {

LiveRecorder::LiveRecorder(RequestSession &session, const RequestSession::TimerFactory &makeTimer,
                           std::function<LogSource()> line, LivePoller::Clock now, QObject *parent)
      : QObject(parent), m_line(std::move(line)), m_now(std::move(now))
{
    m_poller = new LivePoller(session, makeTimer, m_now, this);
    connect(m_poller, &LivePoller::started, this, &LiveRecorder::onStarted);
    connect(m_poller, &LivePoller::sampled, this, &LiveRecorder::onSample);
    connect(m_poller, &LivePoller::stopped, this, &LiveRecorder::onStopped);
    connect(m_poller, &LivePoller::intervalChanged, this, [this](int ms) {
        m_model.ring().setCapacity(SampleRing::CapacityFor(ms));
        emit intervalChanged(ms);
    });
    connect(m_poller, &LivePoller::identityChanged, this, &LiveRecorder::identityChanged);
    connect(&m_model, &LiveModel::added, this, &LiveRecorder::write);
    // The signal connected above reports changes of the interval, so the first capacity has to be
    // set by hand.
    m_model.ring().setCapacity(SampleRing::CapacityFor(m_poller->effectiveIntervalMs()));
}

LiveRecorder::~LiveRecorder()
{
    m_log.close();
}

qint64 LiveRecorder::now() const
{
    return m_now ? m_now() : QDateTime::currentMSecsSinceEpoch();
}

bool LiveRecorder::start(const QString &logPath, bool hourly)
{
    if (running())
        return false;
    // The path is stored before the poller starts because onStarted() picks it up. An empty path
    // leaves a log already asked for through startLog() in place.
    if (!logPath.isEmpty()) {
        m_pendingLog = logPath;
        m_pendingHourly = hourly;
    }
    return m_poller->start();
}

void LiveRecorder::stop()
{
    m_poller->stop();
}

void LiveRecorder::onStarted()
{
    m_unanswered = 0;
    if (!m_pendingLog.isEmpty()) {
        // startLog() takes the path by reference and may store it in m_pendingLog again, so it
        // gets a copy that outlives the clearing of the member.
        const QString path = m_pendingLog;
        m_pendingLog.clear();
        startLog(path, m_pendingHourly);
    }
    emit started();
}

void LiveRecorder::startLog(const QString &path, bool hourly)
{
    // The header names the module, which the run reads first.
    if (!m_poller->sampling()) {
        m_pendingLog = path;
        m_pendingHourly = hourly;
        return;
    }
    QString error;
    if (m_log.open(path, source(), hourly, now(), &error))
        emit logReport({LogReport::Kind::Opened, {}, 0, false, {}, 0});
    else
        emit logReport({LogReport::Kind::NotOpened, error, 0, false, m_log.fileName(), m_log.lastError()});
}

void LiveRecorder::stopLog()
{
    m_log.close();
    m_logFailing = false;
    m_pendingLog.clear();
    emit logReport({LogReport::Kind::Closed, {}, 0, false, {}, 0});
}

void LiveRecorder::onSample(const Sample &s)
{
    // add() sets off write(), so when sampled goes out the row has been tried and the count is
    // current. No reply, refused, then a value counts 1, 2, 0.
    m_model.add(s);
    m_unanswered = s.unanswered() || s.refused ? m_unanswered + 1 : 0;
    emit sampled(s);
}

void LiveRecorder::write(const Sample &s)
{
    if (!m_log.isOpen())
        return;
    LogNews news;
    if (!m_log.append(s, &news)) {
        // Told once a failing spell; the samples stay in the ring meanwhile.
        const bool first = !m_logFailing;
        m_logFailing = true;
        emit logReport({LogReport::Kind::Failing, news.error, 0, first, m_log.fileName(), m_log.lastError()});
        return;
    }
    // When a row brings both a remade file and a gap, the remade file is what gets reported.
    if (news.reopened)
        emit logReport({LogReport::Kind::Reopened, m_log.fileName(), 0, false, {}, 0});
    else if (news.gapRows > 0)
        emit logReport({LogReport::Kind::Recovered, {}, news.gapRows, false, {}, 0});
    m_logFailing = false;
}

void LiveRecorder::onStopped(LivePoller::Stop why)
{
    // A log read later should not look as if the module went quiet.
    if (why == LivePoller::Stop::LineLost)
        m_log.comment(now(),
                      QStringLiteral("the line went (the adapter was pulled or the device failed); "
                                     "sampling stopped"));
    m_log.close();
    m_pendingLog.clear();
    emit stopped(why);
}

LogSource LiveRecorder::source() const
{
    // The line callback may be empty, which leaves a default source. The fields below are
    // overwritten from the poller, so they follow its current state.
    LogSource s = m_line ? m_line() : LogSource();
    s.station = m_poller->station();
    s.intervalMs = m_poller->effectiveIntervalMs();
    s.resistance = m_poller->resistance();
    s.identity = m_poller->identity();
    return s;
}

} // namespace kd
