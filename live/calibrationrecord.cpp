/*
 * Turns the outcome of a finished calibration run into what the records keep: sentences for
 * people, short reason codes and a JSON object. SetCalibration serves a run at one reference and
 * SetPointCalibration one at several points; both go through SetResult for kind, result and
 * reason, then attach the object built by CalibrationJson or PointsJson. The sentences come from
 * ReasonText and PointsReasonText, the second falling back on the first for a measurement that
 * stopped. AddCertificateFacts works on an object that is already built, so it comes after either
 * of them. Offsets arrive in tenths of a degree and leave in degrees.
 */
#include "calibrationrecord.h"

#include <QJsonArray>
#include <QSettings>
#include <QStringList>

#include <cmath>

namespace kd {

using records::Result;
using namespace caltext;

// Fixed notation with a decimal point whatever the user's locale, so the words in a record read
// the same on every machine.
QString caltext::Degrees(double v, int decimals)
{
    return QString::number(v, 'f', decimals);
}

// Divides by 10.0 and not 10, since integer division would lose the tenth: 7 gives "0.7" and -12
// gives "-1.2".
QString caltext::OffsetText(int16_t tenths)
{
    return Degrees(tenths / 10.0);
}

// A negative number brings its own minus, so only the plus has to be added; zero counts as
// positive and reads "+0.0".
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
    // The phrases shared by the cases below are built up front. An empty `held` means the module's
    // offset is not known, which is said outright, because after a write that went astray the old
    // value can't be assumed. `written` stays empty when no offset was written, so the cases that
    // use it belong to outcomes that carry one.
    const QString held = o.held ? QStringLiteral("the module holds offset %1").arg(OffsetText(*o.held))
                                : QStringLiteral("the offset the module holds is unknown: read it when the line is back");
    const QString written = o.written ? QStringLiteral("offset %1 written").arg(OffsetText(*o.written)) : QString();
    const QString kept = o.held ? QStringLiteral("nothing written, offset %1 kept").arg(OffsetText(*o.held))
                                : QStringLiteral("nothing written");
    // Some cases read an optional without testing it: a dry run and a correction that is too large
    // need `correction`, a failed write needs `written`, and an ignored offset or a reading
    // outside tolerance after the write needs `after`. Whoever sets the reason must fill these
    // too.
    switch (o.reason) {
    case Reason::None:
        return o.verdict == Verdict::Pass ? QString()
                                          : QStringLiteral("reads %1, outside %2 of the reference")
                                                .arg(Degrees(o.before.mean, 2), Degrees(s.tolerance, 2));
    case Reason::DryRun:
        // The new offset is the old one plus the correction, in tenths and rounded to the nearest:
        // offset 3 with a correction of -0.72 gives 3 - 7.2 = -4.2, so -4, shown as "-0.4". The
        // sum starts from the offset in force during the measurement, not from zero.
        return QStringLiteral("dry run: would write offset %1 (correction %2), nothing written")
            .arg(OffsetText(int16_t(std::lround(o.before.offset + *o.correction * 10))), Signed(*o.correction));
    case Reason::CorrectionTooLarge:
        return QStringLiteral("correction %1 °C is more than %2 °C: %3; check the sensor, its type and the reference")
            .arg(Signed(*o.correction), Degrees(s.maxCorrection), kept);
    case Reason::NeverSettled:
        // Limits are kept in milliseconds and shown in seconds without trailing zeros: 90000 reads
        // "90" and 1500 reads "1.5".
        return QStringLiteral("did not settle in %1 s (SD %2 °C, slope %3 °C/min over the last %4 s; settled is SD at "
                              "most %5 °C and slope at most %6 °C/min): %7")
            .arg(QString::number(s.limitMs() / 1000.0), Degrees(o.before.sd, 3), Signed(o.before.slope, 3),
                 QString::number(s.settleMs / 1000.0), Degrees(s.maxSd, 3), Degrees(s.maxSlope, 3), kept);
    case Reason::NotAtPoint:
        return QStringLiteral("did not come within %1 °C of %2 °C in %3 s (reads %4 °C): %5")
            .arg(Degrees(s.maxCorrection), Degrees(o.reference), QString::number(s.limitMs() / 1000.0),
                 Degrees(o.before.mean, 2), kept);
    case Reason::NoReadings:
        return QStringLiteral("no reading in %1 s: %2").arg(QString::number(s.limitMs() / 1000.0), kept);
    case Reason::WriteFailed:
        // Here `written` is the offset that was attempted; what the module really has is told by
        // `held`.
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
    // The line can go before or after the write. Only afterwards is the module's offset in
    // question, so only then is `held` used; before it nothing has changed.
    case Reason::LineLost:
        return o.written ? QStringLiteral("the line went after %1; %2").arg(written, held)
                         : QStringLiteral("the line went: %1").arg(kept);
    case Reason::Cancelled:
        return o.written ? QStringLiteral("interrupted after %1 and read back; %2").arg(written, held)
                         : QStringLiteral("interrupted: %1").arg(kept);
    }
    // Reached only by a value that is no enumerator. The switch has no default label, so that a
    // compiler can warn when a new Reason is not handled here.
    return QString();
}

