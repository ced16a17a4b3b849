#pragma once
// kd7263ctl calibrate: corrects channel offsets against a reference
// temperature. Steps on standard error as they happen (waiting for the
// reading to settle, its mean and the correction, the write and its read
// back, settling again); standard output gets one line, PASS, FAIL or
// ABORTED with each channel's story (or the record as JSON). The record goes
// to the same store as provisioning records. Ctrl-C stops before the next
// step and says which offset the module holds.

#include "clientwords.h"
#include "trace.h"

#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace kd::cli {

struct CalibrateOptions
{
    LinkOptions link; // the command line's
    bool json = false;
    std::string channel; // 1..4 or all
    double reference = 0;
    double tolerance = 0.1;
    double settleS = 60;
    double maxSd = SettleRule::DefaultMaxSd;
    double maxSlope = SettleRule::DefaultMaxSlope;
    double maxCorrection = 5.0;
    double timeoutS = 0; // 0: five times the settling time
    bool dryRun = false;
    std::string records;
    std::string operatorName;
    // Several points, as found and as left.
    std::string points;            // "0,50,100"; empty: one point at --reference
    std::string adjustAt = "mean"; // a point's temperature, or mean
    bool noPrompt = false;         // the reference moves through the points on its own
    std::string decisionRule = "simple";
    double referenceU = -1; // °C, expanded uncertainty of the reference; < 0: not given
    double referenceK = 2;
    double referenceDrift = 0;
    // For the certificate.
    std::string customer;
    std::string serial;
    std::string referenceId; // from the register: everything below of the reference
    std::string referenceName;
    std::string referenceCertificate;
    std::string referenceDue; // yyyy-MM-dd
    bool allowExpired = false;
    std::optional<double> ambientTemperature;
    std::optional<double> ambientHumidity;
};

// The command and its options, on `app`.
CLI::App *AddCalibrateCommand(CLI::App &app, CalibrateOptions &o);

// 0 every channel passed, 1 one failed, was stopped or the line failed,
// 2 bad usage.
int Calibrate(const CLI::App &command, const CalibrateOptions &o);

} // namespace kd::cli
