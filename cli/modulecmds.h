#pragma once
// kd7263ctl's commands on a module's parameters: read, write, snapshot and
// apply, restart and reset; at one station, or at each of a list.

#include "options.h"
#include "registermap.h"

#include <QString>
#include <memory>
#include <vector>

namespace kd::cli {

std::unique_ptr<Link> OpenLink(const Options &o, LinkFailure *failure);
// A write is refused at station 0, which every module on the line takes.
bool NeedsStation(const Options &o, QString *why);
// The stations of --station: those listed, or with all-found those a scan
// finds on the line (`*shared` counts those it found shared).
bool Stations(const Options &o, Link &link, std::vector<int> *stations, int *shared, Failure *failure);

int Read(const Options &o);
int Write(const Options &o);
int Snapshot(const Options &o);
int Apply(const Options &o);
// Restart or reset: a command word written to the module.
int Command(const Options &o, Param command);

} // namespace kd::cli
