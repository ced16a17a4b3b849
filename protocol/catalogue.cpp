/*
 * Builds the Modbus request for one panel operation, driven by a table that ties each operation to
 * its parameter, action and awaited reply. BuildRequest checks the station text first, then the
 * channel, then the value, and returns the first input that fails instead of a frame. Typed values
 * go through ReadNumber and rounding, list positions through positionWord, and both end in
 * WordFor, which makes the register word for the parameter. Nothing here keeps state between
 * calls.
 */
#include "catalogue.h"

#include "module_words.h"

#include <QLocale>
#include <array>
#include <cmath>

namespace kd {

namespace {

// Rounds half to even; nothing for a number too large to be any register's.
std::optional<int64_t> whole(const std::optional<double> &v)
{
    constexpr double Limit = 1e12;
    if (!v)
        return std::nullopt;
    // Ties go to the even number under the default rounding mode: 2.5 gives 2, 3.5 gives 4.
    const double r = std::nearbyint(*v);
    // The limit comes before the cast because converting a double beyond int64_t's range is
    // undefined; an infinity from OffsetWord's multiplication ends here too.
    if (r < -Limit || r > Limit)
        return std::nullopt;
    return int64_t(r);
}

std::optional<uint16_t> wordOf(Param p, const std::optional<double> &v)
{
    const auto w = whole(v);
    if (!w)
        return std::nullopt;
    return WordFor(p, *w);
}

Request bad(BadInput which)
{
    return Request{QByteArray(), which};
}

Request frame(QByteArray f)
{
    return Request{std::move(f), BadInput::None};
}

constexpr auto R = Action::Read;
constexpr auto W = Action::Write;
constexpr auto All = Action::WriteAll;
constexpr auto None = ValueFrom::Nothing;
constexpr auto Text = ValueFrom::Text;
constexpr auto Pos = ValueFrom::Position;

// Row n - 1 must hold operation n, because OpInfoOf finds rows by position and does not compare
// the op field. A row left out would not stop the build, as std::array fills the rest with zeros.
constexpr std::array<OpInfo, OperationCount> Ops{{
    {Op::ReadTemperature, Param::Temperature, R, Pending::Temperature, None},
    {Op::ReadResistance, Param::Resistance, R, Pending::Resistance, None},
    {Op::ReadModuleTemperature, Param::ModuleTemperature, R, Pending::ModuleTemperature, None},
    {Op::ReadRandomId, Param::RandomId, R, Pending::RandomId, None},
    {Op::ReadInputs, Param::Inputs, R, Pending::Inputs, None},
    {Op::ReadOffset, Param::Offset, R, Pending::Offset, None},
    {Op::SetOffset, Param::Offset, W, Pending::None, Text},
    {Op::ReadK, Param::K, R, Pending::KValue, None},
    {Op::SetK, Param::K, W, Pending::None, Text},
    {Op::SetKAll, Param::K, All, Pending::None, Text},
    {Op::ReadB, Param::B, R, Pending::BValue, None},
    {Op::SetB, Param::B, W, Pending::None, Text},
    {Op::SetBAll, Param::B, All, Pending::None, Text},
    {Op::ReadSensorType, Param::SensorType, R, Pending::SensorType, None},
    {Op::SetSensorType, Param::SensorType, W, Pending::None, Pos},
    {Op::SetSensorTypeAll, Param::SensorType, All, Pending::None, Pos},
    {Op::ReadEnable, Param::Enable, R, Pending::Enable, None},
    {Op::SetEnable, Param::Enable, W, Pending::None, Pos},
    {Op::SetEnableAll, Param::Enable, All, Pending::None, Pos},
    {Op::ReadStationAddress, Param::StationAddress, R, Pending::StationAddress, None},
    {Op::SetStationAddress, Param::StationAddress, W, Pending::None, Text},
    {Op::ReadBaud, Param::Baud, R, Pending::Baud, None},
    {Op::SetBaud, Param::Baud, W, Pending::None, Pos},
    {Op::ReadStopBits, Param::StopBits, R, Pending::StopBits, None},
    {Op::SetStopBits, Param::StopBits, W, Pending::None, Pos},
    {Op::ReadParity, Param::Parity, R, Pending::Parity, None},
    {Op::SetParity, Param::Parity, W, Pending::None, Pos},
    {Op::Restart, Param::Restart, W, Pending::None, None},
    {Op::ResetComm, Param::ResetComm, W, Pending::ResetComm, None},
}};

// The word a list position stands for, nothing outside the list.
std::optional<uint16_t> positionWord(Param p, const QString &value)
{
    bool ok = false;
    const int pos = value.trimmed().toInt(&ok);
    if (!ok || pos < 0)
        return std::nullopt;
    if (p == Param::SensorType || p == Param::Enable) {
        // Both lists go through the type table; positions 0 and 1 map to
        // themselves, which is what the enable list needs.
        if (pos >= int(SensorTypes.size()))
            return std::nullopt;
        // The position was checked above because ListIndex_to_type leaves the code alone for one
        // outside the table, and this 0 would then pass as the chosen code.
        uint8_t code = 0;
        ListIndex_to_type(uint8_t(pos), code);
        return WordFor(p, code);
    }
    return WordFor(p, pos);
}

// The word an operation writes, nothing when its value is bad.
std::optional<uint16_t> valueWord(const OpInfo &o, const QString &value)
{
    switch (o.param) {
    case Param::Offset:
        return OffsetWord(value);
    case Param::K:
        return KWord(value);
    case Param::B:
        return BWord(value);
    case Param::StationAddress:
        return StationAddressWord(value);
    case Param::Restart:
        return RestartWord;
    case Param::ResetComm:
        return ResetWord;
    default:
        return positionWord(o.param, value);
    }
}

// Names the input to blame and has to follow valueWord's cases: a parameter given its own text
// rule there needs its own case here. Restart and ResetComm do not get this far, since their words
// are constants.
BadInput badValue(Param p)
{
    switch (p) {
    case Param::Offset:
        return BadInput::Offset;
    case Param::K:
        return BadInput::KValue;
    case Param::B:
        return BadInput::BValue;
    case Param::StationAddress:
        return BadInput::StationAddress;
    default:
        return BadInput::Position;
    }
}

} // namespace

void ListIndex_to_type(uint8_t intype, uint8_t &outData)
{
    if (intype < SensorTypes.size())
        outData = SensorTypes[intype].code;
}

const OpInfo &OpInfoOf(Op op)
{
    // at() throws for a number outside the table; 0 becomes a huge index and throws as well.
    return Ops.at(size_t(int(op) - 1));
}

std::optional<double> ReadNumber(const QString &text)
{
    QLocale c = QLocale::c();
    // Group separators are refused, so "1,234" is an error and not 1234.
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double v = c.toDouble(text.trimmed(), &ok);
    // NaN has to stop here: its comparisons are false, so it would pass whole()'s limits and reach
    // the cast.
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

QString HexByte(int64_t value)
{
    // Masking to the low eight bits makes -1 into FF and 300 into 2C.
    return QStringLiteral("%1").arg(uint(uint64_t(value) & 0xFFu), 2, 16, QLatin1Char('0')).toUpper();
}

std::optional<uint8_t> StationByte(const QString &text)
{
    const auto v = whole(ReadNumber(text));
    if (!v || *v < BroadcastStation || *v > MaxStation)
        return std::nullopt;
    return uint8_t(*v);
}

std::optional<uint16_t> OffsetWord(const QString &text)
{
    auto n = ReadNumber(text);
    // Scaling comes before rounding, so tenths survive: "-1.5" becomes -15, the word 0xFFF1, while
    // "0.25" becomes 2.5 and then 2.
    if (n)
        *n *= 10;
    return wordOf(Param::Offset, n);
}

std::optional<uint16_t> KWord(const QString &text)
{
    return wordOf(Param::K, ReadNumber(text));
}

std::optional<uint16_t> BWord(const QString &text)
{
    return wordOf(Param::B, ReadNumber(text));
}

std::optional<uint16_t> StationAddressWord(const QString &text)
{
    return wordOf(Param::StationAddress, ReadNumber(text));
}

Request BuildRequest(Op op, const QString &station, int channel, const QString &value)
{
    const auto ss = StationByte(station);
    if (!ss)
        return bad(BadInput::Station);
    const OpInfo &o = OpInfoOf(op);
    const ParamInfo &p = Info(o.param);
    // A write to all channels starts at channel 0's register, so the channel passed in is neither
    // checked nor used.
    const bool needsChannel = p.perChannel && o.action != Action::WriteAll;
    if (needsChannel && (channel < 0 || channel >= ChannelCount))
        return bad(BadInput::Channel);
    const uint16_t reg = RegisterOf(o.param, needsChannel ? channel : 0);

    if (o.action == Action::Read)
        return frame(ReadHoldingFrame(*ss, reg, 1));
    const auto w = valueWord(o, value);
    if (!w)
        return bad(badValue(o.param));
    if (o.action == Action::Write)
        return frame(WriteSingleFrame(*ss, reg, *w));
    // One frame carries the same word once per channel, so the channels' registers must follow one
    // another in the map.
    return frame(WriteMultipleFrame(*ss, reg, QVector<uint16_t>(ChannelCount, *w)));
}

} // namespace kd
