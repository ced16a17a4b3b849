/*
 * Builds the traces that print a command's exchanges: a plain one for a single link, and for find
 * one whose lines start with the port and framing and pass through a shared lock.
 */
#include "exchangelog.h"

#include <mutex>

namespace kd::cli {

std::unique_ptr<client::ExchangeTrace> TraceOfLink(std::optional<int> rate, const LineFraming &framing, const QString &)
{
    return std::make_unique<ExchangeLog>(rate, framing.parity, framing.stopBits);
}

std::unique_ptr<client::ExchangeTrace> TraceOfAttempt(std::optional<int> rate, const LineFraming &framing,
                                                      const QString &port)
{
    // Being static, this one mutex serves the traces of every attempt; a mutex per trace would not
    // keep threads apart.
    static std::mutex turns;
    // find tries rates on serial ports only.
    const QString lead = QStringLiteral("%1 %2: ").arg(port, client::FramingText(rate.value_or(0), framing));
    return std::make_unique<ExchangeLog>(rate, framing.parity, framing.stopBits, [lead](const QString &line) {
        const std::lock_guard<std::mutex> turn(turns);
        client::ToStandardError(lead + line.trimmed());
    });
}

} // namespace kd::cli
