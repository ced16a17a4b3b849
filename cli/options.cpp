#include "options.h"

#include "exchangelog.h"
#include "framing.h"
#include "moduleops.h"
#include "linetiming.h"
#include "rates.h"
#include "registermap.h"
#include "serialline.h"
#include "say.h"

#include <QStringList>

namespace kd::cli {

namespace {

// Ceilings of the time options: a reply, a module's turnaround, a row of watch.
constexpr int MaxTimeoutMs = 60000;
constexpr int MaxTurnaroundMs = 10000;
// One day is 86,400,000 ms, which still fits a 32-bit int.
constexpr int MaxIntervalMs = 24 * 3600 * 1000;
constexpr int MaxRetries = 100;

} // namespace

bool LineRate(int rate)
{
    return DetectorTakes(rate);
}

QString LineRates()
{
    QStringList rates;
    for (int32_t r : DetectorBaudRates())
        rates << QString::number(r);
    return rates.join(QStringLiteral(", "));
}

QString RateRefusal(const char *option, int rate)
{
    return RateRefusal(QLatin1String(option), QString::number(rate));
}

QString RateRefusal(const QString &option, const QString &given)
{
    return Refusal(option, QStringLiteral("one of %1 (bit/s)").arg(LineRates()), given);
}

bool CheckLink(Options &o, QString *why)
{
    o.link.parity = ParityFromText(QString::fromStdString(o.parity));
    if (!o.link.parity) {
        *why =
            Refusal(QStringLiteral("--parity"), QStringLiteral("none, odd or even"), QString::fromStdString(o.parity));
        return false;
    }
    if (o.stopBits == 1.5 && !LineSendsStopBits(o.stopBits, LineTiming::DataBits)) {
        *why = QStringLiteral("--stop-bits 1.5: a PC's serial line cannot send one and a half stop bits after 8 data "
                              "bits; give 1 or 2 (a module set to 1.5 answers a line at 2)");
        return false;
    }
    if (!LineSendsStopBits(o.stopBits, LineTiming::DataBits)) {
        *why = Refusal(QStringLiteral("--stop-bits"), QStringLiteral("1 or 2"), QString::number(o.stopBits));
        return false;
    }
    o.link.stopBits = int(o.stopBits);
    if (!LineRate(o.link.baud)) {
        *why = RateRefusal("--baud", o.link.baud);
        return false;
    }
    const QString station = QString::fromStdString(o.station).trimmed();
    bool one = false;
    o.link.station = station.toInt(&one, 10);
    if (station == QLatin1String(AllFound)) {
        o.allFound = o.manyStations = true;
    } else if (!one) {
        const std::optional<std::vector<int>> list = ParseStations(station, why);
        o.manyStations = list.has_value();
        if (list) {
            o.stations = *list;
            o.link.station = list->front();
        }
    }
    if (!o.manyStations && (!one || o.link.station < 0 || o.link.station > Info(Param::StationAddress).max)) {
        *why = Refusal(QStringLiteral("--station"),
                       QStringLiteral("1 to %1 (0 reaches every module: reads only), a list such as 1-10,20, or %2")
                           .arg(Info(Param::StationAddress).max)
                           .arg(QLatin1String(AllFound)),
                       station);
        return false;
    }
    if (o.link.retries < 0 || o.link.timeoutMs < 0 || o.link.networkAllowanceMs < 0) {
        *why = QStringLiteral("--timeout, --retries and --network-allowance cannot be negative");
        return false;
    }
    if (o.verbose)
        o.link.trace = TraceOfLink;
    if (!o.tcp.empty() && !o.port.empty()) {
        *why = QStringLiteral("give --port or --tcp, not both");
        return false;
    }
    const std::optional<Endpoint> e = o.tcp.empty()
        ? ParseEndpoint(QString::fromStdString(o.port), QStringLiteral("--port"), why)
        : ParseGateway(QString::fromStdString(o.tcp), QStringLiteral("--tcp"), why);
    if (!e)
        return false;
    o.link.endpoint = *e;
    return true;
}

bool CheckBounds(const Options &o, QString *why)
{
    struct Bound
    {
        const char *option;
        int value, min, max;
        const char *unit;
    };
    const Bound bounds[]{
        {"--timeout", o.link.timeoutMs, 0, MaxTimeoutMs, "ms"},
        {"--retries", o.link.retries, 0, MaxRetries, ""},
        {"--network-allowance", o.link.networkAllowanceMs, 0, MaxTimeoutMs, "ms"},
        {"--turnaround", o.turnaroundMs, 0, MaxTurnaroundMs, "ms"},
        {"--turnaround", o.scanTurnaroundMs, 0, MaxTurnaroundMs, "ms"},
        {"--interval", o.intervalMs, 1, MaxIntervalMs, "ms"},
    };
    for (const Bound &b : bounds)
        if (b.value > b.max) {
            *why = Refusal(QLatin1String(b.option), WholeNumberFrom(b.min, b.max, b.unit), QString::number(b.value));
            return false;
        }
    return true;
}

bool ChannelsOf(const std::string &text, std::vector<int> *out, QString *why)
{
    if (text == "all") {
        *out = AllChannels();
        return true;
    }
    bool ok = false;
    const int n = QString::fromStdString(text).toInt(&ok);
    // An empty text does not parse and is refused, so a caller handles a missing --channel itself.
    // "3" gives {2}; on refusal out is untouched.
    if (!ok || n < 1 || n > ChannelCount) {
        *why = QStringLiteral("--channel takes 1 to %1, or all").arg(ChannelCount);
        return false;
    }
    *out = {n - 1};
    return true;
}

} // namespace kd::cli
