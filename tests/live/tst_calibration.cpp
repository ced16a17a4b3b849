// The calibration engine on a fake module and simulated time: one pass for a
// channel a little off, nothing written where the correction is too large or
// the channel never settles, a module that ignores its offset, cancels before
// and after the write, and a line that goes after the write.

#include "calibration.h"
#include "fakes/fakeclock.h"
#include "pointcalibration.h"

#include <QtTest>

#include <functional>
#include <random>

using namespace kd;

namespace {

// A module whose channels read `trueTenths` + offset + a small fixed ripple.
class FakeProbe final : public CalibrationPort
{
public:
    std::array<int, ChannelCount> trueTenths{243, 243, 243, 243};
    std::array<int16_t, ChannelCount> offsets{};
    bool ignoresOffset = false;
    bool refusesWrites = false; // answers a write with a refusal
    bool silent = false;        // never answers a read of the temperatures
    int ripple = 1;      // tenths either way, in a repeating pattern
    // Instead of the ripple: tenths added to the reading at each read, before
    // it is rounded to the module's resolution.
    std::function<double(int read)> shape;
    bool gone = false;   // the line is lost
    int backAfter = 1; // reconnections until the line is back; 0: never
    int writes = 0;
    int reads = 0;

    std::optional<Temperatures> temperatures() override
    {
        if (gone || silent)
            return std::nullopt;
        static constexpr int Pattern[] = {0, 1, 0, -1};
        const int r = shape ? int(std::lround(shape(reads++))) : Pattern[reads++ % 4] * ripple;
        Temperatures t;
        for (int c = 0; c < ChannelCount; ++c)
            t[size_t(c)] = int16_t(trueTenths[size_t(c)] + r + (ignoresOffset ? 0 : offsets[size_t(c)]));
        return t;
    }
    std::optional<int16_t> offset(int channel) override
    {
        return gone ? std::nullopt : std::optional<int16_t>(offsets[size_t(channel)]);
    }
    bool setOffset(int channel, int16_t tenths) override
    {
        if (gone || refusesWrites)
            return false;
        ++writes;
        offsets[size_t(channel)] = tenths;
        return true;
    }
    bool lost() const override { return gone; }
    bool reconnect() override
    {
        gone = backAfter == 0 || --backAfter > 0;
        return !gone;
    }
};

enum class Fault { None, IgnoresOffset, RefusesWrites, Silent };
// What the event handler does to the run while it is under way, unlike Fault, which is set on the
// probe before the start.
enum class Then { Nothing, CancelWaiting, CancelAfterWrite, LoseAfterWrite, LoseAWhileAfterWrite, LoseForGoodAfterWrite };

// Stands for an empty optional in the int columns, so it must stay a value that no row uses as a
// real offset.
constexpr int None = -9999;

} // namespace

Q_DECLARE_METATYPE(Then)
Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Verdict)
Q_DECLARE_METATYPE(std::vector<double>)
Q_DECLARE_METATYPE(Reason)

class TestCalibration : public QObject
{
    Q_OBJECT
private slots:
    void outcomes_data();
    void outcomes();
    void fourChannelsTakeAsLongAsOne();
    void dryRunWritesNothing();
    void noiseSettlesWithTheDefaults_data();
    void noiseSettlesWithTheDefaults();
    void aSteadyDriftNeverSettles();
    void onlyReadingsAfterTheWriteCount();
    void budget();
    void decisions_data();
    void decisions();
    void threePoints_data();
    void threePoints();
    void unattendedWaitsForEachPoint();
    void pointsDryRunWritesNothing();
    void pointsFromText_data();
    void pointsFromText();
};

