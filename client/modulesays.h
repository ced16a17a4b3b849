#pragma once
// What a module says of its own line settings, as its registers hold them,
// and whether that is the line it answered on: known to the finder and to a
// scan of a bus alike.

#include "framing.h"

#include <QString>
#include <cstdint>

namespace kd::client {

using Framing = LineFraming;

// The module's own communication settings, as its registers hold them.
struct ModuleSays
{
    uint16_t baud;
    uint16_t stopBits;
    uint16_t parity;
};

// What the module says, as FramingText shows a framing: "19200 8E1.5".
QString SaysText(const ModuleSays &s);
// Whether a module that says `s` runs at `rate` and `f`; one and a half stop
// bits go with a line set to two.
bool Agrees(const ModuleSays &s, int rate, Framing f);

} // namespace kd::client
