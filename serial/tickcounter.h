#pragma once
// Millisecond tick counter as a 32-bit value that wraps (about every 49.7 days).

#include <cstdint>
#include <functional>

namespace kd {

using TickCounter = std::function<uint32_t()>;

uint32_t GetTickCount();

// Milliseconds from `from` to `to`, correct across one wrap of the counter.
constexpr uint32_t TicksBetween(uint32_t from, uint32_t to)
{
    return to - from;
}

} // namespace kd