void TestCalibration::outcomes_data()
{
    QTest::addColumn<double>("reference");
    QTest::addColumn<int>("ripple");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<Then>("then");
    QTest::addColumn<Verdict>("verdict");
    QTest::addColumn<Reason>("reason");
    QTest::addColumn<int>("written"); // None: nothing written
    QTest::addColumn<int>("held");    // None: unknown
    QTest::addColumn<bool>("after");  // a measurement after the write

    // Channel 1 truly reads 24.3, so a reference of 25.0 needs +0.7, written as 7 tenths.
    QTest::newRow("0.7 off: one pass") << 25.0 << 1 << Fault::None << Then::Nothing << Verdict::Pass << Reason::None << 7
                                       << 7 << true;
    QTest::newRow("0.7 off the other way") << 23.6 << 1 << Fault::None << Then::Nothing << Verdict::Pass << Reason::None
                                           << -7 << -7 << true;
    QTest::newRow("20 off: refused, nothing written")
        << 44.3 << 1 << Fault::None << Then::Nothing << Verdict::Fail << Reason::CorrectionTooLarge << None << 0 << false;
    // Ripple 5 swings the readings 0.5 either way, a spread of 1.0 against a band of 0.3.
    QTest::newRow("never settles: time limit, nothing written")
        << 25.0 << 5 << Fault::None << Then::Nothing << Verdict::Fail << Reason::NeverSettled << None << 0 << false;
    QTest::newRow("offset ignored: fail naming the offset")
        << 25.0 << 1 << Fault::IgnoresOffset << Then::Nothing << Verdict::Fail << Reason::OffsetIgnored << 7 << 7 << true;
    QTest::newRow("cancel before the write: old offset")
        << 25.0 << 1 << Fault::None << Then::CancelWaiting << Verdict::Aborted << Reason::Cancelled << None << 0 << false;
    QTest::newRow("cancel after the write: new offset")
        << 25.0 << 1 << Fault::None << Then::CancelAfterWrite << Verdict::Aborted << Reason::Cancelled << 7 << 7 << false;
    QTest::newRow("line lost after the write, read back on return")
        << 25.0 << 1 << Fault::None << Then::LoseAfterWrite << Verdict::Aborted << Reason::LineLost << 7 << 7 << false;
    QTest::newRow("line lost after the write, back on the third try")
        << 25.0 << 1 << Fault::None << Then::LoseAWhileAfterWrite << Verdict::Aborted << Reason::LineLost << 7 << 7
        << false;
    // The line never returns, so the offset cannot be read back and what the module holds stays
    // unknown, although 7 was sent.
    QTest::newRow("line lost after the write for good: unknown")
        << 25.0 << 1 << Fault::None << Then::LoseForGoodAfterWrite << Verdict::Aborted << Reason::LineLost << 7 << None
        << false;
    // Here `written` is the value that was attempted, while `held` is what the module still has.
    QTest::newRow("write refused: fail naming the offset held")
        << 25.0 << 1 << Fault::RefusesWrites << Then::Nothing << Verdict::Fail << Reason::WriteFailed << 7 << 0
        << false;
    QTest::newRow("no readings: time limit, nothing written")
        << 25.0 << 1 << Fault::Silent << Then::Nothing << Verdict::Fail << Reason::NoReadings << None << 0 << false;
    // No correction means no write, yet a measurement after is still expected, because a pass is
    // judged on it.
    QTest::newRow("already right: nothing to write")
        << 24.3 << 1 << Fault::None << Then::Nothing << Verdict::Pass << Reason::None << None << 0 << true;
}

