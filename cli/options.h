#pragma once
// kd7263ctl's options as the command line gives them, and their checks:
// each check answers with a usage message, as the user typed the option.

#include "clientwords.h"
#include "linetiming.h"

#include <QString>
#include <string>
#include <vector>

namespace kd::cli {

constexpr int DefaultWatchIntervalMs = 1000;

struct Options
{
    LinkOptions link;
    bool verbose = false;
    std::string port, tcp, parity = "none";
    double stopBits = 1; // 1.5 is taken, to be refused in words
    bool json = false;

    // find
    std::vector<std::string> findPorts;
    std::vector<int> findRates;
    bool allFramings = false, findAll = false;
    int turnaroundMs = LineTiming::DefaultTurnaroundMs;
    bool turnaroundGiven = false;
    // read, write
    std::vector<std::string> items;
    std::string channel; // 1-4 or all; none given: every channel for read
    bool allChannels = false;
    // apply
    std::string file;
    bool dryRun = false;
    // watch
    int intervalMs = DefaultWatchIntervalMs;
    int count = 0;
    // provision, records
    std::string recipe, records, operatorName, since, result, uuid;
    bool loop = false, csv = false;
    int moduleId = 0;
    // --station: one, a list or all-found (read, snapshot, apply, watch)
    std::string station = "1";
    std::vector<int> stations; // of a list
    bool manyStations = false, allFound = false, stationGiven = false;
    // scan, readdress
    std::vector<int> scanRates;
    std::string scanStations = "1-247";
    int expect = 0, scanTurnaroundMs = LineTiming::ScanTurnaroundMs;
    int from = 0, to = 0;
};

constexpr char AllFound[] = "all-found";

// The rates a line can run at: the module and the PC port both know them (the
// slow probe rates included, as a find tries them).
bool LineRate(int rate);
QString LineRates();
QString RateRefusal(const char *option, int rate);
QString RateRefusal(const QString &option, const QString &given);
// The value name of an option that takes rates: a value that is no number
// is refused with the rates, as a rate the line lacks is.
constexpr char RateValue[] = "RATE";

// Line settings from the command line; false with a usage message.
bool CheckLink(Options &o, QString *why);

// Options that are times or counts of tries have a ceiling: a mistyped
// number must not keep the tool waiting for days. False with the range.
bool CheckBounds(const Options &o, QString *why);

// --channel as typed: 1 to 4, or all; zero-based channels out, or false with
// a usage message.
bool ChannelsOf(const std::string &text, std::vector<int> *out, QString *why);

} // namespace kd::cli
