#include "catalogue.h"

#include "module_words.h"

#include <QLocale>
#include <array>
#include <cmath>
#include <limits>

namespace kd {

namespace {

struct SensorType
{
    const char *entry;
    uint8_t code;
};

// The codes do not follow the list order at the end: "+-100mV" is 0x23.
constexpr std::array<SensorType, 13> kSensorTypes{{
    {"PT100", 0x00}, {"PT1000", 0x01}, {"K", 0x10}, {"J", 0x11}, {"R", 0x12},
    {"S", 0x13}, {"T", 0x14}, {"E", 0x15}, {"B", 0x16}, {"N", 0x17},
    {"+-100mV", 0x23}, {"RES", 0x1E}, {"NTC", 0x1F},
}};

// Rounds half to even and keeps the result only inside [lo, hi].
std::optional<int64_t> wholeInRange(const std::optional<double> &v, int64_t lo, int64_t hi)
{
    if (!v)
        return std::nullopt;
    const double r = std::nearbyint(*v);
    if (r < double(lo) || r > double(hi))
        return std::nullopt;
    return int64_t(r);
}

constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kInt16Min = std::numeric_limits<int16_t>::min();
constexpr int64_t kInt16Max = std::numeric_limits<int16_t>::max();

QString word(uint16_t w)
{
    return HexByte(w >> 8) + QLatin1Char(' ') + HexByte(w & 0xFF);
}

// " VH VL" four times: the same value into all four channels.
QString fourTimes(const QString &piece)
{
    return piece.repeated(4);
}

Request bad(BadInput which)
{
    return Request{QString(), which};
}

Step P(int32_t code) { return Step{StepKind::SetPending, code, nullptr}; }
Step Blank(const char *box) { return Step{StepKind::BlankSpace, 0, box}; }
Step Empty(const char *box) { return Step{StepKind::BlankEmpty, 0, box}; }
Step NoSel(const char *list) { return Step{StepKind::ClearSelection, 0, list}; }
Step Face() { return Step{StepKind::PaintInputsFace, 0, nullptr}; }
Step Ch() { return Step{StepKind::CheckChannel, 0, nullptr}; }
Step Type(const char *list) { return Step{StepKind::CheckType, 0, list}; }
Step Sel(const char *list) { return Step{StepKind::CheckSelected, 0, list}; }
Step Send() { return Step{StepKind::Send, 0, nullptr}; }

} // namespace

const QStringList &SensorTypeEntries()
{
    static const QStringList entries = [] {
        QStringList l;
        for (const SensorType &t : kSensorTypes)
            l << QString::fromLatin1(t.entry);
        return l;
    }();
    return entries;
}

const QStringList &DeviceBaudEntries()
{
    static const QStringList entries{QStringLiteral("不支持"), QStringLiteral("不支持"), "1200", "2400",
                                     "4800", "9600", "19200", "38400", "43000", "56000", "57600", "115200"};
    return entries;
}

const QStringList &DeviceStopEntries()
{
    static const QStringList entries{"1.0", "1.5", "2.0"};
    return entries;
}

const QStringList &DeviceParityEntries()
{
    static const QStringList entries{"NONE", "ODD", "EVEN"};
    return entries;
}

const QStringList &EnableEntries()
{
    static const QStringList entries{QStringLiteral("关闭"), QStringLiteral("开启")};
    return entries;
}

void ListIndex_to_type(uint8_t intype, uint8_t &outData)
{
    if (intype < kSensorTypes.size())
        outData = kSensorTypes[intype].code;
}

void type_to_ListIndex(uint8_t intype, int &outData)
{
    outData = -1;
    for (size_t i = 0; i < kSensorTypes.size(); ++i) {
        if (kSensorTypes[i].code == intype) {
            outData = int(i);
            return;
        }
    }
}

const std::vector<Operation> &Operations()
{
    using V = ValueFrom;
    static const std::vector<Operation> ops{
        {Op::ReadTemperature, "Command8", {P(Pending::Temperature), Blank("CH1"), Ch(), Send()}},
        {Op::ReadResistance, "Command11", {Ch(), P(Pending::Resistance), Blank("resistance"), Send()}},
        {Op::ReadModuleTemperature, "Command25", {P(Pending::ModuleTemperature), Empty("NtcTemp"), Send()}},
        {Op::ReadRandomId, "Command58", {Blank("random_ID"), P(Pending::RandomId), Send()}},
        {Op::ReadInputs, "Command18", {Face(), P(Pending::Inputs), Send()}},
        {Op::ReadOffset, "Command2", {Ch(), Blank("just1"), P(Pending::Offset), Send()}},
        {Op::SetOffset, "Command3", {Ch(), P(Pending::None), Send()}, V::Text, "just1"},
        {Op::ReadK, "Command9", {P(Pending::KValue), Blank("Array_Rp"), Ch(), Send()}},
        {Op::SetK, "Command10", {Ch(), P(Pending::None), Send()}, V::Text, "Array_Rp"},
        {Op::SetKAll, "Command13", {P(Pending::None), Send()}, V::Text, "Array_Rp"},
        {Op::ReadB, "B_read", {P(Pending::BValue), Blank("Array_Bx"), Ch(), Send()}},
        {Op::SetB, "B_set", {Ch(), P(Pending::None), Send()}, V::Text, "Array_Bx"},
        {Op::SetBAll, "Command14", {P(Pending::None), Send()}, V::Text, "Array_Bx"},
        {Op::ReadSensorType, "Command27", {Ch(), P(Pending::SensorType), NoSel("Array_type_CH1"), Send()}},
        {Op::SetSensorType, "Command26",
         {P(Pending::None), Ch(), Type("Array_type_CH1"), P(Pending::None), Send()}, V::Position, "Array_type_CH1"},
        {Op::SetSensorTypeAll, "Command12",
         {P(Pending::None), Type("Array_type_CH1"), P(Pending::None), Send()}, V::Position, "Array_type_CH1"},
        {Op::ReadEnable, "Command15", {Ch(), P(Pending::Enable), NoSel("CH_EN"), Send()}},
        {Op::SetEnable, "Command16", {P(Pending::None), Ch(), Type("CH_EN"), P(Pending::None), Send()},
         V::Position, "CH_EN"},
        {Op::SetEnableAll, "Command17", {P(Pending::None), Type("CH_EN"), P(Pending::None), Send()},
         V::Position, "CH_EN"},
        {Op::ReadStationAddress, "Command20", {Blank("fhGPRSaddr"), P(Pending::StationAddress), Send()}},
        {Op::SetStationAddress, "Command21", {P(Pending::None), Send()}, V::Text, "fhGPRSaddr"},
        {Op::ReadBaud, "Command7", {P(Pending::Baud), NoSel("bt"), Send()}},
        {Op::SetBaud, "Command6", {Sel("bt"), P(Pending::None), Send()}, V::Position, "bt"},
        {Op::ReadStopBits, "Command65", {P(Pending::StopBits), NoSel("usart_stop"), Send()}},
        {Op::SetStopBits, "Command64", {Sel("usart_stop"), P(Pending::None), Send()}, V::Position, "usart_stop"},
        {Op::ReadParity, "Command57", {P(Pending::Parity), NoSel("usart_PS"), Send()}},
        {Op::SetParity, "Command60", {Sel("usart_PS"), P(Pending::None), Send()}, V::Position, "usart_PS"},
        {Op::Restart, "Command59", {P(Pending::None), Send()}},
        {Op::ResetComm, "Command83", {P(Pending::ResetComm), Send()}},
    };
    return ops;
}

const Operation &OperationOf(Op op)
{
    return Operations().at(size_t(int(op) - 1));
}

QString BadInputMessage(BadInput which)
{
    switch (which) {
    case BadInput::None:
        return {};
    case BadInput::Station:
        return QStringLiteral("站地址必须是 -2147483648 ~ 2147483647 之间的数字(取低8位, 0为广播)");
    case BadInput::Offset:
        return QStringLiteral("偏移值必须是 -3276.8 ~ 3276.7 之间的数字");
    case BadInput::KValue:
        return QStringLiteral("K值必须是 -2147483648 ~ 2147483647 之间的数字");
    case BadInput::BValue:
        return QStringLiteral("B值必须是 -32768 ~ 32767 之间的数字");
    case BadInput::StationAddress:
        return QStringLiteral("站地址设置值必须是 -2147483648 ~ 2147483647 之间的数字");
    case BadInput::Channel:
        return QStringLiteral("请先选择通道");
    case BadInput::Position:
        return QStringLiteral("请先选择") + QStringLiteral("\r\n");
    }
    return {};
}

std::optional<double> ReadNumber(const QString &text)
{
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double v = c.toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

QString HexByte(int64_t value)
{
    return QStringLiteral("%1").arg(uint(uint64_t(value) & 0xFFu), 2, 16, QLatin1Char('0')).toUpper();
}

std::optional<uint8_t> StationByte(const QString &text)
{
    const auto v = wholeInRange(ReadNumber(text), kInt32Min, kInt32Max);
    if (!v)
        return std::nullopt;
    return uint8_t(uint64_t(*v) & 0xFFu);
}

std::optional<uint16_t> OffsetWord(const QString &text)
{
    auto n = ReadNumber(text);
    if (n)
        *n *= 10;
    const auto v = wholeInRange(n, kInt16Min, kInt16Max);
    if (!v)
        return std::nullopt;
    return uint16_t(uint64_t(*v) & 0xFFFFu);
}

std::optional<uint16_t> KWord(const QString &text)
{
    const auto v = wholeInRange(ReadNumber(text), kInt32Min, kInt32Max);
    if (!v)
        return std::nullopt;
    return uint16_t(uint64_t(*v) & 0xFFFFu);
}

std::optional<uint16_t> BWord(const QString &text)
{
    const auto v = wholeInRange(ReadNumber(text), kInt16Min, kInt16Max);
    if (!v)
        return std::nullopt;
    return uint16_t(uint64_t(*v) & 0xFFFFu);
}

std::optional<uint16_t> StationAddressWord(const QString &text)
{
    const auto v = wholeInRange(ReadNumber(text), kInt32Min, kInt32Max);
    if (!v)
        return std::nullopt;
    // Quotient cut toward zero and remainder with the sign of v, each taken
    // to its low byte: v as a word for 0..65535, wrapping above.
    const int64_t hi = *v / 256;
    const int64_t lo = *v % 256;
    return uint16_t((uint64_t(hi) & 0xFFu) << 8 | (uint64_t(lo) & 0xFFu));
}

Request BuildRequest(Op op, const QString &station, int channel, const QString &value)
{
    const auto ss = StationByte(station);
    if (!ss)
        return bad(BadInput::Station);
    const QString SS = HexByte(*ss);
    const bool channelOk = channel >= 0 && channel <= 3;
    const int c = channel;

    // Value pieces, checked only by the operations that use them.
    auto position = [&](int count) -> std::optional<int> {
        bool ok = false;
        const int p = value.trimmed().toInt(&ok);
        if (!ok || p < 0 || p >= count)
            return std::nullopt;
        return p;
    };
    auto typeCode = [&]() -> std::optional<uint8_t> {
        const auto p = position(int(kSensorTypes.size()));
        if (!p)
            return std::nullopt;
        uint8_t code = 0;
        ListIndex_to_type(uint8_t(*p), code);
        return code;
    };

    switch (op) {
    case Op::ReadRandomId:
        return {SS + " 03 00 21 00 01"};
    case Op::ReadModuleTemperature:
        return {SS + " 03 00 20 00 01"};
    case Op::ReadInputs:
        return {SS + " 03 00 04 00 01"};
    case Op::ReadStationAddress:
        return {SS + " 03 00 1e 00 01"};
    case Op::ReadBaud:
        return {SS + " 03 00 1f 00 01"};
    case Op::ReadStopBits:
        return {SS + " 03 00 22 00 01"};
    case Op::ReadParity:
        return {SS + " 03 00 23 00 01"};
    case Op::Restart:
        return {SS + " 06 00 25 " + word(RestartWord)};
    case Op::ResetComm:
        return {SS + " 06 01 09 " + word(ResetWord)};
    case Op::SetKAll: {
        const auto k = KWord(value);
        if (!k)
            return bad(BadInput::KValue);
        return {SS + " 10 06 04 00 04 08" + fourTimes(QLatin1Char(' ') + word(*k))};
    }
    case Op::SetBAll: {
        const auto b = BWord(value);
        if (!b)
            return bad(BadInput::BValue);
        return {SS + " 10 05 f0 00 04 08" + fourTimes(QLatin1Char(' ') + word(*b))};
    }
    case Op::SetSensorTypeAll: {
        const auto tt = typeCode();
        if (!tt)
            return bad(BadInput::Position);
        return {SS + " 10 00 DC 00 04 08" + fourTimes(" 00 " + HexByte(*tt))};
    }
    case Op::SetEnableAll: {
        // Positions 0 and 1 map to themselves through the type table.
        const auto p = position(int(EnableEntries().size()));
        if (!p)
            return bad(BadInput::Position);
        uint8_t ee = 0;
        ListIndex_to_type(uint8_t(*p), ee);
        return {SS + " 10 02 58 00 04 08" + fourTimes(" 00 " + HexByte(ee))};
    }
    case Op::SetStationAddress: {
        const auto a = StationAddressWord(value);
        if (!a)
            return bad(BadInput::StationAddress);
        return {SS + " 06 00 1e " + word(*a)};
    }
    case Op::SetBaud: {
        const auto p = position(int(DeviceBaudEntries().size()));
        if (!p)
            return bad(BadInput::Position);
        return {SS + " 06 00 1f 00 " + HexByte(*p)};
    }
    case Op::SetStopBits: {
        const auto p = position(int(DeviceStopEntries().size()));
        if (!p)
            return bad(BadInput::Position);
        return {SS + " 06 00 22 00 " + HexByte(*p)};
    }
    case Op::SetParity: {
        const auto p = position(int(DeviceParityEntries().size()));
        if (!p)
            return bad(BadInput::Position);
        return {SS + " 06 00 23 00 " + HexByte(*p)};
    }
    default:
        break;
    }

    // Per-channel operations.
    if (!channelOk)
        return bad(BadInput::Channel);
    switch (op) {
    case Op::ReadTemperature:
        return {SS + " 03 00 " + HexByte(0x28 + c) + " 00 01"};
    case Op::ReadResistance:
        return {SS + " 03 06 " + HexByte(0x68 + c) + " 00 01"};
    case Op::ReadOffset:
        return {SS + " 03 " + word(uint16_t(0x01F4 + c)) + " 00 01"};
    case Op::SetOffset: {
        const auto o = OffsetWord(value);
        if (!o)
            return bad(BadInput::Offset);
        return {SS + " 06 " + word(uint16_t(0x01F4 + c)) + QLatin1Char(' ') + word(*o)};
    }
    case Op::ReadK:
        return {SS + " 03 06 " + HexByte(0x04 + c) + " 00 01"};
    case Op::SetK: {
        const auto k = KWord(value);
        if (!k)
            return bad(BadInput::KValue);
        return {SS + " 06 06 " + HexByte(0x04 + c) + QLatin1Char(' ') + word(*k)};
    }
    case Op::ReadB:
        return {SS + " 03 05 " + HexByte(0xF0 + c) + " 00 01"};
    case Op::SetB: {
        const auto b = BWord(value);
        if (!b)
            return bad(BadInput::BValue);
        return {SS + " 06 05 " + HexByte(0xF0 + c) + QLatin1Char(' ') + word(*b)};
    }
    case Op::ReadSensorType:
        return {SS + " 03 00 " + HexByte(0xDC + c) + " 00 01"};
    case Op::SetSensorType: {
        const auto tt = typeCode();
        if (!tt)
            return bad(BadInput::Position);
        return {SS + " 06 00 " + HexByte(0xDC + c) + " 00 " + HexByte(*tt)};
    }
    case Op::ReadEnable:
        return {SS + " 03 02 " + HexByte(0x58 + c) + " 00 01"};
    case Op::SetEnable: {
        const auto p = position(int(EnableEntries().size()));
        if (!p)
            return bad(BadInput::Position);
        return {SS + " 06 02 " + HexByte(0x58 + c) + " 00 " + HexByte(*p)};
    }
    default:
        break;
    }
    return bad(BadInput::Channel);
}

} // namespace kd
