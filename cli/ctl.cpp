#include <CLI/CLI.hpp>

#include "ctl.h"

#include "finder.h"
#include "bus.h"
#include "calibratecmd.h"
#include "csvlog.h"
#include "frames.h"
#include "interrupt.h"
#include "linetiming.h"
#include "link.h"
#include "monitorcmd.h"
#include "portmap.h"
#include "progressbar.h"
#include "provision.h"
#include "recordscmd.h"
#include "say.h"
#include "scan.h"
#include "serialline.h"
#include "session.h"
#include "smallfile.h"
#include "values.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSerialPortInfo>

#include <algorithm>
#include <functional>
#include <map>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

namespace kd::cli {

namespace {

constexpr int DefaultWatchIntervalMs = 1000;
// Ceilings of the time options: a reply, a module's turnaround, a row of watch.
constexpr int MaxTimeoutMs = 60000;
constexpr int MaxTurnaroundMs = 10000;
constexpr int MaxIntervalMs = 24 * 3600 * 1000;
constexpr int MaxRetries = 100;

struct Options
{
    LinkOptions link;
    std::string port, tcp, parity = "none";
    int stopBits = 1;
    bool json = false;

    // find
    std::vector<std::string> findPorts;
    std::vector<int> findRates;
    bool allFramings = false, findAll = false;
    int turnaroundMs = LineTiming::DefaultTurnaroundMs;
    bool turnaroundGiven = false;
    // read, write
    std::vector<std::string> items;
    int channel = 0;
    bool allChannels = false;
    // apply
    std::string file;
    bool dryRun = false;
    // watch
    int intervalMs = DefaultWatchIntervalMs;
    int count = 0;
    // provision, records
    std::string recipe, records, operatorName, since, result, uuid;
    bool loop = false, csv = false;
    int moduleId = 0;
    // --station: one, a list or all-found (read, snapshot, apply, watch)
    std::string station = "1";
    std::vector<int> stations; // of a list
    bool manyStations = false, allFound = false, stationGiven = false;
    // scan, readdress
    std::vector<int> scanRates;
    std::string scanStations = "1-247";
    int expect = 0, scanTurnaroundMs = LineTiming::ScanTurnaroundMs;
    int from = 0, to = 0;
};

constexpr char AllFound[] = "all-found";


// The rates a line can run at: the module and the PC port both know them (the
// slow probe rates included, as a find tries them).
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
    return QStringLiteral("%1 takes one of %2 (bit/s), not %3").arg(QLatin1String(option), LineRates()).arg(rate);
}

// HOST or HOST:PORT; the gateway's port must fit a TCP port, not wrap.
bool CheckTcp(const QString &tcp, QString *why)
{
    const qsizetype colon = tcp.lastIndexOf(QLatin1Char(':'));
    if (tcp.isEmpty() || colon == 0) {
        *why = QStringLiteral("--tcp takes HOST or HOST:PORT");
        return false;
    }
    if (colon < 0)
        return true;
    bool ok = false;
    const int port = tcp.mid(colon + 1).toInt(&ok, 10);
    if (ok && port >= 1 && port <= 65535)
        return true;
    *why = QStringLiteral("--tcp HOST:PORT takes a port from 1 to 65535, not '%1'").arg(tcp.mid(colon + 1));
    return false;
}

// Line settings from the command line; false with a usage message.
bool CheckLink(Options &o, QString *why)
{
    o.link.parity = ParityFromText(QString::fromStdString(o.parity));
    if (!o.link.parity) {
        *why = QStringLiteral("--parity takes none, even or odd");
        return false;
    }
    if (o.stopBits != 1 && o.stopBits != 2) {
        *why = QStringLiteral("--stop-bits takes 1 or 2");
        return false;
    }
    o.link.stopBits = o.stopBits;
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
        *why = QStringLiteral("--station takes 1 to %1 (0 reaches every module: reads only), a list such as "
                              "1-10,20, or %2")
                   .arg(Info(Param::StationAddress).max)
                   .arg(QLatin1String(AllFound));
        return false;
    }
    if (o.link.retries < 0 || o.link.timeoutMs < 0) {
        *why = QStringLiteral("--timeout and --retries cannot be negative");
        return false;
    }
    o.link.port = QString::fromStdString(o.port);
    o.link.tcp = QString::fromStdString(o.tcp);
    return o.tcp.empty() || CheckTcp(o.link.tcp, why);
}

// Options that are times or counts of tries have a ceiling: a mistyped
// number must not keep the tool waiting for days. False with the range.
bool CheckBounds(const Options &o, QString *why)
{
    struct Bound
    {
        const char *option;
        int value, min, max;
        const char *unit;
    };
    const Bound bounds[]{
        {"--timeout", o.link.timeoutMs, 0, MaxTimeoutMs, " ms"},
        {"--retries", o.link.retries, 0, MaxRetries, ""},
        {"--turnaround", o.turnaroundMs, 0, MaxTurnaroundMs, " ms"},
        {"--turnaround", o.scanTurnaroundMs, 0, MaxTurnaroundMs, " ms"},
        {"--interval", o.intervalMs, 1, MaxIntervalMs, " ms"},
    };
    for (const Bound &b : bounds)
        if (b.value > b.max) {
            *why = QStringLiteral("%1 takes %2 to %3%4, not %5")
                       .arg(QLatin1String(b.option))
                       .arg(b.min)
                       .arg(b.max)
                       .arg(QLatin1String(b.unit))
                       .arg(b.value);
            return false;
        }
    return true;
}

// ---- ports ----------------------------------------------------------------

int Ports(const Options &o)
{
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    const QStringList devices = PortMap::devicePaths(infos);
    QJsonArray rows;
    for (int i = 0; i < devices.size(); ++i) {
        QJsonObject row{{QStringLiteral("port"), PortMap::portName(i + 1)}, {QStringLiteral("device"), devices.at(i)}};
        // Listed even when it will not open, with why.
        const LineError state = SerialLine::probe(devices.at(i));
        if (state == LineError::Busy)
            row[QStringLiteral("state")] = QStringLiteral("in use");
        else if (state == LineError::Permission)
            row[QStringLiteral("state")] = QStringLiteral("no permission");
        else if (state == LineError::Missing)
            row[QStringLiteral("state")] = QStringLiteral("missing");
        else if (state != LineError::None)
            row[QStringLiteral("state")] = QStringLiteral("cannot open");
        if (state == LineError::Busy || state == LineError::Permission)
            row[QStringLiteral("mend")] = LineErrorMend(state, devices.at(i));
        for (const QSerialPortInfo &info : infos) {
            if (info.systemLocation() != devices.at(i))
                continue;
            row[QStringLiteral("vendor")] = info.manufacturer();
            row[QStringLiteral("product")] = info.description();
            row[QStringLiteral("serial")] = info.serialNumber();
            if (info.hasVendorIdentifier() && info.hasProductIdentifier())
                row[QStringLiteral("usb_id")] = QStringLiteral("%1:%2")
                                                    .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                                                    .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'));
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
                  .arg(r.value(QLatin1String("port")).toString(), -6)
                  .arg(r.value(QLatin1String("device")).toString(), -20)
                  .arg(extra.join(QLatin1Char(' ')))
                  .trimmed());
    }
    if (devices.isEmpty())
        Say(QStringLiteral("no serial ports: plug an adapter in, or list devices in %1").arg(PortMap::EnvVar));
    return Ok;
}

