/*
 * Corrects module channel offsets against a reference temperature from the command line, at one
 * point or several, and reports and records the result. The options are bound first; Calibrate
 * then checks them, settles the reference and its due date, opens the link, starts the record
 * store and reads the module's identity. The measuring itself is done by Calibration or
 * PointCalibration, which reach the line through LinkProbe and report each step as an event that
 * is turned into text. Both paths fill the same Record and end in Conclude, which keeps it, prints
 * the outcome and derives the exit status.
 */
#include "calibratecmd.h"

#include "accountname.h"
#include "calibration.h"
#include "calibrationrecord.h"
#include "pointcalibration.h"
#include "frames.h"
#include "interrupt.h"
#include "recordscmd.h"
#include "referencescmd.h"
#include "sample.h"
#include "say.h"
#include "terminaltext.h"
#include "clientwords.h"
#include "moduleops.h"
#include "options.h"

#include <CLI/CLI.hpp>
#include <QDate>
#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace kd::cli {

namespace {

using records::Record;
using records::Result;

// How often a channel that waits is said, at most.
constexpr qint64 SayWaitingEveryMs = 10000;
// Bounds of the options.
constexpr double MaxSettleS = 3600;
constexpr double MaxCorrectionCeiling = 100;

// The module over the line, as the calibration needs it.
class LinkProbe final : public CalibrationPort
{
public:
    // The link is borrowed, not owned: it has to outlive the probe.
    explicit LinkProbe(Link &link) : m_link(link) {}

    // One request reads every channel, so the values of one call belong to the same moment. A
    // failed read or a short reply gives nullopt for the whole set, whereas a single channel in
    // error only leaves its own entry unassigned.
    std::optional<Temperatures> temperatures() override
    {
        const auto words = m_link.read(RegisterOf(Param::Temperature), ChannelCount, &m_failure);
        if (!words || words->size() != ChannelCount)
            return failed<Temperatures>();
        Temperatures t;
        for (int c = 0; c < ChannelCount; ++c) {
            // Registers carry signed values in unsigned words: 65526 becomes -10. The cast has to
            // come before the comparison with the error mark and before the value is stored.
            const int16_t v = int16_t(words->at(c));
            if (v != TemperatureErrorMark)
                t[size_t(c)] = v;
        }
        return t;
    }
    std::optional<int16_t> offset(int channel) override
    {
        const auto words = m_link.read(RegisterOf(Param::Offset, channel), 1, &m_failure);
        if (!words || words->isEmpty())
            return failed<int16_t>();
        return int16_t(words->at(0));
    }
    // This is the probe's only write, and it touches one channel's offset register. A negative
    // offset travels as its two's complement word, so -5 tenths is sent as 65531, which offset()
    // turns back into -5.
    bool setOffset(int channel, int16_t tenths) override
    {
        if (m_link.write(RegisterOf(Param::Offset, channel), {uint16_t(tenths)}, &m_failure))
            return true;
        m_failed = true;
        return false;
    }
    bool lost() const override { return m_link.broken(); }
    // The comma expression marks the failure and still yields false, so a failed reopening is
    // remembered like a failed read or write.
    bool reconnect() override { return m_link.reopen(&m_failure) || (m_failed = true, false); }

    // The last failure, once there was one.
    std::optional<LinkFailure> failure() const { return m_failed ? std::optional(m_failure) : std::nullopt; }

private:
    // Shared exit of the readers: it marks that a failure happened and returns an empty optional
    // of whatever type the caller needs.
    template <typename T> std::optional<T> failed()
    {
        m_failed = true;
        return std::nullopt;
    }

