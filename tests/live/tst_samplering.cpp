// The history's bound and order, and what a sample's status column says.
#include "live/samples.h"
#include "samplering.h"

#include <QtTest>

using namespace kd;

// Pushes hand-made samples into rings small enough to count by hand, or as long as a day, and
// reads them back by position and by time. The storage tests build a ring of their own, so no
// history passes from one test to the next. A slot ending in _data fills a table, and Qt Test runs
// the slot of the same name without that ending once for each row. Two tests go past the ring: one
// checks the status text made from a sample, the other the model that signals each sample it adds.
class TestSampleRing : public QObject
{
    Q_OBJECT
private slots:
    void capacityIsADay_data();
    void capacityIsADay();
    void fullRingDropsTheOldest();
    void aDayAtTheFastestIntervalStaysBounded();
    void shorterBoundDropsTheOldest();
    void lowerBound();
    void status_data();
    void status();
    void modelReportsEachSample();
    void keepsEveryValueAndStatus_data();
    void keepsEveryValueAndStatus();
    void timesFarApart();
};

// The expected numbers are a day of 86,400,000 ms divided by the interval and rounded up:
// 86,400,000 / 106 is 815,094.3, so that row wants 815,095.
void TestSampleRing::capacityIsADay_data()
{
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<qulonglong>("capacity");
    QTest::newRow("100 ms") << 100 << qulonglong(864'000);
    QTest::newRow("1 s") << 1000 << qulonglong(86'400);
    QTest::newRow("60 s") << 60'000 << qulonglong(1'440);
    // A part of an interval left over still gets its sample.
    QTest::newRow("106 ms") << 106 << qulonglong(815'095);
    // Zero must not reach a division; the row expects the capacity an interval of 1 ms would give.
    QTest::newRow("no interval") << 0 << qulonglong(86'400'000);
}

void TestSampleRing::capacityIsADay()
{
    QFETCH(int, intervalMs);
    QFETCH(qulonglong, capacity);
    QCOMPARE(qulonglong(SampleRing::CapacityFor(intervalMs)), capacity);
}

// Five pushes at 0, 100, 200, 300 and 400 ms into room for three leave 200, 300 and 400. Position
// 0 is thus the oldest kept sample, and at(1) is the one pushed with i = 3.
void TestSampleRing::fullRingDropsTheOldest()
{
    SampleRing ring(3);
    for (int i = 0; i < 5; ++i)
        ring.push(MakeSample(i * 100, {i}));
    QCOMPARE(ring.size(), size_t(3));
    QCOMPARE(ring.at(0).ms, 200);
    QCOMPARE(ring.newest().ms, 400);
    QCOMPARE(ring.at(1).tenths[0], int16_t(3));
}

void TestSampleRing::aDayAtTheFastestIntervalStaysBounded()
{
    // A day and a minute at 100 ms: the ring ends with the last day.
    SampleRing ring(SampleRing::CapacityFor(100));
    // 600 more than the ring holds, so samples 0 to 599 must be gone and the oldest left is number
    // 600, at 60,000 ms.
    const int samples = 864'000 + 600;
    for (int i = 0; i < samples; ++i)
        ring.push(MakeSample(qint64(i) * 100, {250}));
    QCOMPARE(ring.size(), size_t(864'000));
    QCOMPARE(ring.at(0).ms, qint64(600) * 100);
    QCOMPARE(ring.newest().ms, qint64(samples - 1) * 100);
    // A full ring of N samples spans N - 1 intervals, hence one interval of 100 ms less than the
    // day.
    QCOMPARE(ring.newest().ms - ring.at(0).ms, HistoryMs - 100);
    // Samples and their summaries: at most 32 bytes a sample, under 30 MiB a day.
    QVERIFY2(ring.bytes() <= 32 * ring.size(), qPrintable(QString::number(double(ring.bytes()) / ring.size())));
    // At 864,000 samples the limit of 32 bytes each comes to 27,648,000 bytes, which is the
    // tighter of the two checks; 30 MiB is 31,457,280.
    QVERIFY(ring.bytes() < 30u * 1024 * 1024);
}

void TestSampleRing::shorterBoundDropsTheOldest()
{
    SampleRing ring(10);
    for (int i = 0; i < 10; ++i)
        ring.push(MakeSample(i, {i}));
    // Shrinking takes effect at once, without waiting for a push: of the times 0 to 9, 6 to 9
    // remain.
    ring.setCapacity(4);
    QCOMPARE(ring.size(), size_t(4));
    QCOMPARE(ring.at(0).ms, 6);
    // Growing again brings nothing back. The four samples stay and the next push makes five.
    ring.setCapacity(8);
    ring.push(MakeSample(10, {10}));
    QCOMPARE(ring.size(), size_t(5));
}

// lowerBound gives the position of the first sample at or after a time. For the two samples at 200
// it must give the earlier, 1, and past the newest it gives the size, 4, which is not a valid
// position.
void TestSampleRing::lowerBound()
{
    SampleRing ring(10);
    for (qint64 t : {100, 200, 200, 300})
        ring.push(MakeSample(t, {1}));
    QCOMPARE(ring.lowerBound(0), size_t(0));
    QCOMPARE(ring.lowerBound(100), size_t(0));
    QCOMPARE(ring.lowerBound(101), size_t(1));
    QCOMPARE(ring.lowerBound(200), size_t(1));
    QCOMPARE(ring.lowerBound(300), size_t(3));
    QCOMPARE(ring.lowerBound(301), size_t(4));
}

// The first four values are the channels and the fifth is the module's own. Several troubles are
// joined with "; " in channel order.
void TestSampleRing::status_data()
{
    QTest::addColumn<Sample>("sample");
    QTest::addColumn<QString>("status");
    QTest::newRow("every value") << MakeSample(0, {250, 245, 260, 235, 315}) << "ok";
    QTest::newRow("a broken sensor") << MakeSample(0, {250, 245, kBroken, 235, 315}) << "CH3 broken";
    QTest::newRow("off and broken") << MakeSample(0, {250, kDisabled, kBroken, 235, 315}) << "CH2 disabled; CH3 broken";
    QTest::newRow("module not answered") << MakeSample(0, {250, 245, 260, 235, kNone}) << "module no reply";
    QTest::newRow("module sensor broken") << MakeSample(0, {250, 245, 260, 235, kBroken}) << "module broken";
    QTest::newRow("no reply") << MakeSample(0, {kNone, kNone, kNone, kNone, kNone}) << "no reply";
    // The values equal those of the "no reply" row, so the flag alone has to change the text: a
    // refusal is an answer and must not read as silence.
    Sample refused = MakeSample(0, {kNone, kNone, kNone, kNone, kNone});
    refused.refused = true;
    QTest::newRow("refused") << refused << "refused";
}

void TestSampleRing::status()
{
    QFETCH(Sample, sample);
    QFETCH(QString, status);
    QCOMPARE(StatusText(sample), status);
}

void TestSampleRing::modelReportsEachSample()
{
    LiveModel model;
    QList<qint64> seen;
    // Sender and receiver live in the same thread, so the slot runs inside add() and the list can
    // be checked without an event loop.
    connect(&model, &LiveModel::added, this, [&](const Sample &s) { seen << s.ms; });
    model.add(MakeSample(5, {1}));
    model.add(MakeSample(6, {2}));
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(seen, (QList<qint64>{5, 6}));
    QCOMPARE(model.ring().size(), size_t(2));
}

void TestSampleRing::keepsEveryValueAndStatus_data()
{
    QTest::addColumn<Sample>("sample");
    // Too large for 32 bits and not a whole second, so a time cut short or rounded would show.
    const qint64 t = 1797240600123;
    QTest::newRow("values") << MakeSample(t, {250, -125, 0, 2355, 315});
    QTest::newRow("extremes of tenths") << MakeSample(t, {32767, -32768, -1, 1, -32767});
    QTest::newRow("broken, disabled, no reply")
        << MakeSample(t, {kBroken, kDisabled, kNone, 32767, kBroken});
    QTest::newRow("no reply at all") << MakeSample(t, {kNone, kNone, kNone, kNone, kNone});
    // The module's value is present although the request was refused, so the flag has to be kept
    // beside a value, not in place of it.
    Sample refused = MakeSample(t, {kNone, kNone, kNone, kNone, 300});
    refused.refused = true;
    QTest::newRow("refused") << refused;
    Sample ohms = MakeSample(t, {250, kBroken, 260, kDisabled, kNone});
    ohms.hasOhms = true;
    // 0 and 65535 are the ends of an unsigned 16-bit number, and the second belongs to a channel
    // whose state is broken.
    ohms.ohms = {0, 65535, 1000, 1};
    QTest::newRow("resistance") << ohms;
    QTest::newRow("before the epoch") << MakeSample(-5, {-2731});
}

void TestSampleRing::keepsEveryValueAndStatus()
{
    QFETCH(Sample, sample);
    SampleRing ring(4);
    // The first sample sets the ring's base; the one under test comes after
    // it, before it and as the oldest after the first is dropped.
    ring.push(MakeSample(sample.ms - 1000, {1}));
    ring.push(sample);
    // Compares what a sample means rather than its raw fields: a number under a state other than
    // Value may differ, and so may the resistances when hasOhms is false.
    const auto same = [](const Sample &a, const Sample &b) {
        if (a.ms != b.ms || a.state != b.state || a.refused != b.refused || a.hasOhms != b.hasOhms)
            return false;
        for (int i = 0; i < SeriesCount; ++i)
            if (a.state[size_t(i)] == ValueState::Value && a.tenths[size_t(i)] != b.tenths[size_t(i)])
                return false;
        return !a.hasOhms || a.ohms == b.ohms;
    };
    QVERIFY(same(ring.at(1), sample));
    QCOMPARE(StatusText(ring.at(1)), StatusText(sample));
    // Two samples are in already, so the third of these pushes overfills the ring of four. It
    // drops the first sample, and the one under test becomes the oldest.
    for (int i = 0; i < 3; ++i)
        ring.push(MakeSample(sample.ms + 1000 * (i + 1), {2}));
    QCOMPARE(ring.size(), size_t(4));
    QVERIFY(same(ring.at(0), sample));
    QCOMPARE(ring.msAt(0), sample.ms);
}

void TestSampleRing::timesFarApart()
{
    // A run, then another a month later: times stay exact; what no single
    // base can hold with the newest is dropped.
    SampleRing ring(10);
    const qint64 t = 1797240600000;
    ring.push(MakeSample(t, {1}));
    ring.push(MakeSample(t + 20LL * 86'400'000, {2}));
    QCOMPARE(ring.size(), size_t(2));
    // 30 days are 2,592,000,000 ms, more than a 32-bit int holds, so the LL is needed. The ring
    // has room for ten samples, so the drop expected next comes from the distance in time, not
    // from the count.
    ring.push(MakeSample(t + 30LL * 86'400'000, {3}));
    QCOMPARE(ring.size(), size_t(2));
    QCOMPARE(ring.at(0).ms, t + 20LL * 86'400'000);
    QCOMPARE(ring.at(0).tenths[0], int16_t(2));
    QCOMPARE(ring.newest().ms, t + 30LL * 86'400'000);
    QCOMPARE(ring.newest().tenths[0], int16_t(3));
    // 25 days lies between the two samples left, at 20 and 30 days, so the search has to land on
    // the second.
    QCOMPARE(ring.lowerBound(t + 25LL * 86'400'000), size_t(1));
}

// Runs the tests under a QCoreApplication, so they need no display.
QTEST_GUILESS_MAIN(TestSampleRing)
#include "tst_samplering.moc"