// ---- find -----------------------------------------------------------------

int Find(const Options &o)
{
    FindOptions f;
    for (int r : o.findRates)
        if (!LineRate(r))
            return Usage(RateRefusal("--rate", r));
    // find --port, else the global --port, else every port.
    std::vector<std::string> ports = o.findPorts;
    if (ports.empty() && !o.port.empty())
        ports.push_back(o.port);
    const QStringList map = PortMap::devicePaths();
    if (ports.empty()) {
        for (int i = 0; i < map.size(); ++i) {
            f.ports << PortMap::portName(i + 1);
            f.devices << map.at(i);
        }
    }
    for (const std::string &p : ports) {
        QString why;
        const std::optional<QString> device = DeviceOf(QString::fromStdString(p), &why);
        if (!device)
            return Usage(why);
        f.ports << QString::fromStdString(p);
        f.devices << *device;
    }
    if (f.devices.isEmpty())
        return Fail({Failed, QStringLiteral("no serial ports to scan: plug an adapter in, or give --port")});
    if (o.turnaroundMs < 0)
        return Usage(QStringLiteral("--turnaround takes milliseconds, 0 or more"));
    f.rates = o.findRates;
    if (f.rates.empty()) {
        // Never a rate no PC port runs.
        f.rates = FindRates();
        f.rates.erase(std::remove_if(f.rates.begin(), f.rates.end(), [](int r) { return !LineRate(r); }),
                      f.rates.end());
    }
    f.framings = Framings(o.allFramings);
    f.turnaroundMs = o.turnaroundMs;
    f.scanTurnaroundMs = o.turnaroundGiven ? o.turnaroundMs : LineTiming::ScanTurnaroundMs;
    f.all = o.findAll;
    f.verbose = o.link.verbose;
    ReleaseLinesOnSignal();
    Say(QStringLiteral("probing %1 at %2%3")
            .arg(Counted(f.devices.size(), "port"), Counted(qsizetype(f.rates.size()), "rate"),
                 o.allFramings ? QStringLiteral(", every framing") : ", " + kd::FramingText(LineFraming{})));
    // On a terminal a bar shows how far it got; the events go above it.
    ProgressBar bar;
    f.attempted = [&](size_t done, size_t attempts, size_t found) {
        bar.draw(QStringLiteral("probing"), done, attempts, QStringLiteral("attempts, %1 found").arg(found));
    };
    const FindResult result = FindModules(f, [&](const QString &line) {
        bar.clear();
        Say(line);
    });
    bar.clear();
    QJsonArray rows;
    for (const Found &m : result.found) {
        const Identity module{m.id, m.says};
        rows.append(StationRow({m.port, m.device, m.station, -1, m.rate, m.framing}, &module));
    }
    for (const SharedStation &s : result.shared) {
        rows.append(StationRow({s.port, s.device, s.station, -1, s.rate, s.framing}, nullptr));
    }
    if (o.json)
        PrintJson(rows);
    else
        for (const Found &m : result.found)
            Print(QStringLiteral("%1  %2  id=%3 baud=%4 parity=%5 stop-bits=%6 station=%7%8")
                      .arg(m.port, -6)
                      .arg(m.device, -20)
                      .arg(m.id)
                      .arg(m.rate)
                      .arg(ParityName(m.framing.parity))
                      .arg(m.framing.stopBits)
                      .arg(m.station)
                      .arg(m.agrees ? QString() : QStringLiteral("  module-says=") + SaysText(m.says)));
    // Modules that share a station were said as they were found.
    if (!result.shared.empty()) {
        std::vector<int> stations;
        for (const SharedStation &st : result.shared)
            stations.push_back(st.station);
        return Fail({Failed, SharedSummary(stations)});
    }
    if (!result.found.empty())
        return Ok;
    const QString unopened = UnopenedText(result);
    if (!unopened.isEmpty())
        return Fail({Failed, unopened});
    return Fail({Failed,
                 QStringLiteral("no module answered: check wiring and power%1")
                     .arg(o.allFramings ? QString() : QStringLiteral(", or add --all-framings"))});
}

// ---- read -----------------------------------------------------------------

std::unique_ptr<Link> OpenLink(const Options &o, Failure *failure)
{
    ReleaseLinesOnSignal();
    return Link::open(o.link, failure);
}

bool Channels(const Options &o, std::vector<int> *channels, QString *why)
{
    if (o.channel == 0) {
        *channels = AllChannels();
        return true;
    }
    if (o.channel < 1 || o.channel > ChannelCount) {
        *why = QStringLiteral("--channel takes 1 to %1").arg(ChannelCount);
        return false;
    }
    *channels = {o.channel - 1};
    return true;
}

void PrintCells(const std::vector<Param> &params, const QJsonObject &shown)
{
    for (Param p : params) {
        const ParamInfo &i = Info(p);
        const QString name = QString::fromLatin1(i.name);
        const QString unit = QString::fromUtf8(i.unit);
        const auto line = [&](const QString &where, const QJsonValue &v) {
            const QString text = ShownText(v);
            Print(QStringLiteral("%1 %2 %3%4")
                      .arg(name, -18)
                      .arg(where, -3)
                      .arg(text)
                      .arg(v.isDouble() && !unit.isEmpty() ? QLatin1Char(' ') + unit : QString()));
        };
        const QJsonValue v = shown.value(JsonKey(i.name));
        if (!i.perChannel) {
            line(QString(), v);
            continue;
        }
        const QJsonObject perChannel = v.toObject();
        for (auto it = perChannel.begin(); it != perChannel.end(); ++it)
            line(QStringLiteral("CH") + it.key(), it.value());
    }
}

// The JSON a command reports, where it is to go.
using JsonSink = std::function<void(const QJsonObject &)>;

void PrintObject(const QJsonObject &o)
{
    PrintJson(o);
}

// Runs `each` at `stations` in turn, under a heading per station. `each`
// says its own failures, returns its status and leaves its JSON in its
// argument; as JSON, one object keyed by station, a station that failed
// with its "error". One that fails does not stop the others, but the run
// exits 1.
int EachStation(Link &link, const std::vector<int> &stations, bool json, const std::function<int(QJsonObject *)> &each)
{
    QJsonObject all;
    bool failed = false;
    for (size_t i = 0; i < stations.size() && !Interrupted(); ++i) {
        link.setStation(stations[i]);
        if (!json) {
            if (i > 0)
                Print(QString());
            Print(QStringLiteral("station %1").arg(stations[i]));
        }
        QJsonObject one;
        const bool ok = each(&one) == Ok;
        failed = !ok || failed;
        // Every station asked has its row; one that failed says why.
        if (!ok && one.isEmpty())
            one[QStringLiteral("error")] = LastFailure();
        if (json)
            all[QString::number(stations[i])] = one;
    }
    if (json)
        PrintJson(all);
    return failed ? Failed : Ok;
}

// The stations of --station: those listed, or with all-found those a scan
// finds on the line (`*shared` counts those it found shared).
bool Stations(const Options &o, Link &link, std::vector<int> *stations, int *shared, Failure *failure)
{
    *shared = 0;
    if (o.allFound)
        return FoundStations(link, o.link, stations, shared, failure);
    *stations = o.manyStations ? o.stations : std::vector<int>{o.link.station};
    return true;
}

