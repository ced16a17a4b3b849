#pragma once
// kd7263ctl -v: a command's own exchanges, each as one line the way the bus
// monitor shows what it hears (time, station, what, value, response time,
// status), with the bytes that went each way.

#include "exchangewords.h"
#include "finder.h"

#include <memory>
#include <optional>

namespace kd::cli {

using client::ExchangeLog;

// -v of a command: a connection's exchanges on standard error.
std::unique_ptr<client::ExchangeTrace> TraceOfLink(std::optional<int> rate, const LineFraming &framing,
                                                   const QString &where);
// -v of find: an attempt's exchanges, each line led by the port and the
// attempt's rate and framing; the scanning threads take turns.
std::unique_ptr<client::ExchangeTrace> TraceOfAttempt(std::optional<int> rate, const LineFraming &framing,
                                                      const QString &port);

} // namespace kd::cli
