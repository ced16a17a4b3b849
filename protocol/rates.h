#pragma once
// Which line rates each part takes, one rule each; every option check asks
// the rule that its open will apply.
//   ModuleBaudCode     the module's code table (what it can be set to)
//   PcLineTakes        what a PC serial line can be set to (kd7263ctl, the finder)
//   LibraryRateCode    the serial library's rate codes, which the window opens with
//   WindowRates        the rates of the window's list that its open takes
//   DetectorBaudRates  what an auto-find tries

#include <array>
#include <cstdint>
#include <vector>

namespace kd {

// The module's baud codes: the rate of each code in bits per second, 0 for
// the codes the module lists but does not run.
constexpr std::array<int32_t, 12> ModuleBaudRates{0,     0,     1200,  2400,  4800,  9600,
                                                  19200, 38400, 43000, 56000, 57600, 115200};
// Code of a rate, -1 when the module has none.
int ModuleBaudCode(int32_t rate);

// A PC line is set to any positive rate: a standard one through its
// constant, any other as a custom rate the driver may refuse.
constexpr bool PcLineTakes(int32_t rate)
{
    return rate > 0;
}

// The serial library's rate codes: a rate's code is its position. The
// window opens its port through them, so it runs no other rate.
constexpr std::array<int32_t, 20> LibraryRates{50,    75,    110,   134,    150,    300,    600,
                                               1200,  1800,  2400,  4800,   7200,   9600,   19200,
                                               38400, 57600, 115200, 230400, 460800, 921600};
// Code of a rate, -1 when the library has none.
int LibraryRateCode(int32_t rate);

// The rate the PC side of this tool does not run (the window warns about it
// and never writes its code).
constexpr int32_t UnsupportedRate = 43000;
// Rates a PC port tries below the module's own: an auto-find starts there.
constexpr std::array<int32_t, 2> SlowProbeRates{300, 600};
// The rates the tool offers a PC port, slowest first: the slow probe rates,
// then every rate of the module's table.
std::vector<int32_t> PcBaudRates();
// The rates an auto-find tries, and kd7263ctl takes: the PC rates except the
// unsupported one.
std::vector<int32_t> DetectorBaudRates();
bool DetectorTakes(int32_t rate);
// The rates the window's open takes: those of its list that the serial
// library has a code for.
std::vector<int32_t> WindowRates();
bool WindowOpenTakes(int32_t rate);

} // namespace kd
