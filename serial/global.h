#pragma once
// Line-settings tables: the serial library takes rate, parity, data bits and
// stop bits as small codes. Filled once per run by InitCommTables.

#include "rates.h"

#include <QString>
#include <array>
#include <cstdint>

namespace kd {

namespace Global {

// The library's rates by code (LibraryRates), as text.
extern std::array<QString, LibraryRates.size()> BaudNameTable;
extern std::array<int16_t, LibraryRates.size()> BaudCodeTable;
extern std::array<QString, 5> ParityNameTable;
extern std::array<int16_t, 5> ParityCodeTable;
extern std::array<QString, 4> DataBitsNameTable;
extern std::array<int16_t, 4> DataBitsCodeTable;
extern std::array<QString, 2> StopBitsNameTable;
extern std::array<int16_t, 2> StopBitsCodeTable;
extern bool TablesFilled;

// Fills the tables the first time; later calls change nothing.
void InitCommTables();

// Baud code of a rate in bits per second, or -1 when the table has no such rate.
int32_t GetBaudCode(int32_t rate);

// Codes that join by OR into the library's line-mode word.
constexpr int16_t P_NONE = 0x00, P_EVEN = 0x18, P_ODD = 0x08, P_MRK = 0x28, P_SPC = 0x38;
constexpr int16_t BIT_5 = 0, BIT_6 = 1, BIT_7 = 2, BIT_8 = 3;
constexpr int16_t STOP_1 = 0, STOP_2 = 4;
constexpr int16_t DataBitsMask = 0x03, StopBitsMask = 0x04, ParityMask = 0x38;

// The library's parity code of a framing's parity letter ('N', 'O', 'E').
constexpr int16_t ParityMode(char letter)
{
    return letter == 'O' ? P_ODD : letter == 'E' ? P_EVEN : P_NONE;
}

} // namespace Global

} // namespace kd
