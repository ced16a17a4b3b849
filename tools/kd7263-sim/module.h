#pragma once
// The module's registers and its rules: which addresses exist, which can be
// written and with what, the live readings and their slow drift. No I/O and
// no timing here; the simulator decides when things happen.

#include "options.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

struct _modbus_mapping_t;

namespace sim {

namespace Reg {
constexpr uint16_t Inputs = 0x0004;
constexpr uint16_t Station = 0x001E;
constexpr uint16_t BaudCode = 0x001F;
constexpr uint16_t ModuleTemp = 0x0020;
constexpr uint16_t Id = 0x0021;
constexpr uint16_t StopCode = 0x0022;
constexpr uint16_t ParityCode = 0x0023;
constexpr uint16_t Temp = 0x0028; // + channel, here and below
constexpr uint16_t Type = 0x00DC;
constexpr uint16_t Offset = 0x01F4;
constexpr uint16_t Enable = 0x0258;
constexpr uint16_t B = 0x05F0;
constexpr uint16_t K = 0x0604;
constexpr uint16_t Resistance = 0x0668;
constexpr int Count = Resistance + Channels; // the register table covers 0 .. Count-1
} // namespace Reg

// A temperature the module cannot measure (channel off, sensor broken).
constexpr int16_t ErrorMark = -2048;
// How far a reading wanders from its set value, in tenths.
constexpr int MaxDrift = 10;

enum class Access { None, Read, ReadWrite, Command };
Access access(uint16_t address);
// "0x01F4"; hexDigits(0x1F4, 4) is "01F4".
QString addressText(uint16_t address);
QString hexDigits(unsigned value, int width);
// Bytes as the log shows them: "01 03 02 00 FA 38 07".
QString bytesText(const QByteArray &bytes);
// Values that read best as signed numbers (temperatures, offsets, B).
bool isSigned(uint16_t address);

struct CommSettings
{
    uint16_t station = 1;
    uint16_t baudCode = 5;
    uint16_t stopCode = 0;
    uint16_t parityCode = 0;
};
// What the reset word restores: 9600 baud, 8 N 1, station 1.
constexpr CommSettings FactorySettings{1, 5, 0, 0};
// "station=1 baud=9600 parity=N stop=1"
QString describe(const CommSettings &c);

// Why a request gets an exception reply.
struct Refusal
{
    int code;       // Modbus exception code
    QString reason; // for the log
};

// Where a programmed run of temperatures stands at `seconds`, in tenths,
// from `start` at 0 s.
double ProfileAt(const std::vector<Options::ProfilePoint> &points, int16_t start, double seconds);

class Module
{
public:
    explicit Module(const Options &o);
    ~Module();
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    // The table that libmodbus reads from and writes into.
    _modbus_mapping_t *mapping() { return m_map; }
    uint16_t value(uint16_t address) const;
    std::vector<uint16_t> snapshot() const;

    // The communication settings held in the registers; they take effect at
    // a restart (or at once after a reset).
    CommSettings stored() const;

    // Checks a request that libmodbus framed (station byte first, no CRC
    // needed). Empty when the module carries it out.
    std::optional<Refusal> check(const QByteArray &request, bool resetWindowOpen) const;

    enum class Effect { None, Restart, Reset };
    // After libmodbus has stored a write: clears command words, restores the
    // factory settings on a reset and updates the readings.
    Effect applied(const QByteArray &request);
    // Addresses that the request wrote as data (not command words).
    static std::vector<uint16_t> dataWritten(const QByteArray &request);

    // One step of the slow wander of the measured temperatures.
    void drift(std::mt19937 &rng);
    // The readings at `seconds` after power-up: on their way to a set point,
    // with fresh noise.
    void measure(std::mt19937 &rng, double seconds);
    // From `seconds` after power-up the channel's temperature moves in a
    // straight line from where it is to `tenths`, taking `over` seconds (as
    // --settle-to does); it holds there, whatever its profile said.
    void moveTo(int channel, int16_t tenths, double over, double seconds);
    // How long the channel's --settle-to takes; 0 without one.
    double approachSeconds(int channel) const;

private:
    std::optional<Refusal> checkWrite(uint16_t address, uint16_t value, bool single, bool resetWindowOpen) const;
    void set(uint16_t address, uint16_t value);
    void refreshReadings();

    _modbus_mapping_t *m_map = nullptr;
    Options::Channel<int16_t> m_setTemp{}; // tenths, before offset and drift
    Options::Channel<int16_t> m_nowTemp{}; // tenths, on the way to a set point
    Options::Channel<std::optional<Options::Approach>> m_approach{};
    Options::Channel<std::vector<Options::ProfilePoint>> m_profile{};
    struct Moving
    {
        int16_t from = 0;
        int16_t to = 0;
        double start = 0; // s after power-up
        double over = 0;  // s
    };
    Options::Channel<std::optional<Moving>> m_moving{};
    Options::Channel<double> m_noiseSd{};
    Options::Channel<int> m_noise{}; // tenths
    Options::Channel<bool> m_ignoreOffset{};
    Options::Channel<bool> m_broken{};
    Options::Channel<int> m_drift{};
    int16_t m_setModuleTemp = 0;
    int m_moduleDrift = 0;
};

} // namespace sim
