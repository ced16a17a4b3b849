#pragma once
// What the commands do with a module over a link, without any printing:
// read cells in the fewest requests, write changes (settings that take
// effect at once first, communication settings last) and check them by
// reading back, and the module's whole state as JSON.

#include "link.h"
#include "values.h"

#include <QJsonObject>
#include <functional>
#include <vector>

namespace kd::client {

struct Change
{
    Cell cell;
    uint16_t word;
};

// Reads every cell into `words`; where a temperature shows the module's
// mark, also the channel's enable, to tell "disabled" from "broken".
bool ReadCells(Link &link, const std::vector<Cell> &cells, Words &words, LinkFailure *failure);

// The shown value of a cell.
QJsonValue ShownCell(const Cell &c, const Words &words);

// `params` on `channels` as a JSON object: per-channel parameters as
// {"1": v, ...} (channels counted from 1), module-wide ones as a value.
QJsonObject ShownObject(const std::vector<Param> &params, const std::vector<int> &channels, const Words &words);

// The order changes go out in, as positions in `changes`: settings that take
// effect at once first, communication settings last, each by register.
std::vector<size_t> WriteOrder(const std::vector<Change> &changes);
// Writes the changes in the order given; neighbouring channels of a
// parameter the module takes four at a time go in one request. After each
// request `written(end)` hears that the changes before `end` are written,
// and may return false to stop there. False when a write failed; `*done`
// counts the changes written either way. `*sent`, when given, ends the
// changes that went out: past `*done` are those of a request the module may
// have carried out without its answer arriving (no reply, a line lost).
bool WriteChanges(Link &link, const std::vector<Change> &changes, size_t *done, LinkFailure *failure,
                  const std::function<bool(size_t end)> &written = {}, size_t *sent = nullptr);
// Reads the changed cells back; the text of each difference.
bool VerifyChanges(Link &link, const std::vector<Change> &changes, QStringList *differences, LinkFailure *failure);

// The parameters of each part of a snapshot.
std::vector<Param> SettingParams();  // readable and writable
std::vector<Param> IdentityParams(); // the random ID
std::vector<Param> ReadingParams();  // read-only measurements and inputs
std::vector<int> AllChannels();

// {"identity": {...}, "settings": {...}, "readings": {...}}
bool Snapshot(Link &link, QJsonObject *out, LinkFailure *failure);

// The key of a value for every channel: {"all": v}.
constexpr char AllChannelsKey[] = "all";
// The values of a per-channel item {"1": v, ..., "all": v} by channel
// (0..3), in channel order; a channel named on its own keeps its value over
// "all". False with `why` for a key that is no channel.
bool ChannelValues(const QString &name, const QJsonValue &value, std::vector<std::pair<int, QJsonValue>> *out,
                   QString *why);

// The changes of `wanted` whose cell in `now` holds another word.
std::vector<Change> Differing(const std::vector<Change> &wanted, const Words &now);

// The changes a snapshot's "settings" ask for, every value checked against
// the register map; false with `why` for the first one that does not fit.
// Values the module can hold only rounded go to `rounded` ("offset CH1:
// 1.55 → 1.6"), to be said.
bool SettingsFromJson(const QJsonObject &settings, std::vector<Change> *changes, QString *why,
                      QStringList *rounded = nullptr);

// "offset CH2" or "station".
QString CellName(const Cell &c);

} // namespace kd::client
