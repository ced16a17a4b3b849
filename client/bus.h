#pragma once
// A bus of modules: RS-485 lets up to 247 share a line, each at its own
// station. A request to station 0 is answered by all of them at once and
// their replies collide, so a bus is learnt station by station: each is
// asked for its ID and line settings and given only the time the request
// and the reply take on the wire with the module's turnaround. Silence is
// not asked again; damaged replies are, and a station whose replies keep
// coming damaged has two modules on it.

#include "exchange.h"
#include "linetiming.h"
#include "link.h"
#include "modulesays.h"
#include "moduleidentity.h"

#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kd::client {

// How often a station whose replies come damaged is asked before two
// modules are taken to share it.
constexpr int SharedAddressAsks = 3;

// Every station a module may have: 1..247.
std::vector<int> AllStations();
// "1-10,20": stations 1..247 as ranges and single ones, ascending, each
// once. Nullopt with `why` for anything else.
std::optional<std::vector<int>> ParseStations(const QString &text, QString *why);
// The other way round: "1-3,7".
QString StationsText(const std::vector<int> &stations);

// What a scan asks each station: its ID and line settings, in one read.
QByteArray IdentityRequest(uint8_t station);
struct Identity
{
    uint16_t id;
    ModuleSays says;
};
// From the reply to IdentityRequest (matched to it).
Identity IdentityOf(const QByteArray &reply);

// How long a station is given for its answer to the identity read to
// begin at `rate`.
int ScanWindowMs(int rate, Framing f, int turnaroundMs = LineTiming::ScanTurnaroundMs);

struct StationAnswer
{
    enum class Kind {
        Module,  // one module answered: `identity`
        Shared,  // its replies came damaged each time
        Refused, // something answered with an exception: `exception`
    };
    int station;
    Kind kind;
    Identity identity{};
    int exception = 0;
};

struct BusScan
{
    std::vector<StationAnswer> answers; // in station order
    Outcome ended = Outcome::TimedOut;  // Lost or Stopped when the scan could not go on
    size_t asked = 0;                   // stations asked, the one it stopped at among them
    int modules() const;
};

// Asks each of `stations` in turn through `ask` (one try, its outcome as it
// came), until `expect` modules answered (0: every station). `progress`
// hears after each station how many were asked, and what it answered.
// Once `stopped` says so (looked at before each station) the scan ends
// as Stopped, with what it found.
BusScan ScanStations(const std::function<Answer(const QByteArray &)> &ask, const std::vector<int> &stations, int expect,
                     const std::function<void(size_t asked, const StationAnswer *)> &progress = {},
                     const std::function<bool()> &stopped = {});

// A station as find and scan report it: where it answered, as every JSON
// output describes a module; with `module` its ID, and what it says where
// that differs from the line ("module_says"); without, "shared": true.
QJsonObject StationRow(ModuleDescription where, const Identity *module);
// "NONE", "ODD", "EVEN" for 'N', 'O', 'E'.
QString ParityName(char p);

} // namespace kd::client

namespace kd::client {

// Moving a module alone at its station to another, free one: its ID asked
// twice alike and nothing damaged at `from`, nothing at `to`, the station
// written and the module restarted, then it answers at `to` with its ID.
struct Readdressed
{
    enum class Kind {
        Done,         // module `id` answers at `to`
        Lost,         // the line broke: `failure`
        NoModule,     // nothing answers at `from`
        Shared,       // damaged or unrelated replies at `from`: more than one module
        Refused,      // something at `from` refuses to tell its ID: `exception`
        TwoIds,       // `from` answered as `id`, then as `other`
        Taken,        // module `other` answers at `to`
        Occupied,     // something that is no module answers at `to`
        NotWritten,   // the station could not be written: `failure`
        NotRestarted, // written, the restart failed: `failure`; it takes effect after one
        NotBack,      // no answer at `to` within LineTiming::RestartWaitMs
        Stopped,      // the link's wake ended it
    };
    Kind kind = Kind::Done;
    uint16_t id = 0;
    uint16_t other = 0;
    int exception = 0;
    LinkFailure failure;
};

// On `link` (its station changes as it goes). `written` hears when the new
// station is written, before the restart.
Readdressed Readdress(Link &link, int from, int to, const std::function<void(uint16_t id)> &written = {});

} // namespace kd::client
