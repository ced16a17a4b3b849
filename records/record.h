#pragma once
// One provisioning attempt as the bench keeps it: who, where, which module,
// its settings before and after, what it read and how each check came out.

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <optional>

#include "framing.h"

namespace kd::records {

enum class Result { Pass, Fail, Aborted };

QString ResultName(Result r); // "pass", "fail", "aborted"
std::optional<Result> ResultByName(const QString &name);

// What a record is of. One kept before records had kinds is a provisioning.
enum class Kind { Provisioning, Calibration };

QString KindName(Kind k); // "provisioning", "calibration"
std::optional<Kind> KindByName(const QString &name);

struct Record
{
    QUuid uuid;
    QDateTime time; // UTC
    QString host;
    QString operatorName;
    QString version; // of the program that made it
    // Where the module last answered: the port as the user knows it, the
    // device, the station, the line's rate and framing. A record kept before
    // these were kept lacks the device (-1, nullopt: not known).
    QString port;
    QString device;
    int station = -1;
    int rate = 0;
    std::optional<LineFraming> framing;
    int moduleId = -1; // -1: never read
    QJsonObject settingsBefore;
    QJsonObject settingsAfter;
    QJsonObject readings;
    QJsonArray checks; // {"name", "measured", "expected", "pass"}
    Result result = Result::Fail;
    QString reason; // why it failed or was aborted
    Kind kind = Kind::Provisioning;
    // Of a calibration: its settings and each channel's story
    // (before, correction, offset written, after, result, reason).
    QJsonObject calibration;

    // A new record: a fresh UUID, the time now, this host.
    static Record begin();

    // As JSON: uuid, time, host, operator, version, the module's identity
    // (port, device, station, id, baud, parity, stop_bits, data_bits; null
    // where not known), settings_before, settings_after, readings, checks,
    // result, reason. fromJson also reads a record kept in the earlier shape
    // (port as "COM1 (/dev/...)", rate, module_id).
    QJsonObject toJson() const;
    static std::optional<Record> fromJson(const QJsonObject &o);
};

// Characters that would move the cursor, clear the screen, forge a line or
// turn text around on a terminal: never in a name a record or a reference
// keeps, written out wherever text from a store is shown.
bool IsTerminalControl(char32_t c);

// Time as stored: ISO 8601 in UTC with milliseconds, so text order is time
// order in every store.
QString TimeText(const QDateTime &t);

// The port of a record kept in the earlier shape, "COM1 (/dev/ttyUSB0)" or
// a path alone, as the port and the device.
void SplitStoredPort(const QString &stored, QString *port, QString *device);

} // namespace kd::records