    Link &m_link;
    LinkFailure m_failure;
    // Once set, this is not cleared, not even by a successful reconnect. failure() therefore means
    // that something went wrong at some time, and Conclude also looks at the channels' reasons
    // before it says so.
    bool m_failed = false;
};

using caltext::Degrees;
using caltext::OffsetText;
using caltext::Signed;

// "waiting for SD <= 0.100 °C and slope <= 0.050 °C/min over 60 s (limit 300 s): 12 s so far, SD 0.058 °C
// and slope +0.310 °C/min over 12 s of 121 readings" — what is judged, its target and the time limit.
QString WaitingText(const CalibrationEvent &e, const CalibrationSettings &s)
{
    // The settling time and the limit keep their fractions, but the elapsed time is divided as an
    // integer: 12900 ms is said as 12 s.
    const QString target =
        QStringLiteral("waiting for SD <= %1 °C and slope <= %2 °C/min over %3 s (limit %4 s): %5 s so far")
            .arg(Degrees(s.maxSd, 3), Degrees(s.maxSlope, 3), QString::number(s.settleMs / 1000.0),
                 QString::number(e.limitMs / 1000.0), QString::number(e.elapsedMs / 1000));
    // Without a judgement there are no figures to show, and e.judged must not be dereferenced
    // below.
    if (!e.judged)
        return target + QStringLiteral(", no reading yet");
    return target
        + QStringLiteral(", SD %1 °C and slope %2 °C/min over %3 s of %4 readings, mean %5 °C")
              .arg(Degrees(e.judged->sd, 3), Signed(e.judged->slope, 3),
                   QString::number(e.judged->spanMs / 1000.0, 'f', 1))
              .arg(e.judged->count)
              .arg(Degrees(e.judged->mean, 2));
}

// What the steps say on standard error.
class Narrator
{
public:
    // The settings are kept by reference, so the caller's object must stay alive for as long as
    // events arrive, and a change to it shows in later texts.
    explicit Narrator(const CalibrationSettings &s) : m_s(s) {}

