#include "bus.h"

#include "frames.h"
#include "registermap.h"
#include "values.h"

#include <QDeadlineTimer>
#include <QStringList>
#include <algorithm>
#include <set>

namespace kd::client {

namespace {

// The identity read's one request: the ID and the line settings lie
// together in the map.
Span IdentitySpan()
{
    // Planned on first use and then kept. C++ initialises a local static once, even when several
    // scanning threads get here together.
    static const Span span = [] {
        const std::vector<Span> plan =
            PlanReads(CellsOf({Param::RandomId, Param::Baud, Param::StopBits, Param::Parity}, {}));
        // IdentityRequest sends one read and IdentityOf decodes one reply, so a map change that
        // splits these registers over two spans breaks both.
        Q_ASSERT(plan.size() == 1);
        return plan.front();
    }();
    return span;
}

std::optional<int> StationNumber(const QString &text)
{
    bool ok = false;
    const int n = text.trimmed().toInt(&ok, 10);
    if (!ok || n < 1 || n > MaxStation)
        return std::nullopt;
    return n;
}

} // namespace

std::vector<int> AllStations()
{
    std::vector<int> all;
    for (int s = 1; s <= MaxStation; ++s)
        all.push_back(s);
    return all;
}

std::optional<std::vector<int>> ParseStations(const QString &text, QString *why)
{
    std::set<int> stations;
    for (const QString &part : text.split(QLatin1Char(','))) {
        const QStringList ends = part.split(QLatin1Char('-'));
        const std::optional<int> first = StationNumber(ends.front());
        const std::optional<int> last = ends.size() == 2 ? StationNumber(ends.back()) : first;
        if (ends.size() > 2 || !first || !last || *last < *first) {
            *why = QStringLiteral("'%1' is no station list: stations 1 to %2, as ranges and single ones (1-10,20)")
                       .arg(text, QString::number(MaxStation));
            return std::nullopt;
        }
        for (int s = *first; s <= *last; ++s)
            stations.insert(s);
    }
    return std::vector<int>(stations.begin(), stations.end());
}

QString StationsText(const std::vector<int> &stations)
{
    QStringList parts;
    // Each pass takes one run of consecutive stations: for 1, 2, 3, 7 j stops at the 3 and gives
    // "1-3", then i starts at the 7 and gives "7". Runs are only joined if the input is ascending.
    for (size_t i = 0; i < stations.size();) {
        size_t j = i;
        while (j + 1 < stations.size() && stations[j + 1] == stations[j] + 1)
            ++j;
        parts << (j == i ? QString::number(stations[i]) : QStringLiteral("%1-%2").arg(stations[i]).arg(stations[j]));
        i = j + 1;
    }
    return parts.join(QLatin1Char(','));
}

QByteArray IdentityRequest(uint8_t station)
{
    const Span s = IdentitySpan();
    return ReadHoldingFrame(station, s.first, s.count);
}

Identity IdentityOf(const QByteArray &reply)
{
    const Span s = IdentitySpan();
    // The reply holds the span's registers from its first one on, so a register's place in it is
    // its address less s.first.
    const auto word = [&](Param p) { return ReplyWord(reply, RegisterOf(p) - s.first); };
    return {word(Param::RandomId), {word(Param::Baud), word(Param::StopBits), word(Param::Parity)}};
}

int ScanWindowMs(int rate, Framing f, int turnaroundMs)
{
    const QByteArray request = IdentityRequest(1);
    return LineTiming::ReplyStartWindowMs(int(request.size()), rate,
                                          LineTiming::BitsPerChar(f.parity != 'N', f.stopBits), turnaroundMs);
}

int BusScan::modules() const
{
    return int(std::count_if(answers.begin(), answers.end(),
                             [](const StationAnswer &a) { return a.kind == StationAnswer::Kind::Module; }));
}

BusScan ScanStations(const std::function<Answer(const QByteArray &)> &ask, const std::vector<int> &stations, int expect,
                     const std::function<void(size_t asked, const StationAnswer *)> &progress,
                     const std::function<bool()> &stopped)
{
    BusScan scan;
    for (size_t i = 0; i < stations.size() && (expect <= 0 || scan.modules() < expect); ++i) {
        if (stopped && stopped()) {
            scan.ended = Outcome::Stopped;
            return scan;
        }
        const int station = stations[i];
        scan.asked = i + 1;
        std::optional<StationAnswer> answer;
        int damaged = 0;
        // Silence is not asked again; damaged replies are, a few times.
        for (int asked = 0; asked < SharedAddressAsks && !answer; ++asked) {
            const Answer a = ask(IdentityRequest(uint8_t(station)));
            if (a.outcome == Outcome::Lost || a.outcome == Outcome::Stopped) {
                scan.ended = a.outcome;
                return scan;
            }
            if (a.outcome == Outcome::Reply)
                answer = StationAnswer{station, StationAnswer::Kind::Module, IdentityOf(a.frame)};
            else if (a.outcome == Outcome::Refused)
                answer = StationAnswer{station, StationAnswer::Kind::Refused, {}, a.exception};
            else if (a.outcome == Outcome::Damaged)
                ++damaged;
            else if (a.outcome == Outcome::TimedOut)
                break;
        }
        if (!answer && damaged == SharedAddressAsks)
            answer = StationAnswer{station, StationAnswer::Kind::Shared};
        if (answer)
            scan.answers.push_back(*answer);
        if (progress)
            progress(i + 1, answer ? &scan.answers.back() : nullptr);
    }
    return scan;
}

QString ParityName(char p)
{
    // A letter without a code is shown under the name of code 0.
    return Shown(Param::Parity, uint16_t(std::max(0, ParityCodeOf(p)))).toString();
}

QJsonObject StationRow(ModuleDescription where, const Identity *module)
{
    where.id = module ? module->id : -1;
    QJsonObject row = IdentityJson(where);
    if (!module) {
        row[QStringLiteral("shared")] = true;
        return row;
    }
    const ModuleSays &says = module->says;
    // The module's own settings are added only where they differ from those it was reached at, so
    // a missing key means agreement.
    if (!Agrees(says, where.baud, where.framing))
        row[QStringLiteral("module_says")] =
            QJsonObject{{QLatin1String(IdentityKey::Baud), Shown(Param::Baud, says.baud)},
                        {QLatin1String(IdentityKey::Parity), Shown(Param::Parity, says.parity)},
                        {QLatin1String(IdentityKey::StopBits), Shown(Param::StopBits, says.stopBits)}};
    return row;
}

} // namespace kd::client

