#include "requestsession.h"

#include "catalogue.h"
#include "frames.h"
#include "linetiming.h"

#include <algorithm>

namespace kd {

namespace {
// Whether tick `at` has come by `now` (the counter wraps).
bool Reached(uint32_t at, uint32_t now)
{
    return int32_t(now - at) >= 0;
}

ReplyMatch MatchOf(const CycleAnswer &a)
{
    ReplyMatch m;
    if (a.outcome == CycleOutcome::Reply) {
        m.kind = ReplyMatch::Kind::Reply;
        m.frame = a.frame;
    } else if (a.outcome == CycleOutcome::Refused) {
        m.kind = ReplyMatch::Kind::Exception;
        m.frame = a.frame;
        m.exception = a.exception;
    }
    return m;
}
} // namespace

RequestSession::RequestSession(SerialLib &lib, TickCounter ticks, const TimerFactory &makeTimer, QObject *parent)
      : QObject(parent), m_lib(lib), m_ticks(ticks ? std::move(ticks) : TickCounter(GetTickCount)),
        m_port(std::make_unique<cComm>(lib, m_ticks))
{
    m_pollTimer = makeTimer(this);
    m_pollTimer->setObjectName(QStringLiteral("timerPCComm"));
    m_replyTimer = makeTimer(this);
    m_replyTimer->setObjectName(QStringLiteral("Timer1"));
    m_replyTimer->setEnabled(false);
    m_replyTimer->setInterval(SessionTiming::ReplyWaitMs);
    m_wakeTimer = makeTimer(this);
    m_wakeTimer->setObjectName(QStringLiteral("requestCycle"));
    m_wakeTimer->setEnabled(false);

    m_port->InitObject(m_pollTimer);
    connect(m_port.get(), &cComm::OnComm, this, &RequestSession::oComm_OnComm, Qt::DirectConnection);
    connect(m_port.get(), &cComm::BytesIn, this, &RequestSession::oComm_BytesIn, Qt::DirectConnection);
    connect(m_port.get(), &cComm::LineLost, this, &RequestSession::oComm_LineLost, Qt::DirectConnection);
    connect(m_replyTimer, &Timer::tick, this, &RequestSession::replyTimer_Tick, Qt::DirectConnection);
    connect(m_wakeTimer, &Timer::tick, this, &RequestSession::wakeTimer_Tick, Qt::DirectConnection);
}

RequestSession::~RequestSession()
{
    m_wakeTimer->setEnabled(false);
    m_port->CloseComm();
}

int RequestSession::Open(int32_t port, int32_t rate, int32_t stopBit, int32_t parity)
{
    const int status = m_port->OpenComm(port, rate, stopBit, parity);
    if (status == cComm::Opened) {
        m_lost = false;
        m_rate = rate;
        m_portNumber = port;
        m_network = m_lib.streamDeadlineMs(port, 0, 0).has_value();
        m_lineRate = m_network ? 0 : rate;
        m_bitsPerChar = LineTiming::BitsPerChar(parity == 1 || parity == 2, stopBit == 1 ? 2 : 1);
        // Another line, or the same at other settings: its pace and what it
        // taught the cycle are its own.
        m_pace.reset(m_lineRate, m_bitsPerChar);
        m_cycle = RequestCycle();
        m_fed = m_port->collected();
        m_liveUntil.reset();
        m_discarded = 0;
    }
    return status;
}

void RequestSession::Close()
{
    shut();
    emit Closed();
}

void RequestSession::shut()
{
    m_port->CloseComm();
    m_queue.clear();
    m_inFlight.reset();
    m_decided.reset();
    m_unanswered = false;
    m_cycle.stop();
    m_wakeAt.reset();
    m_lookAt.reset();
    m_wakeTimer->setEnabled(false);
    ++m_starts;
}

int RequestSession::deadlineMs(const QByteArray &frame) const
{
    if (m_network) {
        if (const std::optional<int> ms =
                m_lib.streamDeadlineMs(m_portNumber, int(frame.size()), ExpectedReplyLength(frame)))
            return *ms;
    }
    const int chars = int(frame.size()) + ExpectedReplyLength(frame);
    return SessionTiming::ReplyAllowanceMs + LineTiming::WireTimeMs(chars, m_lineRate, m_bitsPerChar);
}

int RequestSession::exchangeMs(const QByteArray &frame) const
{
    return LineTiming::ExchangeMs(int(frame.size()), ExpectedReplyLength(frame), m_lineRate, m_bitsPerChar);
}

std::optional<int> RequestSession::measuredAnswerMs() const
{
    return m_pace.answerMs();
}

int RequestSession::pacedMs(const QByteArray &frame) const
{
    // A network line has no wire of ours to pace: a run waits only for each
    // answer, as kd7263ctl's watch does.
    if (m_network)
        return 0;
    // A line that has shown it repeats its replies is kept quiet longer
    // after each (the cycle's learned guard, from the reply).
    const int beyond = std::max(0, m_cycle.learnedGuardMs() - quietMs());
    return m_pace.pacedMs(int(frame.size()), ExpectedReplyLength(frame)) + beyond;
}

int RequestSession::quietMs() const
{
    // A stream has no silence to keep: what waits is dropped and the request
    // goes (a TCP message carries its own framing).
    if (m_network)
        return 0;
    return LineTiming::QuietBeforeRequestMs(m_rate, m_bitsPerChar);
}

CycleTiming RequestSession::timingOf(const Outgoing &p) const
{
    const int replyBytes = ExpectedReplyLength(p.frame);
    CycleTiming t;
    t.silenceMs = LineTiming::FrameSilenceMs(m_lineRate, m_bitsPerChar);
    t.guardMs = m_network ? 0 : LineTiming::RepeatGuardMs;
    // The port is read at its polls: what it brings may have come a poll
    // before (the live view's looks are sooner).
    t.seenLateMs = CommTiming::PollIntervalMs;
    // A line that never goes quiet (another master) holds a request back no
    // longer than a copy of a reply can still come.
    t.quietCapMs = t.silenceMs + CycleLimits::CopyHorizonMs + t.seenLateMs + CycleLimits::CopyMarginMs;
    t.deadlineMs = deadlineMs(p.frame);
    // The port is read at its polls, so bytes are seen later than they came;
    // copies are told by what they are, not by when they were seen.
    t.earliestReplyMs = 0;
    // A reply begun by the deadline is read until the port's end of a burst.
    t.endOfReplyMs = CommTiming::FrameGapMs;
    t.settleMs = LineTiming::WireTimeMs(replyBytes, m_lineRate, m_bitsPerChar) + CommTiming::FrameGapMs;
    if (p.pending != Pending::Live)
        t.takeAfterQuietMs = SessionTiming::TakeAfterQuietMs;
    return t;
}

RequestSession::SendResult RequestSession::Send(const QByteArray &frame, int32_t pending)
{
    if (!m_port->PortOpen())
        return SendResult::PortClosed;
    Outgoing p{frame, pending};
    if (m_inFlight || m_holdSends) {
        m_queue.push_back(std::move(p));
        return SendResult::Queued;
    }
    return start(std::move(p));
}

RequestSession::SendResult RequestSession::start(Outgoing p)
{
    // What came since the last poll counts for the quiet before the request.
    m_port->PollNow();
    if (!m_port->PortOpen())
        return m_lost ? SendResult::WriteFailed : SendResult::PortClosed;
    ++m_starts;
    m_inFlight = std::move(p);
    m_decided.reset();
    m_unanswered = false;
    m_wakeAt.reset();
    m_lookAt.reset();
    if (!live())
        m_liveUntil.reset(); // what comes now is the window's to show
    return carryOut(m_cycle.start(m_inFlight->frame, timingOf(*m_inFlight), m_ticks()));
}

RequestSession::SendResult RequestSession::carryOut(CycleActions actions)
{
    SendResult result = SendResult::Queued;
    const uint32_t starts = m_starts;
    while (!actions.empty()) {
        CycleActions next;
        for (const CycleAction &a : actions) {
            switch (a.kind) {
            case CycleAction::Kind::Write: {
                m_wakeAt.reset();
                if (m_port->SendData(a.bytes) == cComm::SendStatus::WriteFailed) {
                    shut();
                    m_lost = true;
                    emit LineLost(Loss::WriteFailed);
                    return SendResult::WriteFailed;
                }
                m_writtenTick = m_ticks();
                result = SendResult::Sent;
                if (live()) {
                    // The earliest the reply can be whole: both frames on the
                    // wire and the request's silence, with no turnaround.
                    const QByteArray &f = m_inFlight->frame;
                    m_lookAt = m_writtenTick
                        + uint32_t(LineTiming::ReplyDeadlineMs(int(f.size()), ExpectedReplyLength(f), m_lineRate,
                                                               m_bitsPerChar, 0));
                } else {
                    emit Sent(a.bytes);
                    if (m_starts != starts)
                        return result; // a listener closed the session
                }
                const CycleActions w = m_cycle.written(m_ticks(), true);
                next.insert(next.end(), w.begin(), w.end());
                break;
            }
            case CycleAction::Kind::WakeAt:
                m_wakeAt = a.at;
                break;
            case CycleAction::Kind::Dropped:
                m_discarded += int(a.bytes.size());
                break;
            case CycleAction::Kind::Done:
                if (m_inFlight)
                    cycleDone();
                return result;
            }
        }
        actions = std::move(next);
    }
    armWake();
    return result;
}

void RequestSession::armWake()
{
    std::optional<uint32_t> at = m_wakeAt;
    if (m_lookAt && (!at || Reached(*m_lookAt, *at)))
        at = m_lookAt;
    m_wakeTimer->setEnabled(false);
    if (!at || !m_inFlight)
        return;
    const int32_t left = int32_t(*at - m_ticks());
    m_wakeTimer->setInterval(std::max(0, int(left)));
    m_wakeTimer->setEnabled(true);
}

void RequestSession::wakeTimer_Tick()
{
    m_wakeTimer->setEnabled(false);
    if (!m_inFlight)
        return;
    const uint32_t starts = m_starts;
    // What came by now counts before the time does.
    m_port->PollNow();
    if (m_starts != starts || !m_inFlight)
        return; // answered (the next request may be on its way) or shut
    const uint32_t now = m_ticks();
    if (m_lookAt && Reached(*m_lookAt, now)) {
        m_lookAt.reset();
        // Past the module's patient turnaround the port's own polls and the
        // deadline take over.
        const QByteArray &f = m_inFlight->frame;
        const int patient = LineTiming::ReplyDeadlineMs(int(f.size()), ExpectedReplyLength(f), m_lineRate,
                                                        m_bitsPerChar, LineTiming::DefaultTurnaroundMs);
        if (!m_cycle.done() && TicksBetween(m_writtenTick, now) < uint32_t(patient))
            m_lookAt = now + uint32_t(SessionTiming::AnswerStepMs);
    }
    if (m_wakeAt && Reached(*m_wakeAt, now)) {
        m_wakeAt.reset();
        carryOut(m_cycle.timeNow(now));
        return;
    }
    armWake();
}

// The cycle is over for the request in flight.
void RequestSession::cycleDone()
{
    m_wakeAt.reset();
    m_lookAt.reset();
    m_wakeTimer->setEnabled(false);
    const ReplyMatch match = MatchOf(m_cycle.answer());
    if (live()) {
        if (match.kind == ReplyMatch::Kind::Reply)
            measure(m_cycle.answer());
        answerLive(match);
        return;
    }
    if (match.kind == ReplyMatch::Kind::None) {
        m_unanswered = true;
    } else {
        ReplyOutcome outcome;
        if (match.kind == ReplyMatch::Kind::Reply) {
            outcome.kind = ReplyOutcome::Kind::Decoded;
            outcome.reading = DecodeReply(m_inFlight->pending, match.frame);
            const ParamInfo &p = Info(outcome.reading.param);
            if (p.perChannel && m_inFlight->frame.size() >= 4) {
                const uint16_t reg = RequestRegister(m_inFlight->frame);
                outcome.reading.channel = reg - p.reg;
            }
        } else {
            outcome.kind = ReplyOutcome::Kind::Refused;
            outcome.exception = match.exception;
        }
        m_decided = outcome;
    }
    if (m_showing)
        return; // the burst being shown settles it
    // The reply is shown with its burst, after the reply timer. A burst that
    // ended and waits for that timer is shown before an unanswered request is
    // given up; bytes still coming are past the deadline and wait for nothing.
    const bool burstWaits = m_replyTimer->isEnabled() && !m_port->FrameInProgress();
    if (m_unanswered && !burstWaits) {
        noReply();
        return;
    }
    if (m_decided && !m_replyTimer->isEnabled() && m_port->PeekData().isEmpty())
        showBurst(); // nothing of it waits in the port (it was read there already)
}

void RequestSession::noReply()
{
    const QByteArray request = m_inFlight->frame;
    const uint32_t starts = m_starts;
    emit NoReply(request);
    if (m_starts == starts)
        finish();
}

void RequestSession::answerLive(const ReplyMatch &match)
{
    const QByteArray request = m_inFlight->frame;
    m_inFlight.reset();
    // Copies of the reply that come soon after are the live view's too: they
    // are dropped, not shown in the monitor.
    m_liveUntil = m_ticks() + uint32_t(CycleLimits::CopyHorizonMs + CommTiming::PollIntervalMs);
    // The listener's next read goes behind the requests already waiting, so
    // a click waits for one read, not for a whole run of them.
    m_holdSends = true;
    emit LiveAnswered(request, match);
    m_holdSends = false;
    if (m_port->PortOpen())
        next();
}

// The reply timer ran out after a burst: the window sees what came.
void RequestSession::showBurst()
{
    // The port hands out a stale byte when it holds none.
    const QByteArray data = m_port->PeekData().isEmpty() ? QByteArray() : m_port->GetData();
    if (!m_inFlight) {
        // Nothing was asked: whatever came is shown for what it is.
        if (!data.isEmpty())
            emit Received(data, ReplyOutcome{});
        return;
    }
    if (!live() && !m_cycle.done()) {
        // The reply timer is the window's moment to take a reply.
        m_showing = true;
        carryOut(m_cycle.timeNow(m_ticks()));
        m_showing = false;
        if (!m_inFlight)
            return; // the line went
    }
    if (m_decided && !live()) {
        const ReplyOutcome outcome = *m_decided;
        // Done before the listeners run, so nothing they do (a modal message
        // lets events run) is taken for this request's reply.
        m_inFlight.reset();
        m_decided.reset();
        emit Received(data, outcome);
        next();
        return;
    }
    if (!data.isEmpty() && (ReplyAccepted(data) || MatchReply(m_inFlight->frame, data).kind != ReplyMatch::Kind::None))
        emit Received(data, ReplyOutcome{});
    if (m_inFlight && m_unanswered && !live())
        noReply();
}

// The request in flight is done; the next one waiting goes out.
void RequestSession::finish()
{
    m_inFlight.reset();
    m_decided.reset();
    m_unanswered = false;
    m_wakeAt.reset();
    m_lookAt.reset();
    m_wakeTimer->setEnabled(false);
    next();
}

void RequestSession::next()
{
    if (m_inFlight || m_queue.empty() || !m_port->PortOpen())
        return;
    Outgoing p = std::move(m_queue.front());
    m_queue.pop_front();
    start(std::move(p));
}

// What the reply took, kept for the line's pace.
void RequestSession::measure(const CycleAnswer &answer)
{
    if (answer.tookMs < 0 || answer.tookMs > deadlineMs(m_inFlight->frame))
        return; // a reply past its deadline
    m_pace.answered(int(m_inFlight->frame.size()), int(answer.frame.size()), answer.tookMs);
}

void RequestSession::oComm_OnComm()
{
    if (m_PendingCmd == Pending::AutoFind)
        return;
    // The full wait counts from the latest end of a burst.
    m_replyTimer->setEnabled(false);
    m_replyTimer->setEnabled(true);
}

void RequestSession::replyTimer_Tick()
{
    // During auto-find the tick and the timer belong to the detector.
    if (m_PendingCmd == Pending::AutoFind)
        return;
    m_replyTimer->setEnabled(false);
    showBurst();
}

// A poll brought bytes: the cycle hears them as they come.
void RequestSession::oComm_BytesIn()
{
    const QByteArray all = m_port->PeekData();
    const uint64_t fresh = std::min<uint64_t>(m_port->collected() - m_fed, uint64_t(all.size()));
    m_fed = m_port->collected();
    const QByteArray bytes = all.right(qsizetype(fresh));
    if (m_PendingCmd == Pending::AutoFind)
        return; // the detector reads the port
    const uint32_t now = m_ticks();
    if (live() || (!m_inFlight && m_liveUntil && !Reached(*m_liveUntil, now))) {
        // A live read's bytes are its own: no burst of them is shown.
        m_port->TakeData();
    }
    carryOut(m_cycle.bytesArrived(bytes, now));
}

void RequestSession::oComm_LineLost()
{
    shut();
    m_lost = true;
    emit LineLost(Loss::HungUp);
}

} // namespace kd