    void operator()(const CalibrationEvent &e)
    {
        // Channels count from 0 in the code and from 1 in everything the user reads, hence the + 1
        // here and in the other texts.
        const QString ch = QStringLiteral("CH%1: ").arg(e.channel + 1);
        using K = CalibrationEvent::Kind;
        switch (e.kind) {
        case K::Waiting: {
            const auto said = m_said.find(e.channel);
            // The first wait event of a channel is said at once, later ones only when 10 s have
            // passed since the last one said. After a line at 2000 ms, an event at 11999 ms stays
            // silent and one at 12000 ms speaks. Each channel has its own mark, so channels
            // sampled together do not silence each other.
            if (said == m_said.end() || e.elapsedMs - said->second >= SayWaitingEveryMs) {
                m_said[e.channel] = e.elapsedMs;
                Say(ch + WaitingText(e, m_s));
            }
            break;
        }
        case K::Measured:
            Say(ch
                + QStringLiteral("settled at %1 °C (sd %2, %3 samples), reference %4: correction %5 °C, offset %6 -> %7")
                      .arg(Degrees(e.measurement.mean, 2), Degrees(e.measurement.sd, 2))
                      .arg(e.measurement.samples)
                      .arg(Degrees(m_s.reference), Signed(e.correction), OffsetText(e.measurement.offset),
                           OffsetText(e.offset)));
            break;
        case K::Refused:
            Say(ch + QStringLiteral("refused: the correction is more than %1 °C; nothing written")
                         .arg(Degrees(m_s.maxCorrection)));
            break;
        case K::Writing:
            Say(ch + QStringLiteral("writing offset %1").arg(OffsetText(e.offset)));
            break;
        case K::ReadBack:
            Say(ch + QStringLiteral("offset %1 read back").arg(OffsetText(e.offset)));
            break;
        case K::SettlingAgain:
            // Dropping the mark lets the first wait after a write speak at once. With the old mark
            // kept, an elapsed time that counts from zero again would stay silent until it had
            // passed the old value by 10 s.
            m_said.erase(e.channel);
            Say(ch + QStringLiteral("offset %1 written: waiting for the reading to settle again").arg(OffsetText(e.offset)));
            break;
        case K::Done: {
            // A Done event has to carry its outcome, since it is dereferenced without a test.
            const QString why = ReasonText(*e.outcome, m_s);
            Say(ch + records::ResultName(ResultOf(e.outcome->verdict)).toUpper()
                + (why.isEmpty() ? QString() : QStringLiteral(": ") + why));
            break;
        }
        }
    }

private:
    const CalibrationSettings &m_s;
    std::map<int, qint64> m_said; // when each channel's wait was last said
};

// One line for standard output: the overall result, then each channel.
QString OutcomeLine(const std::vector<ChannelOutcome> &outcomes, const CalibrationSettings &s, Result overall)
{
    QStringList parts;
    for (const ChannelOutcome &o : outcomes) {
        QString part = QStringLiteral("CH%1 %2").arg(o.channel + 1).arg(records::ResultName(ResultOf(o.verdict)));
        // The mean and the offset are shown only for a channel that passed and has a measurement
        // from after the adjustment; other channels show their verdict and, where there is one,
        // the reason.
        if (o.verdict == Verdict::Pass && o.after)
            part += QStringLiteral(" %1 °C, offset %2").arg(Degrees(o.after->mean, 2), OffsetText(o.after->offset));
        const QString why = ReasonText(o, s);
        if (!why.isEmpty())
            part += QStringLiteral(": ") + why;
        parts << part;
    }
    return records::ResultName(overall).toUpper() + QStringLiteral(" ") + parts.join(QStringLiteral("; "));
}

// The end of a run: what the line said when it stopped a channel, the
// record kept, the outcome printed (`line` for people, else the record).
template <class Outcome, class Line>
int Conclude(const LinkProbe &probe, const std::vector<Outcome> &outcomes, const Record &r,
             std::optional<RecordKeeper> &keeper, bool json, Line line)
{
    // A line failure is worth saying only if it stopped a channel. One that the run recovered from
    // by reconnecting leaves other reasons in the outcomes and is passed over here.
    const bool lineFailed = std::any_of(outcomes.begin(), outcomes.end(), [](const Outcome &c) {
        return c.reason == Reason::LineLost || c.reason == Reason::WriteFailed || c.reason == Reason::NoReadings;
    });
    if (const auto failure = probe.failure(); lineFailed && failure)
        Say(FailureText(*failure));
    // Without a keeper, as in a dry run, there is nothing to keep and this counts as success. With
    // one, the record is handed over before the outcome is printed, because the exit status
    // depends on both.
    const bool kept = !keeper || keeper->keep(r);
    if (json)
        PrintJson(r.toJson(), false);
    else
        Print(line());
    // A pass whose record could not be kept still exits as failed, so a script never takes an
    // unrecorded calibration for a finished one. r.result must be final before Conclude is called.
    return r.result == Result::Pass && kept ? Ok : Failed;
}

// Every stage other than AsFound reads as "as left", Adjust included, so the event handler in
// CalibratePoints deals with Adjust before it asks for this text.
QString StageText(Stage stage)
{
    return stage == Stage::AsFound ? QStringLiteral("as found") : QStringLiteral("as left");
}

// One line per channel's point results: "0.0 °C +0.0 (U 0.06, pass), 50.0 °C -0.1 (U 0.06, pass)".
QString PointsLine(const std::vector<ChannelPoints> &channels, const PointPlan &plan, Result overall)
{
    QStringList parts;
    for (const ChannelPoints &c : channels) {
        QString part = QStringLiteral("CH%1 %2").arg(c.channel + 1).arg(records::ResultName(ResultOf(c.verdict)));
        // The offset is printed only when the run knows what the module holds; it appears whatever
        // the verdict, so a failed channel's state can be seen too.
        if (c.held)
            part += QStringLiteral(" offset %1").arg(OffsetText(*c.held));
        QStringList points;
        // A point without an error was not measured to its end and is left out; the channel's
        // reason below then has to explain the gap.
        for (const PointResult &p : c.points)
            if (p.error)
                points << QStringLiteral("%1 °C %2 (U %3, %4)")
                              .arg(Degrees(p.reference), Signed(*p.error, 2), Degrees(p.budget.expanded, 2),
                                   QString::fromLatin1(DecisionName(p.decision)));
        if (!points.isEmpty())
            part += QStringLiteral(": ") + points.join(QStringLiteral(", "));
        // The reason follows a semicolon here because the colon already introduces the list of
        // points.
        const QString why = PointsReasonText(c, plan);
        if (!why.isEmpty())
            part += QStringLiteral("; ") + why;
        parts << part;
    }
    return records::ResultName(overall).toUpper() + QStringLiteral(" ") + parts.join(QStringLiteral("; "));
}

// What the certificate needs beyond the measurements.
void AddFacts(Record &r, const CalibrateOptions &o, const std::optional<records::Reference> &registered,
              const QDateTime &started)
{
    CertificateFacts f;
    f.customer = QString::fromStdString(o.customer);
    f.serial = QString::fromStdString(o.serial);
    f.referenceName = QString::fromStdString(o.referenceName);
    f.referenceCertificate = QString::fromStdString(o.referenceCertificate);
    f.referenceDue = QString::fromStdString(o.referenceDue);
    f.registered = registered;
    // The register's due date takes precedence over the typed one. With neither, the date is
    // invalid and the next line yields false.
    const QDate due = registered ? registered->due : QDate::fromString(f.referenceDue, Qt::ISODate);
    // The flag alone does not mark the record: the date must really have passed. With
    // --allow-expired, a reference due yesterday gives true and one due today gives false.
    f.expiredAllowed = o.allowExpired && due.isValid() && due < QDate::currentDate();
    f.ambientTemperature = o.ambientTemperature;
    f.ambientHumidity = o.ambientHumidity;
    f.started = started;
    // The end time is taken at this call, so AddFacts must run after the measuring, while the
    // start comes from the record begun before it.
    f.finished = QDateTime::currentDateTimeUtc();
    AddCertificateFacts(r.calibration, f, LaboratoryFile());
}

// Several points: as found at each, one write a channel, as left at each.
int CalibratePoints(LinkProbe &probe, const PointPlan &plan, const CalibrateOptions &o,
                    const std::optional<records::Reference> &registered, const ModuleIdentity &id, Record &r,
                    std::optional<RecordKeeper> &keeper)
{
    PointCalibration calibration(probe, plan, GetTickCount, [](int ms) { return SleepFor(ms); });
    const size_t n = plan.points.size();
    // Called before a point is measured; the return value says whether to go on. Without prompts
    // only an interrupt says no, otherwise anything but Enter does, such as an interrupted wait.
    calibration.onReady([&](Stage stage, size_t i, double reference) {
        const QString which = QStringLiteral("point %1 of %2 (%3)").arg(i + 1).arg(n).arg(StageText(stage));
        // Nobody confirms the reference in this mode, so the handler returns at once and the
        // waiting for the temperature to arrive is left to the calibration.
        if (o.noPrompt) {
            Say(QStringLiteral("%1: waiting for the reading to come to %2 °C and settle")
                    .arg(which, Degrees(reference)));
            return !Interrupted();
        }
        Say(QStringLiteral("bring the reference to %1 °C for %2, then press Enter").arg(Degrees(reference), which));
        return WaitForEnter() == Prompt::Enter;
    });
    // A copy, because the reference changes from point to point while the plan stays as given. The
    // narrator refers to this object, so it must be declared first and live until run() has
    // returned.
    CalibrationSettings said = plan.base;
    Narrator narrator(said);
    calibration.onEvent([&](const PointEvent &e) {
        using K = CalibrationEvent::Kind;
        const QString ch = QStringLiteral("CH%1: ").arg(e.inner.channel + 1);
        // The adjustment belongs to no single point: its correction comes either from the chosen
        // point or from the mean error of all. It therefore has its own texts and returns before
        // the reference of a point is used.
        if (e.stage == Stage::Adjust) {
            switch (e.inner.kind) {
            case K::Measured:
                Say(ch
                    + QStringLiteral("correction %1 °C (%2): offset -> %3")
                          .arg(Signed(e.inner.correction),
                               plan.adjustAt ? QStringLiteral("at %1 °C").arg(Degrees(plan.points[*plan.adjustAt]))
                                             : QStringLiteral("the mean error of the points"),
                               OffsetText(e.inner.offset)));
                break;
            case K::Refused:
                Say(ch
                    + QStringLiteral("refused: the correction is more than %1 °C; nothing written")
                          .arg(Degrees(plan.base.maxCorrection)));
                break;
            case K::Writing:
                Say(ch + QStringLiteral("writing offset %1").arg(OffsetText(e.inner.offset)));
                break;
            case K::ReadBack:
                Say(ch + QStringLiteral("offset %1 read back").arg(OffsetText(e.inner.offset)));
                break;
            default:
                break;
            }
            return;
        }
        said.reference = e.reference;
        switch (e.inner.kind) {
        case K::Waiting:
            // Only waits go through the narrator. The other events need the stage and the point in
            // their text, which CalibrationEvent handling for a single point does not name.
            narrator(e.inner);
            break;
        case K::Measured:
            Say(ch
                + QStringLiteral("%1 at %2 °C: %3 °C (sd %4, slope %5 °C/min, %6 readings)")
                      .arg(StageText(e.stage), Degrees(e.reference), Degrees(e.inner.measurement.mean, 2),
                           Degrees(e.inner.measurement.sd, 3), Signed(e.inner.measurement.slope, 3))
                      .arg(e.inner.measurement.samples));
            break;
        default:
            break; // the point's own verdict is the run's to give
        }
    });
    // Does the whole run and calls the two handlers above from within, so both must be set before
    // it.
    const std::vector<ChannelPoints> outcomes = calibration.run();
    SetPointCalibration(r, outcomes, plan, id);
    AddFacts(r, o, registered, r.time);
    // Each channel that did not pass is said with its reason on its own line, apart from the
    // summary, so the reason also reaches the operator when the output is JSON.
    for (const ChannelPoints &c : outcomes)
        if (c.verdict != Verdict::Pass)
            Say(QStringLiteral("CH%1: %2: %3")
                    .arg(c.channel + 1)
                    .arg(records::ResultName(ResultOf(c.verdict)).toUpper(), PointsReasonText(c, plan)));
    return Conclude(probe, outcomes, r, keeper, o.json, [&] { return PointsLine(outcomes, plan, r.result); });
}

// The reference --reference-id names, from the store; without it, the exit
// status, said.
int Registered(const CalibrateOptions &o, std::optional<records::Reference> *found)
{
    QString why;
    const QString id = QString::fromStdString(o.referenceId);
    // Opened for reading only: looking up a reference must not need the right to change the store.
    const std::unique_ptr<records::RecordStore> store = records::RecordStore::open(
        StoreLocation(QString::fromStdString(o.records)), &why, records::RecordStore::Access::Read);
    if (!store)
        return Fail({Failed,
                     why
                         + QStringLiteral(": the reference %1 cannot be looked up; check --records, %2 or the "
                                          "server")
                               .arg(Shown(id), QLatin1String(RecordsEnvVar))});
    *found = store->reference(id, &why);
    // An empty result has two meanings, told apart by the error text: with text the store failed,
    // without it the ID is simply not in the register.
    if (!why.isEmpty())
        return Fail({Failed, why});
    if (!*found) {
        // For an unknown ID the store is asked for a similar one to suggest. That query can fail
        // as well, and then its error is reported instead of the usage message.
        const std::optional<QString> like = store->referenceIdLike(id, &why);
        return why.isEmpty() ? Usage(UnknownReference(id, store->location(), like)) : Fail({Failed, why});
    }
    return Ok;
}

} // namespace

