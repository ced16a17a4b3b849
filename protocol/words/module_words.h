#pragma once
// Fixed words of the module's firmware. Shared by the request catalogue and
// the module simulator, so this header holds constants only.

#include <cstdint>

namespace kd {

// Written to register 0x0025: the module restarts.
constexpr uint16_t RestartWord = 0x55AA;
// Written to register 0x0109 within 2 s of power-up: the module goes back to
// 9600 baud, 8 N 1, station 1.
constexpr uint16_t ResetWord = 0xA55A;

constexpr uint16_t RestartRegister = 0x0025;
constexpr uint16_t ResetRegister = 0x0109;

} // namespace kd
