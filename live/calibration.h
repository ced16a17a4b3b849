#pragma once
// Correcting channel offsets against a reference temperature.
//
//   every interval: one read of the four temperatures -> a ring of samples
//   each channel on its own: settled (the live view's rule) -> mean m
//     -> new offset = offset + (reference - m), in tenths -> write, read back
//     -> settled again -> pass when the mean is within the tolerance
//
// Channels settle side by side, so four take about as long as one. The line
// is behind CalibrationPort and time behind a tick counter and a wait, so
// the whole run can be driven by a fake clock. Nothing here has words for
// people: outcomes are enums and numbers, the caller tells them.

#include "registermap.h"
#include "samplering.h"
#include "tickcounter.h"
#include "trace.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kd {

// What a calibration needs of a module.
class CalibrationPort
{
public:
    virtual ~CalibrationPort() = default;
    using Temperatures = std::array<std::optional<int16_t>, ChannelCount>; // tenths; none: error mark
    // The four channel temperatures in one request; nullopt when unanswered.
    virtual std::optional<Temperatures> temperatures() = 0;
    virtual std::optional<int16_t> offset(int channel) = 0; // tenths
    virtual bool setOffset(int channel, int16_t tenths) = 0;
    // The line itself is gone (not one missed reply).
    virtual bool lost() const = 0;
    // Opens a lost line again; false while it stays away.
    virtual bool reconnect() = 0;
};

struct CalibrationSettings
{
    std::vector<int> channels; // 0..3
    double reference = 0;      // °C
    double tolerance = 0.1;
    // Settled: over the last settleMs the readings' SD at most maxSd and
    // their slope at most maxSlope (the live view's rule).
    double maxSd = SettleRule::DefaultMaxSd;       // °C
    double maxSlope = SettleRule::DefaultMaxSlope; // °C per minute
    qint64 settleMs = 60000;
    qint64 timeoutMs = 0;    // per wait; 0: TimeoutFactor × settleMs
    double maxCorrection = 5.0;
    bool dryRun = false; // measure and say the correction, write nothing
    // Unattended at a point the reference is brought to: a reading settled
    // farther than maxCorrection from the reference is not there yet.
    bool awaitPoint = false;
    int intervalMs = 100;

    static constexpr int TimeoutFactor = 5;
    qint64 limitMs() const { return timeoutMs > 0 ? timeoutMs : TimeoutFactor * settleMs; }
    SettleRule rule() const { return SettleRule{settleMs, maxSd, maxSlope}; }
};

struct Measurement
{
    double mean = 0; // °C, of the window's samples
    double sd = 0;
    int samples = 0;
    int16_t offset = 0; // tenths, the offset the module held then
    double slope = 0;   // °C per minute
};

enum class Verdict { Pass, Fail, Aborted };

enum class Reason {
    None,
    DryRun,               // nothing written by request
    CorrectionTooLarge,   // nothing written
    NeverSettled,         // nothing written
    NotAtPoint,           // settled, but never within maxCorrection of the reference; nothing written
    NoReadings,           // not one reading in the time limit; nothing written
    NotSettledAfterWrite, // the new offset stays
    OffsetIgnored,        // written and read back, the reading did not move
    OutsideTolerance,     // the reading moved, not far enough
    ReadBackDiffers,
    WriteFailed, // the module refused or did not answer the write; held read back
    LineLost,
    Cancelled,
};

struct ChannelOutcome
{
    int channel = 0;
    double reference = 0;
    Measurement before;
    std::optional<double> correction;
    std::optional<int16_t> written; // the offset sent to the module
    std::optional<Measurement> after;
    // The offset the module holds at the end; nullopt when that is unknown
    // (the line went after a write).
    std::optional<int16_t> held;
    Verdict verdict = Verdict::Aborted;
    Reason reason = Reason::None;
};

struct CalibrationEvent
{
    enum class Kind {
        Waiting,       // for settling: elapsedMs, limitMs, what the rule judged so far
        Measured,      // before, correction
        Refused,       // correction too large; nothing written
        Writing,       // offset
        ReadBack,      // offset
        SettlingAgain, // offset
        Done,          // outcome
    };
    Kind kind = Kind::Waiting;
    int channel = 0;
    qint64 elapsedMs = 0; // in the wait under way
    qint64 limitMs = 0;   // the wait's time limit
    // With Waiting, once there is a reading: the rule over the samples of
    // this wait (none from before a write), as it judges them.
    std::optional<SettleCheck> judged;
    Measurement measurement;
    double correction = 0;
    int16_t offset = 0;
    const ChannelOutcome *outcome = nullptr; // with Done
};

class Calibration
{
public:
    // `wait(ms)` lets `ms` pass (a fake clock advances; the real one
    // sleeps); false when the caller was interrupted meanwhile.
    using Wait = std::function<bool(int ms)>;
    using Listener = std::function<void(const CalibrationEvent &)>;

    Calibration(CalibrationPort &port, CalibrationSettings settings, TickCounter now, Wait wait);

    void onEvent(Listener listener) { m_listener = std::move(listener); }
    // From any thread, or from a listener: the run stops before its next
    // step; a write under way is read back first.
    void cancel() { m_cancelled = true; }

    // Runs to the end: one outcome per channel, in the order asked.
    std::vector<ChannelOutcome> run();

    // How often a channel that waits says so.
    static constexpr qint64 WaitingEveryMs = 1000;

private:
    enum class Phase { Settling, SettlingAgain, Done };
    struct Channel
    {
        ChannelOutcome outcome;
        Phase phase = Phase::Settling;
        qint64 phaseStartMs = 0;
        qint64 lastSaidMs = -WaitingEveryMs;
    };

    qint64 elapsed();
    void emitEvent(CalibrationEvent e);
    void finish(Channel &c, Verdict v, Reason r);
    Measurement window(const Channel &c, int16_t offset) const;
    void step(Channel &c, qint64 nowMs);
    void settled(Channel &c, qint64 nowMs);
    void judge(Channel &c);
    void write(Channel &c, int16_t tenths, qint64 nowMs);
    void lose(Channel &c);
    void stopAll(Reason r);
    bool running() const;

    CalibrationPort &m_port;
    CalibrationSettings m_s;
    TickCounter m_now;
    Wait m_wait;
    Listener m_listener;
    std::atomic<bool> m_cancelled{false};
    SampleRing m_ring;
    std::vector<Channel> m_channels;
    bool m_gaveUp = false; // the line stayed away: other channels need not try
    uint32_t m_lastTick = 0;
    qint64 m_elapsed = 0;
};

} // namespace kd
