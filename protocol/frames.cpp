/*
 * Requests share one path: header() lays down station, function and register, putWord adds what
 * the function needs, and AppendCrc closes the frame, so it must run last. A reply is judged
 * against the request bytes alone: ExpectedReplyLength derives its length from them, MatchReply
 * cuts that many bytes off the end of what came in, and answers() or refuses() decides. No state
 * is kept between calls.
 */
#include "frames.h"

#include "frametext.h"

#include <algorithm>

namespace kd {

namespace {
void putWord(QByteArray &f, uint16_t w)
{
    f.append(char(w >> 8));
    f.append(char(w & 0xFF));
}

uint8_t at(const QByteArray &f, int i)
{
    return uint8_t(f.at(i));
}

QByteArray header(uint8_t station, uint8_t function, uint16_t reg)
{
    QByteArray f;
    f.append(char(station));
    f.append(char(function));
    putWord(f, reg);
    return f;
}

// The size test comes first because a length above INT16_MAX would not survive the cast that
// CheckCRC's parameter needs.
bool crcRight(const QByteArray &f)
{
    return f.size() <= INT16_MAX && CheckCRC(f, int16_t(f.size()));
}

bool stationFits(const QByteArray &request, const QByteArray &f)
{
    return at(request, 0) == BroadcastStation || at(f, 0) == at(request, 0);
}

// Does this frame, exactly as long as expected, answer the request?
bool answers(const QByteArray &request, const QByteArray &f)
{
    if (!stationFits(request, f) || at(f, 1) != at(request, 1) || !crcRight(f))
        return false;
    switch (at(request, 1)) {
    case Fn::ReadHolding:
        // A request for 5 registers needs a byte count of 10 here. The count is a single byte, so
        // a request for more than 127 registers matches no reply.
        return at(f, 2) == 2 * WordAt(request, 4);
    case Fn::WriteSingle:
    case Fn::WriteMultiple:
        // The echo past the station byte: after a broadcast the module
        // answers under its own address.
        return f.mid(1, 5) == request.mid(1, 5);
    default:
        return false;
    }
}

// The refusal repeats the request's function with the top bit set: 0x03 comes back as 0x83.
bool refuses(const QByteArray &request, const QByteArray &f)
{
    return stationFits(request, f) && at(f, 1) == (at(request, 1) | Fn::ExceptionFlag) && crcRight(f);
}
} // namespace

uint16_t WordAt(const QByteArray &frame, int i)
{
    // at() yields unsigned bytes, so a low byte of 0x80 or more cannot sign-extend into the high
    // one: 0x12, 0x34 gives 0x1234.
    return uint16_t(at(frame, i) << 8 | at(frame, i + 1));
}

uint16_t RequestRegister(const QByteArray &request)
{
    return WordAt(request, 2);
}

namespace {
constexpr int ReplyDataAt = 3; // station, function, byte count
}

uint16_t ReplyWord(const QByteArray &reply, int i)
{
    return WordAt(reply, ReplyDataAt + 2 * i);
}

QVector<uint16_t> ReplyWords(const QByteArray &reply)
{
    QVector<uint16_t> words;
    if (reply.size() < ReplyDataAt)
        return words;
    // The smaller of the declared count and the bytes present, so a cut-off reply is not read past
    // its end. A 15-byte reply declaring 10 gives min(10, 12) / 2 = 5 words, which leaves the CRC
    // out; an odd last byte is dropped.
    const int count = std::min<int>(at(reply, 2), int(reply.size()) - ReplyDataAt) / 2;
    words.reserve(count);
    for (int i = 0; i < count; ++i)
        words.append(ReplyWord(reply, i));
    return words;
}

void AppendCrc(QByteArray &frame)
{
    // Taken before the appends, so the CRC covers only the bytes ahead of it.
    const auto n = int16_t(frame.size());
    uint8_t crcL = 0;
    uint8_t crcH = 0;
    GetCRC(frame, n, crcL, crcH);
    frame.append(char(crcL));
    frame.append(char(crcH));
}

QByteArray ReadHoldingFrame(uint8_t station, uint16_t reg, uint16_t count)
{
    QByteArray f = header(station, Fn::ReadHolding, reg);
    putWord(f, count);
    AppendCrc(f);
    return f;
}

QByteArray ProbeFrame()
{
    constexpr uint16_t FirstRegister = 0x0000;
    constexpr uint16_t Count = 5;
    return ReadHoldingFrame(BroadcastStation, FirstRegister, Count);
}

QByteArray WriteSingleFrame(uint8_t station, uint16_t reg, uint16_t value)
{
    QByteArray f = header(station, Fn::WriteSingle, reg);
    putWord(f, value);
    AppendCrc(f);
    return f;
}

QByteArray WriteMultipleFrame(uint8_t station, uint16_t reg, const QVector<uint16_t> &values)
{
    QByteArray f = header(station, Fn::WriteMultiple, reg);
    putWord(f, uint16_t(values.size()));
    // The byte count field is one byte wide, so it can express at most 127 values.
    f.append(char(uint8_t(2 * values.size())));
    for (uint16_t v : values)
        putWord(f, v);
    AppendCrc(f);
    return f;
}

int ExpectedReplyLength(const QByteArray &request)
{
    // Below six bytes the second word, read at offset 4, would lie past the end.
    if (request.size() < 6)
        return 0;
    switch (at(request, 1)) {
    case Fn::ReadHolding:
        // Three leading bytes, two per register and the CRC: 5 registers give 3 + 10 + 2 = 15.
        return 3 + 2 * WordAt(request, 4) + CrcBytes;
    case Fn::WriteSingle:
    case Fn::WriteMultiple:
        return 6 + CrcBytes;
    default:
        return 0;
    }
}

ReplyMatch MatchReply(const QByteArray &request, const QByteArray &received)
{
    ReplyMatch m;
    const int n = ExpectedReplyLength(request);
    if (n == 0)
        return m;
    if (received.size() >= n) {
        const QByteArray tail = received.right(n);
        if (answers(request, tail)) {
            m.kind = ReplyMatch::Kind::Reply;
            m.frame = tail;
            return m;
        }
    }
    // Tested apart from the full-length case, since a refusal is usually shorter than the awaited
    // reply and may be all that came. It also runs when enough bytes arrived but did not answer
    // the request.
    if (received.size() >= ExceptionReplyLength) {
        const QByteArray tail = received.right(ExceptionReplyLength);
        if (refuses(request, tail)) {
            m.kind = ReplyMatch::Kind::Exception;
            m.frame = tail;
            m.exception = at(tail, 2);
        }
    }
    return m;
}

} // namespace kd
