/*
 * Builds fixed sample data for the certificate tests and reads a finished PDF back as text. The
 * provisioning sample is a filled-in record; the calibration sample starts from that record's JSON
 * and overlays its own fields, so both carry the same operator, port, module number and time.
 * Expected strings in the tests are spelled out from these values, so a change here has to be
 * matched there.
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

// The result argument decides three things together: the pass flag of the temperature check, the
// record's result, and whether a reason is given.
inline kd::records::Record Provisioning(kd::records::Result result = kd::records::Result::Pass)
{
    kd::records::Record r = kd::records::Record::begin();
    // Replaces whatever time begin() gave, so the printed date can be compared with a constant.
    // The uuid is not set here, so tests take it from the record itself.
    r.time = Time;
    r.operatorName = QStringLiteral("黄马龙");
    r.version = QStringLiteral("1.0");
    r.port = QStringLiteral("COM3");
    r.device = QStringLiteral("/dev/ttyUSB0");
    r.station = 7;
    r.rate = 19200;
    // Parity, stop bits, data bits; the certificate is expected to print this as 8E1.
    r.framing = kd::LineFraming{'E', 1, 8};
    r.moduleId = ModuleId;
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

inline QJsonObject Measured(double mean, double offset)
{
    return {{"mean", mean}, {"sd", 0.04}, {"samples", 600}, {"offset", offset}};
}

// Channel 1 corrected from 24.3 to 25.0; channel 2 beyond the largest
// correction, left as it was.
inline QJsonObject Calibration()
{
    // Assigning to an existing key replaces its value, and anything else toJson() wrote stays in
    // the object.
    QJsonObject o = Provisioning().toJson();
    o[QStringLiteral("kind")] = QStringLiteral("calibration");
    o[QStringLiteral("result")] = QStringLiteral("fail");
    o[QStringLiteral("reason")] = QStringLiteral("CH2 needs more than the largest correction");
    // Channel 1 needs 25.0 - 24.3 = 0.7, within the 5.0 limit, so it has an offset and an after
    // measurement. Channel 2 needs 25.0 - 18.0 = 7.0, so both are null, with their keys still
    // present. One failed channel goes with an overall result of fail.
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

// The page's text in its layout; empty when pdftotext cannot read it.
inline QString PdfText(const QString &pdf)
{
    // The final dash sends the text to standard output, where r.out picks it up.
    const ProcessRun r = RunProcess(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    return r.exitCode == 0 ? r.out : QString();
}

} // namespace samples
