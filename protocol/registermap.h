#pragma once
// The module's register map, as data: every parameter the module holds, the
// register it lives in, how its 16-bit word reads and what a write may carry.
// This is the one place where a register number or a code table of the
// module is written; requests, reply decoding, the auto-detector's probe and
// the command-line tool all take them from here.

#include "rates.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace kd {

constexpr int ChannelCount = 4;
// Station addresses: 0 reaches every module (broadcast), a module's own is
// 1..MaxStation.
constexpr uint8_t MaxStation = 247;

enum class Param : uint8_t {
    Temperature,       // per channel, tenths of a degree, signed
    Resistance,        // per channel
    ModuleTemperature, // tenths of a degree, signed
    RandomId,
    Inputs,     // bits 0..3: digital inputs 1..4
    Offset,     // per channel, tenths of a degree, signed
    K,          // per channel
    B,          // per channel
    SensorType, // per channel, a code of SensorTypes
    Enable,     // per channel, 0 off, 1 on
    StationAddress,
    Baud,      // a code of ModuleBaudRates
    StopBits,  // a code of StopBitsNames
    Parity,    // a code of ParityNames
    Restart,   // write RestartWord
    ResetComm, // write ResetWord
};
constexpr int ParamCount = 16;

enum class Access : uint8_t { Read = 1, Write = 2, ReadWrite = 3 };

// How the word of a parameter reads.
enum class Kind : uint8_t {
    Unsigned, // 0..65535
    Tenths,   // signed, in tenths of a unit
    Code,     // an entry of one of the code tables below
    Bits,     // a bit set
    Command,  // a fixed word that makes the module act
};

struct ParamInfo
{
    Param param;
    const char *name; // also the command-line name
    uint16_t reg;     // the register; channel c adds c for a per-channel one
    bool perChannel;
    bool isSigned; // the word is a 16-bit two's complement number
    Kind kind;
    Access access;
    bool allChannels; // the four channels can be written at once (0x10)
    bool comm;        // a communication setting: takes effect after a restart
    int32_t min;      // accepted write range of the value as a number,
    int32_t max;      // before it becomes a word (negatives: two's complement)
    const char *unit; // of the value after scaling; "" when none
};

bool readable(const ParamInfo &p);
bool writable(const ParamInfo &p);

// All parameters, in Param order.
const std::array<ParamInfo, ParamCount> &RegisterMap();
const ParamInfo &Info(Param p);
// By command-line name; nullopt for an unknown one.
std::optional<Param> ParamByName(const char *name);
// The register of `p` for channel 0..3 (ignored for a module-wide one).
uint16_t RegisterOf(Param p, int channel = 0);
// The word a value becomes when written: the value's low 16 bits, so a
// negative one goes as its two's complement. Nullopt outside the range.
std::optional<uint16_t> WordFor(Param p, int64_t value);
// The value a word read back stands for (signed where the map says so).
int32_t ValueOf(Param p, uint16_t word);

// The module's mark for a temperature it cannot measure (a broken sensor or a
// channel switched off).
constexpr int16_t TemperatureErrorMark = -2048;

struct SensorType
{
    const char *name;
    uint8_t code;
};
// The sensor-list order; the codes do not follow it at the end ("+-100mV" is
// 0x23, before "RES" 0x1E and "NTC" 0x1F).
constexpr std::array<SensorType, 13> SensorTypes{{
    {"PT100", 0x00},
    {"PT1000", 0x01},
    {"K", 0x10},
    {"J", 0x11},
    {"R", 0x12},
    {"S", 0x13},
    {"T", 0x14},
    {"E", 0x15},
    {"B", 0x16},
    {"N", 0x17},
    {"+-100mV", 0x23},
    {"RES", 0x1E},
    {"NTC", 0x1F},
}};
// Type code -> position in SensorTypes, -1 for a code the module lacks.
int SensorTypeIndex(uint8_t code);

// The module's baud code table and the rate rules: rates.h.

// Stop-bits and parity codes, named as the module's manual names them.
constexpr std::array<const char *, 3> StopBitsNames{"1.0", "1.5", "2.0"};
constexpr std::array<const char *, 3> ParityNames{"NONE", "ODD", "EVEN"};
constexpr int EnableCodes = 2; // 0 off, 1 on

} // namespace kd
