#pragma once
// A module as every JSON output describes it: where it answered (the port as
// the user knows it and the device behind it), at which station and line
// settings, and its random ID. One shape, snake_case keys, numbers as numbers.

#include "framing.h"

#include <QJsonObject>
#include <QString>
#include <optional>

namespace kd {

struct ModuleDescription
{
    QString port;   // "COM1", or the path or gateway as given
    QString device; // "/dev/ttyUSB0", or the gateway "HOST:PORT"
    int station = 0;
    int id = -1; // -1: not read
    int baud = 0;
    LineFraming framing;
};

// The keys, in the order they are written.
namespace IdentityKey {
constexpr char Port[] = "port";
constexpr char Device[] = "device";
constexpr char Station[] = "station";
constexpr char Id[] = "id";
constexpr char Baud[] = "baud";
constexpr char Parity[] = "parity";
constexpr char StopBits[] = "stop_bits";
constexpr char DataBits[] = "data_bits";
} // namespace IdentityKey

// {"port", "device", "station", "id" (null when not read), "baud",
// "parity" ("none"/"odd"/"even"), "stop_bits", "data_bits"}, added to `into`.
QJsonObject IdentityJson(const ModuleDescription &m, QJsonObject into = {});
// Back from that shape; nullopt when a key is missing or of another type.
std::optional<ModuleDescription> IdentityFromJson(const QJsonObject &o);

// A JSON key in the one style of the tool's output: "stop-bits" -> "stop_bits".
QString JsonKey(const char *name);

} // namespace kd
