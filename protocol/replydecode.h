#pragma once
// Reply decoding without a window: (awaited code, received bytes) -> what the
// window shows. The window applies the result to its controls by name.

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>

namespace kd {

// a * 256 + B, less 65536 above 32767: the signed register value.
void byte_to_Integer(float &Nums, uint8_t a, uint8_t B);

// Tenths of a unit as decimal text: 250 -> "25", 235 -> "23.5", -5 -> "-0.5".
QString TenthsText(int tenths);

// The module's mark for a temperature it cannot measure.
constexpr int TemperatureErrorMark = -2048;

// True when the bytes are a frame worth decoding: at least two bytes and a
// right CRC in the last two.
bool ReplyAccepted(const QByteArray &frame);

struct ReplyView
{
    enum class Kind {
        Nothing,       // only logged
        Text,          // text box `control` gets `text`
        Select,        // list `control` selects `position` (-1: none)
        Inputs,        // the four indicators: `inputs[i]` true = red, false = black
        ResetConfirmed // the message "复位成功"
    };
    Kind kind = Kind::Nothing;
    const char *control = nullptr;
    QString text;
    int position = -1;
    std::array<bool, 4> inputs{};
};

// What an accepted frame shows under the awaited code. A frame too short for
// the positions its code reads shows nothing.
ReplyView DecodeReply(int32_t pending, const QByteArray &frame);

} // namespace kd
