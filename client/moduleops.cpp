/*
 * Translates between parameters on channels, the register words behind them and their JSON form,
 * and moves those words over a Link. Words, keyed by register, is what the parts share: ReadCells
 * fills it, and ShownCell, ShownObject and Differing look cells up in it, so the cells must have
 * been read first. For a write, SettingsFromJson makes a list of changes, WriteOrder gives the
 * positions to arrange it by, WriteChanges sends the arranged list and VerifyChanges reads it
 * back. Functions that use the link return false with the failure filled in when an exchange
 * fails.
 */
#include "moduleops.h"

#include <QJsonArray>
#include <algorithm>
#include <map>

namespace kd::client {

namespace {
// A cell not read yet is no mark: find() leaves `words` as it was, where operator[] would add a
// zero word that later looks like a reading.
bool IsMark(const Cell &c, const Words &words)
{
    const auto it = words.find(c.reg());
    return c.param == Param::Temperature && it != words.end() && ValueOf(c.param, it->second) == TemperatureErrorMark;
}

// Stores each register of a span under its own number: a span from 10 with a count of 3 fills 10,
// 11 and 12. Words from spans read before a failure stay in `words`.
bool ReadSpans(Link &link, const std::vector<Cell> &cells, Words &words, LinkFailure *failure)
{
    for (const Span &s : SpreadAlike(PlanReads(cells))) {
        const std::optional<QVector<uint16_t>> got = link.read(s.first, s.count, failure);
        if (!got)
            return false;
        for (int i = 0; i < s.count; ++i)
            words[uint16_t(s.first + i)] = got->at(i);
    }
    return true;
}

// The result follows the order of RegisterMap(). `keep` is a plain function pointer, so a lambda
// passed here cannot capture anything.
std::vector<Param> ParamsWhere(bool (*keep)(const ParamInfo &))
{
    std::vector<Param> out;
    for (const ParamInfo &i : RegisterMap())
        if (keep(i))
            out.push_back(i.param);
    return out;
}
} // namespace

// Channels count from 0 inside and from 1 in text, so channel 1 reads "CH2". A negative channel
// means a module-wide parameter.
QString CellName(const Cell &c)
{
    const QString name = QString::fromLatin1(Info(c.param).name);
    return c.channel < 0 ? name : QStringLiteral("%1 CH%2").arg(name).arg(c.channel + 1);
}

bool ReadCells(Link &link, const std::vector<Cell> &cells, Words &words, LinkFailure *failure)
{
    if (!ReadSpans(link, cells, words, failure))
        return false;
    // This takes a second pass because the marks are known only once the temperatures are in. An
    // enable that the first pass already brought is not asked for again.
    std::vector<Cell> enables;
    for (const Cell &c : cells)
        if (IsMark(c, words) && !words.count(RegisterOf(Param::Enable, c.channel)))
            enables.push_back({Param::Enable, c.channel});
    return ReadSpans(link, enables, words, failure);
}

QJsonValue ShownCell(const Cell &c, const Words &words)
{
    // A channel counts as enabled unless its enable word was read and is 0. The cell's own word
    // has to be present, since at() throws for a missing one.
    bool enabled = true;
    if (IsMark(c, words)) {
        const auto e = words.find(RegisterOf(Param::Enable, c.channel));
        enabled = e == words.end() || e->second != 0;
    }
    return Shown(c.param, words.at(c.reg()), enabled);
}

QJsonObject ShownObject(const std::vector<Param> &params, const std::vector<int> &channels, const Words &words)
{
    QJsonObject out;
    for (Param p : params) {
        const QString name = JsonKey(Info(p).name);
        if (!Info(p).perChannel) {
            out[name] = ShownCell({p, -1}, words);
            continue;
        }
        QJsonObject perChannel;
        for (int c : channels)
            perChannel[QString::number(c + 1)] = ShownCell({p, c}, words);
        out[name] = perChannel;
    }
    return out;
}

// Sorts positions and leaves `changes` alone. With a communication setting at register 5, then
// others at 9 and 3, the result is 2, 1, 0. The sort is stable, so two changes to the same
// register keep their order and the later one still goes out last.
std::vector<size_t> WriteOrder(const std::vector<Change> &changes)
{
    std::vector<size_t> order(changes.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        const Change &a = changes[x], &b = changes[y];
        const bool ca = Info(a.cell.param).comm, cb = Info(b.cell.param).comm;
        return ca != cb ? cb : a.cell.reg() < b.cell.reg();
    });
    return order;
}