void TestCalibration::outcomes()
{
    QFETCH(double, reference);
    QFETCH(int, ripple);
    QFETCH(Fault, fault);
    QFETCH(Then, then);

    FakeClock clock;
    FakeProbe probe;
    probe.ripple = ripple;
    probe.ignoresOffset = fault == Fault::IgnoresOffset;
    probe.refusesWrites = fault == Fault::RefusesWrites;
    probe.silent = fault == Fault::Silent;
    CalibrationSettings s;
    s.channels = {1};
    s.reference = reference;
    s.settleMs = 2000;
    // The ripple's own slope over two seconds is up to about 3 °C/min.
    s.maxSlope = 6;
    Calibration cal(probe, s, clock.counter(), [&](int ms) {
        clock.advance(uint64_t(ms));
        return true;
    });
    QList<CalibrationEvent::Kind> kinds;
    cal.onEvent([&](const CalibrationEvent &e) {
        QCOMPARE(e.channel, 1);
        // A wait before the write says what it reads so far, when it reads.
        if (e.kind == CalibrationEvent::Kind::Waiting && !kinds.contains(CalibrationEvent::Kind::Writing)) {
            QCOMPARE(e.judged.has_value(), e.measurement.samples > 0);
            QCOMPARE(e.measurement.samples > 0, !probe.silent);
            QCOMPARE(e.limitMs, s.limitMs());
        }
        if (e.kind == CalibrationEvent::Kind::Waiting && !kinds.contains(CalibrationEvent::Kind::Writing) && e.judged) {
            QVERIFY2(std::abs(e.measurement.mean - 24.3) <= ripple / 10.0 + 1e-9,
                     qPrintable(QString::number(e.measurement.mean)));
            // What is shown is what the rule judges.
            QCOMPARE(e.judged->count, e.measurement.samples);
            QCOMPARE(e.judged->sd, e.measurement.sd);
            QCOMPARE(e.judged->settled == Settling::Yes, false);
        }
        kinds << e.kind;
        if (then == Then::CancelWaiting && e.kind == CalibrationEvent::Kind::Waiting && e.elapsedMs > 0)
            cal.cancel();
        if (e.kind == CalibrationEvent::Kind::SettlingAgain) {
            if (then == Then::CancelAfterWrite)
                cal.cancel();
            probe.gone = then == Then::LoseAfterWrite || then == Then::LoseAWhileAfterWrite
                || then == Then::LoseForGoodAfterWrite;
            probe.backAfter = then == Then::LoseForGoodAfterWrite ? 0 : then == Then::LoseAWhileAfterWrite ? 3 : 1;
        }
    });
    const std::vector<ChannelOutcome> out = cal.run();
    QCOMPARE(out.size(), size_t(1));
    const ChannelOutcome &o = out[0];
    QCOMPARE(o.channel, 1);
    QTEST(o.verdict, "verdict");
    QTEST(o.reason, "reason");
    QTEST(o.written ? int(*o.written) : None, "written");
    QTEST(o.held ? int(*o.held) : None, "held");
    QTEST(o.after.has_value(), "after");
    QCOMPARE(probe.writes, o.written && fault != Fault::RefusesWrites ? 1 : 0);
    QCOMPARE(kinds.last(), CalibrationEvent::Kind::Done);
    if (o.reason != Reason::Cancelled && o.reason != Reason::NeverSettled && o.reason != Reason::NoReadings) {
        QCOMPARE(o.before.offset, int16_t(0));
        QVERIFY2(std::abs(o.before.mean - 24.3) < 1e-9, qPrintable(QString::number(o.before.mean)));
        QVERIFY(o.before.sd > 0);
        QCOMPARE(o.before.samples, int(s.settleMs / s.intervalMs) + 1);
    }
    if (o.reason == Reason::NeverSettled || o.reason == Reason::NoReadings) {
        QVERIFY(kinds.contains(CalibrationEvent::Kind::Waiting));
        QCOMPARE(o.before.samples > 0, o.reason == Reason::NeverSettled);
        QVERIFY(!kinds.contains(CalibrationEvent::Kind::Measured));
        QVERIFY(clock.elapsed() >= uint64_t(s.limitMs()));
        QVERIFY(clock.elapsed() <= uint64_t(s.limitMs() + 2 * s.intervalMs));
    }
    if (o.after && o.written) {
        QCOMPARE(o.after->offset, *o.written);
        QVERIFY(kinds.contains(CalibrationEvent::Kind::ReadBack));
    }
    if (o.verdict == Verdict::Pass)
        QVERIFY(std::abs(o.after->mean - reference) <= s.tolerance);
}

