#pragma once
// kd7263ctl references: the laboratory's register of reference thermometers
// and calibrators, kept in the record store beside the records. A
// calibration chooses one by its identifier and keeps a copy of it.

#include <QString>

#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace kd::cli {

struct ReferencesOptions
{
    std::string where; // --records
    bool json = false;
    std::string id; // of show and add
    std::string make, model, serial, certificate, due;
    double expanded = 0;
    double k = 0;
    std::optional<double> drift;
    bool replace = false;
};

// The command, its list, show and add, on `app`. The store's --records and
// the --json of the whole tool are the caller's to add and fill in.
CLI::App *AddReferencesCommand(CLI::App &app, ReferencesOptions &o);

// 0 done, 1 the store failed, 2 bad usage: an unknown identifier, an add of
// one registered already without --replace, an unfit value.
int References(const CLI::App &command, const ReferencesOptions &o);

// What is said of an identifier the register at `location` does not hold;
// `like`: the registered one it differs from only in case, if any.
QString UnknownReference(const QString &id, const QString &location, const std::optional<QString> &like);

} // namespace kd::cli
