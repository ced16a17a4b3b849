#include "global.h"

namespace kd {

namespace Global {

std::array<QString, 20> BaudNameTable;
std::array<int16_t, 20> BaudCodeTable{};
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
    static const char *const baudNames[20] = {"50",    "75",    "110",    "134",    "150",    "300",   "600",
                                              "1200",  "1800",  "2400",   "4800",   "7200",   "9600",  "19200",
                                              "38400", "57600", "115200", "230400", "460800", "921600"};
    for (int i = 0; i < 20; ++i) {
        BaudNameTable[i] = QString::fromLatin1(baudNames[i]);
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

int32_t GetBaudCode(int32_t rate)
{
    for (int i = 0; i < 20; ++i) {
        bool ok = false;
        const int32_t value = BaudNameTable[i].toInt(&ok);
        if (ok && value == rate)
            return BaudCodeTable[i];
    }
    return -1;
}

} // namespace Global

} // namespace kd
