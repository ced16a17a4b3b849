/*
 * Builds sample records with fixed values and turns a PDF back into text to search. The builders
 * stack: Calibration() starts from the JSON of a passing Provisioning(), and ThreePoints() starts
 * from Calibration(), each overwriting some keys and keeping the rest. A value changed in an
 * earlier builder therefore shows in the later ones unless they replace it. No verdict is worked
 * out from the readings beside it, so numbers, verdicts and reasons have to be changed together.
 */
#pragma once
// Records whose certificates the tests read back: a provisioning attempt as
// the store keeps it, and a calibration in the shape it is kept in JSON; and
// the text of a certificate as poppler's pdftotext reads it.

#include "record.h"
#include "support/processrun.h"

#include <QJsonArray>
#include <QJsonObject>

namespace samples {

constexpr int ModuleId = 48879;
// 08:30 UTC is 16:30 in Shanghai.
const QDateTime Time = QDateTime::fromString(QStringLiteral("2026-12-14T08:30:00.000Z"), Qt::ISODateWithMs);

// `result` drives three things at once: the record's own result, the pass flag of the temperature
// check, and whether a reason is set. The station check passes whatever the result.
inline kd::records::Record Provisioning(kd::records::Result result = kd::records::Result::Pass)
{
    // Fields not assigned below keep what begin() gave them.
    kd::records::Record r = kd::records::Record::begin();
    r.time = Time;
    r.operatorName = QStringLiteral("黄马龙");
    r.version = QStringLiteral("1.0");
    r.port = QStringLiteral("COM3");
    r.device = QStringLiteral("/dev/ttyUSB0");
    r.station = 7;
    r.rate = 19200;
    r.framing = kd::LineFraming{'E', 1, 8};
    r.moduleId = ModuleId;
    // The settings differ in station and baud only; sensor_1 is the same before and after, so the
    // sample holds both changed and unchanged settings.
    r.settingsBefore = {{"station", 1}, {"baud", 9600}, {"sensor_1", "Pt100"}};
    r.settingsAfter = {{"station", 7}, {"baud", 19200}, {"sensor_1", "Pt100"}};
    r.checks = QJsonArray{QJsonObject{{"name", "station"}, {"measured", 7}, {"expected", 7}, {"pass", true}},
                          QJsonObject{{"name", "temperature CH1"},
                                      {"measured", 25.1},
                                      {"expected", "20..30"},
                                      {"pass", result == kd::records::Result::Pass}}};
    r.result = result;
    if (result != kd::records::Result::Pass)
        r.reason = QStringLiteral("temperature CH1 out of range");
    return r;
}

// One set of readings; `offset` is the offset in force while they were taken, so it is 0.0 before
// a correction and the written value after it.
inline QJsonObject Measured(double mean, double offset)
{
    return {{"mean", mean}, {"sd", 0.04}, {"samples", 600}, {"offset", offset}};
}

// Channel 1 corrected from 24.3 to 25.0; channel 2 beyond the largest
// correction, left as it was.
inline QJsonObject Calibration()
{
    // Keys that toJson() writes and that are not replaced below stay as the provisioning record
    // had them.
    QJsonObject o = Provisioning().toJson();
    o[QStringLiteral("kind")] = QStringLiteral("calibration");
    o[QStringLiteral("result")] = QStringLiteral("fail");
    o[QStringLiteral("reason")] = QStringLiteral("CH2 needs more than the largest correction");
    // The correction is reference minus the mean before: 25.0 - 24.3 = 0.7 for channel 1, which
    // then reads 25.0. Channel 2 would need 25.0 - 18.0 = 7.0, above max_correction 5.0, so its
    // offset_written and after are present but null. That one failure makes the whole record a
    // fail.
    const QJsonArray channels{QJsonObject{{"channel", 1},
                                          {"sensor_type", "Pt100"},
                                          {"reference", 25.0},
                                          {"before", Measured(24.3, 0.0)},
                                          {"correction", 0.7},
                                          {"offset_written", 0.7},
                                          {"after", Measured(25.0, 0.7)},
                                          {"result", "pass"},
                                          {"reason", ""}},
                              QJsonObject{{"channel", 2},
                                          {"sensor_type", "Pt1000"},
                                          {"reference", 25.0},
                                          {"before", Measured(18.0, 0.0)},
                                          {"correction", 7.0},
                                          {"offset_written", QJsonValue()},
                                          {"after", QJsonValue()},
                                          {"result", "fail"},
                                          {"reason", "correction 7.000 beyond 5.0"}}};
    o[QStringLiteral("calibration")] = QJsonObject{
        {"tolerance", 0.1}, {"band", 0.1}, {"settle_s", 60}, {"max_correction", 5.0}, {"channels", channels}};
    return o;
}

// A point as a several-point calibration keeps it.
inline QJsonObject Point(double reference, double found, double left, double expanded, const char *decision)
{
    // Found and left readings differ in their mean alone.
    const auto m = [](double mean) {
        return QJsonObject{{"mean", mean}, {"sd", 0.05}, {"samples", 21}, {"offset", 0.0}};
    };
    // Errors are reading minus reference, so a low reading gives a negative error. They are plain
    // double differences: 99.6 - 100 is only close to -0.4, so compare them rounded. `error`
    // repeats error_left, the error after adjustment. `decision` is stored as passed in, not
    // derived from error and uncertainty.
    return {{"reference", reference},
            {"as_found", m(found)},
            {"error_found", found - reference},
            {"as_left", m(left)},
            {"error_left", left - reference},
            {"error", left - reference},
            {"uncertainty", QJsonObject{{"k", 2}, {"expanded", expanded}, {"reference", 0.025}}},
            {"decision", decision}};
}

// Three points on two channels: CH1 passes, CH2 ignores its offset, with a
// reason of `reasonLength` characters; every fact a certificate prints.
inline QJsonObject ThreePoints(int reasonLength = 300)
{
    // Kind, the failing result and the provisioning fields carry over; the reason and the whole
    // calibration object are replaced.
    QJsonObject o = Calibration();
    QString reason = QStringLiteral("offset 0.4 written and read back, but the readings did not move");
    // Padding stops once there is enough text to cut before the 31-character ending is added. With
    // the default 300, the 63 characters grow by 26 eight times to 271, are cut to 269, and the
    // ending brings them to 300.
    while (reason.size() < reasonLength - 32)
        reason += QStringLiteral(" (again at the next point)");
    reason = reason.left(reasonLength - 31) + QStringLiteral(": the module ignores the offset");
    // The record's reason is five characters longer than the channel's, because of the prefix.
    o[QStringLiteral("reason")] = QStringLiteral("CH2: ") + reason;
    // Each point reads 0.4 low before and exact after, which matches the correction of 0.4. Error
    // 0 plus uncertainty 0.08 stays within the tolerance of 0.1.
    const QJsonArray ch1{Point(0, -0.4, 0.0, 0.08, "pass"), Point(50, 49.6, 50.0, 0.08, "pass"),
                         Point(100, 99.6, 100.0, 0.08, "pass")};
    // As left equals as found: the offset was written but moved nothing, so the error of 0.4 stays
    // beyond the tolerance.
    const QJsonArray ch2{Point(0, -0.4, -0.4, 0.08, "fail"), Point(50, 49.6, 49.6, 0.08, "fail"),
                         Point(100, 99.6, 99.6, 0.08, "fail")};
    const auto channel = [](int n, const char *type, const QJsonArray &points, const char *result, const QString &why,
                            const char *code) {
        return QJsonObject{{"channel", n},      {"sensor_type", type},   {"offset_before", 0.0},
                           {"correction", 0.4}, {"offset_written", 0.4}, {"points", points},
                           {"result", result},  {"reason", why},         {"reason_code", code}};
    };
    // The `points` list must name the same references as the Point() calls above. The reference
    // standard's expanded 0.05 at k 2 gives the 0.025 that Point() stores as its reference
    // uncertainty.
    o[QStringLiteral("calibration")] =
        QJsonObject{{"method", "comparison"},
                    {"points", QJsonArray{0.0, 50.0, 100.0}},
                    {"adjusted_at", "mean"},
                    {"decision_rule", "guard band"},
                    {"tolerance", 0.1},
                    {"max_sd", 0.1},
                    {"max_slope_per_min", 0.05},
                    {"settle_s", 60},
                    {"max_correction", 5.0},
                    {"laboratory", QJsonObject{{"name", "东方计量实验室"}, {"address", "上海市浦东新区科苑路 88 号"}}},
                    {"authoriser", QJsonObject{{"name", "周立"}, {"role", "技术负责人"}}},
                    {"customer", "华东仪表厂"},
                    {"serial", "SN-2026-0042"},
                    {"reference_standard",
                     QJsonObject{{"name", "PT-REF-7"},
                                 {"certificate", "CAL-2026-1187"},
                                 {"due", "2027-06-30"},
                                 {"expanded", 0.05},
                                 {"k", 2},
                                 {"drift", 0.0}}},
                    {"ambient", QJsonObject{{"temperature", 23.4}, {"humidity", 45.0}}},
                    {"started", "2026-12-14T08:30:00.000Z"},
                    {"finished", "2026-12-14T08:52:10.000Z"},
                    {"channels",
                     QJsonArray{channel(1, "PT100", ch1, "pass", QString(), ""),
                                channel(2, "PT1000", ch2, "fail", reason, "offset_ignored")}}};
    return o;
}

// The page's text in its layout; empty when pdftotext cannot read it.
inline QString PdfText(const QString &pdf)
{
    // The final "-" makes pdftotext write to standard output, where it is captured, instead of to
    // a file.
    const ProcessRun r = RunProcess(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    // A PDF without any text can also give an empty string, so an empty result alone does not
    // prove that pdftotext failed.
    return r.exitCode == 0 ? r.out : QString();
}

} // namespace samples
