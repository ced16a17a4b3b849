#pragma once
// kd7263ctl's side of the one request cycle (RequestCycle): a blocking loop
// that carries out what the cycle asks (write, wait until, done) over a
// transport and feeds it what comes (bytes, the time, written). The cycle
// ties replies to requests; this file only moves bytes and waits.
//
// Transports move the bytes: a serial line (SerialLine, the one open of the
// device) here, the network ones in transports/. The engine sees RTU frames
// on all of them.

#include "framing.h"
#include "requestcycle.h"
#include "serialline.h"
#include "tickcounter.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kd::client {

// The cycle's outcome and answer; Stopped: the wake descriptor ended the wait.
using Outcome = kd::CycleOutcome;
using Answer = kd::CycleAnswer;

class Transport
{
public:
    virtual ~Transport() = default;
    // Drops whatever has come in and not been read.
    virtual void discardInput() = 0;
    // The bytes that carry an RTU frame (station, PDU, CRC).
    virtual QByteArray wrap(const QByteArray &frame) = 0;
    // Puts them on the line; false with Lost or TimedOut in `error`.
    virtual bool send(const QByteArray &bytes, Outcome *error) = 0;
    // Waits up to `ms` for input, or for `wakeFd` to become readable.
    virtual bool waitReadable(int ms, int wakeFd) = 0;
    // Appends what has come; false once the line is lost.
    virtual bool receive(QByteArray &into) = 0;
    // The RTU frames in what came, for matching.
    virtual QByteArray unwrap(const QByteArray &received) const = 0;
    // How long a request and its reply of these sizes may take in all.
    virtual int deadlineMs(int requestBytes, int replyBytes) const = 0;
    // A silence this long says no more of a reply is on its way.
    virtual int quietMs() const = 0;
    // How long the line must have been quiet before a request goes out; 0:
    // input left over is dropped and the request goes at once.
    virtual int quietBeforeMs() const { return 0; }
    // Bytes heard sooner than this after a request of `requestBytes` began
    // to go out cannot answer it (0: no such bound on this transport).
    virtual int earliestReplyMs(int requestBytes) const
    {
        (void)requestBytes;
        return 0;
    }
    // How long `bytes` take on the line.
    virtual int wireMs(int bytes) const = 0;
};

// Over a serial line the caller owns and has opened.
class SerialTransport final : public Transport
{
public:
    explicit SerialTransport(SerialLine &line) : m_line(line) {}
    // Sets the line and the timing that follows from it.
    LineError configure(const LineSettings &s, int turnaroundMs);

    void discardInput() override { m_line.discardInput(); }
    QByteArray wrap(const QByteArray &frame) override { return frame; }
    bool send(const QByteArray &bytes, Outcome *error) override;
    bool waitReadable(int ms, int wakeFd) override { return m_line.waitReadable(ms, wakeFd); }
    bool receive(QByteArray &into) override;
    QByteArray unwrap(const QByteArray &received) const override { return received; }
    int deadlineMs(int requestBytes, int replyBytes) const override;
    int quietMs() const override;
    int quietBeforeMs() const override;
    int earliestReplyMs(int requestBytes) const override;
    int wireMs(int bytes) const override;

private:
    SerialLine &m_line;
    int32_t m_rate = 0;
    int m_bitsPerChar = 10;
    int m_turnaroundMs = 0;
};

// Hears a connection's exchanges for -v: each frame as it went ("TX",
// "RX", "DROPPED"), as RTU frames and as the bytes on the wire (a TCP header
// included), and the end of each exchange.
class ExchangeTrace
{
public:
    virtual ~ExchangeTrace() = default;
    virtual void frame(const char *direction, const QByteArray &frames, const QByteArray &wire) = 0;
    virtual void end() = 0;
};

// Makes the trace of a connection at `rate` and `framing` (no rate: a
// network endpoint, whose line time is not known here); `where` names the
// line for a caller that hears several.
using TraceFactory = std::function<std::unique_ptr<ExchangeTrace>(std::optional<int> rate, const LineFraming &framing,
                                                                  const QString &where)>;

class Exchanger
{
public:
    // Gets each frame sent ("TX", or "CONFIRM" when it asks again to
    // confirm a first reply), what came back ("RX") and what was dropped as
    // answering nothing ("DROPPED").
    using Trace = std::function<void(const char *direction, const QByteArray &bytes)>;

    // `clock` (ms) times every wait; default the system's. One exchanger
    // lives as long as its line: what the line has shown (a reply sent
    // twice) is kept for the requests after.
    explicit Exchanger(Transport &t, Trace trace = {}, TickCounter clock = {})
        : m_t(t), m_trace(std::move(trace)), m_clock(clock ? std::move(clock) : TickCounter(GetTickCount))
    {
    }

    // `frame` out and its answer back, within `deadlineMs` (0: the
    // transport's own for this request), tried `retries` more times after a
    // time-out, a damaged or an unrelated reply, or a copy alone.
    // `wakeFd` readable ends it.
    Answer exchange(const QByteArray &frame, int deadlineMs, int retries, int wakeFd = -1);
    // One try for a station that may not be there: what has not begun to
    // come within `windowMs` is silence at once, so a silent station costs
    // its window and nothing more. What did come in time counts, however
    // late this process gets to read it; a reply begun is read to its end.
    Answer ask(const QByteArray &frame, int windowMs, int wakeFd = -1);

    // The cycle's timing for `frame` on this transport.
    CycleTiming timingOf(const QByteArray &frame, int deadlineMs, int retries) const;
    // Whether the first read on the line is asked twice (on by default: a
    // line kd7263ctl opens may carry a copy of another run's last reply).
    void setConfirmFirstRead(bool on) { m_confirmFirst = on; }
    const RequestCycle &cycle() const { return m_cycle; }

private:
    Answer run(const QByteArray &frame, const CycleTiming &timing, int wakeFd);

    Transport &m_t;
    Trace m_trace;
    TickCounter m_clock;
    RequestCycle m_cycle;
    bool m_confirmFirst = true;
};

} // namespace kd::client
