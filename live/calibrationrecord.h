#pragma once
// A calibration run as the records keep it, the same from kd7263ctl and
// from the window: each channel's story in words (for people and for the
// record alike) and the record's kind, result, reason and "calibration"
// object.

#include "calibration.h"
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

} // namespace kd