bool WriteChanges(Link &link, const std::vector<Change> &changes, size_t *done, LinkFailure *failure,
                  const std::function<bool(size_t end)> &written, size_t *sent)
{
    *done = 0;
    if (sent)
        *sent = 0;
    for (size_t i = 0; i < changes.size();) {
        const Change &first = changes[i];
        QVector<uint16_t> words{first.word};
        size_t j = i + 1;
        // The expected register moves on as `words` grows. For such a parameter at registers 20,
        // 21 and 23, the first request takes 20 and 21, and 23 starts another because 22 was
        // expected. Only neighbours in the list are joined, so the list should already be in
        // register order.
        if (Info(first.cell.param).allChannels)
            while (j < changes.size() && changes[j].cell.param == first.cell.param
                   && changes[j].cell.reg() == first.cell.reg() + words.size())
                words << changes[j++].word;
        // If a request for changes 2 to 5 times out, *done stays 2 and *sent becomes 6; if the
        // module refuses it, both are 2.
        if (!link.write(first.cell.reg(), words, failure)) {
            // A refusal is an answer: nothing of it was written. Any other
            // failed exchange leaves its request's fate unknown.
            if (sent)
                *sent = failure->kind == LinkFailure::Kind::Exchange ? j : i;
            return false;
        }
        *done = i = j;
        if (sent)
            *sent = j;
        // Stopping at the caller's wish is no failure: the result is still true, and *done tells
        // how far the writing got.
        if (written && !written(j))
            break;
    }
    return true;
}

// True means only that the cells could be read. A mismatch is reported through `differences`,
// which is added to and not cleared, so a caller checks both.
bool VerifyChanges(Link &link, const std::vector<Change> &changes, QStringList *differences, LinkFailure *failure)
{
    std::vector<Cell> cells;
    for (const Change &c : changes)
        cells.push_back(c.cell);
    Words words;
    if (!ReadCells(link, cells, words, failure))
        return false;
    for (const Change &c : changes) {
        const uint16_t got = words.at(c.cell.reg());
        if (got != c.word)
            *differences << QStringLiteral("%1 reads back %2, not %3")
                                .arg(CellName(c.cell), ShownText(c.cell.param, Shown(c.cell.param, got)),
                                     ShownText(c.cell.param, Shown(c.cell.param, c.word)));
    }
    return true;
}

// Both conditions matter, because Snapshot reads these parameters and SettingsFromJson accepts
// them for writing.
std::vector<Param> SettingParams()
{
    return ParamsWhere([](const ParamInfo &i) { return readable(i) && writable(i); });
}

std::vector<Param> IdentityParams()
{
    return {Param::RandomId};
}

std::vector<Param> ReadingParams()
{
    // RandomId is left out because Snapshot shows it under "identity".
    return ParamsWhere([](const ParamInfo &i) { return readable(i) && !writable(i) && i.param != Param::RandomId; });
}

std::vector<int> AllChannels()
{
    std::vector<int> out;
    for (int c = 0; c < ChannelCount; ++c)
        out.push_back(c);
    return out;
}

