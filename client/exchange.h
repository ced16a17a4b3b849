#pragma once
// The exchange engine of every caller but the window: the line is let go
// quiet (what comes meanwhile, such as a reply sent twice, is dropped), the
// request goes out, and what comes back is matched against it (MatchReply, so noise
// before a reply is skipped) until a reply fits or the deadline passes. A
// reply still coming in at the deadline is waited for while its bytes keep
// coming, so it is not left for the next request to find. Time-outs and
// damaged replies are tried again.
//
// Transports move the bytes: a serial line (SerialLine, the one open of the
// device) here, the network ones in transports/. The engine sees RTU frames
// on all of them.

#include "framing.h"
#include "serialline.h"
#include "tickcounter.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kd::client {

enum class Outcome {
    Reply,     // the frame answers the request
    Refused,   // the module's exception reply
    TimedOut,  // nothing came
    Damaged,   // bytes came, but no whole frame with a right CRC
    Unrelated, // a whole frame came that does not answer the request
    Lost,      // the line broke
    Stopped,   // the wake descriptor ended the wait
};

struct Answer
{
    Outcome outcome = Outcome::TimedOut;
    QByteArray frame;      // the reply or refusal as an RTU frame, CRC included
    uint8_t exception = 0; // with Refused
};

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
    // Gets each frame sent ("TX") and what came back ("RX").
    using Trace = std::function<void(const char *direction, const QByteArray &bytes)>;

    // `clock` (ms) times the quiet before a request; default the system's.
    explicit Exchanger(Transport &t, Trace trace = {}, TickCounter clock = {})
        : m_t(t), m_trace(std::move(trace)), m_clock(clock ? std::move(clock) : TickCounter(GetTickCount))
    {
    }

    // `frame` out and its answer back, within `deadlineMs` (0: the
    // transport's own for this request), tried `retries` more times after a
    // time-out, a damaged or an unrelated reply. `wakeFd` readable ends it.
    Answer exchange(const QByteArray &frame, int deadlineMs, int retries, int wakeFd = -1);
    // One try for a station that may not be there: what has not begun to
    // come within `windowMs` is silence at once, with no wait for a quiet
    // line, so a silent station costs its window and nothing more. What did
    // come in time counts, however late this process gets to read it.
    Answer ask(const QByteArray &frame, int windowMs, int wakeFd = -1);

private:
    Answer once(const QByteArray &frame, int deadlineMs, int wakeFd, bool silenceEnds = false);
    // Waits, at most `capMs`, until nothing has come for the transport's
    // quiet time since the last byte heard; drops what came. False with
    // Lost or Stopped in `a`.
    bool awaitQuiet(int capMs, int wakeFd, Answer &a);

    Transport &m_t;
    Trace m_trace;
    TickCounter m_clock;
    // When a byte last came in; none before the first: nothing asked by
    // this engine can still be on its way then.
    std::optional<uint32_t> m_heard;
};

} // namespace kd::client
