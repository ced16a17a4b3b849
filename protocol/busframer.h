#pragma once
// Listening to a line another master drives: the byte stream cut into
// frames by their structure (a request's length follows from its function
// code, a reply's from its byte count, the CRC confirms), and the frames
// paired into exchanges. Bytes may come glued or in pieces, as a USB
// adapter hands them over; silence is only a hint that what waits will not
// grow into a frame.

#include <QByteArray>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace kd {

struct BusFrame
{
    enum class Role {
        Request,
        Reply,     // a normal reply, CRC right
        Exception, // a refusal, CRC right
        Damaged,   // bytes where a reply was due, no frame in them
        Unframed,  // bytes that fit no frame (noise)
    };
    Role role = Role::Unframed;
    QByteArray bytes;
    double startMs = 0; // when its first and last bytes arrived
    double endMs = 0;
};

// What a request asks: station, function, first register, count (1 for a
// single write; 0 where the function has none).
struct RequestFields
{
    uint8_t station = 0;
    uint8_t function = 0;
    uint16_t address = 0;
    uint16_t count = 0;
};
RequestFields FieldsOf(const QByteArray &request);

// Length of a standard request of `frame`'s function, read from as many of
// its bytes as are there: 0 when more bytes are needed to tell, -1 when the
// function has no standard length (or the bytes are not a plausible one).
int RequestLength(const QByteArray &frame);
// Same for a reply.
int ReplyLength(const QByteArray &frame);
// True when `reply` (CRC right) answers `request`: station (any after a
// broadcast), function or its exception, and length.
bool Answers(const QByteArray &request, const QByteArray &reply);

class BusFramer
{
public:
    // `flushMs`: silence after which bytes that make no frame are given up.
    explicit BusFramer(double flushMs);

    // Bytes that arrived at `nowMs`.
    void feed(const QByteArray &bytes, double nowMs);
    // No bytes until `nowMs`: after flushMs of it the rest is reported.
    void idle(double nowMs);
    // The frames found since the last call, in order.
    std::vector<BusFrame> take();
    // Bytes held that are not judged yet: a frame still growing, or bytes
    // the silence has not yet given up.
    bool holding() const { return !m_buf.isEmpty(); }

private:
    void frame();
    bool placeAt(int at, int *length, BusFrame::Role *role, bool *incomplete) const;
    void emitFrame(int length, BusFrame::Role role);
    void emitJunk(int length);

    double m_flushMs;
    QByteArray m_buf;
    std::vector<double> m_times;         // arrival time of each byte of m_buf
    std::optional<QByteArray> m_pending; // the request awaiting its reply
    std::vector<BusFrame> m_out;
};

struct BusExchange
{
    enum class Status {
        Ok,
        Exception,
        NoReply,
        BadCrc,    // a reply came damaged
        Collision, // replies overlapped: bytes where one reply was due
        Broadcast, // a request to every station, which no one answers
        Orphan,    // a reply without a request
        Unframed,  // noise
    };
    Status status = Status::Ok;
    RequestFields fields;
    QByteArray request, reply; // reply: also damaged or unframed bytes
    double startMs = 0;        // the request's first byte (or the bytes')
    double responseMs = -1;    // request end to reply end; -1 without
    uint8_t exception = 0;
};

// Pairs frames into exchanges. A request waits for its reply until another
// request comes or `replyTimeoutMs` passed since its end. A response takes
// at least its reply's wire time (`msPerByte` each byte), also when the
// bytes came in one lump with the request.
class ExchangePairer
{
public:
    explicit ExchangePairer(double replyTimeoutMs, double msPerByte = 0);
    void add(const BusFrame &f);
    void idle(double nowMs);
    // Ends the listening: a request still waiting has no reply.
    void finish();
    std::vector<BusExchange> take();
    // A request waits for its reply.
    bool awaiting() const { return m_pending.has_value(); }

private:
    void closePending(BusExchange::Status s);

    double m_timeoutMs;
    double m_msPerByte;
    std::optional<BusFrame> m_pending;
    std::vector<BusExchange> m_out;
};

// Listening asked to end: true while what was heard is not judged yet (bytes
// that may still grow into a frame, a request awaiting its reply). Each is
// given up as while listening (the silence, the reply timeout), so a reply
// on its way when the end came is judged as if listening had gone on, not
// as a collision of its first bytes.
inline bool StillHearing(const BusFramer &framer, const ExchangePairer &pairer)
{
    return framer.holding() || pairer.awaiting();
}

} // namespace kd
