#pragma once
// The request catalogue: the 29 operations of the parameter panels, as data
// (which steps each button takes, in which order) and as pure frame builders
// (station text, channel index, value) -> frame text without CRC. The window
// only interprets the steps and hands the frame text to its send path.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace kd {

// Code of the reply the window awaits (its PendingCmd).
namespace Pending {
constexpr int32_t None = 0;          // a write's echo, or nothing: only logged
constexpr int32_t AutoFind = -1;     // received data belongs to the auto-detector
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
} // namespace Pending

// Entries of the panels' lists; a list's position is the register value
// (the sensor list goes through the type table below).
const QStringList &SensorTypeEntries();   // "PT100" .. "NTC"
const QStringList &DeviceBaudEntries();   // `bt`
const QStringList &DeviceStopEntries();   // `usart_stop`
const QStringList &DeviceParityEntries(); // `usart_PS`
const QStringList &EnableEntries();       // `CH_EN`

// Sensor-list position -> the module's type code. Leaves outData alone for a
// position outside the table.
void ListIndex_to_type(uint8_t intype, uint8_t &outData);
// Type code -> sensor-list position, -1 for a code the table does not hold.
void type_to_ListIndex(uint8_t intype, int &outData);

// One operation per button, numbered as the catalogue rows.
enum class Op {
    ReadTemperature = 1, ReadResistance, ReadModuleTemperature, ReadRandomId, ReadInputs,
    ReadOffset, SetOffset, ReadK, SetK, SetKAll, ReadB, SetB, SetBAll,
    ReadSensorType, SetSensorType, SetSensorTypeAll, ReadEnable, SetEnable, SetEnableAll,
    ReadStationAddress, SetStationAddress, ReadBaud, SetBaud, ReadStopBits, SetStopBits,
    ReadParity, SetParity, Restart, ResetComm
};
constexpr int OperationCount = 29;

// What a button does before its request leaves, in order. A failed check
// stops the operation and leaves the earlier steps done.
enum class StepKind {
    SetPending,      // PendingCmd = pending
    BlankSpace,      // text box `control` = " "
    BlankEmpty,      // text box `control` = ""
    ClearSelection,  // list `control` loses its selection
    PaintInputsFace, // the four input indicators in the button-face colour
    CheckChannel,    // "请先选择通道" unless a channel is selected
    CheckType,       // "请先选择类型" CR LF unless list `control` has a selection
    CheckSelected,   // "请先选择" CR LF unless list `control` has a selection
    Send             // build the frame text and send it
};

struct Step
{
    StepKind kind;
    int32_t pending = 0;
    const char *control = nullptr;
};

// Where an operation's value comes from.
enum class ValueFrom {
    Nothing,
    Text,    // the text of `valueControl`
    Position // the selected position of list `valueControl`, as decimal text
};

struct Operation
{
    Op op;
    const char *button; // object name of the button
    std::vector<Step> steps;
    ValueFrom valueFrom = ValueFrom::Nothing;
    const char *valueControl = nullptr;
};

// All 29, in catalogue order.
const std::vector<Operation> &Operations();
const Operation &OperationOf(Op op);

// The input that stopped a request from being built.
enum class BadInput {
    None,
    Station,        // `Slaveaddr`
    Offset,         // `just1`
    KValue,         // `Array_Rp`
    BValue,         // `Array_Bx`
    StationAddress, // `fhGPRSaddr`
    Channel,        // no channel 0..3 for an operation that needs one
    Position        // no list position the operation can write
};

// The message for a bad input: names the field and what it accepts.
QString BadInputMessage(BadInput which);

struct Request
{
    QString text; // frame text without CRC; empty when `bad` is set
    BadInput bad = BadInput::None;
    bool ok() const { return bad == BadInput::None; }
};

// The frame text of one operation. `value` is the text of the operation's
// value box, or the selected list position in decimal (ValueFrom::Position);
// operations without a value ignore it.
Request BuildRequest(Op op, const QString &station, int channel, const QString &value = {});

// Value rules, usable on their own. A text is read as a decimal number the
// same way in every locale; the results are rounded half to even.
std::optional<double> ReadNumber(const QString &text);
std::optional<uint8_t> StationByte(const QString &text);      // low 8 bits
std::optional<uint16_t> OffsetWord(const QString &text);      // tenths, 16-bit two's complement
std::optional<uint16_t> KWord(const QString &text);           // low 16 bits of a 32-bit value
std::optional<uint16_t> BWord(const QString &text);           // -32768..32767
std::optional<uint16_t> StationAddressWord(const QString &text);

// Two upper-case hex digits of the low eight bits (two's complement for
// negative numbers).
QString HexByte(int64_t value);

} // namespace kd
