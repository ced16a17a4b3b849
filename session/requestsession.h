#pragma once
// One request on the line at a time, from button to wire and back. The
// request cycle (kd::RequestCycle) decides what answers a request; this
// session drives it on the window's Qt timers and port object:
//   1. the window builds a frame from the catalogue (kd::BuildRequest) and
//      hands it to Send with the code of the reply it awaits;
//   2. Send starts the cycle for it, or queues it while an earlier request is
//      still in flight; the cycle waits the line's quiet, then has it written;
//   3. the port object polls every 50 ms; the bytes each poll brings go to
//      the cycle, which matches them to the request, holds copies of earlier
//      replies apart and keeps the deadline (1 s plus the wire time);
//   4. the port raises OnComm at the end of a burst (100 ms of silence); the
//      reply timer (Timer1, 300 ms) restarts on each and, when it fires, the
//      burst is shown: decoded (kd::DecodeReply) when the cycle took a reply
//      in it, as a refusal for an exception, as received only otherwise; a
//      request the cycle ends unanswered is NoReply;
//   5. the window shows the outcome and logs the frames.
// PendingCmd -1 (auto-find) leaves OnComm and the reply timer to an
// auto-detector that borrows port() and replyTimer().
// The live view's reads (Pending::Live) share the queue and the cycle but not
// the window's signals: each is answered by LiveAnswered alone, as soon as
// the cycle takes its whole reply (the port is read in short steps from the
// earliest the reply can be whole), so a run of reads keeps the line's pace
// and the monitor shows only what the user asked.
// A device that goes away, found by a write or by the idle poll, closes the
// session with LineLost.

#include "catalogue.h"
#include "ccomm.h"
#include "frames.h"
#include "linepace.h"
#include "replydecode.h"
#include "requestcycle.h"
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
constexpr int ReplyWaitMs = 300; // show a burst this long after its last end
// A module's own time to answer, generously: its reply must complete within
// this plus the wire time of request and reply.
constexpr int ReplyAllowanceMs = 1000;
// The window takes a fitting reply once the line has been quiet after it for
// the port's end of a burst and the reply timer: whatever else comes in that
// burst (a copy, noise) is seen by the cycle before the reply is decided.
constexpr int TakeAfterQuietMs = CommTiming::FrameGapMs + ReplyWaitMs;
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
    // deadlines. A port with no line rate of its own (a network endpoint)
    // takes its deadlines from its transport and keeps no frame silence: the
    // rate given is then only shown. StopBit and Parity are list positions: "1","2" and
    // "None","Odd","Even".
    [[nodiscard]] int Open(int32_t port, int32_t rate, int32_t stopBit, int32_t parity);
    // Closes the port; requests in flight or waiting are dropped.
    void Close();

    enum class SendResult { Sent, Queued, PortClosed, WriteFailed };
    // `frame` carries its CRC; `pending` is the code its reply is decoded
    // under. A write that fails drops every waiting request and raises
    // LineLost once.
    SendResult Send(const QByteArray &frame, int32_t pending);

    bool inFlight() const { return m_inFlight.has_value(); }
    // The port was closed because the line was lost (until it opens again).
    bool lineLost() const { return m_lost; }
    int waiting() const { return int(m_queue.size()); }
    // ms from sending a frame until its reply must have come in.
    int deadlineMs(const QByteArray &frame) const;
    // ms the exchange of a frame takes when the module answers as usual, at
    // the open port's rate and framing.
    int exchangeMs(const QByteArray &frame) const;
    // ms of quiet before a request: the frame silence and
    // LineTiming::RepeatGuardMs (the cycle adds what a line that repeats its
    // replies has taught it).
    int quietMs() const;
    // ms `frame` takes of the line in a run of requests: its exchange and the
    // quiet after it, at the pace of the latest live reads (LinePace), and
    // longer on a line that repeats its replies.
    int pacedMs(const QByteArray &frame) const;
    // That answer time (LineTiming::PacedExchangeMs), if one was measured
    // since the port opened.
    std::optional<int> measuredAnswerMs() const;
    // Bytes the cycle dropped as answering nothing (before a request, or a
    // copy of a reply), since the port opened.
    int discardedBytes() const { return m_discarded; }
    int32_t rate() const { return m_rate; }
    // The open port has no line rate of its own (a network endpoint).
    bool network() const { return m_network; }

signals:
    void Sent(const QByteArray &frame);
    // Bytes worth logging, and what they were.
    void Received(const QByteArray &bytes, const kd::ReplyOutcome &outcome);
    // The request ended with no reply that fits: silence, or only bytes that
    // answer nothing (a copy of an earlier reply, noise) by its deadline.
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
    };

    void oComm_OnComm();
    void oComm_BytesIn();
    void oComm_LineLost();
    void replyTimer_Tick();
    void wakeTimer_Tick();
    void shut();
    bool live() const { return m_inFlight && m_inFlight->pending == Pending::Live; }
    CycleTiming timingOf(const Outgoing &p) const;
    SendResult start(Outgoing p);
    // Carries out what the cycle answered: Sent once the request is on the
    // line, Queued while it waits for quiet.
    SendResult carryOut(CycleActions actions);
    void armWake();
    void cycleDone();
    void noReply();
    void answerLive(const ReplyMatch &match);
    void showBurst();
    void finish();
    void next();
    void measure(const CycleAnswer &answer);

    SerialLib &m_lib;
    TickCounter m_ticks;
    std::unique_ptr<cComm> m_port;
    Timer *m_pollTimer = nullptr;
    Timer *m_replyTimer = nullptr;
    Timer *m_wakeTimer = nullptr; // the cycle's wake, or a look for a live reply
    RequestCycle m_cycle;         // made anew with each open: it learns its line
    int32_t m_PendingCmd = 0;
    int32_t m_rate = 0;
    int32_t m_portNumber = 0;
    bool m_network = false;
    int32_t m_lineRate = 0; // what times the wire: m_rate, or 0 on a network line
    int m_bitsPerChar = 10;
    std::optional<Outgoing> m_inFlight;
    // What the cycle decided for the window's request, shown with its burst.
    std::optional<ReplyOutcome> m_decided;
    bool m_unanswered = false;        // the cycle ended it with no reply
    bool m_showing = false;           // a burst is being shown
    uint32_t m_starts = 0;            // tells one request in flight from the next
    std::optional<uint32_t> m_wakeAt; // asked by the cycle
    std::optional<uint32_t> m_lookAt; // the next look for a live reply
    uint32_t m_writtenTick = 0;
    std::optional<uint32_t> m_liveUntil; // bytes till then belong to live reads
    uint64_t m_fed = 0;                  // of the port's collected bytes, those the cycle has had
    bool m_holdSends = false;
    bool m_lost = false;
    int m_discarded = 0;
    LinePace m_pace; // of the live reads
    std::deque<Outgoing> m_queue;
};

} // namespace kd
