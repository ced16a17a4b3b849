/*
 * Turns a reply frame into a typed Reading. The awaited code is first traced through the catalogue
 * to its parameter, which then decides whether the register bytes are read as a number, a list
 * position or input bits; the reset echo is handled before that, as its word sits one byte further
 * on. DecodeReply does not check the CRC, so ReplyAccepted is a separate step for the caller.
 */
#include "replydecode.h"

#include "catalogue.h"
#include "frametext.h"
#include "module_words.h"

#include <cstdlib>

namespace kd {

namespace {
uint8_t at(const QByteArray &frame, int i)
{
    // Without the cast a byte from 0x80 up could be negative where char is signed, and would spoil
    // the words put together from it.
    return uint8_t(frame.at(i));
}

Reading number(Param p, const QByteArray &frame)
{
    Reading r;
    r.kind = Reading::Kind::Number;
    r.param = p;
    r.value = ValueOf(p, uint16_t(at(frame, 3) << 8 | at(frame, 4)));
    return r;
}

// The low byte as a list position; none when the list is shorter.
Reading position(Param p, int pos, int entries)
{
    Reading r;
    r.kind = Reading::Kind::Position;
    r.param = p;
    // Also keeps the -1 of a failed code lookup as -1.
    r.value = pos >= 0 && pos < entries ? pos : -1;
    return r;
}

// The parameter a code awaits: the catalogue's read that sets it.
Param paramOf(int32_t pending)
{
    for (int i = 1; i <= OperationCount; ++i) {
        const OpInfo &o = OpInfoOf(Op(i));
        if (o.action == Action::Read && o.pending == pending)
            return o.param;
    }
    return Param::Restart; // awaits no reading
}
} // namespace

QString TenthsText(int tenths)
{
    // Wide enough that the smallest int has a magnitude too.
    const long long magnitude = std::llabs(static_cast<long long>(tenths));
    QString out = QString::number(magnitude / 10);
    if (magnitude % 10)
        out += QLatin1Char('.') + QString::number(magnitude % 10);
    // The sign is added last: -5 / 10 is 0, so the whole part alone would lose the minus.
    return tenths < 0 ? QLatin1Char('-') + out : out;
}

bool ReplyAccepted(const QByteArray &frame)
{
    // CheckCRC takes the length as an int16_t, so a longer frame is refused before the cast could
    // wrap it.
    if (frame.size() < 2 || frame.size() > INT16_MAX)
        return false;
    return CheckCRC(frame, int16_t(frame.size()));
}

Reading DecodeReply(int32_t pending, const QByteArray &frame)
{
    if (pending == Pending::ResetComm) {
        Reading r;
        r.param = Param::ResetComm;
        // An echo with another word leaves the kind at Nothing, though param is already set;
        // callers must go by kind.
        if (frame.size() > 5 && (at(frame, 4) << 8 | at(frame, 5)) == ResetWord)
            r.kind = Reading::Kind::ResetConfirmed;
        return r;
    }
    // Every other code reads the register value at positions 3 and 4.
    if (frame.size() <= 4)
        return {};
    const Param p = paramOf(pending);
    const int low = at(frame, 4);
    switch (p) {
    case Param::Temperature:
    case Param::ModuleTemperature:
    case Param::Offset:
    case Param::K:
    case Param::B:
    case Param::Resistance:
    case Param::StationAddress:
    case Param::RandomId:
        return number(p, frame);
    case Param::Baud:
        return position(p, low, int(ModuleBaudRates.size()));
    case Param::StopBits:
        return position(p, low, int(StopBitsNames.size()));
    case Param::Parity:
        return position(p, low, int(ParityNames.size()));
    case Param::SensorType:
        // The code is not the position: 0x1E gives 11, its place in SensorTypes.
        return position(p, SensorTypeIndex(uint8_t(low)), int(SensorTypes.size()));
    case Param::Enable:
        return position(p, SensorTypeIndex(uint8_t(low)), EnableCodes);
    case Param::Inputs: {
        Reading r;
        r.kind = Reading::Kind::Inputs;
        r.param = p;
        for (int bit = 0; bit < 4; ++bit)
            r.inputs[size_t(bit)] = (low >> bit) & 1;
        return r;
    }
    default:
        // Codes no catalogue read awaits end here, through paramOf's Restart.
        return {};
    }
}

} // namespace kd
