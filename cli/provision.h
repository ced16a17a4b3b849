#pragma once
// kd7263ctl provision: a module from fresh to ready, as a production line
// wants it. Each step is said on standard error as it happens: find the
// module, read its identity and settings, write what differs from the recipe
// (settings that take effect at once first) and read it back, write the
// communication settings last, restart, find it again at its new settings
// and read them back, run the checks, and keep the record. Standard output
// gets one line: PASS, FAIL or ABORTED with the reasons (or the record as
// JSON). With --loop, one module after another until end of input or Ctrl-C.

#include "clientwords.h"
#include "linetiming.h"

#include <QString>

namespace kd::cli {

struct ProvisionOptions
{
    LinkOptions link;       // the command line's
    bool portGiven = false; // find looks only at --port
    int turnaroundMs = LineTiming::DefaultTurnaroundMs;
    QString recipe;
    QString records;      // --records
    QString operatorName; // --operator; else $USER or the account's, checked alike
    bool loop = false;
    bool json = false;
};

// 0 every module passed, 1 one failed or was aborted, 2 bad recipe or usage.
int Provision(const ProvisionOptions &o);

} // namespace kd::cli
