// The calibration engine on a fake module and simulated time: one pass for a
// channel a little off, nothing written where the correction is too large or
// the channel never settles, a module that ignores its offset, cancels before
// and after the write, and a line that goes after the write.

#include "calibration.h"
#include "fakes/fakeclock.h"

#include <QtTest>

using namespace kd;

namespace {

// A module whose channels read `trueTenths` + offset + a small fixed ripple.
class FakeProbe final : public CalibrationPort
{
public:
    std::array<int, ChannelCount> trueTenths{243, 243, 243, 243};
    std::array<int16_t, ChannelCount> offsets{};
    // The offset is still stored and read back; only the temperatures fail to follow it.
    bool ignoresOffset = false;
    bool refusesWrites = false; // answers a write with a refusal
    bool silent = false;        // never answers a read of the temperatures
    int ripple = 1;      // tenths either way, in a repeating pattern
    bool gone = false;   // the line is lost
    int backAfter = 1; // reconnections until the line is back; 0: never
    int writes = 0;
    int reads = 0;

    // A silent probe gives no reading but does not count as lost, which keeps the "no readings"
    // outcome apart from "line lost".
    std::optional<Temperatures> temperatures() override
    {
        if (gone || silent)
            return std::nullopt;
        static constexpr int Pattern[] = {0, 1, 0, -1};
        // The pattern sums to zero over four readings, so the ripple widens the spread without
        // shifting the mean of a full cycle. Only answered reads move it on, and all channels
        // share the same step.
        const int r = Pattern[reads++ % 4] * ripple;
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
        // A refused write is not counted and leaves the old offset in place.
        if (gone || refusesWrites)
            return false;
        ++writes;
        offsets[size_t(channel)] = tenths;
        return true;
    }
    bool lost() const override { return gone; }
    bool reconnect() override
    {
        // Zero short-circuits, so the line stays lost. Starting from 3, the count goes to 2, then
        // 1, then 0, and the third call brings the line back.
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

// These let QTest columns carry the enums, and the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Then)
Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Verdict)
Q_DECLARE_METATYPE(Reason)

class TestCalibration : public QObject
{
    Q_OBJECT
private slots:
    void outcomes_data();
    void outcomes();
    void fourChannelsTakeAsLongAsOne();
    void dryRunWritesNothing();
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
    s.band = 0.3;
    // The wait moves simulated time instead of sleeping, so the whole run, time limits included,
    // finishes inside run().
    Calibration cal(probe, s, clock.counter(), [&](int ms) {
        clock.advance(uint64_t(ms));
        return true;
    });
    QList<CalibrationEvent::Kind> kinds;
    // A failed check in here returns from the handler only, not from the test function; QTest
    // still marks the row as failed.
    cal.onEvent([&](const CalibrationEvent &e) {
        QCOMPARE(e.channel, 1);
        // A wait before the write says what it reads so far, when it reads.
        if (e.kind == CalibrationEvent::Kind::Waiting && !kinds.contains(CalibrationEvent::Kind::Writing)) {
            QCOMPARE(e.spread.has_value(), e.measurement.samples > 0);
            QCOMPARE(e.measurement.samples > 0, !probe.silent);
        }
        if (e.kind == CalibrationEvent::Kind::Waiting && !kinds.contains(CalibrationEvent::Kind::Writing) && e.spread) {
            // While the window fills, the mean may lean towards one side of the ripple, but by no
            // more than its size: 0.1 for ripple 1.
            QVERIFY2(std::abs(e.measurement.mean - 24.3) <= ripple / 10.0 + 1e-9,
                     qPrintable(QString::number(e.measurement.mean)));
            QCOMPARE(*e.spread, e.measurement.samples > 1 ? ripple / 5.0 : 0.0);
        }
        // Added after the checks above, so those see only the earlier events.
        kinds << e.kind;
        // Skipping the wait at time zero makes the cancel land partway through settling.
        if (then == Then::CancelWaiting && e.kind == CalibrationEvent::Kind::Waiting && e.elapsedMs > 0)
            cal.cancel();
        // This event follows the write, so a cancel or lost line here always finds the new offset
        // already in the module.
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
    // QTEST compares with the row's column by name, which is why these columns are not fetched
    // above.
    QTEST(o.written ? int(*o.written) : None, "written");
    QTEST(o.held ? int(*o.held) : None, "held");
    QTEST(o.after.has_value(), "after");
    QCOMPARE(probe.writes, o.written && fault != Fault::RefusesWrites ? 1 : 0);
    QCOMPARE(kinds.last(), CalibrationEvent::Kind::Done);
    // These reasons can end a run before the first measurement is complete. Cancelled is left out
    // as a whole because one of its two rows stops that early.
    if (o.reason != Reason::Cancelled && o.reason != Reason::NeverSettled && o.reason != Reason::NoReadings) {
        QCOMPARE(o.before.offset, int16_t(0));
        QVERIFY2(std::abs(o.before.mean - 24.3) < 1e-9, qPrintable(QString::number(o.before.mean)));
        QVERIFY(o.before.sd > 0);
        // Both ends of the settling window are sampled, hence the extra one: 2000 ms sampled every
        // 500 ms would give 5.
        QCOMPARE(o.before.samples, int(s.settleMs / s.intervalMs) + 1);
    }
    if (o.reason == Reason::NeverSettled || o.reason == Reason::NoReadings) {
        QVERIFY(kinds.contains(CalibrationEvent::Kind::Waiting));
        // A noisy channel has samples to report, a silent one has none.
        QCOMPARE(o.before.samples > 0, o.reason == Reason::NeverSettled);
        QVERIFY(!kinds.contains(CalibrationEvent::Kind::Measured));
        // Giving up must not come before the limit, nor more than two sampling intervals after it.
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
    s.band = 0.3;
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
        // QCOMPARE allows doubles a small relative error, so 25.0 - 24.3 need not equal 0.7 to the
        // last bit.
        QCOMPARE(*o.correction, 0.7);
        QVERIFY(!o.written);
        // The held offset is known even though nothing was written, and it is still the probe's
        // initial 0.
        QCOMPARE(*o.held, int16_t(0));
    }
}

// The tests need no GUI. The moc output is included below because the Q_OBJECT class is defined in
// this source file.
QTEST_GUILESS_MAIN(TestCalibration)
#include "tst_calibration.moc"
