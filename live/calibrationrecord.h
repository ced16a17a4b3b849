#pragma once
// A calibration run as the records keep it, the same from kd7263ctl and
// from the window: each channel's story in words (for people and for the
// record alike) and the record's kind, result, reason and "calibration"
// object.

#include "calibration.h"
#include "pointcalibration.h"
#include "record.h"
#include "reference.h"
#include "sample.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <vector>

namespace kd {

// Numbers as the calibration's words write them.
namespace caltext {
QString Degrees(double v, int decimals = 1);
QString OffsetText(int16_t tenths); // tenths as degrees
QString Signed(double v, int decimals = 1); // with its sign, "+0.7"
} // namespace caltext

records::Result ResultOf(Verdict v);

// Why a channel came out as it did; empty for a pass.
QString ReasonText(const ChannelOutcome &o, const CalibrationSettings &s);

// The record's "calibration" object: the settings and each channel's story.
QJsonObject CalibrationJson(const std::vector<ChannelOutcome> &outcomes, const CalibrationSettings &s,
                            const ModuleIdentity &id);

// Makes `r` the record of this run: its kind, result (aborted over failed
// over passed), reason (each channel that did not pass) and calibration.
void SetCalibration(records::Record &r, const std::vector<ChannelOutcome> &outcomes, const CalibrationSettings &s,
                    const ModuleIdentity &id);

// "offset_ignored", ...: the reason as a word a page can put in its own language.
QString ReasonCode(Reason r);

// What the certificate of a calibration says beyond the measurements: the
// laboratory (from its settings file), the customer, the item's serial
// number, the reference and its traceability, the ambient conditions, who
// authorises it, and when the calibration started and finished.
struct CertificateFacts
{
    QString customer;
    QString serial;
    QString referenceName;                    // make, model and serial, or its identifier
    QString referenceCertificate;             // its calibration certificate's number
    QString referenceDue;                     // yyyy-MM-dd
    // A reference from the register (RecordStore::reference): the record
    // keeps its identifier and every field as they are now, so that a later
    // change of the register changes no certificate; the three above are
    // then taken from it.
    std::optional<records::Reference> registered;
    bool expiredAllowed = false;              // used past its due date, by request
    std::optional<double> ambientTemperature; // °C
    std::optional<double> ambientHumidity;    // %RH
    QDateTime started;
    QDateTime finished;
};

// The laboratory's settings file: [laboratory] name, address, authoriser,
// authoriser_role.
QString LaboratoryFile();
// Adds the facts to a record's "calibration" object, the laboratory and its
// authoriser read from `laboratoryFile`.
void AddCertificateFacts(QJsonObject &calibration, const CertificateFacts &f, const QString &laboratoryFile);

// A calibration at several points: its method as the record and the page
// name it.
QString PointMethod(const PointPlan &plan);

// Why a channel of a several-point run came out as it did; empty for a pass.
QString PointsReasonText(const ChannelPoints &c, const PointPlan &plan);

// The record's "calibration" object of a several-point run: the plan, the
// reference, and each channel's points as found and as left with their
// uncertainty and decision.
QJsonObject PointsJson(const std::vector<ChannelPoints> &channels, const PointPlan &plan, const ModuleIdentity &id);

void SetPointCalibration(records::Record &r, const std::vector<ChannelPoints> &channels, const PointPlan &plan,
                         const ModuleIdentity &id);

} // namespace kd