// EachStation at the stations of --station.
int ForStations(const Options &o, Link &link, bool json, const std::function<int(QJsonObject *)> &each)
{
    std::vector<int> stations;
    int shared = 0;
    Failure failure;
    if (!Stations(o, link, &stations, &shared, &failure))
        return Fail(failure);
    return std::max(EachStation(link, stations, json, each), shared > 0 ? int(Failed) : int(Ok));
}

int Read(const Options &o)
{
    const bool all = o.items.empty() || (o.items.size() == 1 && o.items.front() == "all");
    std::vector<Param> params = all ? ReadableParams() : std::vector<Param>{};
    for (const std::string &name : all ? std::vector<std::string>{} : o.items) {
        const std::optional<Param> p = ParamByKey(QString::fromStdString(name));
        if (!p || !readable(Info(*p)))
            return Usage(QStringLiteral("cannot read \"%1\": read one of all, %2")
                             .arg(QString::fromStdString(name), ReadableNames().join(QStringLiteral(", "))));
        if (std::find(params.begin(), params.end(), *p) == params.end())
            params.push_back(*p);
    }
    std::vector<int> channels;
    QString why;
    if (!Channels(o, &channels, &why))
        return Usage(why);
    Failure failure;
    const std::unique_ptr<Link> link = OpenLink(o, &failure);
    if (!link)
        return Fail(failure);
    const auto read = [&](QJsonObject *shown) {
        Words words;
        if (!ReadCells(*link, CellsOf(params, channels), words, &failure))
            return Fail(failure);
        *shown = ShownObject(params, channels, words);
        if (!o.json)
            PrintCells(params, *shown);
        return int(Ok);
    };
    if (o.manyStations)
        return ForStations(o, *link, o.json, read);
    QJsonObject shown;
    const int status = read(&shown);
    if (status == Ok && o.json)
        PrintJson(shown);
    return status;
}

// ---- write, apply -----------------------------------------------------------

bool NeedsStation(const Options &o, QString *why)
{
    if (o.manyStations || o.link.station != BroadcastStation)
        return true;
    *why = QStringLiteral("a write to station 0 would reach every module on the line: give --station");
    return false;
}

// Writes, verifies and reports; shared by write and apply. Each line of
// `done` (one per change) is printed as its change is written. An interrupt
// lets the write under way finish, then stops with what was not written.
int Commit(Link &link, const std::vector<Change> &given, const Options &o, QJsonObject report, const QStringList &done,
           const JsonSink &sink)
{
    std::vector<Change> changes;
    QStringList lines;
    for (size_t i : WriteOrder(given)) {
        changes.push_back(given[i]);
        lines << done.at(qsizetype(i));
    }
    size_t written = 0, printed = 0;
    Failure failure;
    CatchInterrupt();
    const bool ok = WriteChanges(link, changes, &written, &failure, [&](size_t end) {
        for (; !o.json && printed < end; ++printed)
            Print(lines.at(qsizetype(printed)));
        return !Interrupted();
    });
    ReleaseLinesOnSignal();
    if (Interrupted() || !ok) {
        QStringList notWritten;
        for (size_t i = written; i < changes.size(); ++i)
            notWritten << CellName(changes[i].cell);
        const QString summary =
            QStringLiteral("%1 of %2 written; not written: %3")
                .arg(written)
                .arg(Counted(qsizetype(changes.size()), "change"))
                .arg(notWritten.isEmpty() ? QStringLiteral("none") : notWritten.join(QStringLiteral(", ")));
        if (!Interrupted()) {
            if (written > 0)
                Say(summary);
            return Fail(failure);
        }
        if (o.json) {
            report[QStringLiteral("interrupted")] = true;
            report[QStringLiteral("not_written")] = QJsonArray::fromStringList(notWritten);
            sink(report);
        }
        return Fail({Failed, QStringLiteral("interrupted: ") + summary});
    }
    QStringList differences;
    if (!VerifyChanges(link, changes, &differences, &failure))
        return Fail(failure);
    bool comm = false;
    for (const Change &c : changes)
        comm = comm || Info(c.cell.param).comm;
    report[QStringLiteral("verified")] = differences.isEmpty();
    report[QStringLiteral("restart_needed")] = comm;
    if (o.json)
        sink(report);
    if (comm && !o.json)
        Say(QStringLiteral("station, baud, parity and stop bits take effect after `kd7263ctl restart`"));
    for (const QString &d : differences)
        Say(d);
    if (!differences.isEmpty())
        return Fail({Failed,
                     QStringLiteral("the module did not keep what was written: check the values "
                                    "and write again")});
    return Ok;
}

QJsonObject ChangeRow(const Change &c, const std::optional<uint16_t> &was)
{
    QJsonObject row{{QStringLiteral("parameter"), QString::fromLatin1(Info(c.cell.param).name)},
                    {QStringLiteral("value"), Shown(c.cell.param, c.word)}};
    if (c.cell.channel >= 0)
        row[QStringLiteral("channel")] = c.cell.channel + 1;
    if (was)
        row[QStringLiteral("was")] = Shown(c.cell.param, *was);
    return row;
}

int Write(const Options &o)
{
    QString why;
    if (!NeedsStation(o, &why))
        return Usage(why);
    if (o.items.empty())
        return Usage(
            QStringLiteral("write what? PARAM=VALUE, PARAM one of %1").arg(WritableNames().join(QStringLiteral(", "))));
    if (o.channel != 0 && o.allChannels)
        return Usage(QStringLiteral("give --channel or --all-channels, not both"));
    std::vector<int> channels;
    if (!Channels(o, &channels, &why))
        return Usage(why);
    std::vector<Change> changes;
    for (const std::string &item : o.items) {
        const QString text = QString::fromStdString(item);
        const qsizetype eq = text.indexOf(QLatin1Char('='));
        const std::optional<Param> p = ParamByKey(text.left(eq));
        if (eq < 0 || !p || !WritableNames().contains(QString::fromLatin1(Info(*p).name)))
            return Usage(QStringLiteral("cannot write \"%1\": give PARAM=VALUE, PARAM one of %2")
                             .arg(text, WritableNames().join(QStringLiteral(", "))));
        const std::optional<uint16_t> word = ParseValue(*p, text.mid(eq + 1), &why);
        if (!word)
            return Usage(why);
        if (!Info(*p).perChannel) {
            changes.push_back({{*p, -1}, *word});
            continue;
        }
        if (o.channel == 0 && !o.allChannels)
            return Usage(QStringLiteral("%1 is set per channel: give --channel N or --all-channels")
                             .arg(QString::fromLatin1(Info(*p).name)));
        for (int c : channels)
            changes.push_back({{*p, c}, *word});
    }
    Failure failure;
    const std::unique_ptr<Link> link = OpenLink(o, &failure);
    if (!link)
        return Fail(failure);
    QJsonArray rows;
    QStringList done;
    for (const Change &c : changes) {
        rows.append(ChangeRow(c, std::nullopt));
        done << QStringLiteral("%1 = %2").arg(CellName(c.cell), ShownText(Shown(c.cell.param, c.word)));
    }
    return Commit(*link, changes, o, {{QStringLiteral("written"), rows}}, done, PrintObject);
}