namespace kd::client {

Readdressed Readdress(Link &link, int from, int to, const std::function<void(uint16_t id)> &written)
{
    Readdressed r;
    const auto ended = [&](Readdressed::Kind kind) {
        r.kind = kind;
        return r;
    };
    const auto broke = [&](Outcome o) {
        r.failure = link.failureOf(o);
        return ended(o == Outcome::Stopped ? Readdressed::Kind::Stopped : Readdressed::Kind::Lost);
    };
    // Exactly one module at `from`: its ID twice alike, nothing damaged.
    link.setStation(from);
    std::vector<uint16_t> ids;
    for (int i = 0; i < 2; ++i) {
        const Answer a = link.ask(IdentityRequest(uint8_t(from)));
        if (a.outcome == Outcome::Lost || a.outcome == Outcome::Stopped)
            return broke(a.outcome);
        if (a.outcome == Outcome::TimedOut)
            return ended(Readdressed::Kind::NoModule);
        if (a.outcome == Outcome::Refused) {
            r.exception = a.exception;
            return ended(Readdressed::Kind::Refused);
        }
        if (a.outcome != Outcome::Reply)
            return ended(Readdressed::Kind::Shared);
        ids.push_back(IdentityOf(a.frame).id);
    }
    r.id = ids[0];
    if (ids[0] != ids[1]) {
        r.other = ids[1];
        return ended(Readdressed::Kind::TwoIds);
    }

    // Nothing at `to`.
    link.setStation(to);
    const Answer taken = link.ask(IdentityRequest(uint8_t(to)));
    if (taken.outcome == Outcome::Lost || taken.outcome == Outcome::Stopped)
        return broke(taken.outcome);
    if (taken.outcome == Outcome::Reply) {
        r.other = IdentityOf(taken.frame).id;
        return ended(Readdressed::Kind::Taken);
    }
    if (taken.outcome != Outcome::TimedOut)
        return ended(Readdressed::Kind::Occupied);

    link.setStation(from);
    const std::optional<uint16_t> restart = WordFor(Param::Restart, Info(Param::Restart).min);
    if (!link.write(RegisterOf(Param::StationAddress), {uint16_t(to)}, &r.failure))
        return ended(Readdressed::Kind::NotWritten);
    if (written)
        written(r.id);
    if (!link.write(RegisterOf(Param::Restart), {*restart}, &r.failure))
        return ended(Readdressed::Kind::NotRestarted);

    // Back at its new station once it has restarted.
    link.setStation(to);
    const QDeadlineTimer back(LineTiming::RestartWaitMs);
    while (!back.hasExpired()) {
        const Answer a = link.ask(IdentityRequest(uint8_t(to)));
        if (a.outcome == Outcome::Reply && IdentityOf(a.frame).id == r.id)
            return ended(Readdressed::Kind::Done);
        if (a.outcome == Outcome::Lost || a.outcome == Outcome::Stopped)
            return broke(a.outcome);
    }
    return ended(Readdressed::Kind::NotBack);
}

} // namespace kd::client
