/*
 * Converts between the words of the module's registers and the values people type and read. A read
 * turns parameters into cells, cells into spans of registers, and the words that come back into
 * JSON values and then text. A write runs the other way: text or JSON goes through ParseValue,
 * which gives a word or fills in a reason for refusing. Both directions take code names from the
 * same table, so a name shown by a read can be written back, except for the baud rate no write
 * takes. The functions hold no state and need no order of calls.
 */
#include "values.h"

#include "refusal_words.h"

#include <QJsonArray>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <set>

namespace kd::client {

namespace {
constexpr int MaxReadCount = 125; // registers one 0x03 request may ask for
constexpr int InputCount = 4;
// The position of a name is its code, so the order matters: "off" is 0 and "on" is 1.
const char *const EnableNames[EnableCodes] = {"off", "on"};

// Every name of a code table, in code order, as (name, word).
std::vector<std::pair<QString, uint16_t>> CodeTable(Param p)
{
    std::vector<std::pair<QString, uint16_t>> out;
    switch (p) {
    case Param::SensorType:
        // Sensor types carry their own code; the tables below use the position in the list
        // instead.
        for (const SensorType &t : SensorTypes)
            out.emplace_back(QString::fromLatin1(t.name), t.code);
        break;
    case Param::Enable:
        for (int i = 0; i < EnableCodes; ++i)
            out.emplace_back(QString::fromLatin1(EnableNames[i]), uint16_t(i));
        break;
    case Param::Baud:
        // A rate of 0 or less gets no name but still takes up its position, so the codes of the
        // rates after it stay right.
        for (size_t i = 0; i < ModuleBaudRates.size(); ++i)
            if (ModuleBaudRates[i] > 0)
                out.emplace_back(QString::number(ModuleBaudRates[i]), uint16_t(i));
        break;
    // Named as a read shows them and --stop-bits and --parity take them:
    // "1.5", "none", not the window's "1.0", "NONE".
    case Param::StopBits:
        // Passing through a double drops a trailing zero: "1.0" becomes "1", while "1.5" stays as
        // it is.
        for (size_t i = 0; i < StopBitsNames.size(); ++i)
            out.emplace_back(QString::number(QString::fromLatin1(StopBitsNames[i]).toDouble()), uint16_t(i));
        break;
    case Param::Parity:
        for (size_t i = 0; i < ParityNames.size(); ++i)
            out.emplace_back(QString::fromLatin1(ParityNames[i]).toLower(), uint16_t(i));
        break;
    default:
        break;
    }
    return out;
}

bool IsTemperature(Param p)
{
    return p == Param::Temperature || p == Param::ModuleTemperature;
}

// The limits of a parameter in tenths are stored unscaled, so a maximum of 32767 reads "3276.7".
QString Range(const ParamInfo &i)
{
    if (i.kind == Kind::Tenths)
        return QStringLiteral("%1 to %2").arg(TenthsText(i.min / 10.0), TenthsText(i.max / 10.0));
    return QStringLiteral("%1 to %2").arg(i.min).arg(i.max);
}

// Lets a parser set the reason and refuse in one return; with a null `why` the text is dropped.
std::optional<uint16_t> Refuse(QString *why, const QString &text)
{
    if (why)
        *why = text;
    return std::nullopt;
}
} // namespace

// Cells follow the order of `params`, then that of `channels`. A module-wide parameter gets its
// cell even when `channels` is empty.
std::vector<Cell> CellsOf(const std::vector<Param> &params, const std::vector<int> &channels)
{
    std::vector<Cell> cells;
    for (Param p : params) {
        if (!Info(p).perChannel) {
            cells.push_back({p, -1});
            continue;
        }
        for (int c : channels)
            cells.push_back({p, c});
    }
    return cells;
}

std::vector<Span> PlanReads(const std::vector<Cell> &cells)
{
    std::vector<uint16_t> regs;
    for (const Cell &c : cells)
        regs.push_back(c.reg());
    std::sort(regs.begin(), regs.end());
    // The loop below compares a register with the last span only, so it needs sorted input without
    // repeats: a repeated register would open a span of its own.
    regs.erase(std::unique(regs.begin(), regs.end()), regs.end());
    // Taken from the whole map, not from `cells`, so a span may also fetch words nobody asked for.
    std::set<uint16_t> readableRegs;
    for (const Cell &c : CellsOf(ReadableParams(), {0, 1, 2, 3}))
        readableRegs.insert(c.reg());
    // A gap of registers the module has costs less than a second request.
    const auto bridges = [&](int from, int to) {
        for (int r = from; r < to; ++r)
            if (!readableRegs.count(uint16_t(r)))
                return false;
        return true;
    };
    std::vector<Span> spans;
    for (uint16_t r : regs) {
        // One past the last register of the open span: first 10 and count 3 give 13.
        const int end = spans.empty() ? -1 : spans.back().first + spans.back().count;
        // The distance stays below 125, so a span starting at 0 still takes register 124, which
        // makes the count 125, and register 125 opens the next one.
        if (!spans.empty() && end <= r && bridges(end, r) && r - spans.back().first < MaxReadCount)
            spans.back().count = uint16_t(r - spans.back().first + 1);
        else
            spans.push_back({r, 1});
    }
    return spans;
}

std::vector<Span> SpreadAlike(std::vector<Span> spans)
{
    // Looks for the register of channel 0, so a span that holds just later channels of the
    // parameter stays where it is.
    const auto holds = [](const Span &s, Param p) {
        const uint16_t reg = RegisterOf(p, 0);
        return reg >= s.first && reg < s.first + s.count;
    };
    const auto offsets =
        std::find_if(spans.begin(), spans.end(), [&](const Span &s) { return holds(s, Param::Offset); });
    // Moves one span and keeps the order of the rest: X, offsets, B, Y becomes offsets, X, B, Y
    // here and offsets, X, Y, B after the second rotation.
    if (offsets != spans.end())
        std::rotate(spans.begin(), offsets, offsets + 1);
    const auto b = std::find_if(spans.begin(), spans.end(), [&](const Span &s) { return holds(s, Param::B); });
    // One span may hold both blocks; it then stays in front.
    if (b != spans.end() && !holds(*b, Param::Offset))
        std::rotate(b, b + 1, spans.end());
    return spans;
}

QString CodeName(Param p, uint16_t word)
{
    for (const auto &[name, code] : CodeTable(p))
        if (code == word)
            return name;
    return {};
}

QJsonValue Shown(Param p, uint16_t word, bool channelEnabled)
{
    const ParamInfo &i = Info(p);
    const int32_t v = ValueOf(p, word);
    switch (i.kind) {
    case Kind::Tenths:
        // The mark is compared before scaling, and for temperatures alone: another parameter with
        // the same number shows it as a number.
        if (IsTemperature(p) && v == TemperatureErrorMark)
            return QStringLiteral("%1").arg(channelEnabled ? "broken" : "disabled");
        return v / 10.0;
    case Kind::Code: {
        const QString name = CodeName(p, word);
        // A code outside the table is still shown with its number, so a read does not fail on it.
        if (name.isEmpty())
            return QStringLiteral("unknown (code %1)").arg(word);
        if (p == Param::Baud)
            return name.toInt();
        if (p == Param::StopBits)
            return name.toDouble(); // a number, as every identity has it
        return name;
    }
    case Kind::Bits: {
        QJsonArray bits;
        // Bit 0 is the first input: word 5 gives true, false, true, false. Higher bits are
        // ignored.
        for (int b = 0; b < InputCount; ++b)
            bits.append(bool(word & (1u << b)));
        return bits;
    }
    case Kind::Unsigned:
    case Kind::Command:
        break;
    }
    return v;
}

QString ShownText(const QJsonValue &v)
{
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    // Inputs are counted from 1 here, as in "1:on 2:off".
    if (v.isArray()) {
        QStringList parts;
        const QJsonArray a = v.toArray();
        for (qsizetype i = 0; i < a.size(); ++i)
            parts << QStringLiteral("%1:%2").arg(i + 1).arg(a.at(i).toBool() ? "on" : "off");
        return parts.join(QLatin1Char(' '));
    }
    return v.toString();
}

QString TenthsText(double v)
{
    // 25 is a whole number of tenths and gives "25.0"; 24.55 is 245.5 tenths, so its shortest form
    // is kept. The tolerance absorbs the error of binary fractions.
    const QString shortest = QString::number(v, 'g', QLocale::FloatingPointShortest);
    return std::fabs(v * 10 - std::round(v * 10)) < 1e-6 ? QString::number(v, 'f', 1) : shortest;
}

QString ShownText(Param p, const QJsonValue &v)
{
    return Info(p).kind == Kind::Tenths && v.isDouble() ? TenthsText(v.toDouble()) : ShownText(v);
}

std::optional<uint16_t> ParseValue(Param p, const QString &text, QString *why)
{
    const ParamInfo &i = Info(p);
    const QString name = QString::fromLatin1(i.name);
    if (!writable(i) || i.kind == Kind::Command)
        return Refuse(why, QStringLiteral("%1 cannot be written").arg(name));
    const QString t = text.trimmed();
    std::optional<uint16_t> word;
    switch (i.kind) {
    case Kind::Tenths: {
        bool ok = false;
        // Text that is no number and a number out of range end in the same refusal. The 1e9 bound
        // keeps the cast to int64_t defined. "1.55" becomes 16 and "1.45" becomes 14.
        const double d = t.toDouble(&ok);
        // nearbyint: to the nearest tenth, an exact half to even, as the window
        if (ok && std::isfinite(d) && std::fabs(d) < 1e9)
            word = WordFor(p, int64_t(std::nearbyint(d * 10)));
        if (!word)
            return Refuse(
                why,
                Refusal(name, QStringLiteral("a number from %1 %2, in tenths").arg(Range(i), QString::fromUtf8(i.unit)),
                        t));
        return word;
    }
    case Kind::Unsigned: {
        bool ok = false;
        // Base 10 is fixed, so "0x10" is refused, as is "1.5".
        const qlonglong n = t.toLongLong(&ok, 10);
        if (ok)
            word = WordFor(p, n);
        if (!word)
            return Refuse(why, Refusal(name, WholeNumberFrom(i.min, i.max), t));
        return word;
    }
    case Kind::Code: {
        // Tested before the table, so that the refusal gives the real reason and not a list of
        // rates.
        if (p == Param::Baud && t.toInt() == UnsupportedRate)
            return Refuse(
                why,
                QStringLiteral("%1 bit/s cannot be written: no PC port of this tool runs it").arg(UnsupportedRate));
        for (const auto &[n, code] : CodeTable(p)) {
            // Accepts "2.0" for "2". Text that is no number converts to 0, which the first test
            // rules out.
            const bool sameNumber = p == Param::StopBits && t.toDouble() > 0 && t.toDouble() == n.toDouble();
            const bool sameCode = p == Param::Enable && t == QString::number(code);
            // The length test also keeps empty text out, since each name starts with an empty
            // string.
            const bool sameInitial = p == Param::Parity && t.size() == 1 && n.startsWith(t, Qt::CaseInsensitive);
            if (n.compare(t, Qt::CaseInsensitive) == 0 || sameNumber || sameCode || sameInitial)
                return WordFor(p, code);
        }
        return Refuse(why, Refusal(name, QStringLiteral("one of %1").arg(WritableValues(p)), t));
    }
    case Kind::Bits:
    case Kind::Command:
        break;
    }
    return Refuse(why, QStringLiteral("%1 cannot be written").arg(name));
}

QString RoundedText(Param p, const QString &typed, uint16_t word)
{
    bool ok = false;
    const double asked = typed.trimmed().toDouble(&ok);
    if (!ok || Info(p).kind != Kind::Tenths)
        return {};
    const double held = ValueOf(p, word) / 10.0;
    // Numbers are compared, not texts, so "1.60" held as 16 tenths does not count as rounded.
    if (std::fabs(asked - held) < 1e-9)
        return {};
    return QStringLiteral("%1 → %2").arg(typed.trimmed(), TenthsText(held));
}

std::optional<uint16_t> ParseValue(Param p, const QJsonValue &value, QString *why)
{
    // Numbers take the path of typed text and so meet the same checks. Booleans, null and arrays
    // are refused, including the array that Shown gives for inputs.
    if (value.isDouble())
        return ParseValue(p, ShownText(value), why);
    if (value.isString())
        return ParseValue(p, value.toString(), why);
    return Refuse(why, QStringLiteral("%1 needs a number or a name").arg(QString::fromLatin1(Info(p).name)));
}

QStringList CodeNames(Param p)
{
    QStringList names;
    // ParseValue lists these names when it refuses a value, so the rate left out here is not
    // offered there, though CodeName still shows it on a read.
    for (const auto &[n, code] : CodeTable(p))
        if (!(p == Param::Baud && n.toInt() == UnsupportedRate))
            names << n;
    return names;
}

QString WritableValues(Param p)
{
    const ParamInfo &i = Info(p);
    if (!writable(i) || i.kind == Kind::Command || i.kind == Kind::Bits)
        return {};
    if (i.kind == Kind::Code)
        return CodeNames(p).join(QStringLiteral(", "));
    return Range(i);
}

std::vector<Param> ReadableParams()
{
    std::vector<Param> out;
    for (const ParamInfo &i : RegisterMap())
        if (readable(i))
            out.push_back(i.param);
    return out;
}

std::optional<Param> ParamByKey(const QString &key)
{
    return ParamByName(QString(key).replace(QLatin1Char('_'), QLatin1Char('-')).toLatin1().constData());
}

QStringList ReadableNames()
{
    QStringList out;
    for (Param p : ReadableParams())
        out << QString::fromLatin1(Info(p).name);
    return out;
}

QStringList WritableNames()
{
    QStringList out;
    // Commands are left out because ParseValue refuses them.
    for (const ParamInfo &i : RegisterMap())
        if (writable(i) && i.kind != Kind::Command)
            out << QString::fromLatin1(i.name);
    return out;
}

} // namespace kd::client
