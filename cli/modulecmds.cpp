/*
 * Carries out the commands that read, write, apply, snapshot, restart and reset modules. Options
 * and files are checked first and end in a usage error, so the line is opened only for a request
 * that makes sense. Write and apply both turn their input into a list of changes and hand it to
 * Commit, which orders, writes and verifies them. Work at several stations goes through
 * EachStation, which moves one link from station to station and gathers one JSON row for each. For
 * this the per-station steps hand their JSON back, or to a sink, instead of printing it.
 */
#include "modulecmds.h"

#include "frames.h"
#include "help.h"
#include "interrupt.h"
#include "moduleops.h"
#include "say.h"
#include "scan.h"
#include "smallfile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

namespace kd::cli {

namespace {

// No channel option means all channels here. That suits a read; Write checks by itself that
// channels were named before it changes a per-channel setting.
bool Channels(const Options &o, std::vector<int> *channels, QString *why)
{
    if (o.channel.empty() || o.allChannels) {
        *channels = AllChannels();
        return true;
    }
    return ChannelsOf(o.channel, channels, why);
}

// `shown` is what ShownObject made: a plain value under the parameter's key, or for a per-channel
// parameter an object keyed by channel number, which gives one line per channel.
void PrintCells(const std::vector<Param> &params, const QJsonObject &shown)
{
    for (Param p : params) {
        const ParamInfo &i = Info(p);
        const QString name = QString::fromLatin1(i.name);
        const QString unit = QString::fromUtf8(i.unit);
        // The unit follows numbers only, as a value shown as text has none. An empty `where` is
        // still padded to three characters, so values with and without "CH1" start in the same
        // column.
        const auto line = [&](const QString &where, const QJsonValue &v) {
            const QString text = ShownText(p, v);
            Print(QStringLiteral("%1 %2 %3%4")
                      .arg(name, -18)
                      .arg(where, -3)
                      .arg(text, v.isDouble() && !unit.isEmpty() ? QLatin1Char(' ') + unit : QString()));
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
    // The interrupt flag is not cleared once set, so after an interrupt in one station's Commit no
    // further station is begun, and those not reached get no row. The link is left at the last
    // station asked.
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
        // A step can fail and still leave a report, as Commit does when the read-back differs.
        // That report then stays as the station's row, and the error text is filled in only for an
        // empty one.
        const bool ok = each(&one) == Ok;
        failed = !ok || failed;
        // Every station asked has its row; one that failed says why.
        if (!ok && one.isEmpty())
            one[QStringLiteral("error")] = LastFailure();
        // Station 3 goes under the key "3", the form SettingsIn turns back into a number when such
        // a snapshot is applied.
        if (json)
            all[QString::number(stations[i])] = one;
    }
    if (json)
        PrintJson(all);
    return failed ? Failed : Ok;
}

} // namespace

std::unique_ptr<Link> OpenLink(const Options &o, LinkFailure *failure)
{
    // Set before the port is opened, so that a signal at any time after that puts the line back
    // before the program ends.
    ReleaseLinesOnSignal();
    return Link::open(o.link, failure);
}

// Only a search of the line (allFound) can make `shared` other than 0; the callers here take a
// count above 0 as a failure. The link must be open, as the search asks over it.
bool Stations(const Options &o, Link &link, std::vector<int> *stations, int *shared, Failure *failure)
{
    *shared = 0;
    if (o.allFound)
        return FoundStations(link, o.link, stations, shared, failure);
    *stations = o.manyStations ? o.stations : std::vector<int>{o.link.station};
    return true;
}

namespace {

// EachStation at the stations of --station.
int ForStations(const Options &o, Link &link, bool json, const std::function<int(QJsonObject *)> &each)
{
    std::vector<int> stations;
    int shared = 0;
    Failure failure;
    if (!Stations(o, link, &stations, &shared, &failure))
        return Fail(failure);
    // Failed is 1 and Ok is 0, so the larger one wins: a run whose stations all succeeded still
    // exits 1 when `shared` is above 0.
    return std::max(EachStation(link, stations, json, each), shared > 0 ? int(Failed) : int(Ok));
}

} // namespace

int Read(const Options &o)
{
    // "all" has its meaning only when it stands alone; beside other names it is looked up as a
    // parameter like them.
    const bool all = o.items.empty() || (o.items.size() == 1 && o.items.front() == "all");
    std::vector<Param> params = all ? ReadableParams() : std::vector<Param>{};
    for (const std::string &name : all ? std::vector<std::string>{} : o.items) {
        const std::optional<Param> p = ParamByKey(QString::fromStdString(name));
        if (!p || !readable(Info(*p))) {
            const QString typed = QString::fromStdString(name);
            // "all" is added to the candidates, so that a slip in typing it can be pointed out
            // too.
            if (const std::optional<QString> near =
                    Closest(typed, QStringList{QStringLiteral("all")} + ReadableNames()))
                return Usage(QStringLiteral("cannot read \"%1\": did you mean '%2'?").arg(typed, *near));
            return Usage(QStringLiteral("cannot read \"%1\": read one of all, %2")
                             .arg(typed, ReadableNames().join(QStringLiteral(", "))));
        }
        // A name given twice is read and printed once, in the place where it came first: A B A
        // gives A, B.
        if (std::find(params.begin(), params.end(), *p) == params.end())
            params.push_back(*p);
    }
    std::vector<int> channels;
    QString why;
    if (!Channels(o, &channels, &why))
        return Usage(why);
    LinkFailure failure;
    const std::unique_ptr<Link> link = OpenLink(o, &failure);
    if (!link)
        return Fail(failure);
    // Serves one station and several alike: text is printed here, under the station's heading if
    // there is one, while JSON is left to the caller, which may have to join several objects into
    // one.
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
    // After a failure no JSON is printed for a single station; the exit status and the message
    // tell of it.
    if (status == Ok && o.json)
        PrintJson(shown);
    return status;
}

// A broadcast gets no reply in Modbus, so such a write could be neither confirmed nor read back.
// When several stations are asked for, the single o.link.station does not matter and is not looked
// at.
bool NeedsStation(const Options &o, QString *why)
{
    if (o.manyStations || o.link.station != BroadcastStation)
        return true;
    *why = QStringLiteral("a write to station 0 would reach every module on the line: give --station");
    return false;
}

namespace {

// Writes, verifies and reports; shared by write and apply. Each line of
// `done` (one per change) is printed as its change is written. An interrupt
// lets the write under way finish, then stops with what was not written.
int Commit(Link &link, const std::vector<Change> &given, const Options &o, QJsonObject report, const QStringList &done,
           const JsonSink &sink)
{
    // WriteOrder gives indexes into `given`. Changes and lines are put in that order together, so
    // one index serves both: with the order 2, 0, 1, entry 0 of each list is what was given third.
    // `done` must therefore have one line per change.
    std::vector<Change> changes;
    QStringList lines;
    for (size_t i : WriteOrder(given)) {
        changes.push_back(given[i]);
        lines << done.at(qsizetype(i));
    }
    size_t written = 0, sent = 0, printed = 0;
    LinkFailure failure;
    // From here Ctrl-C only raises the flag. Were the ending handlers still in place, it could end
    // the program in the middle of a write.
    CatchInterrupt();
    const bool ok = WriteChanges(
        link, changes, &written, &failure,
        [&](size_t end) {
            // `end` may move on by more than one change at a time, so every line not printed yet
            // is caught up with.
            for (; !o.json && printed < end; ++printed)
                Print(lines.at(qsizetype(printed)));
            // The interrupt is looked at between writes, after the lines of the finished ones are
            // out; false asks WriteChanges to stop.
            return !Interrupted();
        },
        &sent);
    // On POSIX this puts the ending handlers back, so Ctrl-C during the read-back ends the program
    // at once. The flag keeps its value and is still there for the test below.
    ReleaseLinesOnSignal();
    // The interrupt counts even when every write went through: one that comes during the last of 3
    // changes reports 3 of 3 written, skips the read-back and returns Failed.
    if (Interrupted() || !ok) {
        // A write whose answer never came may have been carried out: it is
        // named as unknown, not as not written.
        QStringList unknown, notWritten;
        // `written` and `sent` cut the list in three. With 5 changes, written 2 and sent 4,
        // changes 0 and 1 are confirmed, 2 and 3 unknown, and 4 was not written.
        for (size_t i = written; i < changes.size(); ++i)
            (i < sent ? unknown : notWritten) << CellName(changes[i].cell);
        QString summary =
            QStringLiteral("%1 of %2 written; ").arg(written).arg(Counted(qsizetype(changes.size()), "change"));
        if (!unknown.isEmpty())
            summary += QStringLiteral("not confirmed, may be written (check with kd7263ctl read): %1; ")
                           .arg(unknown.join(QStringLiteral(", ")));
        summary += QStringLiteral("not written: %1")
                       .arg(notWritten.isEmpty() ? QStringLiteral("none") : notWritten.join(QStringLiteral(", ")));
        // Without an interrupt, the summary is given only when something reached the module or may
        // have; otherwise the failure alone says enough.
        if (!Interrupted()) {
            if (written > 0 || !unknown.isEmpty())
                Say(summary);
            return Fail(failure);
        }
        // The report lists all the changes that were planned, so the two lists added here are
        // needed to tell which of them were not carried out. A plain failure above sends no
        // report, and EachStation then puts the error in the row.
        if (o.json) {
            report[QStringLiteral("interrupted")] = true;
            report[QStringLiteral("not_written")] = QJsonArray::fromStringList(notWritten);
            if (!unknown.isEmpty())
                report[QStringLiteral("not_confirmed")] = QJsonArray::fromStringList(unknown);
            sink(report);
        }
        return Fail({Failed, QStringLiteral("interrupted: ") + summary});
    }
    QStringList differences;
    // False means the read-back itself failed, and no report goes out. Values that were read but
    // differ come back in `differences` and are dealt with below.
    if (!VerifyChanges(link, changes, &differences, &failure))
        return Fail(failure);
    bool comm = false;
    for (const Change &c : changes)
        comm = comm || Info(c.cell.param).comm;
    // The report goes out before differences are treated as a failure, so a JSON reader gets
    // "verified": false together with exit status 1.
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

// Channels count from 0 inside the program and from 1 for the user: channel 0 is shown as 1, and
// -1, for a setting of the whole module, gets no entry. `was` is known only to apply, which reads
// before it writes.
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

} // namespace

int Write(const Options &o)
{
    QString why;
    if (!NeedsStation(o, &why))
        return Usage(why);
    if (o.items.empty())
        return Usage(
            QStringLiteral("write what? PARAM=VALUE, PARAM one of %1").arg(WritableNames().join(QStringLiteral(", "))));
    // Refused here because Channels would let --all-channels win and drop the channel named
    // without a word.
    if (!o.channel.empty() && o.allChannels)
        return Usage(QStringLiteral("give --channel or --all-channels, not both"));
    std::vector<int> channels;
    if (!Channels(o, &channels, &why))
        return Usage(why);
    std::vector<Change> changes;
    for (const std::string &item : o.items) {
        const QString text = QString::fromStdString(item);
        const qsizetype eq = text.indexOf(QLatin1Char('='));
        // Without "=" `eq` is -1 and left() returns the whole text. The name may then be known, so
        // `eq` is tested again below before the item is accepted.
        const std::optional<Param> p = ParamByKey(text.left(eq));
        if (eq >= 0 && !p)
            if (const std::optional<QString> near = Closest(text.left(eq), WritableNames()))
                return Usage(QStringLiteral("cannot write \"%1\": did you mean '%2'?").arg(text, *near));
        // Also turns away parameters that exist but cannot be written.
        if (eq < 0 || !p || !WritableNames().contains(QString::fromLatin1(Info(*p).name)))
            return Usage(QStringLiteral("cannot write \"%1\": give PARAM=VALUE, PARAM one of %2")
                             .arg(text, WritableNames().join(QStringLiteral(", "))));
        // The value is all that follows the first "=", so a further one belongs to the value and
        // is left to ParseValue to judge.
        const std::optional<uint16_t> word = ParseValue(*p, text.mid(eq + 1), &why);
        if (!word)
            return Usage(why);
        if (const QString rounded = RoundedText(*p, text.mid(eq + 1), *word); !rounded.isEmpty())
            Say(QStringLiteral("%1: %2 (the module keeps tenths)").arg(QString::fromLatin1(Info(*p).name), rounded));
        if (!Info(*p).perChannel) {
            changes.push_back({{*p, -1}, *word});
            continue;
        }
        // `channels` holds all channels when none was named. Without this test, leaving the option
        // out would quietly set the value on every channel.
        if (o.channel.empty() && !o.allChannels)
            return Usage(QStringLiteral("%1 is set per channel: give --channel N or --channel all")
                             .arg(QString::fromLatin1(Info(*p).name)));
        for (int c : channels)
            changes.push_back({{*p, c}, *word});
    }
    LinkFailure failure;
    const std::unique_ptr<Link> link = OpenLink(o, &failure);
    if (!link)
        return Fail(failure);
    // The rows are made before anything is written and keep the order typed, while the printed
    // lines follow the write order Commit chooses.
    QJsonArray rows;
    QStringList done;
    for (const Change &c : changes) {
        rows.append(ChangeRow(c, std::nullopt));
        done << QStringLiteral("%1 = %2").arg(CellName(c.cell), ShownText(c.cell.param, Shown(c.cell.param, c.word)));
    }
    return Commit(*link, changes, o, {{QStringLiteral("written"), rows}}, done, PrintObject);
}

namespace {

// Applies `wanted` to the module at the link's station: what differs is
// written and read back, and reported to `sink`.
int ApplyTo(Link &link, const std::vector<Change> &wanted, const Options &o, const JsonSink &sink)
{
    // The present values are read first, for the settings in `wanted` only. They decide what has
    // to be written and supply the old value in each row and line.
    LinkFailure failure;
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
        // Each change comes from `wanted`, and all of its cells were read above, so the register
        // is there to be found.
        const uint16_t was = now.at(c.cell.reg());
        rows.append(ChangeRow(c, was));
        done << QStringLiteral("%1: %2 -> %3")
                    .arg(CellName(c.cell), ShownText(c.cell.param, Shown(c.cell.param, was)),
                         ShownText(c.cell.param, Shown(c.cell.param, c.word)));
    }
    if (changes.empty() && !o.json)
        Say(QStringLiteral("nothing to change"));
    // Both cases end before Commit, so the JSON has no "verified" entry, and "dry_run" is false
    // when there was simply nothing to change. The lines are printed here because it is otherwise
    // Commit that prints them, as each change is written.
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
bool SettingsIn(const QJsonObject &doc, std::map<int, std::vector<Change>> *wanted, QString *why, QStringList *rounded)
{
    const auto take = [&](const QJsonObject &snapshot, int station) {
        const QJsonValue settings = snapshot.value(QLatin1String("settings"));
        QStringList kept;
        // Indexing makes the station's entry even when its settings come to no changes, so an
        // entry in `wanted` means that the file has a snapshot for that station.
        if (!settings.isObject() || !SettingsFromJson(settings.toObject(), &(*wanted)[station], why, &kept))
            return false;
        for (const QString &r : kept)
            *rounded << (station == 0 ? r : QStringLiteral("station %1: %2").arg(station).arg(r));
        return true;
    };
    // Key 0 stands for a file of one module. It cannot clash with a real station, as the loop
    // below accepts numbers from 1 only.
    if (doc.contains(QLatin1String("settings")))
        return take(doc, 0);
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        bool ok = false;
        const int station = it.key().toInt(&ok, 10);
        const QJsonObject one = it.value().toObject();
        if (ok && one.contains(QLatin1String("error")) && !one.contains(QLatin1String("settings")))
            continue; // a station the snapshot could not read
        if (!ok || station < 1 || station > MaxStation || !take(it.value().toObject(), station)) {
            // An empty `why` tells Apply that the file is no snapshot at all. With a reason in it,
            // the station is put in front: a bad value under "7" is reported as "station 7: ...".
            if (!why->isEmpty())
                *why = QStringLiteral("station %1: %2").arg(it.key(), *why);
            return false;
        }
    }
    // Nothing collected, as from an empty object or one with only failed stations, counts as no
    // snapshot.
    return !wanted->empty();
}

} // namespace

int Apply(const Options &o)
{
    QString why;
    if (!NeedsStation(o, &why))
        return Usage(why);
    const QString fileName = QString::fromStdString(o.file);
    const std::optional<QByteArray> text = ReadSmallFile(fileName, &why);
    if (!text)
        return Usage(QStringLiteral("cannot read %1: %2").arg(fileName, why));
    // An empty file is most often a snapshot that failed (its message said why).
    if (text->trimmed().isEmpty())
        return Usage(
            QStringLiteral("%1 is empty: it holds no snapshot (kd7263ctl snapshot > FILE makes one)").arg(fileName));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(*text, &error);
    // From here an empty `why` has a meaning of its own, so nothing from reading the file may be
    // left in it.
    why.clear();
    std::map<int, std::vector<Change>> wanted;
    QStringList rounded;
    if (!doc.isObject() || !SettingsIn(doc.object(), &wanted, &why, &rounded))
        return Usage(why.isEmpty() ? QStringLiteral("%1 is not a snapshot (kd7263ctl snapshot > FILE makes one)%2")
                                         .arg(fileName,
                                              error.error ? QStringLiteral(": ") + error.errorString() : QString())
                                   : QStringLiteral("%1: %2").arg(fileName, why));
    // Said as write says it: what goes out is not what the file holds.
    for (const QString &r : rounded)
        Say(r + QStringLiteral(" (the module keeps tenths)"));
    const bool many = !wanted.count(0);
    if (!many && o.manyStations)
        return Usage(QStringLiteral("%1 holds the settings of one module: apply it at one --station (a snapshot "
                                    "with --station LIST holds several)")
                         .arg(fileName));
    // Each station named has its snapshot in the file.
    std::vector<int> stations =
        o.stationGiven ? (o.manyStations ? o.stations : std::vector<int>{o.link.station}) : std::vector<int>{};
    // Checked before the line is opened, so a station missing from the file stops the run before
    // any other is written. The lookup by station at the end relies on it.
    for (int station : stations)
        if (many && !wanted.count(station))
            return Usage(QStringLiteral("%1 holds no snapshot of station %2").arg(fileName, QString::number(station)));
    LinkFailure failure;
    const std::unique_ptr<Link> link = OpenLink(o, &failure);
    if (!link)
        return Fail(failure);
    // Said once, after every station's changes.
    const auto dryRunSaid = [&](int status) {
        // The changes are applied while the argument is worked out, so this message comes after
        // all their lines.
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
        Failure none;
        if (!FoundStations(*link, o.link, &stations, &shared, &none))
            return Fail(none);
        // First half of the comparison: with stations 1 and 2 in the file and only 1 on the line,
        // the run stops at 2.
        for (const auto &[station, settings] : wanted)
            if (std::find(stations.begin(), stations.end(), station) == stations.end())
                return Fail({Failed,
                             QStringLiteral("%1 holds station %2, where no module answered alone; nothing "
                                            "was written")
                                 .arg(fileName, QString::number(station))});
        // Every station of the file is known to be on the line by now, so a longer list means an
        // extra module: 1, 2 and 5 found against 1 and 2 in the file is 3 over 2. A station the
        // snapshot holds only an error for counts as extra too.
        if (shared > 0 || stations.size() > wanted.size())
            return Fail({Failed,
                         QStringLiteral("more modules answer than %1 holds snapshots of; nothing was written "
                                        "(give --station with the stations to apply)")
                             .arg(fileName)});
    }
    // With no station named, the file decides, in rising order of station.
    if (stations.empty())
        for (const auto &[station, settings] : wanted)
            stations.push_back(station);
    // EachStation sets the link's station before each call, so link->station() picks the matching
    // settings. The sink stores the report for the joint object instead of printing it.
    return dryRunSaid(EachStation(*link, stations, o.json, [&](QJsonObject *report) {
        return ApplyTo(*link, wanted.at(link->station()), o, [&](const QJsonObject &r) { *report = r; });
    }));
}

int Snapshot(const Options &o)
{
    LinkFailure failure;
    const std::unique_ptr<Link> link = OpenLink(o, &failure);
    if (!link)
        return Fail(failure);
    const auto take = [&](QJsonObject *snapshot) {
        // With three arguments this is the overload that fills a JSON object over an open link,
        // not a call of this function again.
        return Snapshot(*link, snapshot, &failure) ? int(Ok) : Fail(failure);
    };
    // JSON is asked for whatever the options say, as a snapshot has no text form. The result,
    // keyed by station, is what SettingsIn takes apart again.
    if (o.manyStations)
        return ForStations(o, *link, true, take);
    QJsonObject snapshot;
    const int status = take(&snapshot);
    // A failed snapshot prints nothing, so a file it was redirected to stays empty, which Apply
    // recognises and explains.
    if (status == Ok)
        PrintJson(snapshot);
    return status;
}

int Command(const Options &o, Param command)
{
    QString why;
    if (!NeedsStation(o, &why))
        return Usage(why);
    LinkFailure failure;
    const std::unique_ptr<Link> link = OpenLink(o, &failure);
    if (!link)
        return Fail(failure);
    const ParamInfo &i = Info(command);
    // A command is given by writing the lowest value its parameter allows, so its entry must have
    // a `min` that WordFor can turn into a word.
    const std::optional<uint16_t> word = WordFor(command, i.min);
    if (!link->write(RegisterOf(command), {*word}, &failure)) {
        Failure said = Worded(failure);
        // The hint is added only to a reset refused with Modbus exception 3; other failures keep
        // their own wording.
        if (command == Param::ResetComm && failure.exception == int(ExceptionCode::IllegalDataValue))
            said.message += QStringLiteral(": the module takes a reset only just after power-up or a restart; "
                                           "run `kd7263ctl restart`, then reset at once");
        return Fail(said);
    }
    // The module's reply to the write is all that is waited for; unlike in Commit, nothing is read
    // back.
    if (command == Param::Restart)
        Say(QStringLiteral("the module restarts; it answers again with its stored settings in about a second"));
    else
        Say(QStringLiteral("communication settings reset to the module's defaults: `kd7263ctl find` shows them"));
    return Ok;
}

} // namespace kd::cli
