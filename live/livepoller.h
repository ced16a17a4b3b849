#pragma once
// The live view's reads, on the window's session. Each tick of its timer
// makes one sample: the four channel temperatures in one read, the module
// temperature, and with resistance on the four resistances. Every read goes
// under Pending::Live, so a click in the window waits for one read at most,
// and the window's monitor shows none of them.
// Before the first sample it reads the sensor types, the channels' enables
// and the module's ID once (again after a sample that answers, while any of
// them is unknown), and a channel's enable again when the channel starts to
// show the module's error mark: that tells a channel switched off from a
// broken sensor.
// The interval is raised to what the line allows at its rate: the sum of the
// sample's exchanges, each with the module's answer time as the session
// measured it on this line, so it follows the line as it answers. A tick
// that comes while a sample is still being read is owed: the next sample
// starts as soon as this one is done.

#include "frames.h"
#include "requestsession.h"
#include "sample.h"

#include <QByteArray>
#include <QObject>
#include <functional>
#include <vector>

namespace kd {

class LivePoller : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<qint64()>; // ms since the epoch
    enum class Stop { Asked, PortNotOpen, PortClosed, LineLost };
    static constexpr int MinIntervalMs = 100;
    static constexpr int MaxIntervalMs = 60000;
    static constexpr int DefaultIntervalMs = 1000;

    // `now` defaults to the system clock.
    LivePoller(RequestSession &session, const RequestSession::TimerFactory &makeTimer, Clock now = {},
               QObject *parent = nullptr);

    // Reads the module's identity, then samples. False, with stopped(PortNotOpen), when the port is closed.
    bool start();
    void stop();
    bool running() const { return m_running; }
    // Running and past the identity reads.
    bool sampling() const { return m_running && !m_starting; }

    // The station is read when a run starts.
    void setStation(uint8_t station) { m_station = station; }
    uint8_t station() const { return m_station; }
    // Clamped to MinIntervalMs..MaxIntervalMs.
    void setIntervalMs(int ms);
    int intervalMs() const { return m_intervalMs; }
    // The chosen interval, or the line's minimum when that is longer.
    int effectiveIntervalMs() const;
    // ms one sample's exchanges take at the open port's rate.
    int lineMinimumMs() const;
    void setResistance(bool on);
    bool resistance() const { return m_resistance; }

    const ModuleIdentity &identity() const { return m_identity; }
    int samples() const { return m_samples; }
    // Samples whose channels' read got no reply or a refusal.
    int missed() const { return m_missed; }

signals:
    // The identity reads are done (answered or not); samples follow.
    void started();
    void sampled(const kd::Sample &sample);
    void identityChanged();
    void intervalChanged(int effectiveMs);
    void stopped(kd::LivePoller::Stop why);

private:
    enum class Read { Types, Enables, Id, Temperatures, Module, Resistance };

    QByteArray frameOf(Read r) const;
    void tick();
    void beginSample();
    void next();
    void onAnswered(const QByteArray &request, const ReplyMatch &match);
    void take(Read r, const ReplyMatch &match);
    void finishSample();
    void applyInterval();
    void halt(Stop why);
    bool identityKnown() const;

    RequestSession &m_session;
    Timer *m_timer = nullptr;
    Clock m_now;

    uint8_t m_station = 1;
    int m_intervalMs = DefaultIntervalMs;
    int m_appliedMs = 0;
    bool m_resistance = false;

    bool m_running = false;
    bool m_starting = false; // reading the identity before the first sample
    bool m_inSample = false;
    bool m_owed = false;
    std::vector<Read> m_plan;
    size_t m_step = 0;
    QByteArray m_waiting; // the read in flight

    ModuleIdentity m_identity;
    bool m_typesRefused = false;
    bool m_idRefused = false;
    Sample m_sample;
    std::array<bool, ChannelCount> m_marked{};
    std::array<ValueState, ChannelCount> m_last{};
    bool m_answered = false; // the channels' read of this sample
    int m_samples = 0;
    int m_missed = 0;
};

} // namespace kd
