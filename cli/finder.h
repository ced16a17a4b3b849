#pragma once
// Finding modules: the auto-find probe on every port at every rate the PC
// side runs, ports side by side (one thread each). Each attempt waits only as
// long as the probe and its reply take on the wire at that rate, plus the
// module's turnaround.

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace kd::cli {

struct Framing
{
    char parity;  // 'N', 'E', 'O'
    int stopBits; // 1 or 2
};

struct FindOptions
{
    QStringList ports;      // names as given ("COM3" or a path)
    QStringList devices;    // the device behind each
    std::vector<int> rates; // in the order tried
    std::vector<Framing> framings;
    bool all = false;     // every port to its end, not only to the first module
    bool verbose = false; // each attempt's frames in the progress
};

struct Found
{
    QString port;
    QString device;
    int rate;
    Framing framing;
    int station;
};

// 8 N 1, then with `all` odd and even parity and two stop bits.
std::vector<Framing> Framings(bool all);
// The rates a find tries by default: every PC rate, fastest first (a slow
// attempt costs most, and a module found early ends the scan).
std::vector<int> FindRates();
// How long one attempt waits for the reply at `rate`.
int AttemptWindowMs(int rate, Framing f);

// Scans; `progress` gets one line per event (from the scanning threads, one
// at a time). The modules found, in port order.
std::vector<Found> FindModules(const FindOptions &o, const std::function<void(const QString &)> &progress);

} // namespace kd::cli
