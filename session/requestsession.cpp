#include "requestsession.h"

#include "catalogue.h"
#include "frames.h"
#include "linetiming.h"

#include <algorithm>

namespace kd {

RequestSession::RequestSession(SerialLib &lib, TickCounter ticks, const TimerFactory &makeTimer, QObject *parent)
      : QObject(parent), m_ticks(ticks ? std::move(ticks) : TickCounter(GetTickCount)),
        m_port(std::make_unique<cComm>(lib, m_ticks))
{
    m_pollTimer = makeTimer(this);
    m_pollTimer->setObjectName(QStringLiteral("timerPCComm"));
    m_replyTimer = makeTimer(this);
    m_replyTimer->setObjectName(QStringLiteral("Timer1"));
    m_replyTimer->setEnabled(false);
    m_replyTimer->setInterval(SessionTiming::ReplyWaitMs);
    m_deadlineTimer = makeTimer(this);
    m_deadlineTimer->setObjectName(QStringLiteral("replyDeadline"));
    m_deadlineTimer->setEnabled(false);
    m_exchangeTimer = makeTimer(this);
    m_exchangeTimer->setObjectName(QStringLiteral("liveExchange"));
    m_exchangeTimer->setEnabled(false);
    m_quietTimer = makeTimer(this);
    m_quietTimer->setObjectName(QStringLiteral("liveQuiet"));
    m_quietTimer->setEnabled(false);

    m_port->InitObject(m_pollTimer);
    connect(m_port.get(), &cComm::OnComm, this, &RequestSession::oComm_OnComm, Qt::DirectConnection);
    connect(m_port.get(), &cComm::LineLost, this, &RequestSession::oComm_LineLost, Qt::DirectConnection);
    connect(m_replyTimer, &Timer::tick, this, &RequestSession::replyTimer_Tick, Qt::DirectConnection);
    connect(m_deadlineTimer, &Timer::tick, this, &RequestSession::deadlineTimer_Tick, Qt::DirectConnection);
    connect(m_port.get(), &cComm::BytesIn, this, &RequestSession::oComm_BytesIn, Qt::DirectConnection);
    connect(
        m_exchangeTimer, &Timer::tick, this,
        [this] {
            m_exchangeTimer->setEnabled(false);
            lookForLiveReply();
        },
        Qt::DirectConnection);
    connect(
        m_quietTimer, &Timer::tick, this,
        [this] {
            m_quietTimer->setEnabled(false);
            settle();
        },
        Qt::DirectConnection);
}

RequestSession::~RequestSession()
{
    m_deadlineTimer->setEnabled(false);
    m_port->CloseComm();
}

int RequestSession::Open(int32_t port, int32_t rate, int32_t stopBit, int32_t parity)
{
    const int status = m_port->OpenComm(port, rate, stopBit, parity);
    if (status == cComm::Opened) {
        m_lost = false;
        m_rate = rate;
        m_bitsPerChar = LineTiming::BitsPerChar(parity == 1 || parity == 2, stopBit == 1 ? 2 : 1);
        // Another line, or the same at other settings: its pace is its own.
        m_pace.reset(rate, m_bitsPerChar);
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
    m_deadlineTimer->setEnabled(false);
    m_exchangeTimer->setEnabled(false);
    m_quietTimer->setEnabled(false);
    m_settling = false;
}

int RequestSession::deadlineMs(const QByteArray &frame) const
{
    const int chars = int(frame.size()) + ExpectedReplyLength(frame);
    return SessionTiming::ReplyAllowanceMs + LineTiming::WireTimeMs(chars, m_rate, m_bitsPerChar);
}

int RequestSession::exchangeMs(const QByteArray &frame) const
{
    return LineTiming::ExchangeMs(int(frame.size()), ExpectedReplyLength(frame), m_rate, m_bitsPerChar);
}

std::optional<int> RequestSession::measuredAnswerMs() const
{
    return m_pace.answerMs();
}

int RequestSession::pacedMs(const QByteArray &frame) const
{
    return m_pace.pacedMs(int(frame.size()), ExpectedReplyLength(frame));
}

int RequestSession::quietMs() const
{
    return LineTiming::QuietBeforeRequestMs(m_rate, m_bitsPerChar);
}

RequestSession::SendResult RequestSession::Send(const QByteArray &frame, int32_t pending)
{
    if (!m_port->PortOpen())
        return SendResult::PortClosed;
    Outgoing p;
    p.frame = frame;
    p.pending = pending;
    if (m_inFlight || m_holdSends || m_settling) {
        m_queue.push_back(std::move(p));
        return SendResult::Queued;
    }
    return sendNow(std::move(p));
}

RequestSession::SendResult RequestSession::sendNow(Outgoing p)
{
    if (m_port->SendData(p.frame) == cComm::SendStatus::WriteFailed) {
        shut();
        m_lost = true;
        emit LineLost(Loss::WriteFailed);
        return SendResult::WriteFailed;
    }
    p.sentTick = m_ticks();
    p.deadlineMs = deadlineMs(p.frame);
    ++m_sends;

    m_inFlight = std::make_unique<Outgoing>(std::move(p));
    if (liveInFlight()) {
        // The earliest the reply can be whole: both frames on the wire and
        // the request's silence, with no turnaround.
        const QByteArray &f = m_inFlight->frame;
        m_exchangeTimer->setEnabled(false);
        m_exchangeTimer->setInterval(
            LineTiming::ReplyDeadlineMs(int(f.size()), ExpectedReplyLength(f), m_rate, m_bitsPerChar, 0));
        m_exchangeTimer->setEnabled(true);
    } else {
        emit Sent(m_inFlight->frame);
        if (!m_inFlight)
            return SendResult::Sent; // a listener closed the session
    }
    m_deadlineTimer->setEnabled(false);
    m_deadlineTimer->setInterval(m_inFlight->deadlineMs + CommTiming::PortReportDelayMs);
    m_deadlineTimer->setEnabled(true);
    return SendResult::Sent;
}

// The request in flight is done; the next one waiting goes out.
void RequestSession::finish()
{
    m_inFlight.reset();
    m_deadlineTimer->setEnabled(false);
    m_exchangeTimer->setEnabled(false);
    if (m_queue.empty() || !m_port->PortOpen())
        return;
    Outgoing next = std::move(m_queue.front());
    m_queue.pop_front();
    sendNow(std::move(next));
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
    parseReply();
}

void RequestSession::deadlineTimer_Tick()
{
    m_deadlineTimer->setEnabled(false);
    if (!m_inFlight)
        return;
    // Bytes that ended in time and wait for the reply timer may be the reply:
    // that timer has the last word, once. Bytes still coming now came after
    // the deadline, so no reply among them would count: a line that keeps
    // sending does not hold the request back.
    if (!m_inFlight->expired && m_replyTimer->isEnabled() && !m_port->FrameInProgress()) {
        m_inFlight->expired = true;
        m_deadlineTimer->setInterval(SessionTiming::LateBurstGraceMs);
        m_deadlineTimer->setEnabled(true);
        return;
    }
    noReply();
}

void RequestSession::noReply()
{
    if (liveInFlight()) {
        answerLive(ReplyMatch{});
        return;
    }
    const QByteArray request = m_inFlight->frame;
    emit NoReply(request);
    finish();
}

bool RequestSession::liveInFlight() const
{
    return m_inFlight && m_inFlight->pending == Pending::Live;
}

void RequestSession::answerLive(const ReplyMatch &match)
{
    const QByteArray request = m_inFlight->frame;
    m_inFlight.reset();
    // The listener's next read goes behind the requests already waiting, so
    // a click waits for one read, not for a whole run of them.
    m_holdSends = true;
    emit LiveAnswered(request, match);
    m_holdSends = false;
    if (m_port->PortOpen())
        settle();
}

// A live reply is taken as soon as it is whole, so a copy of it may still be
// on its way: the next request waits until the line has been quiet, and what
// came meanwhile is dropped.
void RequestSession::settle()
{
    m_settling = false;
    m_port->PollNow();
    if (!m_port->PortOpen())
        return; // the poll found the line lost
    m_discarded += int(m_port->TakeData().size());
    const uint32_t quiet = TicksBetween(m_port->lastRxTick(), m_ticks());
    if (quiet < uint32_t(quietMs())) {
        m_settling = true;
        m_quietTimer->setInterval(quietMs() - int(quiet));
        m_quietTimer->setEnabled(true);
        return;
    }
    finish();
}

// Polled from the earliest the live reply could be whole, in short steps,
// so when it came is known closely; past the module's patient turnaround
// the port's own polls and the deadline take over.
void RequestSession::lookForLiveReply()
{
    if (!liveInFlight())
        return;
    const uint32_t sends = m_sends;
    m_port->PollNow();
    if (m_sends != sends || !liveInFlight())
        return; // answered (the next request may be out already) or shut
    const QByteArray &f = m_inFlight->frame;
    const int patient = LineTiming::ReplyDeadlineMs(int(f.size()), ExpectedReplyLength(f), m_rate, m_bitsPerChar,
                                                    LineTiming::DefaultTurnaroundMs);
    if (TicksBetween(m_inFlight->sentTick, m_ticks()) >= uint32_t(patient))
        return;
    m_exchangeTimer->setInterval(SessionTiming::AnswerStepMs);
    m_exchangeTimer->setEnabled(true);
}

// What the reply's time beyond the wire was, kept for the line's pace.
void RequestSession::measure(const ReplyMatch &match)
{
    const int took = int(TicksBetween(m_inFlight->sentTick, m_ticks()));
    if (took < 0 || took > m_inFlight->deadlineMs)
        return; // the tick counter wrapped, or a reply past its deadline
    m_pace.answered(int(m_inFlight->frame.size()), int(match.frame.size()), took);
}

void RequestSession::oComm_BytesIn()
{
    if (!liveInFlight())
        return;
    // A whole reply needs no silence after it to be known.
    const ReplyMatch match = MatchReply(m_inFlight->frame, m_port->PeekData());
    if (match.kind == ReplyMatch::Kind::None)
        return;
    m_port->TakeData();
    m_replyTimer->setEnabled(false);
    measure(match);
    answerLive(match);
}

void RequestSession::oComm_LineLost()
{
    shut();
    m_lost = true;
    emit LineLost(Loss::HungUp);
}

void RequestSession::parseReply()
{
    const QByteArray data = m_port->GetData();
    ReplyOutcome outcome;
    if (!m_inFlight) {
        // Nothing was asked: whatever came is shown for what it is.
        if (!data.isEmpty())
            emit Received(data, outcome);
        return;
    }
    const ReplyMatch match = MatchReply(m_inFlight->frame, data);
    // Bytes from before the request (a counter reading "behind" it) are
    // unmatched, not late.
    const uint32_t took = TicksBetween(m_inFlight->sentTick, m_port->lastRxTick());
    // The tick is taken at the poll that saw the last byte, up to a poll
    // after it arrived.
    const uint32_t allowed = uint32_t(m_inFlight->deadlineMs + CommTiming::PollIntervalMs);
    const bool late = took > allowed && took < (1u << 31);
    if (match.kind == ReplyMatch::Kind::None || late) {
        if (ReplyAccepted(data) || match.kind != ReplyMatch::Kind::None)
            emit Received(data, outcome);
        if (m_inFlight && (late || m_inFlight->expired))
            noReply();
        return;
    }
    if (liveInFlight()) {
        answerLive(match);
        return;
    }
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
    // Done before the listeners run, so nothing they do (a modal message
    // lets events run) is taken for this request's reply.
    m_inFlight.reset();
    m_deadlineTimer->setEnabled(false);
    emit Received(data, outcome);
    finish();
}

} // namespace kd
