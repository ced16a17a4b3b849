#pragma once
// The request catalogue: the 29 operations of the parameter panels as pure
// frame builders, (station text, channel index, value text) -> the frame
// that goes on the line, CRC included, or the input that stopped it. Which
// parameter each operation touches, and which reply it awaits, is data here;
// the window binds the operations to its controls (ui/operations.h).

#include "frames.h"
#include "registermap.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace kd {

// Code of the reply the window awaits (its PendingCmd).
namespace Pending {
constexpr int32_t None = 0;      // a write's echo, or nothing: only logged
constexpr int32_t AutoFind = -1; // received data belongs to the auto-detector
constexpr int32_t Temperature = 2;
constexpr int32_t KValue = 3;
constexpr int32_t BValue = 4;
constexpr int32_t Offset = 5;
constexpr int32_t Resistance = 6;
constexpr int32_t ResetComm = 7;
constexpr int32_t ModuleTemperature = 8;
constexpr int32_t StationAddress = 9;
constexpr int32_t Baud = 10;
constexpr int32_t SensorType = 20;
constexpr int32_t Enable = 21;
constexpr int32_t RandomId = 30;
constexpr int32_t Inputs = 31;
constexpr int32_t StopBits = 50;
constexpr int32_t Parity = 51;
// The live view's reads: their replies go back to it as frames, undecoded
// and out of the window's monitor.
constexpr int32_t Live = 100;
} // namespace Pending

// Sensor-list position -> the module's type code. Leaves outData alone for a
// position outside the table.
void ListIndex_to_type(uint8_t intype, uint8_t &outData);

// One operation per button, numbered as the catalogue rows.
enum class Op {
    ReadTemperature = 1,
    ReadResistance,
    ReadModuleTemperature,
    ReadRandomId,
    ReadInputs,
    ReadOffset,
    SetOffset,
    ReadK,
    SetK,
    SetKAll,
    ReadB,
    SetB,
    SetBAll,
    ReadSensorType,
    SetSensorType,
    SetSensorTypeAll,
    ReadEnable,
    SetEnable,
    SetEnableAll,
    ReadStationAddress,
    SetStationAddress,
    ReadBaud,
    SetBaud,
    ReadStopBits,
    SetStopBits,
    ReadParity,
    SetParity,
    Restart,
    ResetComm
};
constexpr int OperationCount = 29;

enum class Action {
    Read,     // 0x03, one register
    Write,    // 0x06, one register
    WriteAll, // 0x10, the four channels' registers
};

// Where an operation's value comes from.
enum class ValueFrom {
    Nothing,
    Text,    // a number typed by the user
    Position // a list position, as decimal text
};

struct OpInfo
{
    Op op;
    Param param;
    Action action;
    int32_t pending; // the code its reply is decoded under
    ValueFrom valueFrom;
};

// All 29, in catalogue order.
const OpInfo &OpInfoOf(Op op);

// The input that stopped a request from being built.
enum class BadInput {
    None,
    Station, // the station box
    Offset,
    KValue,
    BValue,
    StationAddress, // the module's station-address setting
    Channel,        // no channel 0..3 for an operation that needs one
    Position        // no list position the operation can write
};

struct Request
{
    QByteArray frame; // CRC included; empty when `bad` is set
    BadInput bad = BadInput::None;
    bool ok() const { return bad == BadInput::None; }
};

// The frame of one operation. `value` is the text of the operation's value
// box, or the selected list position in decimal (ValueFrom::Position);
// operations without a value ignore it.
Request BuildRequest(Op op, const QString &station, int channel, const QString &value = {});

// Value rules, usable on their own. A text is read as a decimal number the
// same way in every locale; the results are rounded half to even. Each gives
// nothing for a text that is no number or lies outside its range.
std::optional<double> ReadNumber(const QString &text);
std::optional<uint8_t> StationByte(const QString &text);         // 0..MaxStation, 0 = broadcast
std::optional<uint16_t> OffsetWord(const QString &text);         // tenths, 16-bit two's complement
std::optional<uint16_t> KWord(const QString &text);              // the register map's K range
std::optional<uint16_t> BWord(const QString &text);              // the register map's B range
std::optional<uint16_t> StationAddressWord(const QString &text); // the map's station range

// Two upper-case hex digits of the low eight bits (two's complement for
// negative numbers).
QString HexByte(int64_t value);

} // namespace kd
