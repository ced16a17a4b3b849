#pragma once
// A calibration run as the records keep it, the same from kd7263ctl and
// from the window: each channel's story in words (for people and for the
// record alike) and the record's kind, result, reason and "calibration"
// object.

#include "calibration.h"
#include "pointcalibration.h"
#include "record.h"
#include "sample.h"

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
