#pragma once
// How a command ends: its exit status, and a failure as kd7263ctl says it.

#include <QString>

namespace kd::cli {

// Exit statuses.
enum Status { Ok = 0, Failed = 1, BadUsage = 2 };

struct Failure
{
    int status = Failed;
    QString message;
    int exception = 0; // the module's exception code, when it refused
};

} // namespace kd::cli
