#pragma once
// kd7263ctl on a bus of modules: scan (every station that answers, with
// its ID and line settings), the stations of --station all-found, and
// readdress (one module to a new station, only when it is alone at its own
// and the new one is free).

#include "clientwords.h"
#include "linetiming.h"
#include "options.h"

#include <vector>

namespace kd::cli {

struct ScanCommand
{
    LinkOptions link;
    std::vector<int> rates; // scanned in turn
    std::vector<int> stations;
    int expect = 0; // stop once this many modules answered; 0: every station
    int turnaroundMs = LineTiming::ScanTurnaroundMs;
    bool json = false;
};
int Scan(const ScanCommand &c);

// The stations on `link` at which one module answers, all of them asked
// at the link's rate, progress on standard error. `*shared` counts the
// stations more than one module answers at (each is said). False with
// `failure` when the line failed or no module answered.
bool FoundStations(Link &link, const LinkOptions &o, std::vector<int> *stations, int *shared, Failure *failure);

struct ReaddressCommand
{
    LinkOptions link;
    int from = 0;
    int to = 0;
    bool json = false;
};
int Readdress(const ReaddressCommand &c);

// scan or readdress as the command line gives them.
int Bus(const Options &o, bool scan);

} // namespace kd::cli
