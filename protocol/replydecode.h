#pragma once
// Reply decoding without a window: (awaited code, received frame) -> a typed
// reading of the module: which parameter, and its value or list position.
// The window decides where and how a reading is shown.

#include "registermap.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>

namespace kd {

// Tenths of a unit as decimal text: 250 -> "25", 235 -> "23.5", -5 -> "-0.5".
QString TenthsText(int tenths);

// True when the bytes are a frame worth decoding: at least two bytes and a
// right CRC in the last two.
bool ReplyAccepted(const QByteArray &frame);

struct Reading
{
    enum class Kind {
        Nothing,       // only logged
        Number,        // `value`: the register as the map reads it
        Position,      // `value`: the list position of a code, -1 for none
        Inputs,        // `inputs[i]`: input i+1 is set
        ResetConfirmed // the module echoed the reset word
    };
    Kind kind = Kind::Nothing;
    Param param = Param::Temperature;
    int channel = -1; // of a per-channel parameter, when the request is known
    int32_t value = 0;
    std::array<bool, 4> inputs{};
};

// What a frame says under the awaited code. Reads fixed positions (3 and 4
// of a 0x03 reply, 4 and 5 of an echo), so the caller first makes sure the
// frame answers its request (MatchReply). A frame too short for the
// positions its code reads says nothing.
Reading DecodeReply(int32_t pending, const QByteArray &frame);

} // namespace kd