// Applies `wanted` to the module at the link's station: what differs is
// written and read back, and reported to `sink`.
int ApplyTo(Link &link, const std::vector<Change> &wanted, const Options &o, const JsonSink &sink)
{
    Failure failure;
    std::vector<Cell> cells;
    for (const Change &c : wanted)
        cells.push_back(c.cell);
    Words now;
    if (!ReadCells(link, cells, now, &failure))
        return Fail(failure);
    const std::vector<Change> changes = Differing(wanted, now);
    QJsonArray rows;
    QStringList done;
    for (const Change &c : changes) {
        const uint16_t was = now.at(c.cell.reg());
        rows.append(ChangeRow(c, was));
        done << QStringLiteral("%1: %2 -> %3")
                    .arg(CellName(c.cell), ShownText(Shown(c.cell.param, was)), ShownText(Shown(c.cell.param, c.word)));
    }
    if (changes.empty() && !o.json)
        Say(QStringLiteral("nothing to change"));
    if (o.dryRun || changes.empty()) {
        if (o.json)
            sink(QJsonObject{{QStringLiteral("changes"), rows}, {QStringLiteral("dry_run"), o.dryRun}});
        else
            for (const QString &line : done)
                Print(line);
        return Ok;
    }
    return Commit(link, changes, o, {{QStringLiteral("changes"), rows}}, done, sink);
}

// The settings a file asks for: of one module (a snapshot) under station
// 0, or of several, keyed by station (a snapshot of --station LIST). False
// with `why` for a value that does not fit, or with none when the file is
// no snapshot.
bool SettingsIn(const QJsonObject &doc, std::map<int, std::vector<Change>> *wanted, QString *why)
{
    const auto take = [&](const QJsonObject &snapshot, int station) {
        const QJsonValue settings = snapshot.value(QLatin1String("settings"));
        return settings.isObject() && SettingsFromJson(settings.toObject(), &(*wanted)[station], why);
    };
    if (doc.contains(QLatin1String("settings")))
        return take(doc, 0);
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        bool ok = false;
        const int station = it.key().toInt(&ok, 10);
        const QJsonObject one = it.value().toObject();
        if (ok && one.contains(QLatin1String("error")) && !one.contains(QLatin1String("settings")))
            continue; // a station the snapshot could not read
        if (!ok || station < 1 || station > MaxStation || !take(it.value().toObject(), station)) {
            if (!why->isEmpty())
                *why = QStringLiteral("station %1: %2").arg(it.key(), *why);
            return false;
        }
    }
    return !wanted->empty();
}

int Apply(const Options &o)
{
    QString why;
    if (!NeedsStation(o, &why))
        return Usage(why);
    const QString fileName = QString::fromStdString(o.file);
    const std::optional<QByteArray> text = ReadSmallFile(fileName, &why);
    if (!text)
        return Usage(QStringLiteral("cannot read %1: %2").arg(fileName, why));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(*text, &error);
    why.clear();
    std::map<int, std::vector<Change>> wanted;
    if (!doc.isObject() || !SettingsIn(doc.object(), &wanted, &why))
        return Usage(why.isEmpty() ? QStringLiteral("%1 is not a snapshot (kd7263ctl snapshot > FILE makes one)%2")
                                         .arg(fileName,
                                              error.error ? QStringLiteral(": ") + error.errorString() : QString())
                                   : QStringLiteral("%1: %2").arg(fileName, why));
    const bool many = !wanted.count(0);
    if (!many && o.manyStations)
        return Usage(QStringLiteral("%1 holds the settings of one module: apply it at one --station (a snapshot "
                                    "with --station LIST holds several)")
                         .arg(fileName));
    // Each station named has its snapshot in the file.
    std::vector<int> stations =
        o.stationGiven ? (o.manyStations ? o.stations : std::vector<int>{o.link.station}) : std::vector<int>{};
    for (int station : stations)
        if (many && !wanted.count(station))
            return Usage(QStringLiteral("%1 holds no snapshot of station %2").arg(fileName).arg(station));
    Failure failure;
    const std::unique_ptr<Link> link = OpenLink(o, &failure);
    if (!link)
        return Fail(failure);
    // Said once, after every station's changes.
    const auto dryRunSaid = [&](int status) {
        if (o.dryRun && !o.json)
            Say(QStringLiteral("dry run: nothing was written"));
        return status;
    };
    if (!many)
        return dryRunSaid(ApplyTo(*link, wanted.at(0), o, PrintObject));
    if (o.allFound) {
        // The line and the file hold the same stations, or nothing is written.
        stations.clear();
        int shared = 0;
        if (!FoundStations(*link, o.link, &stations, &shared, &failure))
            return Fail(failure);
        for (const auto &[station, settings] : wanted)
            if (std::find(stations.begin(), stations.end(), station) == stations.end())
                return Fail({Failed,
                             QStringLiteral("%1 holds station %2, where no module answered alone; nothing "
                                            "was written")
                                 .arg(fileName)
                                 .arg(station)});
        if (shared > 0 || stations.size() > wanted.size())
            return Fail({Failed,
                         QStringLiteral("more modules answer than %1 holds snapshots of; nothing was written "
                                        "(give --station with the stations to apply)")
                             .arg(fileName)});
    }
    if (stations.empty())
        for (const auto &[station, settings] : wanted)
            stations.push_back(station);
    return dryRunSaid(EachStation(*link, stations, o.json, [&](QJsonObject *report) {
        return ApplyTo(*link, wanted.at(link->station()), o, [&](const QJsonObject &r) { *report = r; });
    }));
}

int Snapshot(const Options &o)
{
    Failure failure;
    const std::unique_ptr<Link> link = OpenLink(o, &failure);
    if (!link)
        return Fail(failure);
    const auto take = [&](QJsonObject *snapshot) {
        return Snapshot(*link, snapshot, &failure) ? int(Ok) : Fail(failure);
    };
    if (o.manyStations)
        return ForStations(o, *link, true, take);
    QJsonObject snapshot;
    const int status = take(&snapshot);
    if (status == Ok)
        PrintJson(snapshot);
    return status;
}

// ---- watch ----------------------------------------------------------------

// A row of watch as the live view samples it; without `words` no reply.
Sample SampleOf(const std::vector<Cell> &cells, const Words *words, qint64 ms)
{
    Sample s;
    s.ms = ms;
    if (!words)
        return s;
    for (const Cell &c : cells) {
        const size_t series = c.channel < 0 ? size_t(ModuleSeries) : size_t(c.channel);
        const QJsonValue v = ShownCell(c, *words);
        if (v.isDouble()) {
            s.state[series] = ValueState::Value;
            s.tenths[series] = int16_t(std::lround(v.toDouble() * 10));
        } else {
            s.state[series] = v.toString() == QLatin1String("disabled") ? ValueState::Disabled : ValueState::Broken;
        }
    }
    return s;
}