void TestCalibration::fourChannelsTakeAsLongAsOne()
{
    // Each call gets its own clock and probe, so the elapsed times can be compared and no offset
    // carries over.
    const auto timeFor = [](std::vector<int> channels, std::vector<ChannelOutcome> *out) {
        FakeClock clock;
        FakeProbe probe;
        probe.trueTenths = {243, 251, 262, 238};
        CalibrationSettings s;
        s.channels = std::move(channels);
        s.reference = 25.0;
        s.settleMs = 3000;
        Calibration cal(probe, s, clock.counter(), [&](int ms) {
            clock.advance(uint64_t(ms));
            return true;
        });
        probe.ripple = 0;
        *out = cal.run();
        return clock.elapsed();
    };
    std::vector<ChannelOutcome> one, four;
    const uint64_t alone = timeFor({0}, &one);
    const uint64_t together = timeFor({0, 1, 2, 3}, &four);
    QCOMPARE(four.size(), size_t(4));
    // Reference minus true reading, in tenths: 250 - 243 = 7, 250 - 251 = -1, 250 - 262 = -12 and
    // 250 - 238 = 12.
    const int expected[] = {7, -1, -12, 12};
    for (size_t i = 0; i < four.size(); ++i) {
        QCOMPARE(four[i].channel, int(i));
        QCOMPARE(four[i].verdict, Verdict::Pass);
        QCOMPARE(int(*four[i].written), expected[i]);
    }
    // Two waits of the settling time, each at most a sample late.
    QVERIFY2(alone <= 2 * 3000 + 200, qPrintable(QString::number(alone)));
    // Equal times show that the channels settle during the same waits; taken one after another,
    // four would need about four times as long.
    QCOMPARE(together, alone);
}

void TestCalibration::dryRunWritesNothing()
{
    FakeClock clock;
    FakeProbe probe;
    CalibrationSettings s;
    s.channels = {0, 2};
    s.reference = 25.0;
    s.settleMs = 1000;
    s.maxSlope = 12; // the ripple over a second
    s.dryRun = true;
    Calibration cal(probe, s, clock.counter(), [&](int ms) {
        clock.advance(uint64_t(ms));
        return true;
    });
    const auto out = cal.run();
    QCOMPARE(probe.writes, 0);
    for (const ChannelOutcome &o : out) {
        QCOMPARE(o.reason, Reason::DryRun);
        QCOMPARE(o.verdict, Verdict::Fail); // 0.7 off, outside the tolerance
        QCOMPARE(*o.correction, 0.7);
        QVERIFY(!o.written);
        QCOMPARE(*o.held, int16_t(0));
    }
}

// A channel with 0.05 °C of noise (and on its way at first) settles with
// the default rule within twice the settling time, each wait.
void TestCalibration::noiseSettlesWithTheDefaults_data()
{
    QTest::addColumn<unsigned>("seed");
    QTest::addColumn<double>("approachS"); // 0.7 °C from below over this long
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u})
        QTest::newRow(qPrintable(QStringLiteral("noise only, seed %1").arg(seed))) << seed << 0.0;
    for (unsigned seed : {6u, 7u, 8u})
        QTest::newRow(qPrintable(QStringLiteral("on its way for 30 s, seed %1").arg(seed))) << seed << 30.0;
}

