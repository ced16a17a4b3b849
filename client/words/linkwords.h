#pragma once
// The client's outcomes in words, as kd7263ctl says them: each failure and
// event of a link, a find or a bus scan as one line that says what to do.
// English, as the records kept from them are; for every caller that words
// a client outcome the way kd7263ctl does (the tool, provisioning).

#include "bus.h"
#include "finder.h"
#include "link.h"

#include <QString>
#include <optional>
#include <vector>

namespace kd::client {

// The name of a Modbus exception code, "exception N" for one without a name.
QString ExceptionName(int code);

// The device path behind a port name, with `why` there is none.
std::optional<QString> DeviceOf(const QString &port, QString *why);
// A COMn the system lacks, of the `ports` it has.
QString NoPortText(const QString &name, int ports);

// What to do about a line that is held (Busy) or not allowed (Permission);
// for Permission, from the owner, group and mode of `device` when given.
QString LineErrorMend(LineError e, const QString &device = {});
// Why `device` cannot be used and what to do about it, as one line.
// `settings` ("9600 baud, 8N1") names what a Refused line was asked.
QString LineErrorText(const QString &device, LineError e, int errorNumber, const QString &settings = {});

// A link's failure as one line.
QString FailureText(const LinkFailure &f);

// "station 5: damaged replies, probably two modules share this address"
// and what to do about it.
QString SharedText(int station);
// The end of a run that found `stations` shared, as one line.
QString SharedSummary(const std::vector<int> &stations);

// A find's event as a line of its progress.
QString FindEventText(const FindEvent &e);
// Why nothing was found when every port that could not be scanned was
// refused for permission or held by another program; empty otherwise.
QString UnopenedText(const FindResult &r);

} // namespace kd::client
