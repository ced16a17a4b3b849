/*
 * Holds the parameter table and answers every question about a parameter from its row: whether it
 * can be read or written, its register, and the conversion between a value and its 16-bit word.
 * Lookups go by Param as an index or by a search for the name. WordFor and ValueOf are the two
 * directions of one conversion, and sensor types take an extra step through their code list
 * because their codes have gaps.
 */
#include "registermap.h"

#include "module_words.h"

#include <cstring>
#include <limits>

namespace kd {

namespace {
constexpr int32_t I16Min = std::numeric_limits<int16_t>::min();
constexpr int32_t U16Max = std::numeric_limits<uint16_t>::max();
constexpr auto R = Access::Read;
constexpr auto W = Access::Write;
constexpr auto RW = Access::ReadWrite;
constexpr int32_t LastCode(size_t entries)
{
    return int32_t(entries) - 1;
}

// name, register, per channel, signed, kind, access, all channels, comm,
// accepted range, unit
const std::array<ParamInfo, ParamCount> Map{{
    {Param::Temperature, "temperature", 0x0028, true, true, Kind::Tenths, R, false, false, 0, 0, "°C"},
    {Param::Resistance, "resistance", 0x0668, true, false, Kind::Unsigned, R, false, false, 0, 0, "Ω"},
    {Param::ModuleTemperature, "module-temperature", 0x0020, false, true, Kind::Tenths, R, false, false, 0, 0, "°C"},
    {Param::RandomId, "id", 0x0021, false, false, Kind::Unsigned, R, false, false, 0, 0, ""},
    {Param::Inputs, "inputs", 0x0004, false, false, Kind::Bits, R, false, false, 0, 0, ""},
    {Param::Offset, "offset", 0x01F4, true, true, Kind::Tenths, RW, false, false, I16Min, 32767, "°C"},
    {Param::K, "k", 0x0604, true, false, Kind::Unsigned, RW, true, false, 0, U16Max, ""},
    // Shown unsigned, as the module holds it; a negative value is written as
    // its two's complement, so every B read back can be written again.
    {Param::B, "b", 0x05F0, true, false, Kind::Unsigned, RW, true, false, I16Min, U16Max, ""},
    {Param::SensorType, "type", 0x00DC, true, false, Kind::Code, RW, true, false, 0, 0xFF, ""},
    {Param::Enable, "enable", 0x0258, true, false, Kind::Code, RW, true, false, 0, LastCode(EnableCodes), ""},
    // 0 is the broadcast address, no module's own.
    {Param::StationAddress, "station", 0x001E, false, false, Kind::Unsigned, RW, false, true, 1, MaxStation, ""},
    {Param::Baud, "baud", 0x001F, false, false, Kind::Code, RW, false, true, 0, LastCode(ModuleBaudRates.size()),
     "bit/s"},
    {Param::StopBits, "stop-bits", 0x0022, false, false, Kind::Code, RW, false, true, 0, LastCode(StopBitsNames.size()),
     ""},
    {Param::Parity, "parity", 0x0023, false, false, Kind::Code, RW, false, true, 0, LastCode(ParityNames.size()), ""},
    {Param::Restart, "restart", RestartRegister, false, false, Kind::Command, W, false, false, RestartWord, RestartWord,
     ""},
    {Param::ResetComm, "reset", ResetRegister, false, false, Kind::Command, W, false, false, ResetWord, ResetWord, ""},
}};
} // namespace

bool readable(const ParamInfo &p)
{
    // Access values are bit flags, so ReadWrite (3) passes both this test and the one for Write.
    return (int(p.access) & int(Access::Read)) != 0;
}

bool writable(const ParamInfo &p)
{
    return (int(p.access) & int(Access::Write)) != 0;
}

const std::array<ParamInfo, ParamCount> &RegisterMap()
{
    return Map;
}

const ParamInfo &Info(Param p)
{
    // The enum value is the index, so the rows of Map must stay in Param order; a row out of place
    // would give one parameter another's register and range.
    return Map[size_t(p)];
}

std::optional<Param> ParamByName(const char *name)
{
    // The match is exact, case included, and a null name finds nothing.
    for (const ParamInfo &p : Map)
        if (name && std::strcmp(p.name, name) == 0)
            return p.param;
    return std::nullopt;
}

uint16_t RegisterOf(Param p, int channel)
{
    const ParamInfo &i = Info(p);
    // Channel 2 of the temperature is 0x0028 + 2 = 0x002A. The channel is not checked here, so the
    // caller keeps it within 0..3.
    return uint16_t(i.reg + (i.perChannel ? channel : 0));
}

std::optional<uint16_t> WordFor(Param p, int64_t value)
{
    const ParamInfo &i = Info(p);
    if (p == Param::SensorType) {
        // The range is tested before the cast: 0x110 cut to a byte would pass as 0x10, a valid
        // code. Codes in the gaps, such as 0x02, are refused.
        if (value < 0 || value > 0xFF || SensorTypeIndex(uint8_t(value)) < 0)
            return std::nullopt;
        return uint16_t(value);
    }
    // Only the range is looked at, not the access: a read-only row with 0..0 still yields a word
    // for 0, so writable() has to be asked separately.
    if (value < i.min || value > i.max)
        return std::nullopt;
    // An offset of -5 becomes 0xFFFB.
    return uint16_t(uint64_t(value) & 0xFFFFu);
}

int32_t ValueOf(Param p, uint16_t word)
{
    // 0xFFFB is -5 for a signed parameter and 65531 for an unsigned one. Tenths stay unscaled, and
    // TemperatureErrorMark comes through as an ordinary -2048.
    return Info(p).isSigned ? int32_t(int16_t(word)) : int32_t(word);
}

int SensorTypeIndex(uint8_t code)
{
    for (size_t i = 0; i < SensorTypes.size(); ++i)
        if (SensorTypes[i].code == code)
            return int(i);
    return -1;
}

} // namespace kd