void TestCalibration::noiseSettlesWithTheDefaults()
{
    QFETCH(unsigned, seed);
    QFETCH(double, approachS);
    FakeClock clock;
    FakeProbe probe;
    probe.trueTenths = {250, 250, 250, 250};
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 0.5); // tenths
    CalibrationSettings s;
    s.channels = {0};
    s.reference = 25.7;
    probe.shape = [&](int read) {
        const double seconds = read * s.intervalMs / 1000.0;
        const double onItsWay = approachS > 0 && seconds < approachS ? -7.0 * (1 - seconds / approachS) : 0.0;
        return onItsWay + noise(rng);
    };
    Calibration cal(probe, s, clock.counter(), [&](int ms) {
        clock.advance(uint64_t(ms));
        return true;
    });
    std::vector<uint64_t> waits;
    uint64_t began = 0;
    cal.onEvent([&](const CalibrationEvent &e) {
        if (e.kind == CalibrationEvent::Kind::Measured || e.kind == CalibrationEvent::Kind::Done)
            waits.push_back(clock.elapsed() - began);
        if (e.kind == CalibrationEvent::Kind::SettlingAgain)
            began = clock.elapsed();
    });
    const std::vector<ChannelOutcome> out = cal.run();
    QCOMPARE(out[0].verdict, Verdict::Pass);
    QCOMPARE(int(*out[0].written), 7);
    QCOMPARE(waits.size(), size_t(2));
    for (uint64_t w : waits)
        QVERIFY2(w <= uint64_t(2 * s.settleMs), qPrintable(QString::number(w)));
    QVERIFY2(out[0].before.sd > 0.03 && out[0].before.sd <= s.maxSd, qPrintable(QString::number(out[0].before.sd)));
    QVERIFY(std::abs(out[0].after->mean - 25.7) <= s.tolerance);
}

// A reading that keeps moving at 0.2 °C a minute spreads less than the SD
// limit over a minute; its slope tells it is not settled.
void TestCalibration::aSteadyDriftNeverSettles()
{
    FakeClock clock;
    FakeProbe probe;
    CalibrationSettings s;
    s.channels = {0};
    s.reference = 25.0;
    probe.shape = [&](int read) { return 2.0 * read * s.intervalMs / 60000.0; };
    Calibration cal(probe, s, clock.counter(), [&](int ms) {
        clock.advance(uint64_t(ms));
        return true;
    });
    const std::vector<ChannelOutcome> out = cal.run();
    QCOMPARE(out[0].verdict, Verdict::Fail);
    QCOMPARE(out[0].reason, Reason::NeverSettled);
    QVERIFY(!out[0].written);
    QVERIFY2(out[0].before.sd < s.maxSd, qPrintable(QString::number(out[0].before.sd)));
    // Rounded to tenths the ramp is a staircase: its fitted slope is near 0.2, above the limit.
    QVERIFY2(out[0].before.slope > 0.15 && out[0].before.slope < 0.25,
             qPrintable(QString::number(out[0].before.slope)));
    QVERIFY(out[0].before.slope > s.maxSlope);
}

// The wait after the write judges readings taken after it only: the first
// one said already reads the new offset, with none of the old mixed in.
void TestCalibration::onlyReadingsAfterTheWriteCount()
{
    FakeClock clock;
    FakeProbe probe;
    probe.ripple = 0;
    CalibrationSettings s;
    s.channels = {0};
    s.reference = 25.0;
    s.settleMs = 3000;
    Calibration cal(probe, s, clock.counter(), [&](int ms) {
        clock.advance(uint64_t(ms));
        return true;
    });
    bool written = false;
    QList<SettleCheck> after;
    cal.onEvent([&](const CalibrationEvent &e) {
        written = written || e.kind == CalibrationEvent::Kind::SettlingAgain;
        if (written && e.kind == CalibrationEvent::Kind::Waiting && e.judged)
            after << *e.judged;
    });
    const std::vector<ChannelOutcome> out = cal.run();
    QCOMPARE(out[0].verdict, Verdict::Pass);
    QVERIFY(!after.isEmpty());
    for (const SettleCheck &k : after) {
        QCOMPARE(k.mean, 25.0);
        QCOMPARE(k.sd, 0.0);
    }
    QCOMPARE(out[0].after->mean, 25.0);
    QCOMPARE(out[0].after->samples, int(s.settleMs / s.intervalMs) + 1);
}

