#include "requestcycle.h"

#include "frametext.h"

#include <algorithm>

namespace kd {

namespace {
constexpr uint32_t Elapsed(uint32_t from, uint32_t to)
{
    return to - from; // the tick counter wraps; `from` is never after `to`
}

// ms left until `span` has passed since `from`; 0 when it has.
int Left(uint32_t from, int span, uint32_t now)
{
    const uint32_t e = Elapsed(from, now);
    return span > 0 && e < uint32_t(span) ? int(uint32_t(span) - e) : 0;
}

// Whether `rx` ends in a whole frame of one of the lengths an answer has:
// a frame that answers something else, not damage.
bool EndsInFrame(const QByteArray &rx, int replyBytes)
{
    for (int n : {replyBytes, ExceptionReplyLength})
        if (n > 0 && rx.size() >= n && CheckCRC(rx.right(n), int16_t(n)))
            return true;
    return false;
}

bool Retried(CycleOutcome o)
{
    return o == CycleOutcome::TimedOut || o == CycleOutcome::Damaged || o == CycleOutcome::Unrelated
        || o == CycleOutcome::Repeated;
}
} // namespace

CycleActions RequestCycle::start(const QByteArray &request, const CycleTiming &timing, uint32_t now)
{
    CycleActions out;
    m_request = request;
    m_t = timing;
    m_answer = {};
    m_attempt = 0;
    m_confirmations = 0;
    m_heardAnswers.clear();
    if (!m_firstAsked)
        m_firstAsked = now;
    // Another program's last reply came before this line's first request:
    // its copy comes within the horizon of that, whichever request is then
    // under way.
    const bool fresh = !m_lastReply || Elapsed(*m_firstAsked, now) <= horizonMs();
    m_confirming = timing.confirmOnNewLine && fresh && request.size() > 1 && uint8_t(request.at(1)) == Fn::ReadHolding;
    m_doubt.reset();
    beginAttempt(now, out);
    return out;
}

void RequestCycle::beginAttempt(uint32_t now, CycleActions &out)
{
    ++m_attempt;
    m_answer.attempts = m_attempt;
    m_rx.clear();
    dropped(m_quietBytes, out); // stale bytes of the try before
    m_quietBytes.clear();
    m_scanned = 0;
    m_taken.reset();
    m_suspect.reset();
    m_suspectSource.reset();
    m_quietStart = now;
    m_state = State::QuietBefore;
    checkQuiet(now, out);
}

void RequestCycle::checkQuiet(uint32_t now, CycleActions &out)
{
    // Nothing heard on this line yet: nothing asked here can be on its way.
    if (m_t.silenceMs <= 0 || !m_heard) {
        send(now, out);
        return;
    }
    int left = Left(*m_heard, m_t.silenceMs + m_t.guardMs, now);
    if (m_lastReply && m_repeatMs > 0)
        left = std::max(left, Left(*m_lastReply, learnedGuardMs(), now));
    if (m_copySource)
        left = std::max(left, Left(*m_copySource, int(horizonMs()) + 1, now));
    const int capLeft = m_t.quietCapMs > 0 ? Left(m_quietStart, m_t.quietCapMs, now) : left;
    if (left <= 0 || capLeft <= 0) {
        send(now, out);
        return;
    }
    wake(now + uint32_t(std::min(left, capLeft)), out);
}

void RequestCycle::send(uint32_t now, CycleActions &out)
{
    dropped(m_quietBytes, out);
    m_quietBytes.clear();
    m_copySource.reset();
    m_sentAt = m_writtenAt = now;
    m_state = State::Sending;
    out.push_back({CycleAction::Kind::Write, m_request, 0});
}

CycleActions RequestCycle::written(uint32_t now, bool ok, CycleOutcome failure)
{
    CycleActions out;
    if (m_state != State::Sending)
        return out;
    if (!ok) {
        finish(failure, out);
        return out;
    }
    m_writtenAt = now;
    m_state = State::AwaitingReply;
    wake(now + uint32_t(std::max(0, m_t.deadlineMs)), out);
    return out;
}

CycleActions RequestCycle::bytesArrived(const QByteArray &bytes, uint32_t now)
{
    CycleActions out;
    if (bytes.isEmpty())
        return out;
    m_heard = now;
    forget(now);
    switch (m_state) {
    case State::Idle:
    case State::Done:
        // Nothing asked: whatever comes is of no request, but it counts for
        // the quiet before the next one. When it came is not known (it may
        // have waited long to be read), so it teaches no guard.
        dropped(bytes, out);
        return out;
    case State::QuietBefore: {
        const qsizetype from = m_quietBytes.size();
        m_quietBytes += bytes;
        noteCopies(m_quietBytes, from, now, false);
        if (m_quietBytes.size() > CycleLimits::BytesKept)
            m_quietBytes = m_quietBytes.right(CycleLimits::BytesKept);
        checkQuiet(now, out);
        return out;
    }
    case State::Sending:
    case State::AwaitingReply:
        // Sooner than the request can have crossed the wire and the module
        // seen its end: from before the request, however well it fits.
        if (m_rx.isEmpty() && Elapsed(m_sentAt, now) < uint32_t(std::max(0, m_t.earliestReplyMs))) {
            const qsizetype from = m_quietBytes.size();
            m_quietBytes += bytes;
            noteCopies(m_quietBytes, from, now, false);
            m_quietBytes = m_quietBytes.right(CycleLimits::BytesKept);
            break;
        }
        listen(bytes, now, out);
        break;
    case State::ReadingReply:
    case State::HoldingSuspect:
    case State::PastDeadline:
        listen(bytes, now, out);
        break;
    }
    if (!done() && m_state != State::Sending)
        rewake(now, out);
    return out;
}

void RequestCycle::listen(const QByteArray &bytes, uint32_t now, CycleActions &out)
{
    const qsizetype from = m_rx.size();
    m_rx += bytes;
    m_lastBytesAt = now;
    if (m_state == State::AwaitingReply || m_state == State::Sending)
        m_state = State::ReadingReply;
    noteCopies(m_rx, from, now, true);
    scanCandidates(now, out);
    if (!done() && m_rx.size() > CycleLimits::BytesKept) {
        const qsizetype cut = m_rx.size() - CycleLimits::BytesKept;
        m_rx.remove(0, cut);
        m_scanned = std::max<qsizetype>(0, m_scanned - cut);
    }
}

void RequestCycle::scanCandidates(uint32_t now, CycleActions &out)
{
    for (qsizetype end = std::max<qsizetype>(m_scanned + 1, ExceptionReplyLength); end <= m_rx.size(); ++end) {
        const ReplyMatch m = MatchReply(m_request, m_rx.left(end));
        if (m.kind == ReplyMatch::Kind::None)
            continue;
        const std::optional<uint32_t> source = suspectSource(m.frame, now);
        const Candidate c{m, now, source.has_value()};
        // Two alike settle nothing: a reply and its own copy read alike too.
        if (!c.suspect) {
            if (m_suspect && m_suspect->match.frame != m.frame && m_suspectSource) {
                // The first was a copy: the line repeats, at this delay.
                learn(Elapsed(*m_suspectSource, m_suspect->at));
            }
            if (m_t.takeAfterQuietMs > 0) {
                m_taken = c;
                continue;
            }
            m_scanned = end;
            accept(c, out);
            return;
        }
        m_suspect = c;
        m_suspectSource = source;
        m_state = State::HoldingSuspect;
    }
    m_scanned = m_rx.size();
}

void RequestCycle::accept(const Candidate &c, CycleActions &out)
{
    if (m_doubt && m_doubt->first == c.match.frame) {
        // The module says it again, with no copy before it: it was its reply.
        m_repeatMs = m_doubt->second;
        --m_copies;
    }
    m_doubt.reset();
    remember(c.match.frame, c.at);
    if (m_confirming && c.match.kind == ReplyMatch::Kind::Reply) {
        // A line this machine has no history of: the reply may be a copy
        // of one made to another program just before. Asked again, the
        // module says the same; a copy is not said twice. Past the horizon
        // of the line's first request no such copy can come at all.
        const bool agreed = !m_heardAnswers.isEmpty() && m_heardAnswers.back() == c.match.frame;
        const bool pastCopies = Elapsed(*m_firstAsked, c.at) > horizonMs();
        m_heardAnswers << c.match.frame;
        if (!agreed && !pastCopies) {
            // Twice unlike: a module whose readings move (noise) says it
            // differently each time; asked once more when no copy can come.
            if (m_heardAnswers.size() >= 2)
                m_copySource = *m_firstAsked;
            ++m_confirmations;
            beginAttempt(c.at, out);
            return;
        }
        m_confirming = false;
    }
    m_answer.frame = c.match.frame;
    m_answer.exception = c.match.exception;
    m_answer.tookMs = int(Elapsed(m_sentAt, c.at));
    finish(c.match.kind == ReplyMatch::Kind::Reply ? CycleOutcome::Reply : CycleOutcome::Refused, out);
}

CycleActions RequestCycle::timeNow(uint32_t now)
{
    CycleActions out;
    forget(now);
    switch (m_state) {
    case State::Idle:
    case State::Done:
    case State::Sending:
        return out;
    case State::QuietBefore:
        checkQuiet(now, out);
        return out;
    case State::AwaitingReply:
    case State::ReadingReply:
    case State::HoldingSuspect:
        if (m_taken && Left(m_lastBytesAt, m_t.takeAfterQuietMs, now) <= 0) {
            accept(*m_taken, out);
            return out;
        }
        if (Left(m_writtenAt, m_t.deadlineMs, now) > 0)
            break;
        if (m_taken) {
            accept(*m_taken, out);
            return out;
        }
        if (m_suspect) {
            endOnSuspect(now, out);
            return out;
        }
        if (m_rx.isEmpty()) {
            endAttempt(CycleOutcome::TimedOut, now, out);
            return out;
        }
        // Begun in time: read to its end, so nothing of it is left for the
        // next request.
        m_state = State::PastDeadline;
        m_pastFrom = now;
        break;
    case State::PastDeadline: {
        if (Left(m_lastBytesAt, m_t.endOfReplyMs, now) > 0 && Left(m_pastFrom, m_t.settleMs, now) > 0)
            break;
        if (m_suspect) {
            endOnSuspect(now, out);
            return out;
        }
        const int replyBytes = ExpectedReplyLength(m_request);
        endAttempt(EndsInFrame(m_rx, replyBytes) ? CycleOutcome::Unrelated : CycleOutcome::Damaged, now, out);
        return out;
    }
    }
    rewake(now, out);
    return out;
}

// Only a frame like a recent reply of another request came: it is that
// reply's copy, or this reply with the same words. The next attempt goes
// once a copy of that reply can no longer come, so it tells.
void RequestCycle::endOnSuspect(uint32_t now, CycleActions &out)
{
    if (m_suspectSource) {
        m_doubt = std::make_pair(m_suspect->match.frame, m_repeatMs);
        learn(Elapsed(*m_suspectSource, m_suspect->at));
        m_copySource = m_suspectSource;
    }
    endAttempt(CycleOutcome::Repeated, now, out);
}

void RequestCycle::rewake(uint32_t now, CycleActions &out)
{
    switch (m_state) {
    case State::AwaitingReply:
    case State::ReadingReply:
    case State::HoldingSuspect: {
        int left = Left(m_writtenAt, m_t.deadlineMs, now);
        if (m_taken)
            left = std::min(left, Left(m_lastBytesAt, m_t.takeAfterQuietMs, now));
        wake(now + uint32_t(left), out);
        break;
    }
    case State::PastDeadline: {
        wake(now + uint32_t(std::min(Left(m_lastBytesAt, m_t.endOfReplyMs, now), Left(m_pastFrom, m_t.settleMs, now))),
             out);
        break;
    }
    default:
        break;
    }
}

void RequestCycle::endAttempt(CycleOutcome o, uint32_t now, CycleActions &out)
{
    m_answer.received = m_rx;
    if (Retried(o) && m_attempt - m_confirmations <= m_t.retries) {
        beginAttempt(now, out);
        return;
    }
    finish(o, out);
}

void RequestCycle::finish(CycleOutcome o, CycleActions &out)
{
    m_answer.outcome = o;
    if (m_state != State::QuietBefore)
        m_answer.received = m_rx;
    dropped(m_quietBytes, out);
    m_quietBytes.clear();
    m_state = State::Done;
    out.push_back({CycleAction::Kind::Done, {}, 0});
}

CycleActions RequestCycle::lineLost()
{
    CycleActions out;
    if (m_state != State::Idle && m_state != State::Done)
        finish(CycleOutcome::Lost, out);
    return out;
}

CycleActions RequestCycle::stop()
{
    CycleActions out;
    if (m_state != State::Idle && m_state != State::Done)
        finish(CycleOutcome::Stopped, out);
    return out;
}

void RequestCycle::wake(uint32_t at, CycleActions &out)
{
    out.push_back({CycleAction::Kind::WakeAt, {}, at});
}

void RequestCycle::dropped(const QByteArray &bytes, CycleActions &out)
{
    if (!bytes.isEmpty())
        out.push_back({CycleAction::Kind::Dropped, bytes, 0});
}

void RequestCycle::learn(uint32_t delayMs)
{
    ++m_copies;
    m_repeatMs = std::max(m_repeatMs, int(std::min<uint32_t>(delayMs, horizonMs())));
}

bool RequestCycle::noteCopies(const QByteArray &bytes, qsizetype newFrom, uint32_t now, bool listening)
{
    bool seen = false;
    std::vector<qsizetype> claimed; // ends of copies already put down to a reply
    // The latest reply alike is the one copied: the delay is from it.
    for (auto r = m_recent.rbegin(); r != m_recent.rend(); ++r) {
        // A reply to this very request may well read the same: not a copy.
        if (listening && r->request == m_request)
            continue;
        const qsizetype n = r->frame.size();
        for (qsizetype at = std::max<qsizetype>(0, newFrom - n + 1); at + n <= bytes.size(); ++at) {
            if (bytes.mid(at, n) != r->frame || std::find(claimed.begin(), claimed.end(), at + n) != claimed.end())
                continue;
            // One that fits the request is a candidate: matching decides.
            if (listening && MatchReply(m_request, bytes.left(at + n)).kind != ReplyMatch::Kind::None)
                continue;
            claimed.push_back(at + n);
            learn(Elapsed(r->at, now));
            seen = true;
        }
    }
    return seen;
}

std::optional<uint32_t> RequestCycle::suspectSource(const QByteArray &frame, uint32_t now) const
{
    for (auto r = m_recent.rbegin(); r != m_recent.rend(); ++r)
        if (r->frame == frame && r->request != m_request && Elapsed(r->at, now) <= horizonMs())
            return r->at;
    return std::nullopt;
}

void RequestCycle::forget(uint32_t now)
{
    while (!m_recent.empty() && Elapsed(m_recent.front().at, now) > horizonMs())
        m_recent.pop_front();
}

uint32_t RequestCycle::horizonMs() const
{
    return uint32_t(CycleLimits::CopyHorizonMs + std::max(0, m_t.seenLateMs));
}

void RequestCycle::remember(const QByteArray &frame, uint32_t at)
{
    m_recent.push_back({frame, m_request, at});
    while (m_recent.size() > CycleLimits::RecentKept)
        m_recent.pop_front();
    m_lastReply = at;
}

} // namespace kd
