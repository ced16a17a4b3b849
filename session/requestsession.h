#pragma once
// One request on the line at a time, from button to wire and back:
//   1. the window builds a frame from the catalogue (kd::BuildRequest) and
//      hands it to Send with the code of the reply it awaits;
//   2. Send writes it through the port object, or queues it while an
//      earlier request is still in flight, and gives it a deadline;
//   3. the port object polls and raises OnComm at the end of a burst; the
//      reply timer (Timer1, 300 ms) restarts on each and, when it fires,
//      the collected bytes are matched to the request (kd::MatchReply);
//   4. a fitting reply is decoded (kd::DecodeReply) and reported with its
//      bytes; an exception is reported as a refusal; anything else is
//      reported as received only; silence past the deadline is NoReply;
//   5. the window shows the outcome and logs the frames.
// PendingCmd -1 (auto-find) leaves OnComm and the reply timer to an
// auto-detector that borrows port() and replyTimer().
// The live view's reads (Pending::Live) share the queue but not the window's
// signals: each is answered by LiveAnswered alone, as soon as its whole reply
// is in (looked for at each poll that brings bytes and once when the
// exchange should be over), so a run of reads keeps the line's pace and the
// monitor shows only what the user asked.
// A line that keeps sending (noise, another master) does not hold the
// deadline back: bytes still coming then are past it; they are logged when
// they end. A device that goes away, found by a
// write or by the idle poll, closes the session with LineLost.

#include "ccomm.h"
#include "frames.h"
#include "linepace.h"
#include "replydecode.h"
#include "seriallib.h"
#include "tickcounter.h"
#include "timer.h"

#include <QByteArray>
#include <QObject>
#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace kd {

namespace SessionTiming {
constexpr int ReplyWaitMs = 300; // decode this long after the last end of a burst
// A module's own time to answer, generously: its reply must complete within
// this plus the wire time of request and reply.
constexpr int ReplyAllowanceMs = 1000;
// Silence is judged only after CommTiming::PortReportDelayMs.
// A burst that ended in time but waits for the reply timer at the deadline
// gets this long to be decoded before the request counts as unanswered.
constexpr int LateBurstGraceMs = ReplyWaitMs + CommTiming::PortReportDelayMs;
// A live read's reply is looked for from the earliest it could be whole (no
// turnaround at all), then this often until LineTiming::DefaultTurnaroundMs
// past that, so the time it took is known to this much.
constexpr int AnswerStepMs = 2;
} // namespace SessionTiming

// What the received bytes turned out to be.
struct ReplyOutcome
{
    enum class Kind {
        Decoded,  // `reading` answers the request in flight
        Refused,  // the module refused it with exception `exception`
        Unmatched // a frame that answers no request in flight: only logged
    };
    Kind kind = Kind::Unmatched;
    Reading reading;
    uint8_t exception = 0;
};

class RequestSession : public QObject
{
    Q_OBJECT
public:
    using TimerFactory = std::function<Timer *(QObject *parent)>;
    enum class Loss { WriteFailed, HungUp };

    RequestSession(SerialLib &lib, TickCounter ticks, const TimerFactory &makeTimer, QObject *parent = nullptr);
    ~RequestSession() override;

    cComm *port() const { return m_port.get(); }
    Timer *pollTimer() const { return m_pollTimer; }
    Timer *replyTimer() const { return m_replyTimer; }

    // The code of the reply the user's last operation awaits; -1 while an
    // auto-find has the port and the reply timer.
    int32_t PendingCmd() const { return m_PendingCmd; }
    void SetPendingCmd(int32_t code) { m_PendingCmd = code; }

    // Opens the port (an OpenStatus) and remembers the framing for the
    // deadlines. StopBit and Parity are list positions: "1","2" and
    // "None","Odd","Even".
    [[nodiscard]] int Open(int32_t port, int32_t rate, int32_t stopBit, int32_t parity);
    // Closes the port; requests in flight or waiting are dropped.
    void Close();

    enum class SendResult { Sent, Queued, PortClosed, WriteFailed };
    // `frame` carries its CRC; `pending` is the code its reply is decoded
    // under. A write that fails drops every waiting request and raises
    // LineLost once.
    SendResult Send(const QByteArray &frame, int32_t pending);

    bool inFlight() const { return m_inFlight != nullptr; }
    // The port was closed because the line was lost (until it opens again).
    bool lineLost() const { return m_lost; }
    int waiting() const { return int(m_queue.size()); }
    // ms from sending a frame until its reply must have come in.
    int deadlineMs(const QByteArray &frame) const;
    // ms the exchange of a frame takes when the module answers as usual, at
    // the open port's rate and framing.
    int exchangeMs(const QByteArray &frame) const;
    // ms of quiet a live read waits for after its reply before the next
    // request: the frame silence and LineTiming::RepeatGuardMs.
    int quietMs() const;
    // ms `frame` takes of the line in a run of requests: its exchange and the
    // quiet after it, at the pace of the latest live reads (LinePace).
    int pacedMs(const QByteArray &frame) const;
    // That answer time (LineTiming::PacedExchangeMs), if one was measured
    // since the port opened.
    std::optional<int> measuredAnswerMs() const;
    // Bytes that came in after a live read was answered (a repeated reply),
    // dropped before the next request went out.
    int discardedBytes() const { return m_discarded; }
    int32_t rate() const { return m_rate; }

signals:
    void Sent(const QByteArray &frame);
    // Bytes worth logging, and what they were.
    void Received(const QByteArray &bytes, const kd::ReplyOutcome &outcome);
    // The deadline passed without a reply that fits.
    void NoReply(const QByteArray &request);
    // The line went away; the session is closed already.
    void LineLost(kd::RequestSession::Loss why);
    // A read sent under Pending::Live: the frame that answers or refuses it,
    // or no match (Kind::None) once its deadline passed.
    void LiveAnswered(const QByteArray &request, const kd::ReplyMatch &match);
    // Close() ran: whatever was in flight or waiting is dropped. A lost line
    // reports LineLost instead.
    void Closed();

private:
    struct Outgoing
    {
        QByteArray frame;
        int32_t pending = 0;
        uint32_t sentTick = 0;
        int deadlineMs = 0;
        bool expired = false; // the deadline passed while bytes were still coming
    };

    void oComm_OnComm();
    void replyTimer_Tick();
    void deadlineTimer_Tick();
    void oComm_LineLost();
    void oComm_BytesIn();
    void shut();
    void noReply();
    bool liveInFlight() const;
    void answerLive(const ReplyMatch &match);
    void parseReply();
    SendResult sendNow(Outgoing p);
    void finish();
    void settle();
    void lookForLiveReply();
    void measure(const ReplyMatch &match);

    TickCounter m_ticks;
    std::unique_ptr<cComm> m_port;
    Timer *m_pollTimer = nullptr;
    Timer *m_replyTimer = nullptr;
    Timer *m_deadlineTimer = nullptr;
    Timer *m_exchangeTimer = nullptr; // a live read's reply should be in
    Timer *m_quietTimer = nullptr;    // the line after a live reply should be quiet
    int32_t m_PendingCmd = 0;
    int32_t m_rate = 0;
    int m_bitsPerChar = 10;
    std::unique_ptr<Outgoing> m_inFlight;
    bool m_holdSends = false;
    bool m_settling = false; // waiting for quiet after a live reply
    bool m_lost = false;
    int m_discarded = 0;
    uint32_t m_sends = 0; // tells one request in flight from the next
    LinePace m_pace;      // of the live reads
    std::deque<Outgoing> m_queue;
};

} // namespace kd
