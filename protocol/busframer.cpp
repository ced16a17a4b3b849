/*
 * Cuts a monitored byte stream into Modbus RTU frames and pairs them into exchanges. BusFramer
 * buffers bytes with an arrival time for each and takes frames off the front; the length functions
 * propose a size from a frame's first bytes and the CRC confirms it. ExchangePairer then matches
 * replies to the last request. Both classes remember a pending request of their own, the framer to
 * tell replies from requests, the pairer to build the exchange. The caller feeds bytes, reports
 * silence through idle() and collects results with take().
 */
#include "busframer.h"

#include "frames.h"
#include "frametext.h"
#include "registermap.h"

#include <algorithm>

namespace kd {

namespace {

constexpr int MaxFrame = 256;          // Modbus RTU's longest frame
constexpr int MinFrame = 4;            // station, function, CRC
constexpr uint16_t MaxReadWords = 125; // the standard's bounds on counts
constexpr uint16_t MaxWriteWords = 123;
constexpr uint16_t MaxBits = 2000;
constexpr int WholeBuffer = 4 * MaxFrame; // bytes kept while nothing frames

uint8_t byteAt(const QByteArray &f, int i)
{
    return uint8_t(f.at(i));
}

bool crcRight(const QByteArray &f, int at, int length)
{
    return length >= MinFrame && CheckCRC(f.mid(at, length), int16_t(length));
}

// A length from a count byte at `at`, once it has come.
int counted(const QByteArray &f, int at, int fixed)
{
    return f.size() > at ? fixed + byteAt(f, at) : 0;
}

} // namespace

RequestFields FieldsOf(const QByteArray &request)
{
    RequestFields r;
    if (request.size() < 2)
        return r;
    r.station = byteAt(request, 0);
    r.function = byteAt(request, 1);
    if (request.size() >= 6 && RequestLength(request) >= 8) {
        r.address = WordAt(request, 2);
        const bool single = r.function == Fn::WriteSingle || r.function == 0x05;
        r.count = single ? 1 : WordAt(request, 4);
    }
    return r;
}

int RequestLength(const QByteArray &f)
{
    if (f.size() < 2)
        return 0;
    if (byteAt(f, 0) > MaxStation)
        return -1;
    switch (byteAt(f, 1)) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04: {
        // The length is fixed at 8, so it is given before the count has arrived; a count outside
        // the bounds turns it into -1 later.
        if (f.size() < 6)
            return 8;
        const uint16_t n = WordAt(f, 4);
        const uint16_t most = byteAt(f, 1) <= 0x02 ? MaxBits : MaxReadWords;
        return n >= 1 && n <= most ? 8 : -1;
    }
    case 0x05:
    case 0x06:
    case 0x08:
        return 8;
    case 0x07:
    case 0x0B:
    case 0x0C:
    case 0x11:
        return 4;
    case 0x0F:
    case Fn::WriteMultiple: {
        if (f.size() < 7)
            return 0;
        const uint16_t n = WordAt(f, 4);
        // 0x0F packs eight bits to a byte, so 10 coils take 2 bytes. The count must agree with the
        // byte count before the length is believed: writing 4 registers needs byte 6 to be 8, and
        // the length is 9 + 8 = 17.
        const int bytes = byteAt(f, 1) == 0x0F ? (n + 7) / 8 : 2 * n;
        const bool fits = n >= 1 && n <= (byteAt(f, 1) == 0x0F ? MaxBits : MaxWriteWords) && bytes == byteAt(f, 6);
        return fits ? counted(f, 6, 9) : -1;
    }
    case 0x16:
        return 10;
    case 0x17:
        return counted(f, 10, 13);
    default:
        return -1;
    }
}

int ReplyLength(const QByteArray &f)
{
    if (f.size() < 2)
        return 0;
    if (byteAt(f, 0) == BroadcastStation || byteAt(f, 0) > MaxStation)
        return -1;
    const uint8_t fn = byteAt(f, 1);
    if (fn & Fn::ExceptionFlag)
        return ExceptionReplyLength;
    switch (fn) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x0C:
    case 0x11:
    case 0x17:
        // Station, function, count byte and CRC make 5: one register read gives a count of 2 and a
        // length of 7.
        return counted(f, 2, 5);
    case 0x05:
    case 0x06:
    case 0x08:
    case 0x0B:
    case 0x0F:
    case Fn::WriteMultiple:
    case 0x16:
        return fn == 0x16 ? 10 : 8;
    case 0x07:
        return 5;
    default:
        return -1;
    }
}

