#pragma once
// One sample of the live view: the four channel temperatures and the module
// temperature read at one time, each a value or the reason it has none.

#include "registermap.h"

#include <QString>
#include <QtGlobal>
#include <array>
#include <cstdint>
#include <optional>

namespace kd {

// The series of a sample: the channels 0..3, then the module.
constexpr int SeriesCount = ChannelCount + 1;
constexpr int ModuleSeries = ChannelCount;

enum class ValueState : uint8_t {
    Value,    // a temperature
    Broken,   // the module's error mark on a channel that is on (or on the module's own sensor)
    Disabled, // the mark on a channel that is switched off
    Missing,  // the read got no reply, or a refusal
};

struct Sample
{
    qint64 ms = 0; // when its first read went out, ms since the epoch (UTC)
    std::array<int16_t, SeriesCount> tenths{};
    std::array<ValueState, SeriesCount> state{ValueState::Missing, ValueState::Missing, ValueState::Missing,
                                              ValueState::Missing, ValueState::Missing};
    bool refused = false; // the module refused the channels' read
    bool hasOhms = false;
    std::array<uint16_t, ChannelCount> ohms{};

    std::optional<double> value(int series) const
    {
        if (state[size_t(series)] != ValueState::Value)
            return std::nullopt;
        return tenths[size_t(series)] / 10.0;
    }
    // No part of the sample was answered.
    bool unanswered() const;
};

// What a sample's status column says: "ok"; "no reply" or "refused" when the
// channels' read failed; else each missing part, e.g. "CH2 disabled; CH3 broken".
QString StatusText(const Sample &s);

// What the module told about itself at the start of a run; nullopt where it
// did not answer.
struct ModuleIdentity
{
    std::optional<uint16_t> id;
    std::array<std::optional<uint8_t>, ChannelCount> types{};
    std::array<std::optional<bool>, ChannelCount> enabled{};

    // "PT100", or "?" when unknown or a code the module lacks.
    QString typeName(int channel) const;
};

} // namespace kd
