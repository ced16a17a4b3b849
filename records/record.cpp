#include "record.h"

#include "moduleidentity.h"

#include <QRegularExpression>
#include <QSysInfo>

namespace kd::records {

QString ResultName(Result r)
{
    switch (r) {
    case Result::Pass:
        return QStringLiteral("pass");
    case Result::Fail:
        return QStringLiteral("fail");
    case Result::Aborted:
        break;
    }
    return QStringLiteral("aborted");
}

std::optional<Result> ResultByName(const QString &name)
{
    for (Result r : {Result::Pass, Result::Fail, Result::Aborted})
        if (ResultName(r) == name)
            return r;
    return std::nullopt;
}

QString KindName(Kind k)
{
    return k == Kind::Calibration ? QStringLiteral("calibration") : QStringLiteral("provisioning");
}

std::optional<Kind> KindByName(const QString &name)
{
    for (Kind k : {Kind::Provisioning, Kind::Calibration})
        if (KindName(k) == name)
            return k;
    return std::nullopt;
}

bool IsTerminalControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E)
        || (c >= 0x2066 && c <= 0x2069);
}

QString TimeText(const QDateTime &t)
{
    return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

void SplitStoredPort(const QString &stored, QString *port, QString *device)
{
    static const QRegularExpression named(QStringLiteral("^(\\S+) \\((.+)\\)$"));
    const QRegularExpressionMatch m = named.match(stored);
    *port = m.hasMatch() ? m.captured(1) : stored;
    *device = m.hasMatch() ? m.captured(2) : stored;
}

Record Record::begin()
{
    Record r;
    r.uuid = QUuid::createUuid();
    r.time = QDateTime::currentDateTimeUtc();
    r.host = QSysInfo::machineHostName(); // Qt Network stays off the tool's read path
    return r;
}

QJsonObject Record::toJson() const
{
    QJsonObject o = IdentityJson({port, device, station, moduleId, rate, framing.value_or(LineFraming{})},
                                 {{QStringLiteral("uuid"), uuid.toString(QUuid::WithoutBraces)},
                                  {QStringLiteral("time"), TimeText(time)},
                                  {QStringLiteral("host"), host},
                                  {QStringLiteral("operator"), operatorName},
                                  {QStringLiteral("version"), version},
                                  {QStringLiteral("settings_before"), settingsBefore},
            {QStringLiteral("settings_after"), settingsAfter},
            {QStringLiteral("readings"), readings},
            {QStringLiteral("checks"), checks},
            {QStringLiteral("result"), ResultName(result)},
                                  {QStringLiteral("reason"), reason},
                                  {QStringLiteral("kind"), KindName(kind)}});
    o[QStringLiteral("calibration")] = kind == Kind::Calibration ? QJsonValue(calibration) : QJsonValue();
    if (station < 0)
        o[QLatin1String(IdentityKey::Station)] = QJsonValue();
    if (!framing)
        for (const char *key : {IdentityKey::Parity, IdentityKey::StopBits, IdentityKey::DataBits})
            o[QLatin1String(key)] = QJsonValue();
    return o;
}

std::optional<Record> Record::fromJson(const QJsonObject &o)
{
    Record r;
    r.uuid = QUuid::fromString(o.value(QLatin1String("uuid")).toString());
    r.time = QDateTime::fromString(o.value(QLatin1String("time")).toString(), Qt::ISODateWithMs);
    const std::optional<Result> result = ResultByName(o.value(QLatin1String("result")).toString());
    if (r.uuid.isNull() || !r.time.isValid() || !result)
        return std::nullopt;
    r.time = r.time.toUTC();
    r.result = *result;
    r.host = o.value(QLatin1String("host")).toString();
    r.operatorName = o.value(QLatin1String("operator")).toString();
    r.version = o.value(QLatin1String("version")).toString();
    const auto number = [&](const char *key) { return o.value(QLatin1String(key)).toInt(-1); };
    if (o.contains(QLatin1String("rate"))) { // the earlier shape
        SplitStoredPort(o.value(QLatin1String("port")).toString(), &r.port, &r.device);
        r.rate = o.value(QLatin1String("rate")).toInt();
        r.moduleId = number("module_id");
    } else {
        r.port = o.value(QLatin1String(IdentityKey::Port)).toString();
        r.device = o.value(QLatin1String(IdentityKey::Device)).toString();
        r.station = number(IdentityKey::Station);
        r.rate = o.value(QLatin1String(IdentityKey::Baud)).toInt();
        r.moduleId = number(IdentityKey::Id);
        const char parity = ParityFromText(o.value(QLatin1String(IdentityKey::Parity)).toString());
        if (parity)
            r.framing = LineFraming{parity, number(IdentityKey::StopBits), number(IdentityKey::DataBits)};
    }
    r.settingsBefore = o.value(QLatin1String("settings_before")).toObject();
    r.settingsAfter = o.value(QLatin1String("settings_after")).toObject();
    r.readings = o.value(QLatin1String("readings")).toObject();
    r.checks = o.value(QLatin1String("checks")).toArray();
    r.reason = o.value(QLatin1String("reason")).toString();
    const QJsonValue kind = o.value(QLatin1String("kind"));
    if (!kind.isUndefined() && !kind.isNull()) {
        const std::optional<Kind> k = KindByName(kind.toString());
        if (!k)
            return std::nullopt;
        r.kind = *k;
    }
    r.calibration = o.value(QLatin1String("calibration")).toObject();
    return r;
}

} // namespace kd::records
