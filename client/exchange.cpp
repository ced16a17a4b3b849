#include "exchange.h"

#include "frames.h"
#include "frametext.h"
#include "linetiming.h"

#include <QDeadlineTimer>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kd::client {

namespace {
// A reply is at most 256 bytes; older bytes than this cannot be part of it.
constexpr int SerialBytesKept = 512;

bool Readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return fd >= 0 && ::poll(&p, 1, 0) > 0;
}

// Whether `rtu` ends in a whole frame of one of the lengths an answer has.
bool EndsInFrame(const QByteArray &rtu, int replyBytes)
{
    for (int n : {replyBytes, ExceptionReplyLength})
        if (n > 0 && rtu.size() >= n && CheckCRC(rtu.right(n), int16_t(n)))
            return true;
    return false;
}
} // namespace

// ---- serial ---------------------------------------------------------------

LineError SerialTransport::configure(const LineSettings &s, int turnaroundMs)
{
    const LineError e = m_line.setLine(s);
    if (e == LineError::None) {
        m_rate = s.rate;
        m_bitsPerChar = LineTiming::BitsPerChar(s.parity != Parity::None, s.stopBits);
        m_turnaroundMs = turnaroundMs;
    }
    return e;
}

bool SerialTransport::send(const QByteArray &bytes, Outcome *error)
{
    LineError e = LineError::None;
    const int n = int(bytes.size());
    if (m_line.write(bytes.constData(), n, wireMs(n) + LineTiming::HostMarginMs, &e) == n)
        return true;
    *error = e == LineError::TimedOut ? Outcome::TimedOut : Outcome::Lost;
    return false;
}

bool SerialTransport::receive(QByteArray &into)
{
    char buf[256];
    for (;;) {
        const int n = m_line.read(buf, int(sizeof buf));
        if (n < 0)
            return false;
        if (n == 0)
            break;
        into.append(buf, n);
    }
    if (into.size() > SerialBytesKept)
        into = into.right(SerialBytesKept);
    return true;
}

int SerialTransport::deadlineMs(int requestBytes, int replyBytes) const
{
    return LineTiming::ReplyDeadlineMs(requestBytes, replyBytes, m_rate, m_bitsPerChar, m_turnaroundMs)
        + LineTiming::HostMarginMs;
}

int SerialTransport::quietMs() const
{
    // The adapter hands bytes over in bursts (its latency timer): a gap
    // shorter than the host's margin may still be inside one reply.
    return LineTiming::FrameSilenceMs(m_rate, m_bitsPerChar) + LineTiming::HostMarginMs;
}

int SerialTransport::quietBeforeMs() const
{
    return LineTiming::QuietBeforeRequestMs(m_rate, m_bitsPerChar);
}

int SerialTransport::wireMs(int bytes) const
{
    return LineTiming::WireTimeMs(bytes, m_rate, m_bitsPerChar);
}

// ---- the engine ---------------------------------------------------------------

Answer Exchanger::exchange(const QByteArray &frame, int deadlineMs, int retries, int wakeFd)
{
    const int ms = deadlineMs > 0 ? deadlineMs : m_t.deadlineMs(int(frame.size()), ExpectedReplyLength(frame));
    Answer a;
    for (int attempt = 0; attempt <= retries; ++attempt) {
        a = once(frame, ms, wakeFd);
        if (a.outcome != Outcome::TimedOut && a.outcome != Outcome::Damaged && a.outcome != Outcome::Unrelated)
            break;
    }
    return a;
}

Answer Exchanger::ask(const QByteArray &frame, int windowMs, int wakeFd)
{
    return once(frame, windowMs, wakeFd, true);
}

