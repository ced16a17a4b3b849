#pragma once
// The small codes the module keeps in its registers for rate, stop bits,
// parity and sensor type.

#include <array>
#include <cstdint>

namespace sim {

// Baud code -> bits per second; 0 for the codes the module does not support.
constexpr std::array<int32_t, 12> BaudRates{0, 0, 1200, 2400, 4800, 9600, 19200, 38400, 43000, 56000, 57600, 115200};
constexpr int32_t baudRate(uint16_t code)
{
    return code < BaudRates.size() ? BaudRates[code] : 0;
}

// Stop-bits code -> text; parity code -> letter.
constexpr std::array<const char *, 3> StopBitsTexts{"1", "1.5", "2"};
constexpr std::array<char, 3> ParityLetters{'N', 'O', 'E'};

struct SensorType
{
    uint16_t code;
    const char *name;
};
constexpr std::array<SensorType, 13> SensorTypes{{
    {0x00, "PT100"},
    {0x01, "PT1000"},
    {0x10, "K"},
    {0x11, "J"},
    {0x12, "R"},
    {0x13, "S"},
    {0x14, "T"},
    {0x15, "E"},
    {0x16, "B"},
    {0x17, "N"},
    {0x23, "+-100mV"},
    {0x1E, "RES"},
    {0x1F, "NTC"},
}};
constexpr bool isSensorType(uint16_t code)
{
    for (const auto &t : SensorTypes)
        if (t.code == code)
            return true;
    return false;
}

} // namespace sim