// The module's ID and sensor types for the log's header; unknown where it
// did not answer.
ModuleIdentity IdentityOf(Link &link)
{
    const std::vector<Cell> cells = CellsOf({Param::RandomId, Param::SensorType, Param::Enable}, AllChannels());
    Words words;
    Failure ignored;
    ModuleIdentity id;
    if (!ReadCells(link, cells, words, &ignored))
        return id;
    id.id = words.at(RegisterOf(Param::RandomId));
    for (int c = 0; c < ChannelCount; ++c) {
        id.types[size_t(c)] = uint8_t(words.at(RegisterOf(Param::SensorType, c)));
        id.enabled[size_t(c)] = words.at(RegisterOf(Param::Enable, c)) != 0;
    }
    return id;
}

int Watch(const Options &o)
{
    if (o.intervalMs <= 0 || o.count < 0)
        return Usage(QStringLiteral("--interval takes milliseconds above 0, --count 1 or more"));
    Failure failure;
    const std::unique_ptr<Link> link = OpenLink(o, &failure);
    if (!link)
        return Fail(failure);
    std::vector<int> stations;
    int shared = 0;
    if (!Stations(o, *link, &stations, &shared, &failure))
        return Fail(failure);
    CatchInterrupt();
    const std::vector<Param> params{Param::Temperature, Param::ModuleTemperature};
    const std::vector<Cell> cells = CellsOf(params, AllChannels());
    // Several stations: columns of each, headed "5:CH1", and a status of each.
    const bool many = o.manyStations;
    const auto status = [](bool ok) { return ok ? QStringLiteral("ok") : QStringLiteral("missed"); };
    // One station as CSV: the live view's log, through its own writer.
    const bool liveCsv = !o.json && !many;
    if (liveCsv) {
        LogSource source;
        source.program = QStringLiteral("kd7263ctl");
        source.port = link->port();
        source.rate = o.link.baud;
        source.framing = kd::FramingText(LineFraming{o.link.parity, o.link.stopBits});
        source.station = link->station();
        source.intervalMs = o.intervalMs;
        source.identity = IdentityOf(*link);
        for (const QString &line : Csv::Header(source, QDateTime::currentMSecsSinceEpoch()))
            Print(line);
    }
    if (!o.json && many) {
        QStringList header{QStringLiteral("time")};
        for (int station : stations) {
            const QString prefix = QStringLiteral("%1:").arg(station);
            for (const Cell &c : cells)
                header << prefix
                        + (c.channel < 0 ? QString::fromLatin1(Info(c.param).name)
                                         : QStringLiteral("CH%1").arg(c.channel + 1));
            header << prefix + QStringLiteral("status");
        }
        Print(header.join(QLatin1Char(',')));
    }
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    std::map<int, QString> said; // the failure last said at each station, so it is not said each row
    bool lost = false, missed = false;
    for (int row = 0; !Interrupted() && (o.count == 0 || row < o.count); ++row) {
        if (row > 0) {
            next = After(next, o.intervalMs);
            SleepUntil(next);
            if (Interrupted())
                break;
        }
        const qint64 startMs = QDateTime::currentMSecsSinceEpoch();
        const QString time = QDateTime::fromMSecsSinceEpoch(startMs, Qt::UTC).toString(Qt::ISODateWithMs);
        // A broken line is opened again each row until it is back; it is
        // said once when it goes and once when it comes back.
        if (lost && link->reopen(&failure))
            Say(QStringLiteral("the line on %1 is back").arg(link->where()));
        QStringList fields{time};
        QJsonObject line;
        bool rowOk = true;
        for (int station : stations) {
            link->setStation(station);
            Words words;
            const bool ok = !link->broken() && ReadCells(*link, cells, words, &failure);
            if (ok)
                said[station].clear();
            else if (link->broken() && !lost)
                Say(failure.message + QStringLiteral("; rows say so until it is back"));
            else if (!link->broken() && failure.message != said[station])
                Say(said[station] = failure.message);
            lost = link->broken();
            rowOk = rowOk && ok;
            QJsonObject shown = ok ? ShownObject(params, AllChannels(), words) : QJsonObject();
            shown[QStringLiteral("status")] = status(ok);
            if (many)
                line[QString::number(station)] = shown;
            else
                line = shown;
            for (const Cell &c : cells)
                fields << (ok ? ShownText(ShownCell(c, words)) : QString());
            if (many)
                fields << status(ok);
            if (liveCsv)
                fields = QStringList{Csv::Row(SampleOf(cells, ok ? &words : nullptr, startMs), false)};
        }
        missed = missed || !rowOk;
        if (o.json) {
            line[QStringLiteral("time")] = time;
            line[QStringLiteral("status")] = status(rowOk);
            PrintJson(line, false);
            continue;
        }
        if (!many && !liveCsv)
            fields << status(rowOk);
        Print(fields.join(QLatin1Char(',')));
    }
    return missed || shared > 0 ? Failed : Ok;
}

// ---- restart, reset ---------------------------------------------------------

int Command(const Options &o, Param command)
{
    QString why;
    if (!NeedsStation(o, &why))
        return Usage(why);
    Failure failure;
    const std::unique_ptr<Link> link = OpenLink(o, &failure);
    if (!link)
        return Fail(failure);
    const ParamInfo &i = Info(command);
    const std::optional<uint16_t> word = WordFor(command, i.min);
    if (!link->write(RegisterOf(command), {*word}, &failure)) {
        if (command == Param::ResetComm && failure.exception == int(ExceptionCode::IllegalDataValue))
            failure.message += QStringLiteral(": the module takes a reset only just after power-up or a restart; "
                                              "run `kd7263ctl restart`, then reset at once");
        return Fail(failure);
    }
    if (command == Param::Restart)
        Say(QStringLiteral("the module restarts; it answers again with its stored settings in about a second"));
    else
        Say(QStringLiteral("communication settings reset to the module's defaults: `kd7263ctl find` shows them"));
    return Ok;
}

// ---- scan, readdress -----------------------------------------------------------

int Bus(const Options &o, bool scan)
{
    if (!scan)
        return Readdress({o.link, o.from, o.to, o.json});
    ScanCommand c{o.link, o.scanRates, {}, o.expect, o.scanTurnaroundMs, o.json};
    QString why;
    for (int r : c.rates)
        if (!LineRate(r))
            return Usage(RateRefusal("--baud", r));
    if (c.rates.empty())
        c.rates = {o.link.baud};
    if (c.rates.size() > 1 && !o.link.tcp.isEmpty())
        return Usage(QStringLiteral("through a gateway the rate is the gateway's: give one --baud, or none"));
    const std::optional<std::vector<int>> stations = ParseStations(QString::fromStdString(o.scanStations), &why);
    if (!stations)
        return Usage(QStringLiteral("--stations: ") + why);
    c.stations = *stations;
    if (o.expect < 0 || o.scanTurnaroundMs < 0)
        return Usage(QStringLiteral("--expect takes a number of modules, --turnaround milliseconds, 0 or more"));
    return Scan(c);
}

// ---- the command line --------------------------------------------------------

// Edit distance with a swap of neighbours as one edit ("raed" is one from "read").
int Distance(const QString &a, const QString &b)
{
    const qsizetype n = a.size(), m = b.size();
    std::vector<std::vector<int>> d(size_t(n + 1), std::vector<int>(size_t(m + 1)));
    for (qsizetype i = 0; i <= n; ++i)
        d[i][0] = int(i);
    for (qsizetype j = 0; j <= m; ++j)
        d[0][j] = int(j);
    for (qsizetype i = 1; i <= n; ++i)
        for (qsizetype j = 1; j <= m; ++j) {
            const int cost = a.at(i - 1) == b.at(j - 1) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a.at(i - 1) == b.at(j - 2) && a.at(i - 2) == b.at(j - 1))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[n][m];
}