bool Exchanger::awaitQuiet(int capMs, int wakeFd, Answer &a)
{
    const int need = m_t.quietBeforeMs();
    QByteArray stray;
    const auto dropped = [&] {
        if (m_trace && !stray.isEmpty())
            m_trace("DROPPED", stray);
    };
    if (!m_t.receive(stray)) {
        a.outcome = Outcome::Lost;
        dropped();
        return false;
    }
    // What waits may have come just now: the quiet starts after it.
    if (!stray.isEmpty())
        m_heard = m_clock();
    if (need <= 0 || !m_heard) {
        m_t.discardInput();
        dropped();
        return true;
    }
    const uint32_t start = m_clock();
    for (;;) {
        const uint32_t now = m_clock();
        const uint32_t quiet = TicksBetween(*m_heard, now);
        // A line that never goes quiet (another master?) is not waited for
        // past the cap: matching the reply sorts out what comes then.
        if (quiet >= uint32_t(need) || TicksBetween(start, now) >= uint32_t(capMs))
            break;
        if (!m_t.waitReadable(int(uint32_t(need) - quiet), wakeFd))
            continue;
        const qsizetype before = stray.size();
        if (!m_t.receive(stray)) {
            a.outcome = Outcome::Lost;
            dropped();
            return false;
        }
        if (stray.size() > before) {
            m_heard = m_clock();
        } else if (Readable(wakeFd)) {
            a.outcome = Outcome::Stopped;
            dropped();
            return false;
        }
    }
    m_t.discardInput();
    dropped();
    return true;
}

Answer Exchanger::once(const QByteArray &frame, int deadlineMs, int wakeFd, bool silenceEnds)
{
    Answer a;
    // Whatever comes before the request answers nothing sent now: an
    // earlier reply sent twice, a late one, bytes of a run cut short.
    if (!awaitQuiet(m_t.quietBeforeMs() + deadlineMs, wakeFd, a))
        return a;
    const QByteArray wire = m_t.wrap(frame);
    if (m_trace)
        m_trace("TX", wire);
    if (!m_t.send(wire, &a.outcome))
        return a;

    QByteArray received;
    // Reads what came; true once the wait is over (matched, lost, stopped).
    const auto take = [&] {
        const qsizetype before = received.size();
        if (!m_t.receive(received)) {
            a.outcome = Outcome::Lost;
            return true;
        }
        if (received.size() != before)
            m_heard = m_clock();
        const ReplyMatch m = MatchReply(frame, m_t.unwrap(received));
        if (m.kind != ReplyMatch::Kind::None) {
            a.outcome = m.kind == ReplyMatch::Kind::Reply ? Outcome::Reply : Outcome::Refused;
            a.frame = m.frame;
            a.exception = m.exception;
            return true;
        }
        if (received.size() == before && Readable(wakeFd)) {
            a.outcome = Outcome::Stopped;
            return true;
        }
        return false;
    };
    const auto finish = [&] {
        if (m_trace && !received.isEmpty())
            m_trace("RX", received);
        return a;
    };

    const QDeadlineTimer deadline(deadlineMs);
    for (qint64 left; (left = deadline.remainingTime()) > 0;)
        if (m_t.waitReadable(int(left), wakeFd) && take())
            return finish();
    if (silenceEnds) {
        // A reply that came in time counts, though this process was kept
        // from reading it until now.
        if (m_t.waitReadable(0, wakeFd) && take())
            return finish();
        if (received.isEmpty())
            return a; // TimedOut
    }
    // Past the deadline, until the line is quiet: a reply that began in time
    // is taken whole, and nothing of it is left for the next request.
    const int replyBytes = ExpectedReplyLength(frame);
    const QDeadlineTimer settle(m_t.wireMs(replyBytes) + m_t.quietMs());
    while (!settle.hasExpired()) {
        if (!m_t.waitReadable(int(qMin<qint64>(m_t.quietMs(), settle.remainingTime())), wakeFd))
            break;
        if (take())
            return finish();
    }
    if (received.isEmpty()) {
        a.outcome = Outcome::TimedOut;
    } else {
        const QByteArray rtu = m_t.unwrap(received);
        a.outcome = rtu.isEmpty() || EndsInFrame(rtu, replyBytes) ? Outcome::Unrelated : Outcome::Damaged;
    }
    return finish();
}

} // namespace kd::client