// Anything that is neither a pass nor a fail counts as aborted, so a verdict added later lands
// there until it gets a branch of its own.
Result ResultOf(Verdict v)
{
    return v == Verdict::Pass ? Result::Pass : v == Verdict::Fail ? Result::Fail : Result::Aborted;
}

namespace {
// The mean keeps two decimals, the spread and slope three, because their limits are small numbers.
// The offset is in tenths and is stored in degrees, the unit of the other temperatures.
QJsonValue MeasurementJson(const Measurement &m)
{
    return QJsonObject{{QStringLiteral("mean"), Rounded(m.mean, 2)},
                       {QStringLiteral("sd"), Rounded(m.sd, 3)},
                       {QStringLiteral("slope_per_min"), Rounded(m.slope, 3)},
                       {QStringLiteral("samples"), m.samples},
                       {QStringLiteral("offset"), m.offset / 10.0}};
}

// An empty optional becomes JSON null and `f` is not called. The key stays in the object, so a
// reader can tell "not known" from a real 0.
template <class T, class F> QJsonValue OrNull(const std::optional<T> &v, F f)
{
    return v ? QJsonValue(f(*v)) : QJsonValue();
}
} // namespace

// Channels count from 0 in the code and from 1 in the record, as on the "CH1" of the reason. The
// settings go in beside the channels, so the limits a verdict was judged by stay with it.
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
            {QStringLiteral("reason_code"), ReasonCode(o.reason)},
        });
    return QJsonObject{
        {QStringLiteral("tolerance"), s.tolerance},          {QStringLiteral("max_sd"), s.maxSd},
        {QStringLiteral("max_slope_per_min"), s.maxSlope},   {QStringLiteral("settle_s"), s.settleMs / 1000.0},
        {QStringLiteral("max_correction"), s.maxCorrection}, {QStringLiteral("channels"), channels}};
}

namespace {
// The record's result (aborted over failed over passed) and reason (each
// channel that did not pass, in `why`'s words).
template <class Outcome, class Why> void SetResult(records::Record &r, const std::vector<Outcome> &outcomes, Why why)
{
    // Starts from a pass and only gets worse, so a run without channels is recorded as passed with
    // an empty reason.
    r.kind = records::Kind::Calibration;
    r.result = Result::Pass;
    QStringList reasons;
    for (const Outcome &c : outcomes) {
        const Result each = ResultOf(c.verdict);
        // Aborted replaces whatever is there, a fail only a pass. Channels that come out fail,
        // aborted, fail give fail, then aborted, and the last fail leaves it at aborted.
        if (each == Result::Aborted || (each == Result::Fail && r.result == Result::Pass))
            r.result = each;
        // The number is filled in before the sentence, so a percent sign within the sentence can't
        // be taken for a placeholder. Two failing channels read "CH1: ...; CH3: ...".
        if (each != Result::Pass)
            reasons << QStringLiteral("CH%1: %2").arg(c.channel + 1).arg(why(c));
    }
    r.reason = reasons.join(QStringLiteral("; "));
}
} // namespace