// Known figures: a reference of U = 0.05 °C at k = 2, the module's tenth,
// SD 0.1 °C over 25 readings and a drift of 0.03 °C.
void TestCalibration::budget()
{
    const Budget b = BudgetOf(ReferenceStandard{0.05, 2, 0.03}, 0.1, 25);
    QCOMPARE(b.reference, 0.025);
    QVERIFY(std::abs(b.resolution - 0.05 / std::sqrt(3.0)) < 1e-12);
    QCOMPARE(b.repeatability, 0.02);
    QVERIFY(std::abs(b.drift - 0.03 / std::sqrt(3.0)) < 1e-12);
    const double uc = std::sqrt(0.025 * 0.025 + 0.05 * 0.05 / 3 + 0.02 * 0.02 + 0.03 * 0.03 / 3);
    QVERIFY(std::abs(b.combined - uc) < 1e-12);
    QCOMPARE(b.k, 2.0);
    QVERIFY(std::abs(b.expanded - 2 * uc) < 1e-12);
    // No drift given, no readings: the reference and the resolution remain.
    const Budget bare = BudgetOf(ReferenceStandard{0.1, 2, 0}, 0, 0);
    QVERIFY(std::abs(bare.combined - std::sqrt(0.0025 + 0.05 * 0.05 / 3)) < 1e-12);
}

Q_DECLARE_METATYPE(DecisionRule)
Q_DECLARE_METATYPE(Decision)

void TestCalibration::decisions_data()
{
    QTest::addColumn<DecisionRule>("rule");
    QTest::addColumn<double>("error");
    QTest::addColumn<Decision>("decision");
    // Tolerance 0.1 °C, U 0.03 °C.
    const auto S = DecisionRule::Simple, G = DecisionRule::GuardBand;
    QTest::newRow("simple, well within") << S << 0.02 << Decision::Pass;
    QTest::newRow("simple, at the tolerance") << S << -0.1 << Decision::Pass;
    QTest::newRow("simple, just outside") << S << 0.11 << Decision::Fail;
    QTest::newRow("guard band, inside the band") << G << 0.07 << Decision::Pass;
    QTest::newRow("guard band, within U below") << G << -0.09 << Decision::ConditionalPass;
    QTest::newRow("guard band, at the tolerance") << G << 0.1 << Decision::ConditionalPass;
    QTest::newRow("guard band, within U above") << G << 0.12 << Decision::ConditionalFail;
    QTest::newRow("guard band, beyond U") << G << -0.14 << Decision::Fail;
}

void TestCalibration::decisions()
{
    QFETCH(DecisionRule, rule);
    QFETCH(double, error);
    QFETCH(Decision, decision);
    QCOMPARE(Decide(rule, error, 0.1, 0.03), decision);
    QCOMPARE(Passes(Decide(rule, error, 0.1, 0.03)),
             decision == Decision::Pass || decision == Decision::ConditionalPass);
}

// At 0, 50 and 100 °C the channel reads `low` tenths under the reference;
// the offset is adjusted once, at a point or by the mean error, and every
// point is measured again, the last first.
void TestCalibration::threePoints_data()
{
    QTest::addColumn<QList<int>>("low"); // tenths, at each point
    QTest::addColumn<int>("adjustAt");   // -1: the mean error
    QTest::addColumn<bool>("ignores");
    QTest::addColumn<int>("written");
    QTest::addColumn<QList<int>>("leftErrors"); // tenths, as left
    QTest::addColumn<Verdict>("verdict");
    QTest::addColumn<Reason>("reason");
    QTest::newRow("0.7 low everywhere, by the mean")
        << QList<int>{7, 7, 7} << -1 << false << 7 << QList<int>{0, 0, 0} << Verdict::Pass << Reason::None;
    QTest::newRow("a gain error, at the middle point")
        << QList<int>{5, 7, 9} << 1 << false << 7 << QList<int>{2, 0, -2} << Verdict::Fail << Reason::OutsideTolerance;
    QTest::newRow("a gain error, at the first point")
        << QList<int>{5, 7, 9} << 0 << false << 5 << QList<int>{0, -2, -4} << Verdict::Fail << Reason::OutsideTolerance;
    QTest::newRow("the offset ignored") << QList<int>{7, 7, 7} << -1 << true << 7 << QList<int>{-7, -7, -7}
                                        << Verdict::Fail << Reason::OffsetIgnored;
    QTest::newRow("right already: nothing written")
        << QList<int>{0, 0, 0} << -1 << false << None << QList<int>{0, 0, 0} << Verdict::Pass << Reason::None;
}

