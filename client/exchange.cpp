#include "exchange.h"

#include "frames.h"
#include "frametext.h"
#include "linetiming.h"
#include "wake.h"

#include <QDeadlineTimer>
#include <algorithm>

namespace kd::client {

namespace {
// A reply is at most 256 bytes; older bytes than this cannot be part of it.
constexpr int SerialBytesKept = 512;

} // namespace

// ---- serial ---------------------------------------------------------------

LineError SerialTransport::configure(const LineSettings &s, int turnaroundMs)
{
    const LineError e = m_line.setLine(s);
    // Rate and timing change only once the line has taken the settings, so after a failure the
    // deadlines still belong to the last settings that were accepted.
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
    // The write may take as long as its bytes need on the wire plus the host's margin; anything
    // short of all n bytes is a failure.
    const int n = int(bytes.size());
    if (m_line.write(bytes.constData(), n, wireMs(n) + LineTiming::HostMarginMs, &e) == n)
        return true;
    *error = e == LineError::TimedOut ? Outcome::TimedOut : Outcome::Lost;
    return false;
}

bool SerialTransport::receive(QByteArray &into)
{
    char buf[256];
    // Reads until nothing is waiting, so one wake-up takes in everything that has come.
    for (;;) {
        const int n = m_line.read(buf, int(sizeof buf));
        if (n < 0)
            return false;
        if (n == 0)
            break;
        into.append(buf, n);
    }
    // The newest bytes are kept, because the reply is looked for behind any noise.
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
    // The frame silence alone: a guard against a reply sent twice is the
    // cycle's, widened once the line has shown it repeats.
    return LineTiming::FrameSilenceMs(m_rate, m_bitsPerChar);
}

int SerialTransport::earliestReplyMs(int) const
{
    // A pseudo-terminal has no wire: the program on its other end may answer
    // as soon as it has read the request, and a copy is still told by its
    // likeness to an earlier reply.
    if (m_line.isPseudoTerminal())
        return 0;
    // The module answers once it has heard the request's end: at least its
    // frame silence after the request began to go out. A ms less for the
    // tick's rounding.
    return std::max(0, LineTiming::FrameSilenceMs(m_rate, m_bitsPerChar) - 1);
}


int SerialTransport::wireMs(int bytes) const
{
    return LineTiming::WireTimeMs(bytes, m_rate, m_bitsPerChar);
}

// ---- the engine ---------------------------------------------------------------

CycleTiming Exchanger::timingOf(const QByteArray &frame, int deadlineMs, int retries) const
{
    const int requestBytes = int(frame.size());
    const int replyBytes = ExpectedReplyLength(frame);
    CycleTiming t;
    t.silenceMs = m_t.quietBeforeMs();
    t.deadlineMs = deadlineMs > 0 ? deadlineMs : m_t.deadlineMs(requestBytes, replyBytes);
    t.quietCapMs = t.silenceMs + t.deadlineMs;
    t.earliestReplyMs = m_t.earliestReplyMs(requestBytes);
    t.endOfReplyMs = m_t.quietMs();
    t.settleMs = m_t.wireMs(replyBytes) + m_t.quietMs();
    t.retries = retries;
    return t;
}

Answer Exchanger::exchange(const QByteArray &frame, int deadlineMs, int retries, int wakeFd)
{
    CycleTiming t = timingOf(frame, deadlineMs, retries);
    // Each run of kd7263ctl opens the line anew: the run before may have
    // left a copy of its last reply on the way. A TCP message carries its
    // own transaction number, so no copy fits there.
    t.confirmOnNewLine = m_confirmFirst && t.silenceMs > 0;
    return run(frame, t, wakeFd);
}

Answer Exchanger::ask(const QByteArray &frame, int windowMs, int wakeFd)
{
    return run(frame, timingOf(frame, windowMs, 0), wakeFd);
}

Answer Exchanger::run(const QByteArray &frame, const CycleTiming &timing, int wakeFd)
{
    QByteArray wire; // what came since the last write, as the transport had it
    QByteArray fed;  // the RTU bytes of it the cycle has seen
    std::optional<uint32_t> wakeAt;
    bool lost = false;
    bool stopped = false;

    // Reads what has come and hands the cycle its RTU bytes.
    const auto take = [&](CycleActions &next) {
        QByteArray chunk;
        if (!m_t.receive(chunk)) {
            lost = true;
            return;
        }
        if (chunk.isEmpty()) {
            stopped = IsRaised(wakeFd);
            return;
        }
        const RequestCycle::State st = m_cycle.state();
        if (st == RequestCycle::State::Idle || st == RequestCycle::State::Done
            || st == RequestCycle::State::QuietBefore) {
            // Before the request: dropped by the cycle, traced as such.
            const CycleActions a = m_cycle.bytesArrived(m_t.unwrap(chunk), m_clock());
            next.insert(next.end(), a.begin(), a.end());
            return;
        }
        wire += chunk;
        const QByteArray rtu = m_t.unwrap(wire);
        const QByteArray fresh = rtu.startsWith(fed) ? rtu.mid(fed.size()) : rtu;
        fed = rtu;
        const CycleActions a = m_cycle.bytesArrived(fresh, m_clock());
        next.insert(next.end(), a.begin(), a.end());
    };

    CycleActions pending;
    // What waits now may have come just now: the quiet counts from it.
    take(pending);
    if (lost)
        return Answer{Outcome::Lost, {}, 0, {}, 0};
    const CycleActions started = m_cycle.start(frame, timing, m_clock());
    pending.insert(pending.end(), started.begin(), started.end());
    for (;;) {
        CycleActions next;
        for (const CycleAction &a : pending) {
            switch (a.kind) {
            case CycleAction::Kind::Write: {
                // What the last try heard, before this one goes.
                if (m_trace && !wire.isEmpty())
                    m_trace("RX", wire);
                // Whatever is still in the input answers nothing sent now.
                m_t.discardInput();
                const QByteArray bytes = m_t.wrap(a.bytes);
                if (m_trace)
                    m_trace(m_cycle.confirming() ? "CONFIRM" : "TX", bytes);
                wire.clear();
                fed.clear();
                wakeAt.reset();
                Outcome error = Outcome::Lost;
                const bool ok = m_t.send(bytes, &error);
                const CycleActions w = m_cycle.written(m_clock(), ok, error);
                next.insert(next.end(), w.begin(), w.end());
                break;
            }
            case CycleAction::Kind::WakeAt:
                wakeAt = a.at;
                break;
            case CycleAction::Kind::Dropped:
                if (m_trace)
                    m_trace("DROPPED", a.bytes);
                break;
            case CycleAction::Kind::Done:
                if (m_trace && !wire.isEmpty() && m_cycle.answer().outcome != Outcome::Stopped)
                    m_trace("RX", wire);
                return m_cycle.answer();
            }
        }
        pending = std::move(next);
        if (!pending.empty())
            continue;
        if (lost || stopped) {
            pending = lost ? m_cycle.lineLost() : m_cycle.stop();
            continue;
        }
        const uint32_t now = m_clock();
        const int32_t left = wakeAt ? int32_t(*wakeAt - now) : 0;
        if (m_t.waitReadable(std::max(0, int(left)), wakeFd)) {
            take(pending);
            continue;
        }
        // A reply that came in time counts, though this process was kept
        // from reading it until now.
        if (m_t.waitReadable(0, wakeFd))
            take(pending);
        if (!lost && !stopped) {
            const CycleActions t = m_cycle.timeNow(m_clock());
            pending.insert(pending.end(), t.begin(), t.end());
        }
    }
}

} // namespace kd::client