void SetCalibration(records::Record &r, const std::vector<ChannelOutcome> &outcomes, const CalibrationSettings &s,
                    const ModuleIdentity &id)
{
    // The same function words the channel's "reason" in CalibrationJson, so the summary and the
    // channel entry agree. The lambda supplies the settings that SetResult knows nothing of.
    SetResult(r, outcomes, [&](const ChannelOutcome &c) { return ReasonText(c, s); });
    r.calibration = CalibrationJson(outcomes, s, id);
}

} // namespace kd

namespace kd {

namespace {
// "+0.2 °C at 0.0 °C, -0.2 °C at 100.0 °C"
QString ErrorsText(const ChannelPoints &c, bool left, bool failingOnly)
{
    QStringList parts;
    for (const PointResult &p : c.points) {
        // `left` picks the measurement after the adjustment, otherwise the one before it. A point
        // without that measurement is left out, so the list can be shorter than the plan, or
        // empty.
        const std::optional<Measurement> &m = left ? p.left : p.found;
        // With `failingOnly`, a point is dropped only when it has an error and its decision
        // passes; one without an error has no decision to go by and stays in. A mean of 99.83 at
        // 100 then reads "-0.17 °C at 100.0 °C".
        if (!m || (failingOnly && p.error && Passes(p.decision)))
            continue;
        parts << QStringLiteral("%1 °C at %2 °C").arg(Signed(m->mean - p.reference, 2), Degrees(p.reference));
    }
    return parts.join(QStringLiteral(", "));
}

// The components keep four decimals and the expanded uncertainty three, so the small contributions
// don't vanish in rounding. `k` is stored as it is.
QJsonObject BudgetJson(const Budget &b)
{
    return QJsonObject{{QStringLiteral("reference"), Rounded(b.reference, 4)},
                       {QStringLiteral("resolution"), Rounded(b.resolution, 4)},
                       {QStringLiteral("repeatability"), Rounded(b.repeatability, 4)},
                       {QStringLiteral("drift"), Rounded(b.drift, 4)},
                       {QStringLiteral("combined"), Rounded(b.combined, 4)},
                       {QStringLiteral("k"), b.k},
                       {QStringLiteral("expanded"), Rounded(b.expanded, 3)}};
}

QJsonValue PointMeasurementJson(const std::optional<Measurement> &m)
{
    return m ? MeasurementJson(*m) : QJsonValue();
}
} // namespace

// These words are stored in records and looked up by pages, so changing one parts the old records
// from the new. A new Reason needs a word here and a sentence in ReasonText or PointsReasonText.
QString ReasonCode(Reason r)
{
    switch (r) {
    case Reason::None:
        return QString();
    case Reason::DryRun:
        return QStringLiteral("dry_run");
    case Reason::CorrectionTooLarge:
        return QStringLiteral("correction_too_large");
    case Reason::NeverSettled:
        return QStringLiteral("never_settled");
    case Reason::NotAtPoint:
        return QStringLiteral("not_at_point");
    case Reason::NoReadings:
        return QStringLiteral("no_readings");
    case Reason::NotSettledAfterWrite:
        return QStringLiteral("not_settled_after_write");
    case Reason::OffsetIgnored:
        return QStringLiteral("offset_ignored");
    case Reason::OutsideTolerance:
        return QStringLiteral("outside_tolerance");
    case Reason::ReadBackDiffers:
        return QStringLiteral("read_back_differs");
    case Reason::WriteFailed:
        return QStringLiteral("write_failed");
    case Reason::LineLost:
        return QStringLiteral("line_lost");
    case Reason::Cancelled:
        return QStringLiteral("cancelled");
    }
    return QString();
}

QString LaboratoryFile()
{
    // The QSettings object serves only to learn the path Qt gives a per-user INI file of this
    // name; no value is read or set.
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("kd7263-lab")).fileName();
}

