#pragma once
// What kd7263ctl tells: results on standard output, and on standard error
// one line per event or failure, each saying what to do.

#include "exitstatus.h"
#include "refusal_words.h"

#include <QJsonValue>
#include <QString>

namespace kd::cli {

// "kd7263ctl: LINE" on standard error.
void Say(const QString &line);
// Says the failure; its exit status.
int Fail(const Failure &f);
// The message of the last failure said, for a JSON row of its own.
QString LastFailure();
int Usage(const QString &message);
// One line on standard output.
void Print(const QString &text);
void PrintJson(const QJsonValue &v, bool indented = true);
// Something printed did not reach standard output (a full disk).
bool OutputLost();
// A command's status once standard output is flushed: a result that did not
// reach it is a failure, said as such, never an exit 0.
int Finished(int status);

} // namespace kd::cli
