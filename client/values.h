#pragma once
// Parameters as people and scripts see them: which registers a set of
// parameters needs and in how few requests, what a word shows as (scaled,
// named, as the window shows it), and what a typed value becomes as a word.
// Everything comes from the register map; no register number lives here.

#include "registermap.h"

#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace kd::client {

// One register of one parameter; channel 0..3, or -1 for a module-wide one.
struct Cell
{
    Param param;
    int channel;
    uint16_t reg() const { return RegisterOf(param, channel < 0 ? 0 : channel); }
    bool operator<(const Cell &o) const { return reg() < o.reg(); }
};

// The cells of `params` on `channels` (0..3; module-wide ones once each).
std::vector<Cell> CellsOf(const std::vector<Param> &params, const std::vector<int> &channels);

// A read request: `count` registers from `first`.
struct Span
{
    uint16_t first;
    uint16_t count;
};
// Neighbouring registers share one request (at most 125 registers, the
// function's limit), also across a gap of registers the module has; never
// across one it lacks, as it refuses the whole request then.
std::vector<Span> PlanReads(const std::vector<Cell> &cells);
// The order a run of reads goes in: the blocks that often read alike (the
// factory's zero offsets and B values) first and last, as far apart as the
// run allows, so a reply is rarely like a recent reply to another request
// (which the exchange engine holds back as a possible copy of it).
std::vector<Span> SpreadAlike(std::vector<Span> spans);

// Register -> word, as read.
using Words = std::map<uint16_t, uint16_t>;

// The name of a code: a sensor type, "on"/"off", a rate, a parity or a
// stop-bits name; empty for a code the table lacks.
QString CodeName(Param p, uint16_t word);

// What a word shows as: a number (scaled) or a name. The temperature mark
// shows as "disabled" when the channel is off and "broken" otherwise.
QJsonValue Shown(Param p, uint16_t word, bool channelEnabled = true);
// Text of a shown value, as printed for people.
QString ShownText(const QJsonValue &v);
// The same for a value of `p`: tenths always with their one decimal
// ("25.0 beside 24.5").
QString ShownText(Param p, const QJsonValue &v);
// A value in tenths as printed: "25.0", "-0.5"; a mean of several keeps
// the digits it has beyond the tenth ("24.55").
QString TenthsText(double v);

// What a typed value means as a word for `p`: nullopt with `why` set (the
// accepted range or names) when it does not fit the register map.
std::optional<uint16_t> ParseValue(Param p, const QString &text, QString *why);
std::optional<uint16_t> ParseValue(Param p, const QJsonValue &value, QString *why);

// "1.55 → 1.6" when `word` holds the number `typed` for `p` only rounded
// (the module keeps tenths); empty when it holds it as typed.
QString RoundedText(Param p, const QString &typed, uint16_t word);

// The names a write of a code parameter takes, in code order (the rate no PC
// port runs left out); empty for any other parameter.
QStringList CodeNames(Param p);
// What a write of `p` takes, as people read it: a range ("-3276.8 to
// 3276.7") or the names of its codes; empty when no write takes it.
QString WritableValues(Param p);

// Every readable parameter, in map order.
std::vector<Param> ReadableParams();
// Parameter names, for help and completion.
// A parameter by its JSON key ("stop_bits") or its name ("stop-bits"), so
// files written before the keys were snake_case still read.
std::optional<Param> ParamByKey(const QString &key);
QStringList ReadableNames();
QStringList WritableNames();

} // namespace kd::client
