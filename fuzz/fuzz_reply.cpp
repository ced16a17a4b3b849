// Reply matching and decoding. Input: operation row, channel, station, a
// 16-bit value (the write's value and the genuine reply's word), then the
// bytes received. A real request is built from the first five; the received
// bytes are matched against it alone and with a genuine reply, a refusal and
// a reply from another station after them, and every frame is decoded under
// every awaited code.
#include "catalogue.h"
#include "check.h"
#include "frametext.h"
#include "module_words.h"
#include "replydecode.h"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace {

constexpr std::array<int32_t, 17> Awaited{
    kd::Pending::None,           kd::Pending::AutoFind,  kd::Pending::Temperature,
    kd::Pending::KValue,         kd::Pending::BValue,    kd::Pending::Offset,
    kd::Pending::Resistance,     kd::Pending::ResetComm, kd::Pending::ModuleTemperature,
    kd::Pending::StationAddress, kd::Pending::Baud,      kd::Pending::SensorType,
    kd::Pending::Enable,         kd::Pending::RandomId,  kd::Pending::Inputs,
    kd::Pending::StopBits,       kd::Pending::Parity};

QByteArray withCrc(QByteArray f)
{
    const uint16_t crc = kd::Crc16(f);
    f.append(char(crc & 0xFF));
    f.append(char(crc >> 8));
    return f;
}

QByteArray bytes(std::initializer_list<uint8_t> list)
{
    QByteArray out;
    for (uint8_t b : list)
        out.append(char(b));
    return out;
}

bool crcRight(const QByteArray &f)
{
    return f.size() >= 3 && kd::Crc16(f.left(f.size() - 2)) == (uint8_t(f.at(f.size() - 2)) | uint8_t(f.back()) << 8);
}

bool fromStation(const QByteArray &request, const QByteArray &f)
{
    return request.at(0) == 0 || f.at(0) == request.at(0);
}

// The reply a request wants, written out from the Modbus rules.
bool answers(const QByteArray &request, const QByteArray &f)
{
    if (f.size() != kd::ExpectedReplyLength(request) || !fromStation(request, f) || f.at(1) != request.at(1)
        || !crcRight(f))
        return false;
    if (uint8_t(request.at(1)) == kd::Fn::ReadHolding)
        return uint8_t(f.at(2)) == 2 * fuzz::wordAt(request, 4);
    // A write's echo: its register and value (or count) as sent.
    return f.mid(1, 5) == request.mid(1, 5);
}

bool refuses(const QByteArray &request, const QByteArray &f)
{
    return f.size() == kd::ExceptionReplyLength && fromStation(request, f)
        && uint8_t(f.at(1)) == (uint8_t(request.at(1)) | kd::Fn::ExceptionFlag) && crcRight(f);
}

void checkMatch(const QByteArray &request, const QByteArray &received)
{
    const kd::ReplyMatch m = kd::MatchReply(request, received);
    const int n = kd::ExpectedReplyLength(request);
    const bool reply = received.size() >= n && answers(request, received.right(n));
    const bool refusal = !reply && received.size() >= kd::ExceptionReplyLength
        && refuses(request, received.right(kd::ExceptionReplyLength));
    switch (m.kind) {
    case kd::ReplyMatch::Kind::Reply:
        FUZZ_CHECK(reply && m.frame == received.right(n));
        break;
    case kd::ReplyMatch::Kind::Exception:
        FUZZ_CHECK(refusal && m.frame == received.right(kd::ExceptionReplyLength));
        FUZZ_CHECK(m.exception == uint8_t(m.frame.at(2)));
        break;
    case kd::ReplyMatch::Kind::None:
        FUZZ_CHECK(!reply && !refusal && m.frame.isEmpty());
        break;
    }
}

int positionsOf(kd::Param p)
{
    switch (p) {
    case kd::Param::Baud:
        return int(kd::ModuleBaudRates.size());
    case kd::Param::StopBits:
        return int(kd::StopBitsNames.size());
    case kd::Param::Parity:
        return int(kd::ParityNames.size());
    case kd::Param::SensorType:
        return int(kd::SensorTypes.size());
    case kd::Param::Enable:
        return kd::EnableCodes;
    default:
        return 0;
    }
}