// The known word closest to a mistyped one; none when nothing is close enough
// to be what was meant (short words allow fewer edits).
std::optional<QString> Closest(const QString &typed, const QStringList &known)
{
    const qsizetype letters = QString(typed).remove(QLatin1Char('-')).size();
    const int allowed = letters >= 5 ? 2 : letters >= 3 ? 1 : 0;
    std::optional<QString> best;
    int bestDistance = allowed + 1;
    for (const QString &k : known) {
        const int d = Distance(typed.toLower(), k.toLower());
        if (d < bestDistance) {
            best = k;
            bestDistance = d;
        }
    }
    return best;
}

QString Unknown(const char *what, const QString &typed, const QStringList &known, const QString &otherwise)
{
    const std::optional<QString> near = Closest(typed, known);
    return near ? QStringLiteral("unknown %1 '%2'; did you mean '%3'?").arg(QLatin1String(what), typed, *near)
                : QStringLiteral("unknown %1 '%2'%3").arg(QLatin1String(what), typed, otherwise);
}

QStringList OptionNames(const CLI::App &app)
{
    QStringList names;
    for (const CLI::Option *opt : app.get_options()) {
        for (const std::string &n : opt->get_lnames())
            names << QStringLiteral("--") + QString::fromStdString(n);
        for (const std::string &n : opt->get_snames())
            names << QStringLiteral("-") + QString::fromStdString(n);
    }
    return names;
}

QStringList CommandNames(CLI::App &app)
{
    QStringList names;
    for (const CLI::App *sub : app.get_subcommands({}))
        names << QString::fromStdString(sub->get_name());
    return names;
}

// What CLI11 left over, named for the user: an unknown option, an unknown or
// missing command, a stray word. Nullopt when nothing was left.
std::optional<QString> Leftover(CLI::App &app)
{
    const std::vector<CLI::App *> used = app.get_subcommands();
    CLI::App *sub = used.empty() ? nullptr : used.front();
    const std::vector<CLI::App *> innerUsed = sub ? sub->get_subcommands() : std::vector<CLI::App *>{};
    CLI::App *inner = innerUsed.empty() ? nullptr : innerUsed.front();
    const std::vector<std::string> left = app.remaining(true);
    const QString commands = CommandNames(app).join(QStringLiteral(", "));
    const auto isOption = [](const std::string &arg) { return arg.size() > 1 && arg[0] == '-'; };
    // Without a command, a first word is the command mistyped: the options after it belong to that.
    if (!sub && (left.empty() || !isOption(left.front()))) {
        if (left.empty())
            return QStringLiteral("missing command: give one of %1 (kd7263ctl --help tells more)").arg(commands);
        return Unknown("command", QString::fromStdString(left.front()), CommandNames(app),
                       QStringLiteral(": give one of ") + commands);
    }
    // So too a word after a command that has commands of its own.
    const QStringList innerCommands = sub ? CommandNames(*sub) : QStringList();
    if (!inner && !innerCommands.isEmpty() && !left.empty() && !isOption(left.front()))
        return Unknown("command", QString::fromStdString(left.front()), innerCommands,
                       QStringLiteral(": give one of %1, or none").arg(innerCommands.join(QStringLiteral(", "))));
    QString path = sub ? QString::fromStdString(sub->get_name()) : QString();
    if (inner)
        path += QLatin1Char(' ') + QString::fromStdString(inner->get_name());
    for (const std::string &arg : left) {
        if (!isOption(arg))
            continue;
        const QString name = QString::fromStdString(arg.substr(0, arg.find('=')));
        const QString help = sub ? QStringLiteral("kd7263ctl %1 --help").arg(path) : QStringLiteral("kd7263ctl --help");
        const QStringList known = OptionNames(app) + (sub ? OptionNames(*sub) : QStringList())
            + (inner ? OptionNames(*inner) : QStringList());
        // A command's own option given before the command is known, only misplaced.
        if (sub && known.contains(name))
            return QStringLiteral("%1 is an option of %2: put it after the command (kd7263ctl %2 %1 ...)")
                .arg(name, path);
        return Unknown("option", name, known, QStringLiteral(" (%1 lists the options)").arg(help));
    }
    if (!left.empty())
        return QStringLiteral("%1 takes no '%2'").arg(path, QString::fromStdString(left.front()));
    return std::nullopt;
}

// One line per parameter, from the register map, for --help and the man page.
std::string ParameterTable()
{
    int width = 0;
    for (const ParamInfo &i : RegisterMap())
        width = std::max(width, int(std::strlen(i.name)));
    QStringList rows{QStringLiteral("Parameters (PARAM of read and write):")};
    for (const ParamInfo &i : RegisterMap()) {
        if (i.kind == Kind::Command)
            continue;
        QString row = QStringLiteral("  %1  %2, %3")
                          .arg(QString::fromLatin1(i.name), -width)
                          .arg(writable(i) ? QStringLiteral("read/write") : QStringLiteral("read only"),
                               i.perChannel ? QStringLiteral("per channel") : QStringLiteral("module"));
        if (*i.unit)
            row += QStringLiteral(", ") + QString::fromUtf8(i.unit);
        // Brackets: help2man would take a " -3276.8" for an option.
        if (const QString values = WritableValues(i.param); !values.isEmpty())
            row += i.kind == Kind::Code ? QStringLiteral(", one of ") + values : QStringLiteral(", [%1]").arg(values);
        if (i.comm)
            row += QStringLiteral("; after a restart");
        rows << row;
    }
    return rows.join(QLatin1Char('\n')).toStdString();
}

struct Example
{
    const char *command;
    const char *what;
};
constexpr Example Examples[]{
    {"kd7263ctl find", "which port, rate and station the module is on"},
    {"kd7263ctl scan --baud 9600 19200", "every module on a bus, at either rate, with its ID"},
    {"kd7263ctl snapshot --station all-found > bus.json", "every module of the bus, keyed by station"},
    {"kd7263ctl readdress --from 1 --to 7", "a module alone on the line to station 7"},
    {"kd7263ctl --port COM2 --baud 19200 read", "every parameter"},
    {"kd7263ctl read temperature --channel 1", "one channel's temperature"},
    {"kd7263ctl write enable=off --channel 3", "switches channel 3 off, then reads it back"},
    {"kd7263ctl snapshot > bench.json", "the module's whole state, to a file"},
    {"kd7263ctl apply bench.json --dry-run", "what applying it would change, writing nothing"},
    {"kd7263ctl watch --interval 500 > log.csv", "temperatures twice a second, until Ctrl-C"},
    {"kd7263ctl provision line.json --loop", "modules one after another, set up, checked and recorded"},
    {"kd7263ctl calibrate --channel all --reference 25", "every channel's offset against a 25 °C reference"},
    {"kd7263ctl records --since 2026-12-01 --csv", "the records since that day, for a spreadsheet"},
};