// Compares shape only; the CRC must have been checked by the caller. A reply to a read carries no
// register address, so there the size has to match the count asked: 2 registers need 9 bytes.
// Writes echo part of the request, which is compared directly.
bool Answers(const QByteArray &request, const QByteArray &reply)
{
    if (request.size() < 2 || reply.size() < MinFrame)
        return false;
    const uint8_t station = byteAt(request, 0);
    if (station != BroadcastStation && byteAt(reply, 0) != station)
        return false;
    const uint8_t fn = byteAt(reply, 1);
    if (fn == (byteAt(request, 1) | Fn::ExceptionFlag))
        return reply.size() == ExceptionReplyLength;
    if (fn != byteAt(request, 1) || ReplyLength(reply) != reply.size())
        return false;
    switch (fn) {
    case 0x03:
    case 0x04:
        return reply.size() == 5 + 2 * WordAt(request, 4);
    case 0x01:
    case 0x02:
        return reply.size() == 5 + (WordAt(request, 4) + 7) / 8;
    case 0x05:
    case 0x06:
        return reply.left(6) == request.left(6);
    case 0x0F:
    case Fn::WriteMultiple:
        return reply.mid(2, 4) == request.mid(2, 4);
    default:
        return true;
    }
}

BusFramer::BusFramer(double flushMs) : m_flushMs(flushMs) {}

void BusFramer::feed(const QByteArray &bytes, double nowMs)
{
    m_buf += bytes;
    m_times.insert(m_times.end(), size_t(bytes.size()), nowMs);
    frame();
}

// Whether a frame starts at `at`: a reply to the request in flight comes
// first, then a request, then any other reply. `incomplete` is set when a
// plausible frame there still lacks bytes.
bool BusFramer::placeAt(int at, int *length, BusFrame::Role *role, bool *incomplete) const
{
    const QByteArray rest = m_buf.mid(at, MaxFrame);
    *incomplete = false;
    // A length of 0 or one beyond the bytes at hand marks the place incomplete, while -1 rules it
    // out without waiting.
    const auto fits = [&](int n) {
        if (n == 0 || n > rest.size()) {
            *incomplete = *incomplete || n >= 0;
            return false;
        }
        return n > 0 && crcRight(rest, 0, n);
    };
    const int reply = ReplyLength(rest);
    const bool exception = rest.size() > 1 && (byteAt(rest, 1) & Fn::ExceptionFlag);
    const auto asReply = [&] {
        *length = reply;
        *role = exception ? BusFrame::Role::Exception : BusFrame::Role::Reply;
        return true;
    };
    // Only bytes that could be the awaited reply are worth waiting for.
    if (m_pending) {
        const QByteArray awaited = rest.left(std::max(reply, 2));
        // A 0x06 echo is byte for byte its request, so only the pending request tells the two
        // apart; this is why the awaited reply is tried first.
        const bool mayAnswer = rest.size() >= 2
            && (byteAt(*m_pending, 0) == BroadcastStation || byteAt(rest, 0) == byteAt(*m_pending, 0))
            && (byteAt(rest, 1) & ~Fn::ExceptionFlag) == byteAt(*m_pending, 1);
        if (mayAnswer && fits(reply) && Answers(*m_pending, awaited))
            return asReply();
    }
    const int request = RequestLength(rest);
    if (fits(request)) {
        *length = request;
        *role = BusFrame::Role::Request;
        return true;
    }
    // A reply nobody asked for is not waited for: a request may be growing.
    const bool growing = *incomplete;
    if (fits(reply))
        return asReply();
    *incomplete = growing;
    return false;
}

void BusFramer::frame()
{
    while (!m_buf.isEmpty()) {
        int length = 0;
        BusFrame::Role role{};
        bool waiting = false;
        if (placeAt(0, &length, &role, &waiting)) {
            emitFrame(length, role);
            continue;
        }
        // Nothing here yet: a frame further on means what is before it is
        // damaged or noise. While a plausible frame is still growing here,
        // one inside it is not looked for.
        int next = -1;
        // A false start can announce a length that never arrives. Past 1024 bytes the search goes
        // on regardless of it, so the buffer cannot grow without end.
        if (!waiting || m_buf.size() > WholeBuffer) {
            for (int at = 1; at + MinFrame <= m_buf.size() && next < 0; ++at) {
                bool later = false;
                if (placeAt(at, &length, &role, &later))
                    next = at;
            }
        }
        if (next < 0) {
            // The last 256 bytes stay because a frame may have begun in them: of 1030 bytes, 774
            // go out as junk.
            if (m_buf.size() > WholeBuffer)
                emitJunk(int(m_buf.size()) - MaxFrame);
            return;
        }
        // Only the position found is used; the next pass places the frame again, now at 0 and with
        // no request pending, as emitting junk clears it.
        emitJunk(next);
    }
}