CLI::App *AddCalibrateCommand(CLI::App &app, CalibrateOptions &o)
{
    // The options are bound to fields of o, so o must outlive the parsing. Calibrate asks by name
    // whether some of them were given, and CLI11 throws for a name it does not know: rename an
    // option in both places.
    CLI::App *c = app.add_subcommand(
        "calibrate", "corrects channel offsets against a reference temperature, checks and records them");
    c->add_option("--channel", o.channel, "the channel, 1-4, or all (sampled together)")->required();
    c->add_option("--reference", o.reference, "the reference temperature in °C (one point)");
    // Taken as one text; Calibrate splits it at the commas and checks each number.
    c->add_option("--points", o.points,
                  "several reference temperatures in °C, e.g. 0,50,100: each as found, one adjustment, each as left");
    c->add_option("--adjust-at", o.adjustAt, "with --points: the point (°C) to adjust at, or mean (the mean error)")
        ->capture_default_str();
    c->add_flag("--no-prompt", o.noPrompt,
                "with --points: ask no one; at each point wait until the reading has come there and settled");
    c->add_option("--decision-rule", o.decisionRule,
                  "with --points: simple (within the tolerance) or guard-band (a guard band of U: conditional "
                  "results)")
        ->capture_default_str();
    c->add_option("--reference-u", o.referenceU,
                  "with --points: the reference's expanded uncertainty in °C, from its certificate");
    c->add_option("--reference-k", o.referenceK, "with --points: the coverage factor of that uncertainty")
        ->capture_default_str();
    c->add_option("--reference-drift", o.referenceDrift,
                  "with --points: the reference's drift or stability in °C since its calibration (default none)");
    c->add_option("--tolerance", o.tolerance, "°C the settled reading may differ from the reference")
        ->capture_default_str();
    c->add_option("--settle", o.settleS, "seconds over which the reading is judged settled")->capture_default_str();
    c->add_option("--max-sd", o.maxSd, "°C the readings' standard deviation may reach while settled")
        ->capture_default_str();
    // The name it had when it bounded the spread, for command lines written then.
    c->add_option("--band", o.maxSd)->group("");
    c->add_option("--max-slope", o.maxSlope, "°C per minute the readings may still move while settled")
        ->capture_default_str();
    c->add_option("--max-correction", o.maxCorrection,
                  "°C beyond which a correction is refused, nothing written (a wrong sensor, type or reference)")
        ->capture_default_str();
    c->add_option("--settle-timeout", o.timeoutS,
                  "seconds to wait for settling, each time, before giving up (default: 5 x --settle)");
    c->add_option("--customer", o.customer, "for the certificate: the customer");
    c->add_option("--serial", o.serial, "for the certificate: the module's serial number (its label)");
    c->add_option("--reference-id", o.referenceId,
                  "the reference from the register (kd7263ctl references): its name, certificate, U, k, drift and "
                  "due date, kept in the record as they are now");
    c->add_option("--reference-name", o.referenceName,
                  "for the certificate: the reference (make, model and serial, or its identifier)");
    c->add_option("--reference-cert", o.referenceCertificate,
                  "for the certificate: the number of the reference's calibration certificate");
    c->add_option("--reference-due", o.referenceDue,
                  "the reference's calibration due date, YYYY-MM-DD: a reference past it is refused");
    c->add_flag("--allow-expired", o.allowExpired, "use a reference past its due date (the record says so)");
    c->add_option("--ambient-temperature", o.ambientTemperature, "for the certificate: the room's temperature in °C");
    c->add_option("--ambient-humidity", o.ambientHumidity, "for the certificate: the room's relative humidity in %");
    c->add_flag("--dry-run", o.dryRun, "measure and show the correction, write nothing, keep no record");
    c->add_option("--operator", o.operatorName,
                  "who calibrates (default " + records::AccountVariable().toStdString() + ")");
    c->footer("The channel is settled when every reading of the last --settle seconds is there, their standard\n"
              "deviation is at most --max-sd and the slope of their straight line at most --max-slope either way.\n"
              "Readings from before a write never count.\n"
              "Its mean m gives the new offset: offset + (reference - m), in tenths; it is written, read back,\n"
              "and after settling again the mean must be within --tolerance of the reference. K and B are never\n"
              "written. Ctrl-C stops before the next step and says which offset the module holds.\n"
              "With --points each point is measured as found (the operator brings the reference there and presses\n"
              "Enter, unless --no-prompt), one offset is written per channel, then each point as left, the last\n"
              "first; each has its error, its uncertainty U (k = 2: the reference's U/k, the resolution, the\n"
              "repeatability SD/sqrt(n), the reference's drift) and a result by the decision rule.\n"
              "Exit status: 0 every channel passed, 1 one failed, was stopped or the line failed, 2 bad usage.");
    return c;
}

