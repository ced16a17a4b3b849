#include "calibrationrecord.h"

#include <QJsonArray>
#include <QStringList>

#include <cmath>

namespace kd {

using records::Result;
using namespace caltext;

QString caltext::Degrees(double v, int decimals)
{
    return QString::number(v, 'f', decimals);
}

QString caltext::OffsetText(int16_t tenths)
{
    return Degrees(tenths / 10.0);
}

QString caltext::Signed(double v, int decimals)
{
    return (v >= 0 ? QStringLiteral("+") : QString()) + Degrees(v, decimals);
}

namespace {
double Rounded(double v, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    return std::round(v * scale) / scale;
}
} // namespace

// Why a channel came out as it did, for people and for the record; empty
// for a pass.
QString ReasonText(const ChannelOutcome &o, const CalibrationSettings &s)
{
    const QString held = o.held ? QStringLiteral("the module holds offset %1").arg(OffsetText(*o.held))
                                : QStringLiteral("the offset the module holds is unknown: read it when the line is back");
    const QString written = o.written ? QStringLiteral("offset %1 written").arg(OffsetText(*o.written)) : QString();
    const QString kept = o.held ? QStringLiteral("nothing written, offset %1 kept").arg(OffsetText(*o.held))
                                : QStringLiteral("nothing written");
    switch (o.reason) {
    case Reason::None:
        return o.verdict == Verdict::Pass ? QString()
                                          : QStringLiteral("reads %1, outside %2 of the reference")
                                                .arg(Degrees(o.before.mean, 2), Degrees(s.tolerance, 2));
    case Reason::DryRun:
        return QStringLiteral("dry run: would write offset %1 (correction %2), nothing written")
            .arg(OffsetText(int16_t(std::lround(o.before.offset + *o.correction * 10))), Signed(*o.correction));
    case Reason::CorrectionTooLarge:
        return QStringLiteral("correction %1 °C is more than %2 °C: %3; check the sensor, its type and the reference")
            .arg(Signed(*o.correction), Degrees(s.maxCorrection), kept);
    case Reason::NeverSettled:
        return QStringLiteral("did not settle in %1 s (SD %2 °C, slope %3 °C/min over the last %4 s; settled is SD at "
                              "most %5 °C and slope at most %6 °C/min): %7")
            .arg(QString::number(s.limitMs() / 1000.0), Degrees(o.before.sd, 3), Signed(o.before.slope, 3),
                 QString::number(s.settleMs / 1000.0), Degrees(s.maxSd, 3), Degrees(s.maxSlope, 3), kept);
    case Reason::NoReadings:
        return QStringLiteral("no reading in %1 s: %2").arg(QString::number(s.limitMs() / 1000.0), kept);
    case Reason::WriteFailed:
        return QStringLiteral("writing offset %1 failed; %2").arg(OffsetText(*o.written), held);
    case Reason::NotSettledAfterWrite:
        return QStringLiteral("%1; did not settle again in %2 s").arg(written, QString::number(s.limitMs() / 1000.0));
    case Reason::OffsetIgnored:
        return QStringLiteral("%1 and read back, but the reading did not move (%2 °C before, %3 after): the module "
                              "ignores the offset")
            .arg(written, Degrees(o.before.mean, 2), Degrees(o.after->mean, 2));
    case Reason::OutsideTolerance:
        return QStringLiteral("%1; reads %2 °C, outside %3 °C of the reference")
            .arg(written, Degrees(o.after->mean, 2), Degrees(s.tolerance, 2));
    case Reason::ReadBackDiffers:
        return QStringLiteral("%1, but %2").arg(written, held);
    case Reason::LineLost:
        return o.written ? QStringLiteral("the line went after %1; %2").arg(written, held)
                         : QStringLiteral("the line went: %1").arg(kept);
    case Reason::Cancelled:
        return o.written ? QStringLiteral("interrupted after %1 and read back; %2").arg(written, held)
                         : QStringLiteral("interrupted: %1").arg(kept);
    }
    return QString();
}

Result ResultOf(Verdict v)
{
    return v == Verdict::Pass ? Result::Pass : v == Verdict::Fail ? Result::Fail : Result::Aborted;
}

namespace {
QJsonValue MeasurementJson(const Measurement &m)
{
    return QJsonObject{{QStringLiteral("mean"), Rounded(m.mean, 2)},
                       {QStringLiteral("sd"), Rounded(m.sd, 3)},
                       {QStringLiteral("slope_per_min"), Rounded(m.slope, 3)},
                       {QStringLiteral("samples"), m.samples},
                       {QStringLiteral("offset"), m.offset / 10.0}};
}

template <class T, class F> QJsonValue OrNull(const std::optional<T> &v, F f)
{
    return v ? QJsonValue(f(*v)) : QJsonValue();
}
} // namespace

QJsonObject CalibrationJson(const std::vector<ChannelOutcome> &outcomes, const CalibrationSettings &s,
                            const ModuleIdentity &id)
{
    QJsonArray channels;
    for (const ChannelOutcome &o : outcomes)
        channels.append(QJsonObject{
            {QStringLiteral("channel"), o.channel + 1},
            {QStringLiteral("sensor_type"), id.typeName(o.channel)},
            {QStringLiteral("reference"), o.reference},
            {QStringLiteral("before"), MeasurementJson(o.before)},
            {QStringLiteral("correction"), OrNull(o.correction, [](double c) { return c; })},
            {QStringLiteral("offset_written"), OrNull(o.written, [](int16_t t) { return t / 10.0; })},
            {QStringLiteral("after"), o.after ? MeasurementJson(*o.after) : QJsonValue()},
            {QStringLiteral("result"), records::ResultName(ResultOf(o.verdict))},
            {QStringLiteral("reason"), ReasonText(o, s)},
        });
    return QJsonObject{
        {QStringLiteral("tolerance"), s.tolerance},          {QStringLiteral("max_sd"), s.maxSd},
        {QStringLiteral("max_slope_per_min"), s.maxSlope},   {QStringLiteral("settle_s"), s.settleMs / 1000.0},
        {QStringLiteral("max_correction"), s.maxCorrection}, {QStringLiteral("channels"), channels}};
}


void SetCalibration(records::Record &r, const std::vector<ChannelOutcome> &outcomes, const CalibrationSettings &s,
                    const ModuleIdentity &id)
{
    r.kind = records::Kind::Calibration;
    r.result = Result::Pass;
    QStringList reasons;
    for (const ChannelOutcome &c : outcomes) {
        const Result each = ResultOf(c.verdict);
        if (each == Result::Aborted || (each == Result::Fail && r.result == Result::Pass))
            r.result = each;
        if (each != Result::Pass)
            reasons << QStringLiteral("CH%1: %2").arg(c.channel + 1).arg(ReasonText(c, s));
    }
    r.reason = reasons.join(QStringLiteral("; "));
    r.calibration = CalibrationJson(outcomes, s, id);
}

} // namespace kd