bool Snapshot(Link &link, QJsonObject *out, LinkFailure *failure)
{
    // All three parts are read together, so one plan covers them, and *out is set only once every
    // read has succeeded. RandomId must be in the list, as its word is looked up for the identity.
    std::vector<Param> all = SettingParams();
    for (const auto &part : {IdentityParams(), ReadingParams()})
        all.insert(all.end(), part.begin(), part.end());
    Words words;
    if (!ReadCells(link, CellsOf(all, AllChannels()), words, failure))
        return false;
    *out = QJsonObject{{QStringLiteral("identity"), IdentityJson(link.identity(words.at(RegisterOf(Param::RandomId))))},
                       {QStringLiteral("settings"), ShownObject(SettingParams(), AllChannels(), words)},
                       {QStringLiteral("readings"), ShownObject(ReadingParams(), AllChannels(), words)}};
    return true;
}

bool ChannelValues(const QString &name, const QJsonValue &value, std::vector<std::pair<int, QJsonValue>> *out,
                   QString *why)
{
    if (!value.isObject()) {
        *why = QStringLiteral("%1 needs one value per channel: {\"1\": ..., \"4\": ...} or {\"all\": ...}").arg(name);
        return false;
    }
    const QJsonObject perChannel = value.toObject();
    // The map puts channels in numeric order and holds one value for each. {"all": 5, "2": 7}
    // gives 5, 7, 5, 5 for channels 0 to 3, since emplace() does not replace the 7. An empty
    // object is accepted and adds nothing.
    std::map<int, QJsonValue> byChannel;
    for (auto ch = perChannel.begin(); ch != perChannel.end(); ++ch) {
        if (ch.key() == QLatin1String(AllChannelsKey))
            continue;
        bool ok = false;
        const int n = ch.key().toInt(&ok);
        if (!ok || n < 1 || n > ChannelCount) {
            *why = QStringLiteral("%1 has no \"%2\": give 1 to %3 or \"all\"")
                       .arg(name, ch.key(), QString::number(ChannelCount));
            return false;
        }
        byChannel[n - 1] = ch.value();
    }
    // A channel named on its own keeps its value.
    if (perChannel.contains(QLatin1String(AllChannelsKey)))
        for (int c : AllChannels())
            byChannel.emplace(c, perChannel.value(QLatin1String(AllChannelsKey)));
    // Reached only when every key was valid, so a bad key leaves *out untouched.
    out->insert(out->end(), byChannel.begin(), byChannel.end());
    return true;
}

// Keeps the order of `wanted`. Each of its cells must be in `now`, or at() throws.
std::vector<Change> Differing(const std::vector<Change> &wanted, const Words &now)
{
    std::vector<Change> out;
    for (const Change &c : wanted)
        if (now.at(c.cell.reg()) != c.word)
            out.push_back(c);
    return out;
}

// Changes are added in the order of the object's keys, not of registers, which is why WriteOrder
// comes before writing. On false, *changes still holds those made before the value that did not
// fit.
bool SettingsFromJson(const QJsonObject &settings, std::vector<Change> *changes, QString *why, QStringList *rounded)
{
    const std::vector<Param> allowed = SettingParams();
    for (auto it = settings.begin(); it != settings.end(); ++it) {
        const std::optional<Param> p = ParamByKey(it.key());
        if (!p || std::find(allowed.begin(), allowed.end(), *p) == allowed.end()) {
            *why = QStringLiteral("\"%1\" is not a setting of the module").arg(it.key());
            return false;
        }
        std::vector<std::pair<int, QJsonValue>> values;
        if (!Info(*p).perChannel)
            values.emplace_back(-1, it.value());
        else if (!ChannelValues(it.key(), it.value(), &values, why))
            return false;
        for (const auto &[channel, value] : values) {
            QString bad;
            const std::optional<uint16_t> word = ParseValue(*p, value, &bad);
            if (!word) {
                *why = bad;
                return false;
            }
            changes->push_back({{*p, channel}, *word});
            // Only JSON numbers are checked for rounding; a value given as text is never listed in
            // `rounded`.
            if (const QString r = value.isDouble() ? RoundedText(*p, ShownText(value), *word) : QString();
                rounded && !r.isEmpty())
                *rounded << CellName(changes->back().cell) + QStringLiteral(": ") + r;
        }
    }
    return true;
}

} // namespace kd::client