// What any frame says under any code: a reading of that code's parameter,
// read from the bytes where the code says, or nothing.
void checkDecode(int32_t pending, const QByteArray &frame)
{
    const kd::Reading r = kd::DecodeReply(pending, frame);
    if (pending == kd::Pending::ResetComm) {
        const bool echo = frame.size() > 5 && fuzz::wordAt(frame, 4) == kd::ResetWord;
        FUZZ_CHECK(r.kind == (echo ? kd::Reading::Kind::ResetConfirmed : kd::Reading::Kind::Nothing));
        return;
    }
    const bool awaitsReading = pending != kd::Pending::None && pending != kd::Pending::AutoFind
        && std::find(Awaited.begin(), Awaited.end(), pending) != Awaited.end();
    if (frame.size() <= 4 || !awaitsReading) {
        FUZZ_CHECK(r.kind == kd::Reading::Kind::Nothing);
        return;
    }
    const uint16_t word = fuzz::wordAt(frame, 3);
    const int low = uint8_t(frame.at(4));
    switch (r.kind) {
    case kd::Reading::Kind::Number:
        FUZZ_CHECK(positionsOf(r.param) == 0 && r.param != kd::Param::Inputs);
        FUZZ_CHECK(r.value == kd::ValueOf(r.param, word));
        break;
    case kd::Reading::Kind::Position: {
        const int entries = positionsOf(r.param);
        FUZZ_CHECK(entries > 0 && r.value >= -1 && r.value < entries);
        if (r.param == kd::Param::SensorType || r.param == kd::Param::Enable)
            FUZZ_CHECK(r.value == -1
                           ? kd::SensorTypeIndex(uint8_t(low)) < 0 || kd::SensorTypeIndex(uint8_t(low)) >= entries
                           : kd::SensorTypes[size_t(r.value)].code == low);
        else
            FUZZ_CHECK(r.value == (low < entries ? low : -1));
        break;
    }
    case kd::Reading::Kind::Inputs:
        FUZZ_CHECK(r.param == kd::Param::Inputs);
        for (int i = 0; i < 4; ++i)
            FUZZ_CHECK(r.inputs[size_t(i)] == bool(low >> i & 1));
        break;
    default:
        FUZZ_CHECK(false);
    }
}

// A value text that the operation accepts, the fuzzed one first.
kd::Request build(kd::Op op, int channel, uint8_t station, int16_t value)
{
    const QString st = QString::number(station % (kd::MaxStation + 1));
    for (const QString &v :
         {QString::number(value), QString::number(value % 13), QStringLiteral("1"), QStringLiteral("5")}) {
        const kd::Request r = kd::BuildRequest(op, st, channel, v);
        if (r.ok())
            return r;
    }
    return {};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5)
        return 0;
    const kd::Op op = kd::Op(data[0] % kd::OperationCount + 1);
    const kd::OpInfo &o = kd::OpInfoOf(op);
    const uint16_t word = uint16_t(data[3] << 8 | data[4]);
    const kd::Request r = build(op, data[1] % kd::ChannelCount, data[2], int16_t(word));
    FUZZ_CHECK(r.ok());
    const QByteArray &req = r.frame;
    const QByteArray received = fuzz::bytesOf(data + 5, size - 5);

    // The module's station; any one answers a broadcast.
    const uint8_t from = req.at(0) != 0 ? uint8_t(req.at(0)) : uint8_t(data[2] | 1);
    const auto function = uint8_t(req.at(1));
    QByteArray genuine;
    if (o.action == kd::Action::Read)
        genuine = withCrc(bytes({from, function, 2, uint8_t(word >> 8), uint8_t(word & 0xFF)}));
    else
        genuine = withCrc(bytes({from}) + req.mid(1, 5));
    const QByteArray refusal = withCrc(bytes({from, uint8_t(function | kd::Fn::ExceptionFlag), uint8_t(word & 0xFF)}));
    QByteArray stranger = genuine.chopped(2);
    stranger[0] = char(req.at(0) + 1);
    stranger = withCrc(stranger);

    for (const QByteArray &in : {received, received + genuine, received + refusal, received + stranger}) {
        checkMatch(req, in);
        const kd::ReplyMatch m = kd::MatchReply(req, in);
        for (int32_t pending : Awaited) {
            checkDecode(pending, in);
            checkDecode(pending, m.frame);
        }
    }
    checkDecode(int32_t(word << 16 | data[0]), received);

    // Noise before a reply does not hide it, and it decodes to the value sent.
    const kd::ReplyMatch m = kd::MatchReply(req, received + genuine);
    FUZZ_CHECK(m.kind == kd::ReplyMatch::Kind::Reply && m.frame == genuine);
    const kd::Reading reading = kd::DecodeReply(o.pending, m.frame);
    if (o.pending == kd::Pending::None)
        FUZZ_CHECK(reading.kind == kd::Reading::Kind::Nothing);
    else if (o.pending == kd::Pending::ResetComm)
        FUZZ_CHECK(reading.kind == kd::Reading::Kind::ResetConfirmed);
    else
        FUZZ_CHECK(reading.param == o.param && reading.kind != kd::Reading::Kind::Nothing);
    if (reading.kind == kd::Reading::Kind::Number)
        FUZZ_CHECK(reading.value == kd::ValueOf(o.param, word));
    // A refusal after noise is seen as one, unless the bytes before it
    // happen to close a whole reply.
    const QByteArray refused = received + refusal;
    if (!answers(req, refused.right(kd::ExpectedReplyLength(req)))) {
        const kd::ReplyMatch x = kd::MatchReply(req, refused);
        FUZZ_CHECK(x.kind == kd::ReplyMatch::Kind::Exception && x.exception == (word & 0xFF));
    }
    // A reply from another station answers only a broadcast.
    if (req.at(0) != 0)
        FUZZ_CHECK(kd::MatchReply(req, received + stranger).kind != kd::ReplyMatch::Kind::Reply);
    return 0;
}