void TestCalibration::threePoints()
{
    QFETCH(QList<int>, low);
    QFETCH(int, adjustAt);
    QFETCH(bool, ignores);
    FakeClock clock;
    FakeProbe probe;
    probe.ignoresOffset = ignores;
    PointPlan plan;
    plan.base.channels = {2};
    plan.base.settleMs = 2000;
    plan.base.maxSlope = 6; // the ripple over two seconds
    plan.points = {0, 50, 100};
    if (adjustAt >= 0)
        plan.adjustAt = size_t(adjustAt);
    plan.reference = ReferenceStandard{0.05, 2, 0};
    PointCalibration cal(probe, plan, clock.counter(), [&](int ms) {
        clock.advance(uint64_t(ms));
        return true;
    });
    QList<QPair<Stage, int>> asked;
    cal.onReady([&](Stage stage, size_t i, double reference) {
        asked << qMakePair(stage, int(i));
        // The operator brings the reference there; the channel reads low.
        probe.trueTenths[2] = int(std::lround(reference * 10)) - low[int(i)];
        return true;
    });
    const std::vector<ChannelPoints> out = cal.run();
    QCOMPARE(out.size(), size_t(1));
    const ChannelPoints &c = out[0];
    QTEST(c.verdict, "verdict");
    QTEST(c.reason, "reason");
    QTEST(c.written ? int(*c.written) : None, "written");
    QCOMPARE(probe.writes, c.written ? 1 : 0);
    const QList<QPair<Stage, int>> order = c.written
        ? QList<QPair<Stage, int>>{{Stage::AsFound, 0}, {Stage::AsFound, 1}, {Stage::AsFound, 2},
                                   {Stage::AsLeft, 2},  {Stage::AsLeft, 1},  {Stage::AsLeft, 0}}
        : QList<QPair<Stage, int>>{{Stage::AsFound, 0}, {Stage::AsFound, 1}, {Stage::AsFound, 2}};
    QCOMPARE(asked, order);
    QFETCH(QList<int>, leftErrors);
    for (int i = 0; i < 3; ++i) {
        const PointResult &p = c.points[size_t(i)];
        QCOMPARE(p.reference, plan.points[size_t(i)]);
        QVERIFY(p.found && p.left);
        // The ripple's four-reading cycle over 21 readings leaves at most a 21st of a tenth.
        QVERIFY2(std::abs(p.found->mean - (p.reference - low[i] / 10.0)) < 0.005,
                 qPrintable(QString::number(p.found->mean)));
        QVERIFY2(std::abs(*p.error - leftErrors[i] / 10.0) < 0.005, qPrintable(QString::number(*p.error)));
        QCOMPARE(p.budget.reference, 0.025);
        QCOMPARE(p.budget.expanded, BudgetOf(plan.reference, p.left->sd, p.left->samples).expanded);
        QVERIFY(p.budget.repeatability > 0);
        QCOMPARE(p.decision, leftErrors[i] == 0 ? Decision::Pass : Decision::Fail);
    }
}

