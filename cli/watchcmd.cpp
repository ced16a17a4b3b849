#include "watchcmd.h"

#include "csvlog.h"
#include "frames.h"
#include "interrupt.h"
#include "linepace.h"
#include "linetiming.h"
#include "modulecmds.h"
#include "moduleops.h"
#include "say.h"

#include <QDateTime>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <map>

namespace kd::cli {

namespace {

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

// Whether every part of a sample has its value: a station "ok".
bool Whole(const Sample &s)
{
    return !s.refused
        && std::all_of(s.state.begin(), s.state.end(), [](ValueState v) { return v == ValueState::Value; });
}

// The module's ID and sensor types for the log's header; unknown where it
// did not answer.
ModuleIdentity IdentityOf(Link &link)
{
    const std::vector<Cell> cells = CellsOf({Param::RandomId, Param::SensorType, Param::Enable}, AllChannels());
    Words words;
    LinkFailure ignored;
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

// ms a row's reads take at the pace measured on the link (LinePace): each
// exchange and the quiet after it, for every station. A shorter --interval
// is raised to it, as the live view raises its own, so the log's header
// says the pace of its rows.
int RowMs(const Link &link, const std::vector<Cell> &cells, size_t stations)
{
    if (!link.endpoint().hasLineRate())
        return 0;
    int ms = 0;
    for (const Span &s : PlanReads(cells)) {
        const QByteArray request = ReadHoldingFrame(1, s.first, s.count);
        ms += link.pace().pacedMs(int(request.size()), ExpectedReplyLength(request));
    }
    return ms * int(stations);
}

} // namespace

int Watch(const Options &o)
{
    if (o.intervalMs <= 0 || o.count < 0)
        return Usage(QStringLiteral("--interval takes milliseconds above 0, --count 1 or more"));
    LinkFailure failure;
    const std::unique_ptr<Link> link = OpenLink(o, &failure);
    if (!link)
        return Fail(failure);
    std::vector<int> stations;
    int shared = 0;
    if (Failure none; !Stations(o, *link, &stations, &shared, &none))
        return Fail(none);
    CatchInterrupt();
    const std::vector<Param> params{Param::Temperature, Param::ModuleTemperature};
    const std::vector<Cell> cells = CellsOf(params, AllChannels());
    // The interval the rows keep: as asked, unless the line's measured pace
    // needs longer. Judged again before each row; a change is said.
    int intervalMs = o.intervalMs;
    const auto pace = [&] {
        const int ms = PacedIntervalMs(o.intervalMs, RowMs(*link, cells, stations.size()));
        if (ms == intervalMs)
            return;
        intervalMs = ms;
        if (ms > o.intervalMs)
            Say(QStringLiteral("--interval %1 ms is shorter than a row's reads take at %2 bit/s: a row every %3 ms")
                    .arg(o.intervalMs)
                    .arg(o.link.baud)
                    .arg(ms));
        else
            Say(QStringLiteral("a row every %1 ms, as asked").arg(ms));
    };
    // Several stations: columns of each, headed "5:CH1", and a status of each.
    const bool many = o.manyStations;
    // One station as CSV: the live view's log, through its own writer.
    const bool liveCsv = !o.json && !many;
    const auto sourceAt = [&](int station) {
        LogSource source;
        source.program = QStringLiteral("kd7263ctl");
        source.port = link->port();
        source.rate = link->identity().baud; // 0 through a network endpoint: not known here
        source.framing = kd::FramingText(LineFraming{o.link.parity, o.link.stopBits});
        link->setStation(station);
        source.station = station;
        source.identity = IdentityOf(*link);
        return source;
    };
    // The identities' reads measured the line: a header says the pace of the rows.
    if (liveCsv) {
        LogSource source = sourceAt(link->station());
        pace();
        source.intervalMs = intervalMs;
        for (const QString &line : Csv::Header(source, QDateTime::currentMSecsSinceEpoch()))
            Print(line);
    }
    if (!o.json && many) {
        // The same '#' block as for one station, with each station's part.
        std::vector<LogSource> sources;
        for (int station : stations)
            sources.push_back(sourceAt(station));
        pace();
        for (LogSource &source : sources)
            source.intervalMs = intervalMs;
        for (const QString &line : Csv::Comments(sources, QDateTime::currentMSecsSinceEpoch()))
            Print(line);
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
    Deadline next = std::chrono::steady_clock::now();
    std::map<int, QString> said; // the failure last said at each station, so it is not said each row
    bool lost = false, missed = false;
    for (int row = 0; !Interrupted() && (o.count == 0 || row < o.count); ++row) {
        if (row > 0) {
            pace();
            next = After(next, intervalMs);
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
        // The row's status in the live view's words: that of its one
        // station, or of each station that lacks a value ("5: CH2 broken").
        QString rowStatus;
        QStringList lacking;
        for (int station : stations) {
            link->setStation(station);
            Words words;
            const bool ok = !link->broken() && ReadCells(*link, cells, words, &failure);
            if (ok)
                said[station].clear();
            else if (link->broken() && !lost)
                Say(FailureText(failure) + QStringLiteral("; rows say so until it is back"));
            else if (!link->broken() && FailureText(failure) != said[station])
                Say(said[station] = FailureText(failure));
            lost = link->broken();
            rowOk = rowOk && ok;
            Sample sample = SampleOf(cells, ok ? &words : nullptr, startMs);
            sample.refused = !ok && failure.kind == LinkFailure::Kind::Refused;
            const QString status = StatusText(sample);
            if (rowStatus.isEmpty())
                rowStatus = status;
            if (!Whole(sample))
                lacking << QStringLiteral("%1: %2").arg(station).arg(status);
            QJsonObject shown = ok ? ShownObject(params, AllChannels(), words) : QJsonObject();
            shown[QStringLiteral("status")] = status;
            if (many)
                line[QString::number(station)] = shown;
            else
                line = shown;
            for (const Cell &c : cells)
                fields << (ok ? ShownText(c.param, ShownCell(c, words)) : QString());
            if (many)
                fields << status;
            if (liveCsv)
                fields = QStringList{Csv::Row(sample, false)};
        }
        missed = missed || !rowOk;
        if (many && !lacking.isEmpty())
            rowStatus = lacking.join(QStringLiteral("; "));
        if (o.json) {
            line[QStringLiteral("time")] = time;
            line[QStringLiteral("status")] = rowStatus;
            PrintJson(line, false);
        } else {
            Print(fields.join(QLatin1Char(',')));
        }
        // Rows that reach no one are not taken: the run ends, and says why.
        if (OutputLost())
            break;
    }
    return missed || shared > 0 ? Failed : Ok;
}

} // namespace kd::cli
