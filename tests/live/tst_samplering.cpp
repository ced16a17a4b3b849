// The history's bound and order, and what a sample's status column says.
#include "live/samples.h"
#include "samplering.h"

#include <QtTest>

using namespace kd;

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
};

void TestSampleRing::capacityIsADay_data()
{
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<qulonglong>("capacity");
    QTest::newRow("100 ms") << 100 << qulonglong(864'000);
    QTest::newRow("1 s") << 1000 << qulonglong(86'400);
    QTest::newRow("60 s") << 60'000 << qulonglong(1'440);
    // A part of an interval left over still gets its sample.
    QTest::newRow("106 ms") << 106 << qulonglong(815'095);
    QTest::newRow("no interval") << 0 << qulonglong(86'400'000);
}

void TestSampleRing::capacityIsADay()
{
    QFETCH(int, intervalMs);
    QFETCH(qulonglong, capacity);
    QCOMPARE(qulonglong(SampleRing::CapacityFor(intervalMs)), capacity);
}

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
    const int samples = 864'000 + 600;
    for (int i = 0; i < samples; ++i)
        ring.push(MakeSample(qint64(i) * 100, {250}));
    QCOMPARE(ring.size(), size_t(864'000));
    QCOMPARE(ring.at(0).ms, qint64(600) * 100);
    QCOMPARE(ring.newest().ms, qint64(samples - 1) * 100);
    QCOMPARE(ring.newest().ms - ring.at(0).ms, HistoryMs - 100);
}

void TestSampleRing::shorterBoundDropsTheOldest()
{
    SampleRing ring(10);
    for (int i = 0; i < 10; ++i)
        ring.push(MakeSample(i, {i}));
    ring.setCapacity(4);
    QCOMPARE(ring.size(), size_t(4));
    QCOMPARE(ring.at(0).ms, 6);
    ring.setCapacity(8);
    ring.push(MakeSample(10, {10}));
    QCOMPARE(ring.size(), size_t(5));
}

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
    connect(&model, &LiveModel::added, this, [&](const Sample &s) { seen << s.ms; });
    model.add(MakeSample(5, {1}));
    model.add(MakeSample(6, {2}));
    QCOMPARE(seen, (QList<qint64>{5, 6}));
    QCOMPARE(model.ring().size(), size_t(2));
}

QTEST_GUILESS_MAIN(TestSampleRing)
#include "tst_samplering.moc"
