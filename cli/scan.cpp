/*
 * Finds the stations that answer on a bus of modules, and moves one module to another station. Bus
 * checks the command line and builds a ScanCommand or ReaddressCommand from it. Scan opens one
 * link per rate, while FoundStations works on a link already open; both ask through ScanLink,
 * which reports each step to a ScanProgress. Scan gathers its rows over all rates and prints them
 * at the end, whereas progress and notices appear as they happen.
 */
#include "scan.h"

#include "bus.h"
#include "finder.h"
#include "frames.h"
#include "interrupt.h"
#include "progressbar.h"
#include "registermap.h"
#include "say.h"

#include <QJsonArray>
#include <cstdio>
#include <memory>

namespace kd::cli {

namespace {

// A bar on a terminal; elsewhere (a log, a pipe) a line for each module
// found. Stations that need attention are said either way.
class ScanProgress
{
public:
    ScanProgress(QString at, size_t stations) : m_at(std::move(at)), m_stations(stations) {}

    void step(size_t asked, const StationAnswer *a)
    {
        // `a` may be null, for a step with nothing to tell: then only the bar moves on. A module
        // counts either way, but gets a line of its own only where no bar shows the count.
        if (a && a->kind == StationAnswer::Kind::Module) {
            ++m_modules;
            if (!m_bar.shown())
                Say(QStringLiteral("station %1 answers at %2: id %3")
                        .arg(QString::number(a->station), m_at, QString::number(a->identity.id)));
        } else if (a) {
            // The bar is cleared first, so that the message does not land in the middle of it; the
            // draw below brings it back.
            m_bar.clear();
            Say(a->kind == StationAnswer::Kind::Shared
                    ? SharedText(a->station)
                    : QStringLiteral("station %1 answers at %2 but refuses to tell its settings (%3): not a KD7263 "
                                     "module?")
                          .arg(QString::number(a->station), m_at, ExceptionName(a->exception)));
        }
        m_bar.draw(m_at, asked, m_stations, QStringLiteral("stations, %1 found").arg(m_modules));
    }

private:
    QString m_at;
    size_t m_stations;
    int m_modules = 0;
    ProgressBar m_bar;
};

// "9600 8N1", or the network endpoint the link goes through.
QString LineText(const Link &link, const LinkOptions &o)
{
    return o.endpoint.hasLineRate() ? FramingText(o.baud, {o.parity, o.stopBits}) : link.where();
}

// Asks `stations` on `link` with the progress shown.
BusScan ScanLink(Link &link, const LinkOptions &o, const std::vector<int> &stations, int expect, int turnaroundMs)
{
    // Over a network the transport's own deadline is the floor; --timeout sets it.
    const int window = o.timeoutMs > 0 ? o.timeoutMs
        : o.endpoint.hasLineRate()     ? ScanWindowMs(o.baud, {o.parity, o.stopBits}, turnaroundMs)
                                       : 0;
    ScanProgress progress(LineText(link, o), stations.size());
    // With --timeout 200 the window is 200 ms on any link. Without it a serial line gets a window
    // worked out from its rate and framing, and a network endpoint gets 0.
    return ScanStations([&](const QByteArray &request) { return link.ask(request, window); }, stations, expect,
                        [&](size_t asked, const StationAnswer *a) { progress.step(asked, a); }, Interrupted);
}

int Refuse(const QString &why)
{
    // Only for outcomes that left the module as it was, since the message promises so; whatever
    // follows a write has to go through Fail.
    return Fail({Failed, why + QStringLiteral("; nothing was written")});
}

// A row of the table, its columns aligned under the heading's.
QString TableRow(const QString &station, const QString &id, const QString &baud, const QString &parity,
                 const QString &stopBits, const QString &note = {})
{
    // Positive widths align right, negative ones left: station 7 becomes six spaces and a 7. The
    // heading goes through here too, so that it keeps in line with the rows.
    QString row = QStringLiteral("%1 %2 %3  %4 %5 %6")
                      .arg(station, 7)
                      .arg(id, 6)
                      .arg(baud, 7)
                      .arg(parity, -6)
                      .arg(stopBits, -9)
                      .arg(note);
    // Without a note the padding of the stop bits would be left at the end of the line.
    while (row.endsWith(QLatin1Char(' ')))
        row.chop(1);
    return row;
}

} // namespace

// Goes through the rates in turn and collects rows, shared stations and the reason for an early
// end. What was found is printed before the status is decided, so a failing status can come with a
// valid table.
int Scan(const ScanCommand &c)
{
    ReleaseLinesOnSignal();
    // Ctrl-C ends the scan after the station under way; what it found is shown.
    CatchInterrupt();
    QJsonArray rows;
    // The heading is in the table from the start, so whether anything was found is judged by
    // `rows`.
    QStringList table{TableRow(QStringLiteral("station"), QStringLiteral("id"), QStringLiteral("baud"),
                               QStringLiteral("parity"), QStringLiteral("stop-bits"))};
    int modules = 0;
    std::vector<int> shared;
    QStringList lines;
    // Why the scan was cut short; what it found until then is shown all the same.
    std::optional<Failure> cut;
    QString interrupted; // where Ctrl-C stopped it
    for (int rate : c.rates) {
        // Each rate has its own copy of the options and its own link, which closes at the end of
        // the pass, before the next rate opens the same line.
        LinkOptions o = c.link;
        o.baud = rate;
        LinkFailure failure;
        const std::unique_ptr<Link> link = Link::open(o, &failure);
        // A line that does not open ends the whole scan, not just this rate; rows of earlier rates
        // are kept.
        if (!link) {
            cut = Worded(failure);
            break;
        }
        lines << LineText(*link, o);
        // Only the modules still missing are expected: with 5 expected and 3 found, the next rate
        // stops after 2. The difference cannot reach 0, which would mean every station, because
        // the loop ends once enough were found.
        const BusScan bus = ScanLink(*link, o, c.stations, c.expect > 0 ? c.expect - modules : 0, c.turnaroundMs);
        if (bus.ended == Outcome::Lost)
            cut = Worded(link->failureOf(Outcome::Lost));
        // `asked` is also the index of the next station: after 4 of 10 the fifth is named. The
        // minimum keeps the index in range when all had been asked.
        if (bus.ended == Outcome::Stopped)
            interrupted = QStringLiteral("scan interrupted before station %1 on %2 (%3 of %4 stations asked)")
                              .arg(QString::number(c.stations.at(std::min(bus.asked, c.stations.size() - 1))),
                                   link->where(), QString::number(bus.asked), QString::number(c.stations.size()));
        const Framing f{o.parity, o.stopBits};
        // Stations that refused were already told by ScanProgress; they enter neither the rows nor
        // the count.
        for (const StationAnswer &a : bus.answers) {
            if (a.kind == StationAnswer::Kind::Refused)
                continue;
            const bool module = a.kind == StationAnswer::Kind::Module;
            if (module)
                ++modules;
            else
                shared.push_back(a.station);
            // The link's identity supplies the common fields and only the station is replaced. A
            // shared station gets a row too, without an identity, as its replies belong to no
            // single module.
            ModuleDescription where = link->identity();
            where.station = a.station;
            rows.append(StationRow(where, module ? &a.identity : nullptr));
            // Behind a network endpoint the line's settings are the far end's:
            // only what the module says of its own is known.
            const bool lineKnown = o.endpoint.hasLineRate();
            // The note stays empty only when a serial line's settings agree with what the module
            // says of itself. A module found at 9600 that tells of 19200 gets a module-says note,
            // and so does every module behind a network endpoint.
            const QString note = !module ? QStringLiteral("shared: damaged replies")
                : lineKnown && Agrees(a.identity.says, rate, f)
                ? QString()
                : QStringLiteral("module-says=") + SaysText(a.identity.says);
            const QString unknown = QStringLiteral("-");
            table << TableRow(QString::number(a.station), module ? QString::number(a.identity.id) : unknown,
                              lineKnown ? QString::number(rate) : unknown, lineKnown ? ParityName(f.parity) : unknown,
                              lineKnown ? QString::number(f.stopBits) : unknown, note);
        }
        // Either reason for an early end leaves the loop at once, so at most one of `cut` and
        // `interrupted` is set below.
        if (cut || !interrupted.isEmpty() || (c.expect > 0 && modules >= c.expect))
            break;
    }
    // JSON output is an array even when nothing was found, except when the scan was cut with no
    // rows: then only the failure is told. The table is left out when it would be a heading alone.
    if (c.json && (!cut || !rows.isEmpty() || !interrupted.isEmpty()))
        PrintJson(rows);
    else if (!c.json && !rows.isEmpty())
        for (const QString &line : table)
            Print(line);
    if (!interrupted.isEmpty())
        return Fail({Failed,
                     interrupted + QStringLiteral(": ") + Counted(modules, "module")
                         + (rows.isEmpty() ? QStringLiteral(" found") : QStringLiteral(" found until then, above"))});
    if (cut) {
        if (!rows.isEmpty())
            cut->message = QStringLiteral("scan cut short, what it found until then above: ") + cut->message;
        return Fail(*cut);
    }
    // A shared station fails the command even when other modules answered properly, and it is told
    // ahead of a count that falls short.
    if (!shared.empty())
        return Fail({Failed, SharedSummary(shared)});
    if (modules == 0)
        return Fail({Failed,
                     QStringLiteral("no module answered at stations %1 on %2: check wiring, power and line "
                                    "settings, or try `kd7263ctl find`")
                         .arg(StationsText(c.stations), lines.join(QStringLiteral(", ")))});
    // Too few modules is a failure although their rows are printed: 3 of 5 ends in Failed.
    if (c.expect > 0 && modules < c.expect)
        return Fail({Failed, QStringLiteral("%1 of the %2 expected answered").arg(modules).arg(Counted(c.expect, "module"))});
    return Ok;
}

// Appends to *stations and adds to *shared, so the caller passes an empty vector and a count of 0.
// A lost or interrupted scan leaves both untouched and sets only *failure.
bool FoundStations(Link &link, const LinkOptions &o, std::vector<int> *stations, int *shared, Failure *failure)
{
    const BusScan bus = ScanLink(link, o, AllStations(), 0, LineTiming::FoundScanTurnaroundMs);
    if (bus.ended == Outcome::Lost) {
        *failure = Worded(link.failureOf(Outcome::Lost));
        return false;
    }
    if (bus.ended == Outcome::Stopped) {
        *failure = {Failed, QStringLiteral("interrupted while asking the stations on %1").arg(link.where())};
        return false;
    }
    for (const StationAnswer &a : bus.answers) {
        if (a.kind == StationAnswer::Kind::Module)
            stations->push_back(a.station);
        *shared += a.kind == StationAnswer::Kind::Shared ? 1 : 0;
    }
    // Shared stations alone do not suffice: with two of them and no module the result is false,
    // and *shared has still grown by 2.
    if (!stations->empty())
        return true;
    *failure = {Failed,
                QStringLiteral("no module answered alone at any station on %1: check wiring, power and "
                               "line settings, or try `kd7263ctl find`")
                    .arg(link.where())};
    return false;
}

int Readdress(const ReaddressCommand &c)
{
    const int max = Info(Param::StationAddress).max;
    // Both stations default to 0, so leaving out --from or --to is caught here as well, before the
    // line is opened.
    if (c.from < 1 || c.from > max || c.to < 1 || c.to > max)
        return Usage(QStringLiteral("readdress takes --from and --to, each a station from 1 to %1").arg(max));
    if (c.from == c.to)
        return Usage(QStringLiteral("--from and --to name the same station"));
    ReleaseLinesOnSignal();
    LinkFailure failure;
    const std::unique_ptr<Link> link = Link::open(c.link, &failure);
    if (!link)
        return Fail(failure);
    const QString alone = QStringLiteral("connect that module alone (or power the others off) and run readdress again");
    // The callback speaks while the call is still running, so the user learns of the write even if
    // the restart then goes wrong.
    const Readdressed r = client::Readdress(*link, c.from, c.to, [&](uint16_t id) {
        Say(QStringLiteral("module %1: station %2 written at station %3; it restarts").arg(id).arg(c.to).arg(c.from));
    });
    using Kind = Readdressed::Kind;
    // Kinds that go through Refuse end with the promise that nothing was written. The later
    // stages, from NotWritten on, go through Fail, each with its own message.
    switch (r.kind) {
    case Kind::Done:
        if (c.json)
            PrintJson(QJsonObject{
                {QStringLiteral("id"), r.id}, {QStringLiteral("from"), c.from}, {QStringLiteral("to"), c.to}});
        else
            Print(QStringLiteral("module %1: station %2 -> %3").arg(r.id).arg(c.from).arg(c.to));
        return Ok;
    case Kind::Lost:
    case Kind::Stopped:
        return Fail(r.failure);
    case Kind::NoModule:
        return Refuse(QStringLiteral("no module answers at station %1 on %2 (kd7263ctl scan lists the stations)")
                          .arg(c.from)
                          .arg(link->where()));
    case Kind::Shared:
        return Refuse(SharedText(c.from));
    case Kind::Refused:
        return Refuse(QStringLiteral("station %1 refuses to tell its ID (%2): not a KD7263 module?")
                          .arg(c.from)
                          .arg(ExceptionName(r.exception)));
    case Kind::TwoIds:
        return Refuse(QStringLiteral("station %1 answered as module %2, then as module %3: more than one module "
                                     "is there; %4")
                          .arg(c.from)
                          .arg(r.id)
                          .arg(r.other)
                          .arg(alone));
    // Here the module holding the new station gave its ID; for Occupied there is only an answer,
    // with no ID to name.
    case Kind::Taken:
        return Refuse(QStringLiteral("station %1 is taken by module %2: choose a free one (kd7263ctl scan lists "
                                     "those in use)")
                          .arg(c.to)
                          .arg(r.other));
    case Kind::Occupied:
        return Refuse(QStringLiteral("something answers at station %1: choose a free one (kd7263ctl scan lists "
                                     "those in use)")
                          .arg(c.to));
    case Kind::NotWritten:
        return Fail(r.failure);
    // The module keeps its old station until it restarts, so the command suggested here names
    // `from`, not `to`.
    case Kind::NotRestarted:
        return Fail({Failed,
                     FailureText(r.failure)
                         + QStringLiteral(": the new station is stored and takes effect after a restart "
                                          "(kd7263ctl --station %1 restart)")
                               .arg(c.from)});
    case Kind::NotBack:
        break;
    }
    // Whole seconds, rounded down: a wait of 3500 ms would read as 3 s.
    return Fail({Failed,
                 QStringLiteral("module %1 did not answer at station %2 within %3 s of its restart: "
                                "kd7263ctl scan shows where it is")
                     .arg(r.id)
                     .arg(c.to)
                     .arg(LineTiming::RestartWaitMs / 1000)});
}

int Bus(const Options &o, bool scan)
{
    // Filled by position, so the values must follow the order of the fields in ReaddressCommand;
    // the same goes for ScanCommand below, whose empty list of stations is filled in later.
    if (!scan)
        return Readdress({o.link, o.from, o.to, o.json});
    ScanCommand c{o.link, o.scanRates, {}, o.expect, o.scanTurnaroundMs, o.json};
    QString why;
    // Checked before the fallback, so a refusal names a rate that was asked for; with none given
    // the link's own rate is scanned.
    for (int r : c.rates)
        if (!LineRate(r))
            return Usage(RateRefusal("--baud", r));
    if (c.rates.empty())
        c.rates = {o.link.baud};
    // Behind a network endpoint the rate of the far line is not set from here, so several rates
    // would ask the same line again and again. A single one passes.
    if (c.rates.size() > 1 && !o.link.endpoint.hasLineRate())
        return Usage(QStringLiteral("through a %1 the rate is its own setting: give one --baud, or none")
                         .arg(o.link.endpoint.kindName()));
    const std::optional<std::vector<int>> stations = ParseStations(QString::fromStdString(o.scanStations), &why);
    if (!stations)
        return Usage(QStringLiteral("--stations: ") + why);
    c.stations = *stations;
    // 0 is allowed for both: for --expect it means that every station is asked.
    if (o.expect < 0 || o.scanTurnaroundMs < 0)
        return Usage(QStringLiteral("--expect takes a number of modules, --turnaround milliseconds, 0 or more"));
    return Scan(c);
}

} // namespace kd::cli