void AddCertificateFacts(QJsonObject &calibration, const CertificateFacts &f, const QString &laboratoryFile)
{
    const QSettings lab(laboratoryFile, QSettings::IniFormat);
    // An unquoted value with commas (an address) comes back as a list.
    const auto setting = [&](const char *key) {
        // A list is joined again with the comma and space it lost: a, b comes back as two items
        // and leaves as "a, b". A single value passes unchanged, and a missing key gives an empty
        // string.
        return lab.value(QStringLiteral("laboratory/") + QLatin1String(key)).toStringList().join(QStringLiteral(", "));
    };
    calibration[QStringLiteral("laboratory")] =
        QJsonObject{{QStringLiteral("name"), setting("name")}, {QStringLiteral("address"), setting("address")}};
    calibration[QStringLiteral("authoriser")] = QJsonObject{{QStringLiteral("name"), setting("authoriser")},
                                                            {QStringLiteral("role"), setting("authoriser_role")}};
    calibration[QStringLiteral("customer")] = f.customer;
    calibration[QStringLiteral("serial")] = f.serial;
    // Works on a copy that is put back below. PointsJson has already stored the expanded
    // uncertainty, `k` and drift under this key, and starting from an empty object would lose
    // them. After CalibrationJson there is no such key and the copy starts empty.
    QJsonObject ref = calibration.value(QLatin1String("reference_standard")).toObject();
    ref[QStringLiteral("name")] = f.referenceName;
    ref[QStringLiteral("certificate")] = f.referenceCertificate;
    ref[QStringLiteral("due")] = f.referenceDue;
    // Must come after the three typed fields, since the register's values replace them. It also
    // replaces the uncertainty figures taken from the plan.
    if (const std::optional<records::Reference> &r = f.registered) {
        const QJsonObject kept = r->toJson();
        for (const char *key : {"id", "make", "model", "serial", "certificate", "expanded", "k", "drift", "due"})
            ref[QLatin1String(key)] = kept.value(QLatin1String(key));
        ref[QStringLiteral("name")] = r->title();
        ref[QStringLiteral("registered_changed")] = kept.value(QLatin1String("changed"));
    }
    ref[QStringLiteral("expired_allowed")] = f.expiredAllowed;
    calibration[QStringLiteral("reference_standard")] = ref;
    const auto orNull = [](const std::optional<double> &v) { return v ? QJsonValue(*v) : QJsonValue(); };
    calibration[QStringLiteral("ambient")] = QJsonObject{{QStringLiteral("temperature"), orNull(f.ambientTemperature)},
                                                         {QStringLiteral("humidity"), orNull(f.ambientHumidity)}};
    // Times are stored in UTC with milliseconds, so records from different time zones can be
    // compared; a time that was not set becomes null.
    const auto when = [](const QDateTime &t) {
        return t.isValid() ? QJsonValue(t.toUTC().toString(Qt::ISODateWithMs)) : QJsonValue();
    };
    calibration[QStringLiteral("started")] = when(f.started);
    calibration[QStringLiteral("finished")] = when(f.finished);
}

QString PointMethod(const PointPlan &plan)
{
    // `adjustAt` is an index into the plan's points, not a temperature, and must be within them.
    // With points 0, 50 and 100 and index 1 this reads "adjusted at 50.0 °C".
    const QString at = plan.adjustAt ? QStringLiteral("adjusted at %1 °C").arg(Degrees(plan.points[*plan.adjustAt]))
                                     : QStringLiteral("adjusted by the mean error of the points");
    return QStringLiteral("comparison with a reference at %1 points, as found and as left; offset %2")
        .arg(plan.points.size())
        .arg(at);
}

