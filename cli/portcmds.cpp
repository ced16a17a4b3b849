/*
 * Lists the serial ports and finds the modules that answer on them. Ports() builds one row for
 * each device and prints that row as JSON or text. Find() turns the options into a FindOptions,
 * runs FindModules() with callbacks that share the progress bar and the counters, merges hits of
 * the same module and picks the exit code. A network endpoint leaves that path early for
 * FindThrough(), which hands the work to Scan().
 */
#include "portcmds.h"

#include "exchangelog.h"
#include "frametext.h"
#include "interrupt.h"
#include "portdetails.h"
#include "portmap.h"
#include "progressbar.h"
#include "scan.h"
#include "say.h"
#include "serialline.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace kd::cli {

// Text is printed from the same rows as JSON, so the two forms agree. Returns Ok even when there
// are no ports or some will not open.
int Ports(const Options &o)
{
    QMap<QString, PortDetails> details;
    const QStringList devices = ListPorts(&details);
    QJsonArray rows;
    for (int i = 0; i < devices.size(); ++i) {
        QJsonObject row{{QStringLiteral("port"), PortMap::portName(i + 1)}, {QStringLiteral("device"), devices.at(i)}};
        // Listed even when it will not open, with why.
        const LineError state = SerialLine::probe(devices.at(i));
        // A port that opens gets no "state" key, and the text form then shows no brackets.
        if (state == LineError::Busy)
            row[QStringLiteral("state")] = QStringLiteral("in use");
        else if (state == LineError::Permission)
            row[QStringLiteral("state")] = QStringLiteral("no permission");
        else if (state == LineError::Missing)
            row[QStringLiteral("state")] = QStringLiteral("missing");
        else if (state != LineError::None)
            row[QStringLiteral("state")] = QStringLiteral("cannot open");
        // Only these two states carry advice; the text form puts it after the state and a colon.
        if (state == LineError::Busy || state == LineError::Permission)
            row[QStringLiteral("mend")] = LineErrorMend(state, devices.at(i));
        // A device without details keeps its row with port and device alone. In JSON, vendor,
        // product and serial may be empty strings, while an empty USB id is left out.
        if (const auto d = details.constFind(devices.at(i)); d != details.constEnd()) {
            row[QStringLiteral("vendor")] = d->vendor;
            row[QStringLiteral("product")] = d->product;
            row[QStringLiteral("serial")] = d->serial;
            if (!d->usbId.isEmpty())
                row[QStringLiteral("usb_id")] = d->usbId;
        }
        rows.append(row);
    }
    if (o.json) {
        PrintJson(rows);
        return Ok;
    }
    for (const QJsonValue &v : rows) {
        const QJsonObject r = v.toObject();
        QStringList extra;
        // An absent key reads as an empty string, so absent and empty values are both skipped.
        for (const char *key : {"vendor", "product", "serial", "usb_id"})
            if (!r.value(QLatin1String(key)).toString().isEmpty())
                extra << QStringLiteral("%1=\"%2\"").arg(QLatin1String(key), r.value(QLatin1String(key)).toString());
        const QString state = r.value(QLatin1String("state")).toString();
        if (!state.isEmpty())
            extra << QStringLiteral("(%1%2)").arg(state,
                                                  r.contains(QLatin1String("mend"))
                                                      ? QStringLiteral(": ") + r.value(QLatin1String("mend")).toString()
                                                      : QString());
        Print(QStringLiteral("%1  %2  %3")
                  .arg(r.value(QLatin1String("port")).toString().leftJustified(6),
                       r.value(QLatin1String("device")).toString().leftJustified(20), extra.join(QLatin1Char(' ')))
                  .trimmed());
    }
    if (devices.isEmpty())
        Say(QStringLiteral("no serial ports: plug an adapter in, or list devices in %1").arg(PortMap::EnvVar));
    return Ok;
}

// find through a network endpoint: its stations one by one, at the rate
// the far end runs its line at, which no request can change or find.
int FindThrough(const Options &o, const Endpoint &e)
{
    if (!o.findRates.empty() || o.allFramings)
        return Usage(QStringLiteral("through a %1 the rate and framing are its own setting: find tries none, so "
                                    "give no --rate or --all-framings")
                         .arg(e.kindName()));
    Say(QStringLiteral("through %1 the rate and framing are the %2's own setting; asking its stations")
            .arg(e.text(), e.kindName()));
    ScanCommand c;
    c.link = o.link;
    c.link.endpoint = e;
    // The one rate is the link's own, since the far end's rate is not ours to set.
    c.rates = {o.link.baud};
    c.stations = AllStations();
    c.expect = o.findAll ? 0 : 1;
    // A scan's own turnaround applies unless the user gave one.
    c.turnaroundMs = o.turnaroundGiven ? o.turnaroundMs : LineTiming::ScanTurnaroundMs;
    c.json = o.json;
    return Scan(c);
}