// Takes bytes and times off the front together, so the two stay in step. Only a request sets
// m_pending; any other role, junk included, clears it.
void BusFramer::emitFrame(int length, BusFrame::Role role)
{
    BusFrame f;
    f.role = role;
    f.bytes = m_buf.left(length);
    f.startMs = m_times.front();
    f.endMs = m_times.at(size_t(length - 1));
    if (role == BusFrame::Role::Request)
        m_pending = f.bytes;
    else
        m_pending.reset();
    m_buf.remove(0, length);
    m_times.erase(m_times.begin(), m_times.begin() + length);
    m_out.push_back(f);
}

// Bytes where the awaited reply was due are a damaged reply; others noise.
void BusFramer::emitJunk(int length)
{
    // Short bytes that start with another station's number count as noise; from
    // ExceptionReplyLength on they count as the reply even then, since the station byte may itself
    // be damaged.
    const bool due = m_pending
        && (byteAt(*m_pending, 0) == BroadcastStation || byteAt(m_buf, 0) == byteAt(*m_pending, 0)
            || length >= ExceptionReplyLength);
    emitFrame(length, due ? BusFrame::Role::Damaged : BusFrame::Role::Unframed);
}

void BusFramer::idle(double nowMs)
{
    if (!m_buf.isEmpty() && nowMs - m_times.back() >= m_flushMs)
        emitJunk(int(m_buf.size()));
}

std::vector<BusFrame> BusFramer::take()
{
    std::vector<BusFrame> out;
    out.swap(m_out);
    return out;
}

ExchangePairer::ExchangePairer(double replyTimeoutMs, double msPerByte)
      : m_timeoutMs(replyTimeoutMs), m_msPerByte(msPerByte)
{}

// Does nothing without a pending request. A broadcast overrides the given status, as no reply was
// expected, and responseMs keeps its -1.
void ExchangePairer::closePending(BusExchange::Status s)
{
    if (!m_pending)
        return;
    BusExchange e;
    e.fields = FieldsOf(m_pending->bytes);
    e.request = m_pending->bytes;
    e.startMs = m_pending->startMs;
    e.status = e.fields.station == BroadcastStation ? BusExchange::Status::Broadcast : s;
    m_out.push_back(e);
    m_pending.reset();
}

void ExchangePairer::add(const BusFrame &f)
{
    using Role = BusFrame::Role;
    using Status = BusExchange::Status;
    if (f.role == Role::Request) {
        closePending(Status::NoReply);
        m_pending = f;
        return;
    }
    // The framer knows no reply timeout, so it can report damage after idle() here has already
    // closed the request.
    if (f.role == Role::Damaged && !m_pending)
        return add(BusFrame{Role::Unframed, f.bytes, f.startMs, f.endMs});
    BusExchange e;
    e.reply = f.bytes;
    e.startMs = f.startMs;
    // Noise and replies that do not answer leave the request pending, so the right reply can still
    // pair with it afterwards.
    const bool answers = m_pending && (f.role == Role::Damaged || Answers(m_pending->bytes, f.bytes));
    if (answers) {
        e.request = m_pending->bytes;
        e.fields = FieldsOf(e.request);
        e.startMs = m_pending->startMs;
        // Bytes delivered in one lump have equal times and would give 0; at 1 ms a byte, a 7-byte
        // reply then counts as 7 ms.
        e.responseMs = std::max(f.endMs - m_pending->endMs, m_msPerByte * double(f.bytes.size()));
        m_pending.reset();
    }
    switch (f.role) {
    case Role::Reply:
        e.status = answers ? Status::Ok : Status::Orphan;
        break;
    case Role::Exception:
        e.status = answers ? Status::Exception : Status::Orphan;
        e.exception = byteAt(f.bytes, 2);
        break;
    case Role::Damaged: {
        // Several modules answering at once: after a broadcast, or bytes that
        // are not the shape of the one reply due.
        const bool shaped = e.fields.station != BroadcastStation && byteAt(f.bytes, 0) == e.fields.station
            && (f.bytes.size() == ExceptionReplyLength || ReplyLength(f.bytes) == f.bytes.size());
        // A 7-byte reply to a one-register read with a wrong CRC still has its shape and is
        // BadCrc; 12 bytes starting the same way are a Collision, since the count byte says 7.
        e.status = shaped ? Status::BadCrc : Status::Collision;
        break;
    }
    default:
        e.status = Status::Unframed;
        break;
    }
    // No request supplies the fields here, so station and function come from the reply itself.
    if (e.status == Status::Orphan)
        e.fields = FieldsOf(f.bytes);
    m_out.push_back(e);
}

void ExchangePairer::idle(double nowMs)
{
    if (m_pending && nowMs - m_pending->endMs >= m_timeoutMs)
        closePending(BusExchange::Status::NoReply);
}

void ExchangePairer::finish()
{
    closePending(BusExchange::Status::NoReply);
}

std::vector<BusExchange> ExchangePairer::take()
{
    std::vector<BusExchange> out;
    out.swap(m_out);
    return out;
}

} // namespace kd
