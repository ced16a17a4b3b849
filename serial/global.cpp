/*
 * Holds the names and library codes of the line settings in paired tables, where the same index
 * gives a setting's text and its code. InitCommTables fills them once, guarded by TablesFilled.
 */
#include "global.h"

namespace kd {

namespace Global {

std::array<QString, LibraryRates.size()> BaudNameTable;
std::array<int16_t, LibraryRates.size()> BaudCodeTable{};
std::array<QString, 5> ParityNameTable;
std::array<int16_t, 5> ParityCodeTable{};
std::array<QString, 4> DataBitsNameTable;
std::array<int16_t, 4> DataBitsCodeTable{};
std::array<QString, 2> StopBitsNameTable;
std::array<int16_t, 2> StopBitsCodeTable{};
bool TablesFilled = false;

void InitCommTables()
{
    if (TablesFilled)
        return;
    for (size_t i = 0; i < LibraryRates.size(); ++i) {
        BaudNameTable[i] = QString::number(LibraryRates[i]);
        // A rate's code is its position in LibraryRates, so reordering that list changes the
        // codes.
        BaudCodeTable[i] = int16_t(i);
    }
    ParityNameTable = {QStringLiteral("None"), QStringLiteral("Even"), QStringLiteral("Odd"), QStringLiteral("Mark"),
                       QStringLiteral("Space")};
    ParityCodeTable = {P_NONE, P_EVEN, P_ODD, P_MRK, P_SPC};
    DataBitsNameTable = {QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8")};
    DataBitsCodeTable = {BIT_5, BIT_6, BIT_7, BIT_8};
    StopBitsNameTable = {QStringLiteral("1"), QStringLiteral("2")};
    StopBitsCodeTable = {STOP_1, STOP_2};
    TablesFilled = true;
}

// Reads none of the tables above, so it does not depend on InitCommTables having run.
int32_t GetBaudCode(int32_t rate)
{
    return LibraryRateCode(rate);
}

} // namespace Global

} // namespace kd