// Refuses bad options before FindModules() starts. After the search the rows are printed first and
// the exit code is chosen last, so modules found are shown even when the command fails.
int Find(const Options &o)
{
    FindOptions f;
    for (int r : o.findRates)
        if (!LineRate(r))
            return Usage(RateRefusal("--rate", r));
    // The global endpoint counts only when find has no --port of its own.
    if (o.link.endpoint.isNetwork() && o.findPorts.empty())
        return FindThrough(o, o.link.endpoint);
    // find --port, else the global --port, else every port.
    std::vector<std::string> ports = o.findPorts;
    if (ports.empty() && !o.port.empty())
        ports.push_back(o.port);
    const QStringList map = PortMap::devicePaths();
    if (ports.empty()) {
        // Names and devices are filled in step, here and in the loop below: entry i of f.ports
        // belongs to entry i of f.devices.
        for (int i = 0; i < map.size(); ++i) {
            f.ports << PortMap::portName(i + 1);
            f.devices << map.at(i);
        }
    }
    for (const std::string &p : ports) {
        QString why;
        const std::optional<Endpoint> e = ParseEndpoint(QString::fromStdString(p), QStringLiteral("--port"), &why);
        if (!e)
            return Usage(why);
        // Tested inside the loop, so a network endpoint among other ports is refused wherever it
        // stands in the list. Alone, it leaves here and nothing gathered in f is used.
        if (e->isNetwork()) {
            if (ports.size() > 1)
                return Usage(
                    QStringLiteral("find takes one network endpoint alone, not among other ports: %1").arg(e->text()));
            return FindThrough(o, *e);
        }
        const std::optional<QString> device = DeviceOf(QString::fromStdString(p), &why);
        if (!device)
            return Usage(why);
        f.ports << QString::fromStdString(p);
        f.devices << *device;
    }
    // Empty only when no port was named and the map has none: each named port either adds a device
    // or returns above.
    if (f.devices.isEmpty())
        return Fail({Failed, QStringLiteral("no serial ports to scan: plug an adapter in, or give --port")});
    if (o.turnaroundMs < 0)
        return Usage(QStringLiteral("--turnaround takes milliseconds, 0 or more"));
    // Rates given by the user passed LineRate() at the top, so only the built-in list needs
    // filtering.
    f.rates = o.findRates;
    if (f.rates.empty()) {
        // Never a rate no PC port runs.
        f.rates = FindRates();
        f.rates.erase(std::remove_if(f.rates.begin(), f.rates.end(), [](int r) { return !LineRate(r); }),
                      f.rates.end());
    }
    f.framings = Framings(o.allFramings);
    // A given --turnaround serves for both waits; without it each keeps its own default.
    f.turnaroundMs = o.turnaroundMs;
    f.scanTurnaroundMs = o.turnaroundGiven ? o.turnaroundMs : LineTiming::ScanTurnaroundMs;
    f.all = o.findAll;
    if (o.verbose)
        f.trace = TraceOfAttempt;
    ReleaseLinesOnSignal();
    // Ctrl-C ends every attempt under way; what was found is shown.
    CatchInterrupt();
    f.cancelFd = InterruptFd();
    Say(QStringLiteral("probing %1 at %2%3")
            .arg(Counted(f.devices.size(), "port"), Counted(qsizetype(f.rates.size()), "rate"),
                 o.allFramings ? QStringLiteral(", every framing") : ", " + kd::FramingText(LineFraming{})));
    // On a terminal a bar shows how far it got; the events go above it.
    // With -v the exchanges themselves show it.
    ProgressBar bar;
    size_t attemptsDone = 0, attemptsAll = 0;
    // The bar and the counters are captured by reference, so they must outlive the FindModules()
    // call. If an interrupt comes at 12 of 80 and the count then jumps to 80, attemptsDone stays
    // 12 for the closing message.
    f.attempted = [&](size_t done, size_t attempts, size_t found) {
        // Ports cut short by an interrupt count their rest as done.
        if (!Interrupted())
            attemptsDone = done;
        attemptsAll = attempts;
        if (!o.verbose)
            bar.draw(QStringLiteral("probing"), done, attempts, QStringLiteral("attempts, %1 found").arg(found));
    };
    const FindResult result = FindModules(f, [&](const FindEvent &e) {
        // Takes the bar off before the event is said; the next call of f.attempted draws it again.
        bar.clear();
        Say(FindEventText(e));
    });
    bar.clear();
    // A line that cannot tell parities apart (a pseudo-terminal, some
    // adapters) lets one module answer at several framings: one row for it,
    // at the framing it says it runs at where it answered there, with every
    // framing it answered at.
    struct Module
    {
        // The hit whose framing the row shows; a later hit that agrees with the module's own
        // settings can replace it.
        Found m;
        QStringList framings;
    };
    std::vector<Module> modules;
    for (const Found &m : result.found) {
        const auto same = std::find_if(modules.begin(), modules.end(), [&](const Module &k) {
            // The framing is left out of the comparison on purpose, as it is what differs between
            // hits of one module. A different rate still makes a separate row.
            return k.m.port == m.port && k.m.station == m.station && k.m.id == m.id && k.m.rate == m.rate;
        });
        if (same == modules.end()) {
            modules.push_back({m, {kd::FramingText(m.framing)}});
            continue;
        }
        same->framings << kd::FramingText(m.framing);
        // Swaps the hit at most once, and the list of framings stays. A module that answers first
        // at no parity and then at even, and says even, is shown at even with both framings
        // listed.
        if (m.agrees && !same->m.agrees)
            same->m = m;
    }
    QJsonArray rows;
    for (const Module &k : modules) {
        const Found &m = k.m;
        const Identity module{m.id, m.says};
        QJsonObject row = StationRow({m.port, m.device, m.station, -1, m.rate, m.framing}, &module);
        if (k.framings.size() > 1)
            row[QStringLiteral("framings")] = QJsonArray::fromStringList(k.framings);
        rows.append(row);
    }
    // Shared stations have no single identity, so their rows carry none. They appear only in the
    // JSON; the text form relies on the events said during the search.
    for (const SharedStation &s : result.shared) {
        rows.append(StationRow({s.port, s.device, s.station, -1, s.rate, s.framing}, nullptr));
    }
    if (o.json)
        PrintJson(rows);
    else
        for (const Module &k : modules) {
            const Found &m = k.m;
            // The values go into one arg() call together, so a percent sign in one of them is not
            // taken for a placeholder.
            Print(QStringLiteral("%1  %2  id=%3 baud=%4 parity=%5 stop-bits=%6 station=%7%8%9")
                      .arg(m.port.leftJustified(6), m.device.leftJustified(20), QString::number(m.id),
                           QString::number(m.rate), ParityName(m.framing.parity), QString::number(m.framing.stopBits),
                           QString::number(m.station),
                           m.agrees ? QString() : QStringLiteral("  module-says=") + SaysText(m.says),
                           k.framings.size() > 1 ? QStringLiteral("  framings=") + k.framings.join(QLatin1Char(','))
                                                 : QString()));
        }
    // The order of these results matters. An interrupted search fails whatever it found, since it
    // is incomplete; a shared station fails even if other modules were found cleanly.
    if (result.cancelled)
        return Fail({Failed,
                     QStringLiteral("find interrupted after %1 of %2 attempts: %3%4")
                         .arg(QString::number(attemptsDone), QString::number(attemptsAll),
                              Counted(qsizetype(modules.size()), "module"),
                              rows.isEmpty() ? QStringLiteral(" found") : QStringLiteral(" found until then, above"))});
    // Modules that share a station were said as they were found.
    if (!result.shared.empty()) {
        std::vector<int> stations;
        for (const SharedStation &st : result.shared)
            stations.push_back(st.station);
        return Fail({Failed, SharedSummary(stations)});
    }
    // One module found is enough for Ok, even if some ports would not open. Those are reported as
    // the cause only when nothing was found.
    if (!result.found.empty())
        return Ok;
    const QString unopened = UnopenedText(result);
    if (!unopened.isEmpty())
        return Fail({Failed, unopened});
    return Fail({Failed,
                 QStringLiteral("no module answered: check wiring and power%1")
                     .arg(o.allFramings ? QString() : QStringLiteral(", or add --all-framings"))});
}

} // namespace kd::cli
