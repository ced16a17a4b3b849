#pragma once
// One provisioning attempt as the bench keeps it: who, where, which module,
// its settings before and after, what it read and how each check came out.

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <optional>

namespace kd::records {

enum class Result { Pass, Fail, Aborted };

QString ResultName(Result r); // "pass", "fail", "aborted"
std::optional<Result> ResultByName(const QString &name);

struct Record
{
    QUuid uuid;
    QDateTime time; // UTC
    QString host;
    QString operatorName;
    QString version; // of the program that made it
    QString port;
    int rate = 0;
    int moduleId = -1; // -1: never read
    QJsonObject settingsBefore;
    QJsonObject settingsAfter;
    QJsonObject readings;
    QJsonArray checks; // {"name", "measured", "expected", "pass"}
    Result result = Result::Fail;
    QString reason; // why it failed or was aborted

    // A new record: a fresh UUID, the time now, this host.
    static Record begin();

    // As JSON: uuid, time, host, operator, version, port, rate, module_id,
    // settings_before, settings_after, readings, checks, result, reason.
    QJsonObject toJson() const;
    static std::optional<Record> fromJson(const QJsonObject &o);
};

// Time as stored: ISO 8601 in UTC with milliseconds, so text order is time
// order in every store.
QString TimeText(const QDateTime &t);

} // namespace kd::records
