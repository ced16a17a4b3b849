/*
 * Turns recipe JSON into a checked Recipe. Both entry points run the same Examine, which carries
 * on past a bad section and collects problems, each with the path of keys it stands under.
 * RecipeFromJson reports just the first of them; LoadRecipe also reads and parses the file, and
 * uses the key paths to look up a line and column in its text. The helpers may have put values
 * into the Recipe before they fail, so it is handed out only when no problem was recorded.
 */
#include "recipe.h"

#include "smallfile.h"

#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

namespace kd::provision {

using namespace kd::client;

namespace {

constexpr int MaxSamples = 1000;
// Ten minutes, the upper limit for settle-ms and for interval-ms, each on its own.
constexpr int MaxWaitMs = 600000;

// Keys a snapshot carries that a recipe has no use for.
const QStringList Ignored{QStringLiteral("identity"), QStringLiteral("readings")};

// `unknown`, when given, gets the key that is not known.
bool OnlyKeys(const QJsonObject &o, const QString &where, const QStringList &known, QString *why,
              QString *unknown = nullptr)
{
    for (auto it = o.begin(); it != o.end(); ++it)
        if (!known.contains(it.key())) {
            *why = QStringLiteral("unknown key \"%1\"%2: give %3")
                       .arg(it.key(), where.isEmpty() ? QString() : QStringLiteral(" in ") + where,
                            known.join(QStringLiteral(", ")));
            // Lets the caller add the key to its path, so the message can point at the key itself
            // and not just at the object around it.
            if (unknown)
                *unknown = it.key();
            return false;
        }
    return true;
}

// A missing key gives an undefined value, which is no double, so an absent key and a wrongly typed
// one end in the same message. A number written as text, such as "25", is refused, not converted.
bool Number(const QJsonObject &o, const QString &key, const QString &where, double *out, QString *why)
{
    const QJsonValue v = o.value(key);
    if (!v.isDouble()) {
        *why = QStringLiteral("%1 needs \"%2\" as a number").arg(where, key);
        return false;
    }
    *out = v.toDouble();
    return true;
}

// An absent key is fine and leaves *out alone, so the default set in Recipe stands. With limits 1
// and 1000, 3.0 is taken as 3, while 2.5, 0 and "3" are refused.
bool Whole(const QJsonObject &o, const QString &key, int min, int max, int *out, QString *why)
{
    if (!o.contains(key))
        return true;
    const double d = o.value(key).toDouble(-1);
    if (!o.value(key).isDouble() || d != std::floor(d) || d < min || d > max) {
        *why = QStringLiteral("checks: %1 takes a whole number from %2 to %3").arg(key).arg(min).arg(max);
        return false;
    }
    *out = int(d);
    return true;
}

bool Temperatures(const QJsonValue &value, Recipe *r, QString *why)
{
    const QString name = QString::fromLatin1(Info(Param::Temperature).name);
    std::vector<std::pair<int, QJsonValue>> perChannel;
    if (!ChannelValues(name, value, &perChannel, why))
        return false;
    // Channels count from 0 here and in the Recipe, but from 1 in messages: channel 0 is reported
    // as CH1.
    for (const auto &[channel, v] : perChannel) {
        const QString where = QStringLiteral("%1 CH%2").arg(name).arg(channel + 1);
        if (!v.isObject()) {
            *why = QStringLiteral("%1 needs {\"expect\": DEG, \"tolerance\": DEG}").arg(where);
            return false;
        }
        const QJsonObject o = v.toObject();
        TemperatureCheck c{channel, 0, 0};
        // The || chain stops at the first failure, so why keeps the reason for that one.
        if (!OnlyKeys(o, where, {QStringLiteral("expect"), QStringLiteral("tolerance")}, why)
            || !Number(o, QStringLiteral("expect"), where, &c.expect, why)
            || !Number(o, QStringLiteral("tolerance"), where, &c.tolerance, why))
            return false;
        // A tolerance of 0 is allowed.
        if (c.tolerance < 0) {
            *why = QStringLiteral("%1: tolerance takes a number 0 or more").arg(where);
            return false;
        }
        r->temperatures.push_back(c);
    }
    return true;
}

bool ModuleTemperature(const QJsonValue &value, Recipe *r, QString *why)
{
    const QString where = QString::fromLatin1(Info(Param::ModuleTemperature).name);
    const QString form = QStringLiteral("%1 needs {\"min\": DEG, \"max\": DEG}, min not above max").arg(where);
    if (!value.isObject()) {
        *why = form;
        return false;
    }
    const QJsonObject o = value.toObject();
    RangeCheck c{0, 0};
    if (!OnlyKeys(o, where, {QStringLiteral("min"), QStringLiteral("max")}, why)
        || !Number(o, QStringLiteral("min"), where, &c.min, why)
        || !Number(o, QStringLiteral("max"), where, &c.max, why))
        return false;
    // Equal limits pass, so a range may be a single value.
    if (c.min > c.max) {
        *why = form;
        return false;
    }
    r->moduleTemperature = c;
    return true;
}

bool Inputs(const QJsonValue &value, Recipe *r, QString *why)
{
    const QString name = QString::fromLatin1(Info(Param::Inputs).name);
    std::vector<std::pair<int, QJsonValue>> perInput;
    if (!ChannelValues(name, value, &perInput, why))
        return false;
    for (const auto &[input, v] : perInput) {
        // toString() gives empty text for anything but a string, so a number such as 1 matches
        // neither word and is refused. JSON true and false are accepted too, and "ON" counts as
        // "on".
        const QString text = v.toString().toLower();
        if (!v.isBool() && text != QLatin1String("on") && text != QLatin1String("off")) {
            *why = QStringLiteral("%1 %2 takes \"on\" or \"off\"").arg(name).arg(input + 1);
            return false;
        }
        r->inputs.push_back({input, v.isBool() ? v.toBool() : text == QLatin1String("on")});
    }
    return true;
}

// Each problem with the key it is under (the outer key first), so it can be
// found in the text.
using Problems = std::vector<std::pair<QStringList, QString>>;

// Adds to problems instead of returning at the first one. An unknown key does not keep the known
// ones from being checked.
void Checks(const QJsonValue &value, Recipe *r, Problems *problems)
{
    const QString checks = QStringLiteral("checks");
    if (!value.isObject()) {
        problems->push_back({{checks}, QStringLiteral("checks needs an object")});
        return;
    }
    const QJsonObject o = value.toObject();
    const QString temperature = QString::fromLatin1(Info(Param::Temperature).name);
    const QString module = QString::fromLatin1(Info(Param::ModuleTemperature).name);
    const QString inputs = QString::fromLatin1(Info(Param::Inputs).name);
    const QString samples = QStringLiteral("samples"), settle = QStringLiteral("settle-ms"),
                  interval = QStringLiteral("interval-ms");
    QString why, unknown;
    if (!OnlyKeys(o, checks, {temperature, module, inputs, samples, settle, interval}, &why, &unknown))
        problems->push_back({{checks, unknown}, why});
    // Each check on its own, so every one that is wrong is named.
    const std::pair<QString, std::function<bool()>> parts[]{
        {temperature, [&] { return !o.contains(temperature) || Temperatures(o.value(temperature), r, &why); }},
        {module, [&] { return !o.contains(module) || ModuleTemperature(o.value(module), r, &why); }},
        {inputs, [&] { return !o.contains(inputs) || Inputs(o.value(inputs), r, &why); }},
        {samples, [&] { return Whole(o, samples, 1, MaxSamples, &r->samples, &why); }},
        {settle, [&] { return Whole(o, settle, 0, MaxWaitMs, &r->settleMs, &why); }},
        {interval, [&] { return Whole(o, interval, 0, MaxWaitMs, &r->intervalMs, &why); }},
    };
    for (const auto &[key, check] : parts)
        if (!check())
            problems->push_back({{checks, key}, why});
}

bool Factory(const QJsonValue &value, Recipe *r, QString *why)
{
    if (!value.isObject()) {
        *why = QStringLiteral("factory needs an object: {\"station\": 1, \"baud\": 9600, ...}");
        return false;
    }
    if (!SettingsFromJson(value.toObject(), &r->factory, why)) {
        *why = QStringLiteral("factory: ") + *why;
        return false;
    }
    // SettingsFromJson accepts any setting, so what is not a communication setting is looked for
    // afterwards. The first one found is named in the message, and the whole section is refused.
    const auto other =
        std::find_if(r->factory.begin(), r->factory.end(), [](const Change &c) { return !Info(c.cell.param).comm; });
    if (other == r->factory.end())
        return true;
    *why = QStringLiteral("factory takes station, baud, parity and stop-bits, not %1")
               .arg(QString::fromLatin1(Info(other->cell.param).name));
    return false;
}

// The recipe in `o`, and every problem found in it.
Recipe Examine(const QJsonObject &o, Problems *problems)
{
    Recipe r;
    const QString settings = QStringLiteral("settings"), factory = QStringLiteral("factory"),
                  checks = QStringLiteral("checks");
    QString why, unknown;
    // The ignored keys are passed as known, so a snapshot loads unchanged; they also appear in the
    // list of keys that the message offers.
    if (!OnlyKeys(o, QString(), QStringList{settings, factory, checks} + Ignored, &why, &unknown))
        problems->push_back({{unknown}, why});
    // All three sections are optional: an empty object gives a Recipe with no settings or checks
    // and the default sampling values.
    if (o.contains(settings)) {
        if (!o.value(settings).isObject())
            problems->push_back({{settings}, QStringLiteral("settings needs an object, as a snapshot has it")});
        else if (!SettingsFromJson(o.value(settings).toObject(), &r.settings, &why, &r.rounded))
            problems->push_back({{settings}, why});
    }
    if (o.contains(factory) && !Factory(o.value(factory), &r, &why))
        problems->push_back({{factory}, why});
    if (o.contains(checks))
        Checks(o.value(checks), &r, problems);
    return r;
}

// Line and column (from 1) of byte `offset` of `text`.
QString Position(const QByteArray &text, qsizetype offset)
{
    const QByteArray before = text.left(offset);
    // On the first line lastIndexOf gives -1, so the line starts at 0.
    const qsizetype lineStart = before.lastIndexOf('\n') + 1;
    return QStringLiteral("%1:%2").arg(before.count('\n') + 1).arg(QString::fromUtf8(before.mid(lineStart)).size() + 1);
}

// Where the keys `path` (outer first) stand in `text`: each searched for
// after the one before; the top of the file for none.
qsizetype KeyOffset(const QByteArray &text, const QStringList &path)
{
    qsizetype at = 0;
    for (const QString &key : path) {
        const qsizetype found = text.indexOf('"' + key.toUtf8() + '"', at);
        // A key may not stand in the text as searched for, say when it is spelled with JSON
        // escapes. The offset of the last key found is then used, so the message points at what
        // encloses it.
        if (found < 0)
            break;
        at = found;
    }
    return at;
}
} // namespace

std::optional<Recipe> RecipeFromJson(const QJsonObject &o, QString *why)
{
    Problems problems;
    Recipe r = Examine(o, &problems);
    if (problems.empty())
        return r;
    *why = problems.front().second;
    return std::nullopt;
}

std::optional<Recipe> LoadRecipe(const QString &path, QStringList *errors)
{
    QString why;
    const std::optional<QByteArray> text = ReadSmallFile(path, &why);
    if (!text) {
        *errors = {QStringLiteral("cannot read %1: %2").arg(path, why)};
        return std::nullopt;
    }
    // Told apart from a syntax error, so that an empty file gets a plain message without a
    // position.
    if (text->trimmed().isEmpty()) {
        *errors = {QStringLiteral("%1 is empty: it holds no recipe (a JSON object; a snapshot is one)").arg(path)};
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(*text, &error);
    // Also true for valid JSON that is an array. There is no parse error then, so the position is
    // 1:1 and no parser text follows.
    if (!doc.isObject()) {
        *errors = {QStringLiteral("%1:%2: is not a recipe (a JSON object; a snapshot is one)%3")
                       .arg(path, Position(*text, error.error ? error.offset : 0),
                            error.error ? QStringLiteral(": ") + error.errorString() : QString())};
        return std::nullopt;
    }
    Problems problems;
    const Recipe r = Examine(doc.object(), &problems);
    // Emptied first because the list decides the outcome below: a message left from an earlier
    // call would make a good recipe fail.
    errors->clear();
    for (const auto &[keys, message] : problems)
        *errors << QStringLiteral("%1:%2: %3").arg(path, Position(*text, KeyOffset(*text, keys)), message);
    if (!errors->isEmpty())
        return std::nullopt;
    return r;
}

} // namespace kd::provision