QString PointsReasonText(const ChannelPoints &c, const PointPlan &plan)
{
    const CalibrationSettings &s = plan.base;
    const QString written = c.written ? QStringLiteral("offset %1 written").arg(OffsetText(*c.written)) : QString();
    const QString held = c.held
        ? QStringLiteral("the module holds offset %1").arg(OffsetText(*c.held))
        : QStringLiteral("the offset the module holds is unknown: read it when the line is back");
    // The point that stopped it, for the reasons of a measurement.
    const PointResult *stopped = nullptr;
    // No break: if several points carry a reason, the last one is named.
    for (const PointResult &p : c.points)
        if (p.reason != Reason::None)
            stopped = &p;
    const QString at = stopped ? QStringLiteral("at %1 °C: ").arg(Degrees(stopped->reference)) : QString();
    switch (c.reason) {
    case Reason::None:
        return QString();
    // This can also be a channel that was never adjusted, hence the words for an empty `written`.
    // Only the points that don't pass are listed.
    case Reason::OutsideTolerance:
        return QStringLiteral("%1; as left %2, outside ±%3 °C")
            .arg(written.isEmpty() ? QStringLiteral("nothing written") : written, ErrorsText(c, true, true),
                 Degrees(s.tolerance, 2));
    case Reason::OffsetIgnored:
        return QStringLiteral("%1 and read back, but the readings did not move (as found %2; as left %3): the module "
                              "ignores the offset")
            .arg(written, ErrorsText(c, false, false), ErrorsText(c, true, false));
    case Reason::DryRun:
        // Same sum as in the one-point dry run: offset 3 and correction 0.42 give 7.2, so 7, shown
        // as "0.7". A missing correction counts as 0 and leaves the offset as it was.
        return QStringLiteral("dry run: would write offset %1 (correction %2 °C), nothing written; as found %3")
            .arg(OffsetText(int16_t(std::lround(c.offsetBefore + c.correction.value_or(0) * 10))),
                 Signed(c.correction.value_or(0)), ErrorsText(c, false, false));
    case Reason::CorrectionTooLarge:
        return QStringLiteral("correction %1 °C is more than %2 °C (as found %3): nothing written, %4; check the "
                              "sensor, its type and the reference")
            .arg(Signed(c.correction.value_or(0)), Degrees(s.maxCorrection), ErrorsText(c, false, false), held);
    default: {
        // A measurement that stopped: the one-point words for it.
        ChannelOutcome o;
        o.channel = c.channel;
        o.reference = stopped ? stopped->reference : 0;
        // The as-left measurement is the later of the two, so it is preferred where the point has
        // both. The offset is set after this, because the copy overwrites the whole measurement.
        if (stopped && (stopped->left || stopped->found))
            o.before = stopped->left ? *stopped->left : *stopped->found;
        o.before.offset = c.offsetBefore;
        o.written = c.written;
        o.held = c.held;
        o.correction = c.correction;
        o.reason = c.reason == Reason::NotSettledAfterWrite ? Reason::NeverSettled : c.reason;
        o.verdict = c.verdict;
        QString why = ReasonText(o, s);
        if (c.reason == Reason::NotSettledAfterWrite)
            why = written + QStringLiteral("; as left ") + why;
        return at + why;
    }
    }
}

