#include "record.h"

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

QString TimeText(const QDateTime &t)
{
    return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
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
    return {{QStringLiteral("uuid"), uuid.toString(QUuid::WithoutBraces)},
            {QStringLiteral("time"), TimeText(time)},
            {QStringLiteral("host"), host},
            {QStringLiteral("operator"), operatorName},
            {QStringLiteral("version"), version},
            {QStringLiteral("port"), port},
            {QStringLiteral("rate"), rate},
            {QStringLiteral("module_id"), moduleId < 0 ? QJsonValue() : QJsonValue(moduleId)},
            {QStringLiteral("settings_before"), settingsBefore},
            {QStringLiteral("settings_after"), settingsAfter},
            {QStringLiteral("readings"), readings},
            {QStringLiteral("checks"), checks},
            {QStringLiteral("result"), ResultName(result)},
            {QStringLiteral("reason"), reason}};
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
    r.port = o.value(QLatin1String("port")).toString();
    r.rate = o.value(QLatin1String("rate")).toInt();
    r.moduleId = o.value(QLatin1String("module_id")).toInt(-1);
    r.settingsBefore = o.value(QLatin1String("settings_before")).toObject();
    r.settingsAfter = o.value(QLatin1String("settings_after")).toObject();
    r.readings = o.value(QLatin1String("readings")).toObject();
    r.checks = o.value(QLatin1String("checks")).toArray();
    r.reason = o.value(QLatin1String("reason")).toString();
    return r;
}

} // namespace kd::records
