#pragma once
// Modbus RTU frames as bytes: the three requests the module understands,
// each built from numbers with its CRC appended, and the test that tells
// whether a received frame answers a given request. Frame text is for
// people (the monitor); the wire is built here.

#include <QByteArray>
#include <QVector>
#include <cstdint>

namespace kd {

namespace Fn {
constexpr uint8_t ReadHolding = 0x03;
constexpr uint8_t WriteSingle = 0x06;
constexpr uint8_t WriteMultiple = 0x10;
constexpr uint8_t ExceptionFlag = 0x80; // set in the function of an exception reply
} // namespace Fn

// The exceptions a module refuses a request with; other codes may come too.
enum class ExceptionCode : uint8_t {
    IllegalFunction = 0x01,
    IllegalDataAddress = 0x02, // no such register: not this kind of module?
    IllegalDataValue = 0x03,   // a value out of range, a reset too late
    ServerFailure = 0x04,
    Acknowledge = 0x05, // taken, still being carried out
    ServerBusy = 0x06,
    MemoryParityError = 0x08,
    // Sent by a gateway on the module's behalf, not by the module.
    GatewayPathUnavailable = 0x0A,
    GatewayTargetFailed = 0x0B,
};

constexpr uint8_t BroadcastStation = 0;
constexpr int CrcBytes = 2;

// The 16-bit word at byte `at` of a frame, high byte first, as every word on
// the wire goes (register numbers, counts, values, Modbus TCP's header).
uint16_t WordAt(const QByteArray &frame, int at);
// The register a request names.
uint16_t RequestRegister(const QByteArray &request);
// The i-th word a read reply carries (MatchReply has checked its length).
uint16_t ReplyWord(const QByteArray &reply, int i);
// Every word a read reply carries, as many as its byte count says.
QVector<uint16_t> ReplyWords(const QByteArray &reply);

// Appends the CRC of the bytes, low byte first.
void AppendCrc(QByteArray &frame);

QByteArray ReadHoldingFrame(uint8_t station, uint16_t reg, uint16_t count);
QByteArray WriteSingleFrame(uint8_t station, uint16_t reg, uint16_t value);
QByteArray WriteMultipleFrame(uint8_t station, uint16_t reg, const QVector<uint16_t> &values);

// The auto-find probe: a read of the first five registers addressed to the
// broadcast station, which a module answers under its own station.
QByteArray ProbeFrame();

// Length of the reply a request expects, CRC included; 0 for a request this
// tool does not make.
int ExpectedReplyLength(const QByteArray &request);
// Length of an exception reply.
constexpr int ExceptionReplyLength = 5;

// How the received bytes stand to a request.
struct ReplyMatch
{
    enum class Kind {
        None,      // no frame here answers the request
        Reply,     // `frame` is the reply: station, function, length and CRC fit
        Exception, // `frame` is the module's refusal; `exception` holds its code
    };
    Kind kind = Kind::None;
    QByteArray frame;
    uint8_t exception = 0;
};

// Looks for the frame that answers `request` at the end of `received`, so
// noise before a reply, or a reply sent twice, still yields it. A reply from
// any station counts after a broadcast request.
ReplyMatch MatchReply(const QByteArray &request, const QByteArray &received);

} // namespace kd