QJsonObject PointsJson(const std::vector<ChannelPoints> &channels, const PointPlan &plan, const ModuleIdentity &id)
{
    const CalibrationSettings &s = plan.base;
    QJsonArray out;
    for (const ChannelPoints &c : channels) {
        QJsonArray points;
        for (const PointResult &p : c.points) {
            // Error, uncertainty and decision stand or fall together: without an error all three
            // are null. The as-found and as-left errors depend only on their own measurement, so a
            // point that stopped halfway still shows what was measured.
            const QJsonValue error = p.error ? QJsonValue(Rounded(*p.error, 2)) : QJsonValue();
            points.append(QJsonObject{
                {QStringLiteral("reference"), p.reference},
                {QStringLiteral("as_found"), PointMeasurementJson(p.found)},
                {QStringLiteral("error_found"),
                 p.found ? QJsonValue(Rounded(p.found->mean - p.reference, 2)) : QJsonValue()},
                {QStringLiteral("as_left"), PointMeasurementJson(p.left)},
                {QStringLiteral("error_left"),
                 p.left ? QJsonValue(Rounded(p.left->mean - p.reference, 2)) : QJsonValue()},
                {QStringLiteral("error"), error},
                {QStringLiteral("uncertainty"), p.error ? QJsonValue(BudgetJson(p.budget)) : QJsonValue()},
                {QStringLiteral("decision"),
                 p.error ? QJsonValue(QString::fromLatin1(DecisionName(p.decision))) : QJsonValue()},
            });
        }
        out.append(QJsonObject{
            {QStringLiteral("channel"), c.channel + 1},
            {QStringLiteral("sensor_type"), id.typeName(c.channel)},
            {QStringLiteral("offset_before"), c.offsetBefore / 10.0},
            {QStringLiteral("correction"), OrNull(c.correction, [](double v) { return v; })},
            {QStringLiteral("offset_written"), OrNull(c.written, [](int16_t t) { return t / 10.0; })},
            {QStringLiteral("offset_held"), OrNull(c.held, [](int16_t t) { return t / 10.0; })},
            {QStringLiteral("points"), points},
            {QStringLiteral("result"), records::ResultName(ResultOf(c.verdict))},
            {QStringLiteral("reason"), PointsReasonText(c, plan)},
            {QStringLiteral("reason_code"), ReasonCode(c.reason)},
        });
    }
    QJsonArray pointList;
    for (double p : plan.points)
        pointList.append(p);
    // "adjusted_at" is a number when one point was chosen and the word "mean" otherwise, so a
    // reader has to check its type. AddCertificateFacts later adds to "reference_standard".
    return QJsonObject{{QStringLiteral("method"), PointMethod(plan)},
                       {QStringLiteral("points"), pointList},
                       {QStringLiteral("adjusted_at"),
                        plan.adjustAt ? QJsonValue(plan.points[*plan.adjustAt]) : QJsonValue(QStringLiteral("mean"))},
                       {QStringLiteral("unattended"), plan.unattended},
                       {QStringLiteral("decision_rule"), QString::fromLatin1(DecisionRuleName(plan.rule))},
                       {QStringLiteral("reference_standard"),
                        QJsonObject{{QStringLiteral("expanded"), plan.reference.expanded},
                                    {QStringLiteral("k"), plan.reference.k},
                                    {QStringLiteral("drift"), plan.reference.drift}}},
                       {QStringLiteral("resolution"), ModuleResolution},
                       {QStringLiteral("tolerance"), s.tolerance},
                       {QStringLiteral("max_sd"), s.maxSd},
                       {QStringLiteral("max_slope_per_min"), s.maxSlope},
                       {QStringLiteral("settle_s"), s.settleMs / 1000.0},
                       {QStringLiteral("max_correction"), s.maxCorrection},
                       {QStringLiteral("channels"), out}};
}

void SetPointCalibration(records::Record &r, const std::vector<ChannelPoints> &channels, const PointPlan &plan,
                         const ModuleIdentity &id)
{
    // PointsJson calls the same function for each channel, so the record's reason and the
    // channels' own can't drift apart.
    SetResult(r, channels, [&](const ChannelPoints &c) { return PointsReasonText(c, plan); });
    r.calibration = PointsJson(channels, plan, id);
}

} // namespace kd
