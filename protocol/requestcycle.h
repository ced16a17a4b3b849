#pragma once
// One request and its reply, as a state machine that knows no clock and no
// device. A driver feeds it events (bytes arrived, the time now, written) and
// carries out what it answers (write these bytes, wake me at this tick, done
// with this outcome); kd7263ctl's blocking loop and the window's timers are
// two such drivers.
//
//   Idle -> QuietBefore -> Sending -> AwaitingReply -> ReadingReply -> Done
//                ^                         |  (a copy held: HoldingSuspect)
//                |                         v
//                +----- retry ------- PastDeadline
//
// It owns what ties a reply to its request:
// - the quiet before a request: the line must have been silent for the frame
//   silence and the guard; what comes meanwhile is dropped;
// - bytes sooner after the write than the module could answer are stale;
// - matching by station, function, length and CRC (MatchReply), with noise
//   before the reply skipped;
// - a line that sends its replies twice: a frame byte-identical to a recent
//   reply of another request is held as suspect until a second candidate or
//   the deadline; each copy seen widens the guard for as long as the line is
//   open (one machine lives as long as its line), so later requests wait the
//   copies out;
// - the deadline, a reply read to its end once it has begun, the retries.

#include "frames.h"

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace kd {

enum class CycleOutcome {
    Reply,     // the frame answers the request
    Refused,   // the module's exception reply
    TimedOut,  // nothing came
    Damaged,   // bytes came, but no whole frame with a right CRC
    Unrelated, // a whole frame came that does not answer the request
    Repeated,  // only a copy of an earlier reply came: the line repeats its replies
    Lost,      // the line broke
    Stopped,   // the driver was told to stop
};

struct CycleAnswer
{
    CycleOutcome outcome = CycleOutcome::TimedOut;
    QByteArray frame;      // the reply or refusal as an RTU frame, CRC included
    uint8_t exception = 0; // with Refused
    QByteArray received;   // all the last attempt heard after its request went out
    int attempts = 0;
    // With Reply and Refused: ms from the last attempt's write until the
    // answer was whole (the line's pace is measured by it); else -1.
    int tookMs = -1;
};

// What one request allows, in ms. The drivers fill it from the line (rate,
// framing, transport) and the caller (deadline, retries, a scan's window).
struct CycleTiming
{
    // The line must have been quiet this long before a request goes out
    // (the frame silence); 0: what waits is dropped and the request goes.
    int silenceMs = 0;
    // Quiet beyond the silence before every request, whether or not the line
    // has shown that it repeats; the learned guard comes on top.
    int guardMs = 0;
    // A line that never goes quiet (another master) is not waited for longer.
    int quietCapMs = 0;
    // From the write until the reply must be in.
    int deadlineMs = 0;
    // Bytes heard sooner than this after the write are stale: the request
    // has not yet crossed the wire and the module's silence detection.
    int earliestReplyMs = 0;
    // Past the deadline, a silence this long ends a reply that has begun...
    int endOfReplyMs = 0;
    // ...and this long in all (the reply's wire time and the silence).
    int settleMs = 0;
    // A scan's ask: nothing begun by the deadline is silence at once.
    bool silenceEnds = false;
    // A fitting reply is taken once the line has been quiet this long after
    // it (the window decodes a burst after its reply timer); 0: at once.
    int takeAfterQuietMs = 0;
    int retries = 0;
    // Bytes reach the machine up to this long after they came (a driver
    // that reads the line at its polls): a copy may then look later than it
    // came, and is still told for one. It widens the copy horizon.
    int seenLateMs = 0;
    // A read on a line with no history (the first, and any asked within
    // the copy horizon of the line's first request) is asked again, and
    // taken once two replies agree: another program's last replies may be
    // copied into it (a program that owns its line for good needs no such
    // check).
    bool confirmOnNewLine = false;
};

namespace CycleLimits {
// A copy comes at most this long after its reply (the promise's 100 ms and
// a margin for the host); older replies are forgotten.
constexpr int CopyHorizonMs = 120;
// The learned guard covers the delay a copy was seen at, and this.
constexpr int CopyMarginMs = 10;
// What the machine keeps of one attempt: a reply is at most 256 bytes.
constexpr int BytesKept = 1024;
// Replies remembered for telling copies (within the horizon).
constexpr size_t RecentKept = 16;
} // namespace CycleLimits

struct CycleAction
{
    enum class Kind {
        Write,   // put `bytes` on the line, then call written()
        WakeAt,  // call timeNow() at tick `at` unless bytes come first
        Dropped, // `bytes` answered nothing (for the trace)
        Done,    // answer() holds the outcome
    };
    Kind kind;
    QByteArray bytes;
    uint32_t at = 0;
};
using CycleActions = std::vector<CycleAction>;

class RequestCycle
{
public:
    enum class State { Idle, QuietBefore, Sending, AwaitingReply, ReadingReply, HoldingSuspect, PastDeadline, Done };

    // Starts a cycle for `request` (an RTU frame with its CRC); the previous
    // one must be done.
    CycleActions start(const QByteArray &request, const CycleTiming &timing, uint32_t now);
    // Bytes the line brought, as RTU bytes, heard at `now`.
    CycleActions bytesArrived(const QByteArray &bytes, uint32_t now);
    // The write asked for finished: `ok`, else failed with `failure`.
    CycleActions written(uint32_t now, bool ok, CycleOutcome failure = CycleOutcome::Lost);
    // A wake asked for, or any other look at the time.
    CycleActions timeNow(uint32_t now);
    CycleActions lineLost();
    CycleActions stop();

    State state() const { return m_state; }
    bool done() const { return m_state == State::Done; }
    const CycleAnswer &answer() const { return m_answer; }
    // The try under way asks again to confirm the reply the one before took.
    bool confirming() const { return m_confirming && !m_heardAnswers.isEmpty(); }
    // The guard this line has earned by repeating its replies (0: none seen).
    int learnedGuardMs() const { return m_repeatMs > 0 ? m_repeatMs + CycleLimits::CopyMarginMs : 0; }
    // Copies dropped or set aside since the line opened.
    int copiesSeen() const { return m_copies; }

private:
    struct Heard
    {
        QByteArray frame;
        QByteArray request;
        uint32_t at;
    };
    struct Candidate
    {
        ReplyMatch match;
        uint32_t at;
        bool suspect;
    };

    void beginAttempt(uint32_t now, CycleActions &out);
    void checkQuiet(uint32_t now, CycleActions &out);
    void send(uint32_t now, CycleActions &out);
    void listen(const QByteArray &bytes, uint32_t now, CycleActions &out);
    void scanCandidates(uint32_t now, CycleActions &out);
    void accept(const Candidate &c, CycleActions &out);
    void endOnSuspect(uint32_t now, CycleActions &out);
    void endAttempt(CycleOutcome o, uint32_t now, CycleActions &out);
    void finish(CycleOutcome o, CycleActions &out);
    void wake(uint32_t at, CycleActions &out);
    void rewake(uint32_t now, CycleActions &out);
    void dropped(const QByteArray &bytes, CycleActions &out);
    void learn(uint32_t delayMs);
    // Whether `bytes` (new from `newFrom`), heard at `now`, hold a copy of
    // a recent reply; while `listening`, only what cannot be this reply.
    bool noteCopies(const QByteArray &bytes, qsizetype newFrom, uint32_t now, bool listening);
    std::optional<uint32_t> suspectSource(const QByteArray &frame, uint32_t now) const;
    void forget(uint32_t now);
    // How long after a reply its copy may be heard.
    uint32_t horizonMs() const;
    void remember(const QByteArray &frame, uint32_t at);

    State m_state = State::Idle;
    QByteArray m_request;
    CycleTiming m_t;
    CycleAnswer m_answer;
    int m_attempt = 0;
    int m_confirmations = 0; // attempts that asked again to confirm
    bool m_confirming = false;
    QList<QByteArray> m_heardAnswers; // while confirming
    uint32_t m_quietStart = 0;
    uint32_t m_sentAt = 0;    // just before the write: nothing answers it sooner
    uint32_t m_writtenAt = 0; // the deadline counts from here
    uint32_t m_pastFrom = 0;  // the deadline passed
    uint32_t m_lastBytesAt = 0;
    QByteArray m_rx;                         // heard since the write, not stale
    QByteArray m_quietBytes;                 // heard during the quiet, dropped
    qsizetype m_scanned = 0;                 // ends of m_rx already looked at
    std::optional<Candidate> m_taken;        // a fitting reply waiting for quiet
    std::optional<Candidate> m_suspect;      // a copy, or a reply like one
    std::optional<uint32_t> m_suspectSource; // when the reply it is like came
    // The reply a suspect was like: the next attempt waits till its copy
    // can no longer come.
    std::optional<uint32_t> m_copySource;
    // A suspect taken for a copy, the guard before it was learned from it:
    // if the next try reads the same, it was no copy and the guard goes back.
    std::optional<std::pair<QByteArray, int>> m_doubt;

    // Of the line, across cycles.
    std::optional<uint32_t> m_heard;     // the last byte heard
    std::optional<uint32_t> m_lastReply; // the last frame taken
    std::optional<uint32_t> m_firstAsked; // the line's first request
    std::deque<Heard> m_recent;
    int m_repeatMs = 0;
    int m_copies = 0;
};

} // namespace kd