// What a recipe holds, for provision --help and the man page.
std::string RecipeHelp()
{
    return "A recipe is a JSON object (a snapshot is one: its identity and readings are ignored):\n"
           "  settings  any writable parameter, per channel as {\"1\": v, ...} or {\"all\": v};\n"
           "            station, baud, parity and stop_bits are those the module leaves with\n"
           "  factory   where a fresh module answers: {\"station\": 1, \"baud\": 9600, \"parity\": \"none\",\n"
           "            \"stop_bits\": 1} (default the command line's); else it is looked for\n"
           "  checks    {\"temperature\": {\"1\": {\"expect\": 25.0, \"tolerance\": 0.5}},\n"
           "            \"module-temperature\": {\"min\": 5, \"max\": 60}, \"inputs\": {\"1\": \"on\"},\n"
           "            \"samples\": 3, \"settle-ms\": 500, \"interval-ms\": 200}\n"
           "The whole recipe is checked before anything is sent. Each step is said on standard error;\n"
           "standard output gets PASS, FAIL or ABORTED with the reasons (--json: the record).\n"
           "Exit status: 0 pass, 1 fail or aborted, 2 bad recipe or usage.";
}

std::string StoreHelp()
{
    return std::string("Provisioning and calibration records (kd7263ctl provision --help tells the recipe):\n"
                       "  go to --records (an SQLite file or a postgresql:// URL; its password best in ~/.pgpass\n"
                       "  or PGPASSWORD), else ")
        + RecordsEnvVar + ", else the " + RecordsKey
        + " key of ~/.config/kd7263ctl.ini, else\n"
          "  ~/.local/share/kd7263/records.sqlite. A store that is away leaves them in\n"
          "  ~/.local/share/kd7263/spool until the next provision, calibrate or `kd7263ctl records sync`.";
}

// Each command's own options, from the commands themselves: --help and the
// man page name them all.
std::string CommandOptions(CLI::App &app)
{
    QStringList rows{QStringLiteral("Command options (kd7263ctl COMMAND --help tells more):")};
    for (CLI::App *sub : app.get_subcommands({})) {
        QStringList names = OptionNames(*sub).filter(QRegularExpression(QStringLiteral("^--")));
        names.removeAll(QStringLiteral("--help"));
        if (!names.isEmpty())
            rows << QStringLiteral("  %1  %2")
                        .arg(QString::fromStdString(sub->get_name()), -9)
                        .arg(names.join(QStringLiteral(", ")));
    }
    return rows.join(QLatin1Char('\n')).toStdString();
}

std::string ExampleList()
{
    int width = 0;
    for (const Example &e : Examples)
        width = std::max(width, int(std::strlen(e.command)));
    QStringList rows{QStringLiteral("Examples:")};
    for (const Example &e : Examples)
        rows << QStringLiteral("  %1  %2").arg(QLatin1String(e.command), -width).arg(QLatin1String(e.what));
    return rows.join(QLatin1Char('\n')).toStdString();
}

} // namespace

