#include "tickcounter.h"

#include <ctime>

namespace kd {

uint32_t GetTickCount()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
    return uint32_t(ms); // keeps the low 32 bits: wraps like the platform counter
}

} // namespace kd
