#pragma once
// Finding modules: the auto-find probe on every port at every rate an
// auto-find tries, ports side by side (one thread each). Each attempt
// listens for the start of a reply as long as the probe takes on the wire
// at that rate with the module's turnaround, reads a reply that began to its
// end, and input is
// dropped before the rate changes: no attempt takes a reply that began in an
// earlier one. A reply that did come late all the same is caught by the
// confirmation: the module that answered is asked, at the rate it answered,
// for its own rate and framing, and without an answer it does not count.
// Where the probe comes back damaged, several modules answered at once (a
// bus): the port's stations are then asked one by one at that rate.

#include "exchange.h"
#include "linetiming.h"
#include "modulesays.h"
#include "serialline.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kd::client {

// One port's line as a find drives it: opened by its device, set at each
// attempt, and the transport its probes go over. By default a serial line;
// a test gives a fake one on a clock of its own.
class ProbeLine : public Transport
{
public:
    virtual LineError open(const QString &device) = 0;
    // The errno behind the last failure.
    virtual int errorNumber() const = 0;
    // Sets the line and the timing that follows from it.
    virtual LineError configure(const LineSettings &s, int turnaroundMs) = 0;
};
using ProbeLineFactory = std::function<std::unique_ptr<ProbeLine>()>;

struct FindOptions
{
    QStringList ports;      // names as given ("COM3" or a path)
    QStringList devices;    // the device behind each
    std::vector<int> rates; // in the order tried
    std::vector<Framing> framings;
    int turnaroundMs = LineTiming::DefaultTurnaroundMs;  // allowed for the module
    int scanTurnaroundMs = LineTiming::ScanTurnaroundMs; // the same, station by station on a bus
    bool all = false;                                    // every port at every rate, not only to the first module
    TraceFactory trace; // with -v: each attempt's exchanges (from the scanning threads)
    // Hears, one at a time, each attempt (a port at a rate and framing) as
    // it ends, of all there are to make, with the modules found so far.
    std::function<void(size_t done, size_t attempts, size_t found)> attempted;
    // Once readable (a byte written to a pipe), every attempt under way ends
    // at once and no other starts: a Cancel.
    int cancelFd = -1;
    // Makes each port's line (default: a serial line) and times every wait
    // (default: the system's tick counter).
    ProbeLineFactory line;
    TickCounter clock;
};

struct Found
{
    QString port;
    QString device;
    int rate;
    Framing framing{};
    int station;
    uint16_t id;
    ModuleSays says;
    bool agrees; // `says` is the rate and framing it answered at
};

// A station on a bus whose replies came damaged each time it was asked.
struct SharedStation
{
    QString port;
    QString device;
    int rate;
    Framing framing{};
    int station;
};

struct FindResult
{
    std::vector<Found> found; // in port order
    std::vector<SharedStation> shared;
    std::vector<LineError> unopened; // why each port that could not be scanned did not open
    int scanned = 0;                 // ports opened
    bool cancelled = false;          // cancelFd ended it
};

// 8N1, then with `all` odd and even parity and two stop bits.
std::vector<Framing> Framings(bool all);
// The rates a find tries by default: the auto-find rates, fastest first (a
// slow attempt costs most, and a module found early ends the scan).
std::vector<int> FindRates();
// How long one attempt waits for its reply to begin at `rate`; silence by
// then ends it.
int AttemptWindowMs(int rate, Framing f, int turnaroundMs = LineTiming::DefaultTurnaroundMs);
// The allowance a find goes back with after a reply came `sinceProbeMs`
// after the probe of an attempt whose window was `windowMs`: its own
// `turnaroundMs` stretched by the lateness seen, so the same reply as late
// again begins within the window. 0 where the reply was not late.
int LateTurnaroundMs(int turnaroundMs, int sinceProbeMs, int windowMs);

// "19200 8E1".
QString FramingText(int rate, Framing f);

// What happened on one port during a find.
struct FindEvent
{
    enum class Kind {
        Unopened,    // the port did not open: `line`, `errorNumber`
        Unset,       // the line could not be set at the attempt: `line`, `errorNumber`
        Lost,        // the line broke
        Answered,    // `station` answers at the attempt's rate and framing
        Disagrees,   // ...but `says` it runs at others
        Refused,     // `station` answers but will not tell its settings: `exception`
        Overlapping, // damaged replies to the probe: each station is asked
        Shared,      // `station` answers damaged each time
        NoneAlone,   // after Overlapping, no station answered alone
        Unconfirmed, // a reply whose module did not answer the confirmation
        WentBack,    // ...so the attempt before is made again at `rate`, allowing `turnaroundMs`
        NoAnswer,    // nothing on this port at any attempt
    };
    Kind kind;
    QString port;   // as given
    QString device; // behind it
    int rate = 0;
    Framing framing{};
    int station = 0;
    int exception = 0;
    ModuleSays says{};
    LineError line = LineError::None;
    int errorNumber = 0;
    int turnaroundMs = 0;
};

// Scans; `progress` hears each event (from the scanning threads, one at a
// time).
FindResult FindModules(const FindOptions &o, const std::function<void(const FindEvent &)> &progress);

} // namespace kd::client