// The steps go from harmless to binding: options, reference, port, record store, module identity,
// and only then the run that may write. Each step returns an exit status on failure, so a bad
// option is refused before the port is opened.
int Calibrate(const CLI::App &command, const CalibrateOptions &o)
{
    CalibrationSettings s;
    QString why;
    if (!ChannelsOf(o.channel, &s.channels, &why))
        return Usage(why);
    static const char *const byHand[] = {"--reference-name", "--reference-cert", "--reference-due",
                                         "--reference-u",    "--reference-k",    "--reference-drift"};
    // Whether an option was typed is what counts, not its value: --reference-k has a default, so
    // the value alone could not show a conflict with the register.
    if (!o.referenceId.empty())
        for (const char *option : byHand)
            if (command.count(option) > 0)
                return Usage(QStringLiteral("--reference-id takes the reference from the register: leave out %1 "
                                            "(`kd7263ctl references add ID --replace ...` changes the register)")
                                 .arg(QLatin1String(option)));
    const auto finite = [](double v) { return std::isfinite(v); };
    const bool several = !o.points.empty();
    // Equal truth values mean that both were given or neither was; both cases are refused by this
    // one test.
    if (several == (command.count("--reference") > 0))
        return Usage(QStringLiteral("give the reference temperature: --reference T for one point or --points T1,T2,... "
                                    "for several, not both"));
    // Temperatures are handled in tenths within a signed 16-bit word, so the magnitude may be at
    // most 32767 / 10 = 3276.7.
    if (!finite(o.reference) || std::abs(o.reference) > std::numeric_limits<int16_t>::max() / 10.0)
        return Usage(QStringLiteral("--reference takes a temperature in °C"));
    PointPlan plan;
    if (several) {
        // Empty parts are not skipped: "0,50," ends in an empty text that fails to convert, and
        // the whole option is refused.
        for (const QString &t : QString::fromStdString(o.points).split(QLatin1Char(','))) {
            bool ok = false;
            const double v = t.trimmed().toDouble(&ok);
            if (!ok || !finite(v) || std::abs(v) > std::numeric_limits<int16_t>::max() / 10.0)
                return Usage(QStringLiteral("--points takes temperatures in °C with commas between, e.g. 0,50,100"));
            plan.points.push_back(v);
        }
        if (o.adjustAt != "mean") {
            bool ok = false;
            const double at = QString::fromStdString(o.adjustAt).toDouble(&ok);
            // Points are compared as numbers with a tiny tolerance, so "50.0" finds the point
            // typed as "50". If the text is no number, ok is false and nothing matches. With a
            // repeated point the first one is taken.
            const auto found = std::find_if(plan.points.begin(), plan.points.end(),
                                            [&](double p) { return ok && std::abs(p - at) < 1e-9; });
            if (found == plan.points.end())
                return Usage(QStringLiteral("--adjust-at takes one of the --points or mean"));
            plan.adjustAt = size_t(found - plan.points.begin());
        }
        // The option is spelled with a hyphen and the rule's name with a space: "guard-band" is
        // looked up as "guard band".
        const std::optional<DecisionRule> rule = DecisionRuleOf(
            QString::fromStdString(o.decisionRule).replace(QLatin1Char('-'), QLatin1Char(' ')).toLatin1());
        if (!rule)
            return Usage(QStringLiteral("--decision-rule takes simple or guard-band"));
        plan.rule = *rule;
        // With --reference-id the uncertainty is not known yet; the plan's standard is replaced
        // once the register has been read.
        if (o.referenceId.empty() && (!finite(o.referenceU) || o.referenceU < 0))
            return Usage(QStringLiteral("--points needs --reference-u: the reference's expanded uncertainty "
                                        "in °C, from its certificate (or --reference-id)"));
        // The uncertainty is divided by k, so zero must not get through.
        if (!finite(o.referenceK) || o.referenceK <= 0 || !finite(o.referenceDrift) || o.referenceDrift < 0)
            return Usage(QStringLiteral("--reference-k takes a factor above 0, --reference-drift °C from 0"));
        plan.reference = ReferenceStandard{o.referenceU, o.referenceK, o.referenceDrift};
        plan.unattended = o.noPrompt;
    } else if (o.noPrompt || command.count("--reference-u") > 0 || command.count("--adjust-at") > 0
               || command.count("--decision-rule") > 0) {
        return Usage(QStringLiteral("--no-prompt, --adjust-at, --decision-rule and --reference-u go with "
                                    "--points"));
    }
    if (!finite(o.tolerance) || o.tolerance <= 0 || !finite(o.maxSd) || o.maxSd <= 0)
        return Usage(QStringLiteral("--tolerance and --max-sd take °C above 0"));
    if (!finite(o.maxSlope) || o.maxSlope <= 0)
        return Usage(QStringLiteral("--max-slope takes °C per minute above 0"));
    if (!finite(o.settleS) || o.settleS <= 0 || o.settleS > MaxSettleS)
        return Usage(QStringLiteral("--settle takes seconds above 0, at most %1").arg(MaxSettleS));
    // Zero passes and stands for the default. Otherwise the limit must leave room for one settling
    // time: with --settle 60, a limit of 30 is refused and 60 accepted.
    if (!finite(o.timeoutS) || o.timeoutS < 0 || (o.timeoutS > 0 && o.timeoutS < o.settleS)
        || o.timeoutS > MaxSettleS * CalibrationSettings::TimeoutFactor)
        return Usage(QStringLiteral("--settle-timeout takes seconds, at least --settle"));
    if (!finite(o.maxCorrection) || o.maxCorrection <= 0 || o.maxCorrection > MaxCorrectionCeiling)
        return Usage(QStringLiteral("--max-correction takes °C above 0, at most %1").arg(MaxCorrectionCeiling));
    QDate due;
    if (!o.referenceDue.empty()) {
        due = QDate::fromString(QString::fromStdString(o.referenceDue), Qt::ISODate);
        if (!due.isValid())
            return Usage(QStringLiteral("--reference-due takes a date, YYYY-MM-DD"));
    }
    // The range is tested as a negated "inside", because every comparison with NaN is false: NaN
    // is refused here, while a test for below 0 or above 100 would let it pass.
    if ((o.ambientHumidity && !(*o.ambientHumidity >= 0 && *o.ambientHumidity <= 100))
        || (o.ambientTemperature && !finite(*o.ambientTemperature)))
        return Usage(QStringLiteral("--ambient-temperature takes °C, --ambient-humidity a percentage from 0 to 100"));
    // No module answers a broadcast, so the reading could not be judged nor the offset read back.
    if (o.link.station == BroadcastStation)
        return Usage(QStringLiteral("calibrate writes: give the module's --station (1 to %1), not 0").arg(MaxStation));
    const OperatorName who = OperatorOf(QString::fromStdString(o.operatorName));
    if (const std::optional<QString> problem = OperatorProblem(who))
        return Usage(*problem);
    const QString &operatorName = who.name;
    s.reference = o.reference;
    s.tolerance = o.tolerance;
    s.maxSd = o.maxSd;
    s.maxSlope = o.maxSlope;
    s.settleMs = qint64(std::llround(o.settleS * 1000));
    s.timeoutMs = qint64(std::llround(o.timeoutS * 1000));
    s.maxCorrection = o.maxCorrection;
    s.dryRun = o.dryRun;

    DriverHost host;
    // The reference before the line: a run that could not name it never starts.
    std::optional<records::Reference> registered;
    if (!o.referenceId.empty()) {
        // The status is returned only when no reference was found; once registered is filled, the
        // run goes on.
        const int status = Registered(o, &registered);
        if (!registered)
            return status;
        due = registered->due;
        // A register entry without a drift counts as 0. This replaces the values from the options,
        // which the check above has kept from being typed alongside the ID.
        if (several)
            plan.reference = ReferenceStandard{registered->expanded, registered->k, registered->drift.value_or(0)};
    }
    // The due day itself still counts as valid, and without any date nothing is checked. An
    // expired reference stops the run before the port is opened.
    if (due.isValid() && due < QDate::currentDate() && !o.allowExpired) {
        Say(QStringLiteral("the reference%1's calibration was due on %2: calibrate it first, or give --allow-expired "
                           "(the record will say so)")
                .arg(registered ? QStringLiteral(" ") + registered->id : QString(), due.toString(Qt::ISODate)));
        return Failed;
    }
    LinkFailure failure;
    const std::unique_ptr<Link> link = Link::open(o.link, &failure);
    if (!link)
        return Fail(failure);
    // The store after the port: no store is made for a run that never starts.
    std::optional<RecordKeeper> keeper;
    if (!o.dryRun) {
        // The store must be ready before measuring starts; otherwise an offset could be written to
        // the module with no place to record it. A dry run leaves the keeper empty.
        keeper.emplace(StoreLocation(QString::fromStdString(o.records)));
        if (!keeper->start())
            return Failed;
    }
    // The module's ID and sensor types, for the record and to know it answers.
    Words words;
    // This read doubles as a test of the line: a module that does not answer ends the run before
    // anything is measured. The identity below relies on these cells having been read.
    if (!ReadCells(*link, CellsOf({Param::RandomId, Param::SensorType}, AllChannels()), words, &failure))
        return Fail(failure);
    ModuleIdentity id;
    id.id = words.at(RegisterOf(Param::RandomId));
    for (int c = 0; c < ChannelCount; ++c)
        id.types[size_t(c)] = uint8_t(words.at(RegisterOf(Param::SensorType, c)));
    QStringList pointTexts;
    for (double p : plan.points)
        pointTexts << Degrees(p);
    Say(QStringLiteral("module %1 on %2: calibrating %3 against %4 °C%5")
            .arg(*id.id)
            .arg(link->where(),
                 s.channels.size() == 1 ? QStringLiteral("CH%1").arg(s.channels[0] + 1)
                                        : QStringLiteral("every channel"),
                 several ? pointTexts.join(QStringLiteral(", ")) : Degrees(s.reference),
                 o.dryRun ? QStringLiteral(" (dry run)") : QString()));

    // Begun before the run, since its time is later used as the start of the calibration.
    Record r = Record::begin();
    r.kind = records::Kind::Calibration;
    r.version = QStringLiteral(KD_VERSION);
    r.operatorName = operatorName;
    const ModuleDescription where = link->identity(*id.id);
    r.port = where.port;
    r.device = where.device;
    r.station = where.station;
    r.rate = where.baud;
    r.framing = where.framing;
    r.moduleId = *id.id;

    LinkProbe probe(*link);
    // Ctrl-C lets the exchange under way finish; the run stops before its next step.
    CatchInterrupt();
    if (several) {
        // The common settings go into the plan only now, when s is complete; until here the plan
        // holds just what is particular to several points.
        plan.base = s;
        return CalibratePoints(probe, plan, o, registered, id, r, keeper);
    }
    Calibration calibration(probe, s, GetTickCount, [](int ms) { return SleepFor(ms); });
    Narrator narrator(s);
    calibration.onEvent([&](const CalibrationEvent &e) { narrator(e); });
    const std::vector<ChannelOutcome> outcomes = calibration.run();

    // Conclude and the printed line both take the overall result from the record, so the record is
    // filled before either is used.
    SetCalibration(r, outcomes, s, id);
    AddFacts(r, o, registered, r.time);
    return Conclude(probe, outcomes, r, keeper, o.json, [&] { return OutcomeLine(outcomes, s, r.result); });
}

} // namespace kd::cli