int Run(int argc, char **argv)
{
    ArgumentsWithoutSecrets arguments(argc, argv);
    argv = arguments.argv();
    Options o;
    CLI::App app{"Reads, writes and finds KD7263 temperature modules over Modbus RTU.", "kd7263ctl"};
    app.set_version_flag("--version", std::string("kd7263ctl ") + KD_VERSION);
    // Missing or unknown words are named by Leftover(), with a suggestion.
    app.require_subcommand(0, 1);
    app.allow_extras();
    app.fallthrough();
    const std::string status = "Exit status: 0 done, 1 the module or the line failed, 2 bad usage.\n"
                               "Ports are numbered as the window numbers them (kd7263ctl ports); KD7263_PORTS "
                               "(paths separated by ':') chooses them.";
    const std::string table = ParameterTable();
    app.footer(status); // the commands take it over as they are added
    app.add_option("--port", o.port, "COMn or a device path (default COM1)");
    app.add_option("--tcp", o.tcp, "HOST[:PORT] of a Modbus TCP gateway, instead of a port (port 502 by default)");
    const std::string rates = LineRates().toStdString();
    app.add_option("--baud", o.link.baud, "the line's rate in bit/s: " + rates)->capture_default_str();
    app.add_option("--parity", o.parity, "none, even or odd")->capture_default_str();
    app.add_option("--stop-bits", o.stopBits, "1 or 2")->capture_default_str();
    app.add_option("--station", o.station,
                   "the module's station, 1-247 (0 for reads: any one module); read, snapshot, apply and watch "
                   "also take a list (1-10,20) or all-found (every station a scan finds)")
        ->capture_default_str();
    app.add_option("--timeout", o.link.timeoutMs, "ms to wait for a reply (default: from the rate)");
    app.add_option("--retries", o.link.retries, "tries again after a time-out or a damaged reply")
        ->capture_default_str();
    app.add_flag("--json", o.json, "JSON on standard output");
    app.add_flag("-v,--verbose", o.link.verbose, "each frame sent (TX) and received (RX) in hex on standard error");

    const std::string params = ReadableNames().join(QStringLiteral(", ")).toStdString();
    const std::string settings = WritableNames().join(QStringLiteral(", ")).toStdString();

    CLI::App *ports = app.add_subcommand("ports", "the serial ports, numbered as the window numbers them");

    CLI::App *find = app.add_subcommand("find", "finds modules: every port at every rate, ports side by side");
    find->add_option("--port", o.findPorts, "only these ports (COMn or paths); default every port")->take_all();
    find->add_option("--rate", o.findRates, "only these rates (" + rates + "); default all")->take_all();
    find->add_flag("--all-framings", o.allFramings, "also even and odd parity and two stop bits");
    find->add_flag("--all", o.findAll, "every module, not only the first");
    find->add_option("--turnaround", o.turnaroundMs, "ms a module may take to start its reply")->capture_default_str();

    CLI::App *scan = app.add_subcommand("scan", "every station that answers on a bus, with its ID and settings");
    scan->add_option("--baud", o.scanRates, "these rates in turn (" + rates + "); default the line's")->take_all();
    scan->add_option("--stations", o.scanStations, "the stations to ask: ranges and single ones")
        ->capture_default_str();
    scan->add_option("--expect", o.expect, "stop once this many modules answered; fewer fail");
    scan->add_option("--turnaround", o.scanTurnaroundMs, "ms a module may take to start its reply")
        ->capture_default_str();
    CLI::App *readdress = app.add_subcommand(
        "readdress", "moves a module to another station, when it is alone at its own and the other is free");
    readdress->add_option("--from", o.from, "the station it has");
    readdress->add_option("--to", o.to, "the station it gets");

    CLI::App *read = app.add_subcommand("read", "reads parameters (default all)");
    read->add_option("params", o.items, "parameters: all, " + params);
    read->add_option("--channel", o.channel, "only this channel, 1-4");
    read->footer(table + "\n\nTemperatures show \"broken\" or \"disabled\" where the module cannot measure.");

    CLI::App *write = app.add_subcommand("write", "writes parameters, then reads them back");
    write->add_option("assignments", o.items, "PARAM=VALUE, PARAM one of " + settings)->required();
    write->add_option("--channel", o.channel, "the channel, 1-4");
    write->add_flag("--all-channels", o.allChannels, "all four channels");
    write->footer(table
                  + "\n\nExamples: write offset=-1.5 --channel 2; write type=PT1000 k=1000 --all-channels;\n"
                    "write baud=19200 (then restart). Station, baud, parity and stop bits are written last\n"
                    "and take effect after `kd7263ctl restart`.");

    CLI::App *snapshot =
        app.add_subcommand("snapshot", "the module's whole state as JSON: settings, identity, readings");
    CLI::App *apply =
        app.add_subcommand("apply", "writes the settings of a snapshot that differ, then reads them back");
    apply->add_option("file", o.file, "a snapshot file")->required();
    apply->add_flag("--dry-run", o.dryRun, "only show what would change");

    CLI::App *watch = app.add_subcommand("watch", "channel and module temperatures as CSV lines, until Ctrl-C");
    watch->add_option("--interval", o.intervalMs, "ms between rows")->capture_default_str();
    watch->add_option("--count", o.count, "stop after this many rows");

    CLI::App *restart = app.add_subcommand("restart", "restarts the module (new communication settings take effect)");
    CLI::App *reset = app.add_subcommand("reset", "resets the communication settings (just after power-up)");

    CLI::App *provision =
        app.add_subcommand("provision", "sets a module up as a recipe says, restarts it, checks and records it");
    provision->add_option("recipe", o.recipe, "a recipe file (a snapshot is one)")->required();
    provision->add_option("--operator", o.operatorName, "who provisions (default $USER)");
    provision->add_flag("--loop", o.loop, "one module after another: Enter for the next, Ctrl-D ends");
    provision
        ->add_option("--turnaround", o.turnaroundMs, "ms a module may take to start its reply, when it is looked for")
        ->capture_default_str();
    provision->footer(RecipeHelp());

    MonitorOptions mo;
    std::string monitorStations, monitorPcap;
    CLI::App *monitor = app.add_subcommand("monitor", "listens to a line another master drives, never sending");
    monitor->add_option("--stations", monitorStations, "only these stations: ranges and single ones");
    monitor->add_option("--duration", mo.durationS, "stop after this many seconds (default: Ctrl-C)");
    monitor->add_option("--pcap", monitorPcap, "also write every frame to this capture file (Wireshark)");
    monitor->add_flag("--raw", mo.raw, "the frames in hex too");

    CalibrateOptions calibrateOptions;
    CLI::App *calibrate = AddCalibrateCommand(app, calibrateOptions);

    std::string recordsKind;
    CLI::App *records =
        app.add_subcommand("records", "lists the provisioning and calibration records, oldest first");
    for (CLI::App *withStore : {provision, calibrate, records})
        withStore->add_option("--records", o.records,
                              std::string("the record store: an SQLite file or a postgresql:// URL (default ")
                                  + RecordsEnvVar + ", the settings file's " + RecordsKey
                                  + " key, or the bench's own file)");
    records->add_option("--id", o.moduleId, "only this module ID");
    records->add_option("--since", o.since, "only from this date or time on: 2026-12-01, 2026-12-01T08:00");
    records->add_option("--result", o.result, "only pass, fail or aborted");
    records->add_option("--kind", recordsKind, "only provisioning or calibration records");
    records->add_flag("--csv", o.csv, "CSV on standard output");
    records->require_subcommand(0, 1);
    records->fallthrough();
    records->footer("Exit status: 0 done, 1 the store failed or has no such record, a listing could not be written "
                    "whole, or a spool file could not be synced (damaged ones are named and moved aside), 2 bad "
                    "usage.");
    CLI::App *show = records->add_subcommand("show", "one record in full, as JSON");
    show->add_option("uuid", o.uuid, "the record's UUID, or enough of its start to tell it apart")->required();
    CLI::App *sync = records->add_subcommand("sync", "writes the records waiting in the spool to the store");

    for (CLI::App *sub : app.get_subcommands({})) {
        const std::string own = sub->get_footer();
        sub->footer((own.empty() ? own : own + "\n")
                    + "Common options (--port, --baud, --station, --json, -v, ...): kd7263ctl --help");
    }
    // Examples last: help2man puts everything after that heading in EXAMPLES.
    app.footer(table + "\n\n" + CommandOptions(app) + "\n\n" + status + "\n\n" + StoreHelp() + "\n\n" + ExampleList());
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        const int code = app.exit(e);
        return code == 0 ? Ok : BadUsage;
    }
    if (const std::optional<QString> leftover = Leftover(app))
        return Usage(*leftover);
    QString why;
    if (!CheckLink(o, &why))
        return Usage(why);
    if (!CheckBounds(o, &why))
        return Usage(why);
    o.turnaroundGiven = find->count("--turnaround") > 0;
    o.stationGiven = app.count("--station") > 0;
    if (o.manyStations && !(*read || *snapshot || *apply || *watch))
        return Usage(QStringLiteral("--station %1: a list or %2 is for read, snapshot, apply and watch")
                         .arg(QString::fromStdString(o.station), QLatin1String(AllFound)));
    if (*ports)
        return Ports(o);
    if (*find)
        return Find(o);
    if (*scan || *readdress)
        return Bus(o, bool(*scan));
    if (*read)
        return Read(o);
    if (*write)
        return Write(o);
    if (*snapshot)
        return Snapshot(o);
    if (*apply)
        return Apply(o);
    if (*watch)
        return Watch(o);
    if (*restart)
        return Command(o, Param::Restart);
    if (*reset)
        return Command(o, Param::ResetComm);
    if (*monitor) {
        if (monitor->count("--duration") > 0 && !(mo.durationS > 0))
            return Usage(QStringLiteral("--duration takes the seconds to listen, above 0"));
        if (!monitorStations.empty()) {
            const auto list = ParseStations(QString::fromStdString(monitorStations), &why);
            if (!list)
                return Usage(why);
            mo.stations = *list;
        }
        mo.port = QString::fromStdString(o.port);
        mo.pcap = QString::fromStdString(monitorPcap);
        mo.baud = o.link.baud;
        mo.parity = o.link.parity;
        mo.stopBits = o.link.stopBits;
        mo.json = o.json;
        return Monitor(mo);
    }
    if (*provision) {
        ProvisionOptions p;
        p.link = o.link;
        p.portGiven = !o.port.empty();
        p.turnaroundMs = o.turnaroundMs;
        p.recipe = QString::fromStdString(o.recipe);
        p.records = QString::fromStdString(o.records);
        p.operatorName = QString::fromStdString(o.operatorName);
        p.loop = o.loop;
        p.json = o.json;
        return Provision(p);
    }
    if (*calibrate) {
        calibrateOptions.link = o.link;
        calibrateOptions.json = o.json;
        calibrateOptions.records = o.records;
        return Calibrate(*calibrate, calibrateOptions);
    }
    if (*records) {
        RecordsOptions r;
        r.kind = QString::fromStdString(recordsKind);
        r.where = QString::fromStdString(o.records);
        if (records->count("--id") > 0)
            r.moduleId = o.moduleId;
        r.since = QString::fromStdString(o.since);
        r.result = QString::fromStdString(o.result);
        r.json = o.json;
        r.csv = o.csv;
        r.show = show->parsed();
        r.uuid = QString::fromStdString(o.uuid);
        r.sync = sync->parsed();
        return Records(r);
    }
    return BadUsage;
}

} // namespace kd::cli
