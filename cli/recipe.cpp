/*
 * Reads a recipe from JSON and refuses it at the first thing that does not fit. LoadRecipe() gets
 * the text and the object, RecipeFromJson() checks the top keys and then the settings, factory and
 * checks sections in turn. The helpers share one habit: false with a message in `why`, or true
 * with the values put into the Recipe. A recipe that fails part way is dropped whole by
 * RecipeFromJson().
 */
#include "recipe.h"

#include "smallfile.h"

#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace kd::cli {

namespace {

// Ceilings for the checks: 1000 samples, and ten minutes for either wait.
constexpr int MaxSamples = 1000;
constexpr int MaxWaitMs = 600000;

// Keys a snapshot carries that a recipe has no use for.
const QStringList Ignored{QStringLiteral("identity"), QStringLiteral("readings")};

// An unknown key is an error, so that a mistyped one is not silently passed over. `known` is also
// the list the message offers; an empty `where` means the top level.
bool OnlyKeys(const QJsonObject &o, const QString &where, const QStringList &known, QString *why)
{
    for (auto it = o.begin(); it != o.end(); ++it)
        if (!known.contains(it.key())) {
            *why = QStringLiteral("unknown key \"%1\"%2: give %3")
                       .arg(it.key(), where.isEmpty() ? QString() : QStringLiteral(" in ") + where,
                            known.join(QStringLiteral(", ")));
            return false;
        }
    return true;
}

// For keys that must be there: an absent key is no number either and is refused. `out` is written
// only on success.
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

// For keys that may be left out: `out` then keeps the default it came with.
bool Whole(const QJsonObject &o, const QString &key, int min, int max, int *out, QString *why)
{
    if (!o.contains(key))
        return true;
    const double d = o.value(key).toDouble(-1);
    // Refuses 2.5 by the floor test and "3" in quotes by its type. The range is tested before the
    // cast below, so the value fits an int.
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
    for (const auto &[channel, v] : perChannel) {
        // Channels count from 0 in the code and from 1 in messages: channel 0 is CH1.
        const QString where = QStringLiteral("%1 CH%2").arg(name).arg(channel + 1);
        if (!v.isObject()) {
            *why = QStringLiteral("%1 needs {\"expect\": DEG, \"tolerance\": DEG}").arg(where);
            return false;
        }
        const QJsonObject o = v.toObject();
        // The zeros are placeholders: both keys are required, so neither stays unless the recipe
        // says 0.
        TemperatureCheck c{channel, 0, 0};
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
    // One text serves two errors: a value that is no object, and a minimum above the maximum.
    // Equal limits pass.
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
    if (c.min > c.max) {
        *why = form;
        return false;
    }
    // Set only once both limits have passed, so the recipe never holds a half-read range.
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
        // A value that is no string gives an empty text, which is refused unless it is a JSON
        // boolean. Thus true, "on" and "ON" mean the same, while 1 and null are errors.
        const QString text = v.toString().toLower();
        if (!v.isBool() && text != QLatin1String("on") && text != QLatin1String("off")) {
            *why = QStringLiteral("%1 %2 takes \"on\" or \"off\"").arg(name).arg(input + 1);
            return false;
        }
        r->inputs.push_back({input, v.isBool() ? v.toBool() : text == QLatin1String("on")});
    }
    return true;
}

bool Checks(const QJsonValue &value, Recipe *r, QString *why)
{
    if (!value.isObject()) {
        *why = QStringLiteral("checks needs an object");
        return false;
    }
    const QJsonObject o = value.toObject();
    // The keys are the parameter table's own names, so a name changed there changes the recipe
    // format too.
    const QString temperature = QString::fromLatin1(Info(Param::Temperature).name);
    const QString module = QString::fromLatin1(Info(Param::ModuleTemperature).name);
    const QString inputs = QString::fromLatin1(Info(Param::Inputs).name);
    if (!OnlyKeys(o, QStringLiteral("checks"),
                  {temperature, module, inputs, QStringLiteral("samples"), QStringLiteral("settle-ms"),
                   QStringLiteral("interval-ms")},
                  why))
        return false;
    // Stops at the first part that fails, which leaves that part's message in `why`. The first
    // three are called only when their key is there; Whole() sees to absent keys itself.
    return (!o.contains(temperature) || Temperatures(o.value(temperature), r, why))
        && (!o.contains(module) || ModuleTemperature(o.value(module), r, why))
        && (!o.contains(inputs) || Inputs(o.value(inputs), r, why))
        && Whole(o, QStringLiteral("samples"), 1, MaxSamples, &r->samples, why)
        && Whole(o, QStringLiteral("settle-ms"), 0, MaxWaitMs, &r->settleMs, why)
        && Whole(o, QStringLiteral("interval-ms"), 0, MaxWaitMs, &r->intervalMs, why);
}

// Takes the same form as the settings section, but only for parameters marked as communication
// settings.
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
    // Looks for the first setting that is not a communication one, to name it in the refusal.
    const auto other =
        std::find_if(r->factory.begin(), r->factory.end(), [](const Change &c) { return !Info(c.cell.param).comm; });
    if (other == r->factory.end())
        return true;
    *why = QStringLiteral("factory takes station, baud, parity and stop-bits, not %1")
               .arg(QString::fromLatin1(Info(other->cell.param).name));
    return false;
}

} // namespace

// Each section may be left out, and an empty object gives a recipe with its defaults. The keys in
// Ignored pass unread, which lets a snapshot serve as a recipe.
std::optional<Recipe> RecipeFromJson(const QJsonObject &o, QString *why)
{
    Recipe r;
    const QString settings = QStringLiteral("settings"), factory = QStringLiteral("factory"),
                  checks = QStringLiteral("checks");
    if (!OnlyKeys(o, QString(), QStringList{settings, factory, checks} + Ignored, why))
        return std::nullopt;
    if (o.contains(settings)) {
        if (!o.value(settings).isObject()) {
            *why = QStringLiteral("settings needs an object, as a snapshot has it");
            return std::nullopt;
        }
        if (!SettingsFromJson(o.value(settings).toObject(), &r.settings, why))
            return std::nullopt;
    }
    if (o.contains(factory) && !Factory(o.value(factory), &r, why))
        return std::nullopt;
    if (o.contains(checks) && !Checks(o.value(checks), &r, why))
        return std::nullopt;
    return r;
}

std::optional<Recipe> LoadRecipe(const QString &path, QString *why)
{
    const std::optional<QByteArray> text = ReadSmallFile(path, why);
    // `why` holds the reader's reason at this point and is wrapped with the path.
    if (!text) {
        *why = QStringLiteral("cannot read %1: %2").arg(path, *why);
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(*text, &error);
    // Catches text that does not parse as well as valid JSON of another kind. Only the first adds
    // the parser's message: "[1]" parses, so it is refused without one.
    if (!doc.isObject()) {
        *why = QStringLiteral("%1 is not a recipe (a JSON object; a snapshot is one)%2")
                   .arg(path, error.error ? QStringLiteral(": ") + error.errorString() : QString());
        return std::nullopt;
    }
    std::optional<Recipe> r = RecipeFromJson(doc.object(), why);
    // Errors from inside the recipe do not know the file, so its path is added here.
    if (!r)
        *why = QStringLiteral("%1: %2").arg(path, *why);
    return r;
}

} // namespace kd::cli