// No one confirms the points: the reference moves through them on its own
// time, and a reading settled at the point before is not taken for the next.
void TestCalibration::unattendedWaitsForEachPoint()
{
    FakeClock clock;
    FakeProbe probe;
    probe.ripple = 0;
    // 0 °C from the start, 50 °C from 20 s, 100 °C from 40 s, back to 50 from
    // 60 s and to 0 from 80 s; the channel reads 0.4 low.
    const auto plateau = [&] {
        static constexpr int Plateaus[] = {0, 500, 1000, 500, 0};
        return Plateaus[std::min<uint64_t>(4, clock.elapsed() / 20000)];
    };
    probe.shape = [&](int) { return double(plateau() - 4 - probe.trueTenths[0]); };
    PointPlan plan;
    plan.base.channels = {0};
    plan.base.settleMs = 3000;
    plan.base.timeoutMs = 30000;
    plan.points = {0, 50, 100};
    plan.unattended = true;
    PointCalibration cal(probe, plan, clock.counter(), [&](int ms) {
        clock.advance(uint64_t(ms));
        return true;
    });
    const std::vector<ChannelPoints> out = cal.run();
    const ChannelPoints &c = out[0];
    QCOMPARE(c.verdict, Verdict::Pass);
    QCOMPARE(int(*c.written), 4);
    QCOMPARE(probe.writes, 1);
    for (size_t i = 0; i < 3; ++i) {
        QVERIFY2(std::abs(c.points[i].found->mean - (plan.points[i] - 0.4)) < 1e-9,
                 qPrintable(QString::number(c.points[i].found->mean)));
        QVERIFY2(std::abs(c.points[i].left->mean - plan.points[i]) < 1e-9,
                 qPrintable(QString::number(c.points[i].left->mean)));
    }
    // As left at 100 °C right after the write, then 50 and 0 as the reference came back.
    QVERIFY(clock.elapsed() >= 80000 + 3000);
}

void TestCalibration::pointsDryRunWritesNothing()
{
    FakeClock clock;
    FakeProbe probe;
    probe.ripple = 0;
    PointPlan plan;
    plan.base.channels = {0};
    plan.base.settleMs = 1000;
    plan.base.dryRun = true;
    plan.points = {20, 40};
    PointCalibration cal(probe, plan, clock.counter(), [&](int ms) {
        clock.advance(uint64_t(ms));
        return true;
    });
    QList<Stage> stages;
    cal.onReady([&](Stage stage, size_t, double reference) {
        stages << stage;
        probe.trueTenths[0] = int(std::lround(reference * 10)) - 3;
        return true;
    });
    const std::vector<ChannelPoints> out = cal.run();
    QCOMPARE(probe.writes, 0);
    QCOMPARE(out[0].reason, Reason::DryRun);
    QCOMPARE(*out[0].correction, 0.3);
    QVERIFY(!out[0].written);
    QCOMPARE(out[0].verdict, Verdict::Fail); // 0.3 off, outside the tolerance
    for (const PointResult &p : out[0].points)
        QVERIFY(p.error && std::abs(*p.error + 0.3) < 1e-9);
    // Nothing written: nothing to measure as left.
    QCOMPARE(stages, (QList<Stage>{Stage::AsFound, Stage::AsFound}));
}

void TestCalibration::pointsFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::vector<double>>("points"); // empty: not points
    QTest::newRow("three") << "0,50,100" << std::vector<double>{0, 50, 100};
    QTest::newRow("spaces, a sign and decimals") << " -20.5 , 0,  37.25 " << std::vector<double>{-20.5, 0, 37.25};
    QTest::newRow("one") << "25" << std::vector<double>{25};
    QTest::newRow("in the order given") << "100,0" << std::vector<double>{100, 0};
    QTest::newRow("empty part") << "0,,100" << std::vector<double>{};
    QTest::newRow("a word") << "0,hot" << std::vector<double>{};
    QTest::newRow("beyond what a register holds") << "0,3300" << std::vector<double>{};
    QTest::newRow("not a number") << "nan" << std::vector<double>{};
    QTest::newRow("nothing") << "" << std::vector<double>{};
}

void TestCalibration::pointsFromText()
{
    QFETCH(QString, text);
    QFETCH(std::vector<double>, points);
    const std::optional<std::vector<double>> got = PointsOf(text);
    QCOMPARE(got.has_value(), !points.empty());
    if (got)
        QCOMPARE(*got, points);
}

// The tests need no GUI. The moc output is included below because the Q_OBJECT class is defined in
// this source file.
QTEST_GUILESS_MAIN(TestCalibration)
#include "tst_calibration.moc"
