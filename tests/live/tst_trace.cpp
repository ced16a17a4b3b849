// What the plot gets of the history: the lowest and highest value of each
// pixel column, gaps that end a line and leave a mark, the span's
// statistics, and the settled mark.
#include "live/samples.h"
#include "trace.h"

#include <QtTest>

using namespace kd;

namespace {
using Points = QList<QPointF>;
using Runs = QList<Points>;

SampleRing ringOf(const QList<Sample> &samples)
{
    SampleRing ring(1000);
    for (const Sample &s : samples)
        ring.push(s);
    return ring;
}

// One series (CH1) from a list of tenths, one sample every `stepMs` from 0.
QList<Sample> channel1(const QList<int> &tenths, qint64 stepMs)
{
    QList<Sample> out;
    for (int i = 0; i < tenths.size(); ++i)
        out << MakeSample(i * stepMs, {tenths[i]});
    return out;
}
} // namespace

class TestTrace : public QObject
{
    Q_OBJECT
private slots:
    void decimation_data();
    void decimation();
    void marks_data();
    void marks();
    void onlyTheSpan();
    void pointsBoundedByColumns();
    void blocksDecimateAsSamplesDo();
    void statistics();
    void roundSteps_data();
    void roundSteps();
    void settled_data();
    void settled();
    void settledFigures_data();
    void settledFigures();
    void nearest();
};

void TestTrace::decimation_data()
{
    QTest::addColumn<QList<Sample>>("samples");
    QTest::addColumn<int>("columns"); // over [0, 1000]
    QTest::addColumn<Runs>("runs");   // of CH1, y in °C
    // Ten samples a column: each column draws its lowest and highest value,
    // in the order they came.
    QTest::newRow("a spike survives") << channel1({250, 251, 250, 400, 250, 250, 250, 250, 250, 250, //
                                                   250, 250, 249, 250, 250, 250, 250, 250, 250, 100},
                                                  50)
                                      << 2 << Runs{{{0, 25.0}, {150, 40.0}, {500, 25.0}, {950, 10.0}}};
    QTest::newRow("a flat column is one point") << channel1({250, 250, 250}, 10) << 10 << Runs{{{0, 25.0}}};
    // One sample a second over 100 columns: empty columns between samples
    // do not end the line.
    QTest::newRow("sparse samples stay one line")
        << channel1({250, 260, 240}, 500) << 100 << Runs{{{0, 25.0}, {500, 26.0}, {1000, 24.0}}};
    QTest::newRow("a gap ends the line") << channel1({250, kNone, 260}, 500) << 100
                                         << Runs{{{0, 25.0}}, {{1000, 26.0}}};
    QTest::newRow("broken then back") << channel1({250, kBroken, kBroken, 260}, 300) << 100
                                      << Runs{{{0, 25.0}}, {{900, 26.0}}};
    // A gap inside a column that has values is too short to see: the line
    // goes on, the mark shows it.
    QTest::newRow("a gap inside a column") << channel1({250, kNone, 260}, 10) << 10 << Runs{{{0, 25.0}, {20, 26.0}}};
    QTest::newRow("nothing but gaps") << channel1({kNone, kDisabled}, 500) << 10 << Runs{};
}

void TestTrace::decimation()
{
    QFETCH(QList<Sample>, samples);
    QFETCH(int, columns);
    QFETCH(Runs, runs);
    const Trace t = Decimate(ringOf(samples), 0, 1000, columns);
    QCOMPARE(t[0].runs, runs);
}

void TestTrace::marks_data()
{
    QTest::addColumn<QList<Sample>>("samples");
    QTest::addColumn<QList<qreal>>("broken");
    QTest::addColumn<QList<qreal>>("disabled");
    QTest::addColumn<QList<qreal>>("missing");
    QTest::newRow("none") << channel1({250, 250}, 500) << QList<qreal>{} << QList<qreal>{} << QList<qreal>{};
    QTest::newRow("each kind where it came")
        << channel1({kBroken, 250, kDisabled, kNone}, 300) << QList<qreal>{0} << QList<qreal>{600} << QList<qreal>{900};
    // One mark a column, at the first of its kind.
    QTest::newRow("one a column") << channel1({kBroken, kBroken, kBroken, 250}, 10) << QList<qreal>{0} << QList<qreal>{}
                                  << QList<qreal>{};
}

void TestTrace::marks()
{
    QFETCH(QList<Sample>, samples);
    QFETCH(QList<qreal>, broken);
    QFETCH(QList<qreal>, disabled);
    QFETCH(QList<qreal>, missing);
    const Trace t = Decimate(ringOf(samples), 0, 1000, 10);
    QCOMPARE(t[0].marks[size_t(Mark::Broken)], broken);
    QCOMPARE(t[0].marks[size_t(Mark::Disabled)], disabled);
    QCOMPARE(t[0].marks[size_t(Mark::Missing)], missing);
}

void TestTrace::onlyTheSpan()
{
    const Trace t = Decimate(ringOf(channel1({100, 200, 300, 400, 500}, 100)), 100, 300, 10);
    QCOMPARE(t[0].runs, (Runs{{{100, 20.0}, {200, 30.0}, {300, 40.0}}}));
    QCOMPARE(t[0].stats.count, 3);
    QCOMPARE(t[0].stats.last, 40.0);
}

void TestTrace::pointsBoundedByColumns()
{
    // A day at 100 ms, noisy, into 800 columns: at most two points a column
    // for each series, whatever the history holds.
    SampleRing ring(SampleRing::CapacityFor(100));
    for (int i = 0; i < 864'000; ++i)
        ring.push(MakeSample(qint64(i) * 100, {250 + int(qint64(i) * 7919 % 13), 240 - i % 5, 260, 235, 315}));
    const Trace t = Decimate(ring, 0, HistoryMs, 800);
    for (const SeriesTrace &s : t) {
        QVERIFY2(s.points() <= 2 * 800, qPrintable(QString::number(s.points())));
        QCOMPARE(s.stats.count, 864'000);
    }
    QCOMPARE(t[0].stats.min, 25.0);
    QCOMPARE(t[0].stats.max, 26.2);
    QCOMPARE(t[2].points(), 800);
}

void TestTrace::blocksDecimateAsSamplesDo()
{
    // The same samples in two rings whose blocks start at other samples (the
    // second had 37 more before them): a long span is summed up a block at a
    // time, the short one sample by sample. Either way the statistics are
    // the same, every point drawn is a sample as it was, the extremes are
    // drawn, and every mark is a gap of its kind.
    QList<Sample> samples;
    QHash<qint64, int> at; // time -> index
    uint32_t noise = 1;
    for (int i = 0; i < 20'000; ++i) {
        noise = noise * 1103515245u + 12345u;
        Sample s = MakeSample(qint64(i) * 100, {200 + int(noise >> 20) % 50, 250, 260 - i % 7, 235, 315});
        if (noise % 97 == 0)
            s.state[0] = ValueState::Broken;
        if (i % 3000 < 200)
            s.state[3] = ValueState::Disabled;
        if (i % 4999 == 0)
            s.state.fill(ValueState::Missing);
        at[s.ms] = i;
        samples << s;
    }
    SampleRing a(samples.size());
    SampleRing b(samples.size());
    for (int i = 0; i < 37; ++i)
        b.push(MakeSample(-1000 + i, {1}));
    for (const Sample &s : samples) {
        a.push(s);
        b.push(s);
    }
    QCOMPARE(b.at(0).ms, qint64(0));
    const std::array<ValueState, MarkKinds> kinds{ValueState::Broken, ValueState::Disabled, ValueState::Missing};
    for (int columns : {7, 100, 800, 20'000}) {
        for (const SampleRing *ring : {&a, &b}) {
            const Trace t = Decimate(*ring, 0, 2'000'000, columns);
            const Trace reference = Decimate(a, 0, 2'000'000, columns);
            for (int series = 0; series < SeriesCount; ++series) {
                const SeriesStats &s = t[series].stats;
                const SeriesStats &r = reference[series].stats;
                QCOMPARE(s.count, r.count);
                QCOMPARE(s.min, r.min);
                QCOMPARE(s.max, r.max);
                QCOMPARE(s.last, r.last);
                QCOMPARE(s.mean, r.mean);
                QCOMPARE(s.sd, r.sd);
                QVERIFY(t[series].points() <= 2 * columns);
                bool minDrawn = false;
                bool maxDrawn = false;
                for (const QList<QPointF> &run : t[series].runs)
                    for (const QPointF &p : run) {
                        QVERIFY(at.contains(qint64(p.x())));
                        QCOMPARE(samples[at[qint64(p.x())]].value(series), std::optional<double>(p.y()));
                        minDrawn |= p.y() == s.min;
                        maxDrawn |= p.y() == s.max;
                    }
                QVERIFY(minDrawn && maxDrawn);
                for (int k = 0; k < MarkKinds; ++k)
                    for (qreal x : t[series].marks[size_t(k)])
                        QCOMPARE(samples[at[qint64(x)]].state[size_t(series)], kinds[size_t(k)]);
            }
            QVERIFY(!t[0].marks[size_t(Mark::Broken)].isEmpty());
            QVERIFY(!t[3].marks[size_t(Mark::Disabled)].isEmpty());
            QCOMPARE(t[2].stats.count, 20'000 - 5);
        }
    }
}

void TestTrace::statistics()
{
    // 2, 4, 4, 4, 5, 5, 7, 9 °C: mean 5, sample standard deviation sqrt(32/7).
    const Trace t = Decimate(ringOf(channel1({20, 40, 40, kBroken, 40, 50, 50, kNone, 70, 90}, 10)), 0, 1000, 10);
    const SeriesStats &s = t[0].stats;
    QCOMPARE(s.count, 8);
    QCOMPARE(s.last, 9.0);
    QCOMPARE(s.min, 2.0);
    QCOMPARE(s.max, 9.0);
    QCOMPARE(s.mean, 5.0);
    QVERIFY(qAbs(s.sd - std::sqrt(32.0 / 7.0)) < 1e-12);
    // A series without values has none to tell.
    QCOMPARE(t[ModuleSeries].stats.count, 0);
}

void TestTrace::roundSteps_data()
{
    QTest::addColumn<double>("range");
    QTest::addColumn<double>("step");
    QTest::addColumn<int>("decimals");
    // At most six steps.
    QTest::newRow("20.1 .. 32.9") << 12.8 << 2.5 << 1;
    QTest::newRow("a tenth") << 0.1 << 0.02 << 2;
    QTest::newRow("one degree") << 1.0 << 0.2 << 1;
    QTest::newRow("1.4 degrees") << 1.4 << 0.25 << 2;
    QTest::newRow("six degrees") << 6.0 << 1.0 << 0;
    QTest::newRow("25 degrees") << 25.0 << 5.0 << 0;
    QTest::newRow("290 degrees") << 290.0 << 50.0 << 0;
    QTest::newRow("2300 degrees") << 2300.0 << 500.0 << 0;
    QTest::newRow("nothing") << 0.0 << 1.0 << 0;
}

void TestTrace::roundSteps()
{
    QFETCH(double, range);
    QFETCH(double, step);
    QFETCH(int, decimals);
    QCOMPARE(NiceStep(range, 6), step);
    QCOMPARE(StepDecimals(step), decimals);
}

void TestTrace::settled_data()
{
    QTest::addColumn<QList<int>>("tenths"); // one a second
    QTest::addColumn<int>("windowS");
    QTest::addColumn<double>("maxSd");
    QTest::addColumn<double>("maxSlope"); // °C/min
    QTest::addColumn<int>("fromS");       // readings before it do not count
    QTest::addColumn<Settling>("settled");
    // A count either way about 25.0: noise at the module's resolution.
    const QList<int> noisy{250, 251, 249, 250, 251, 250, 249, 250, 251, 249, 250};
    const QList<int> ramp{250, 251, 252, 253, 254, 255, 256, 257, 258, 259, 260}; // 6 °C/min
    const QList<int> settling{240, 244, 247, 249, 250, 251, 250, 249, 250, 251, 250};
    QTest::newRow("noise of a count either way settles") << noisy << 10 << 0.1 << 0.5 << 0 << Settling::Yes;
    QTest::newRow("the same noise, a tighter SD") << noisy << 10 << 0.05 << 0.5 << 0 << Settling::No;
    QTest::newRow("a ramp with little SD is drift") << ramp << 4 << 0.2 << 0.5 << 0 << Settling::No;
    QTest::newRow("a ramp under a loose slope") << ramp << 4 << 0.2 << 7.0 << 0 << Settling::Yes;
    QTest::newRow("on its way, the whole window") << settling << 10 << 0.1 << 0.5 << 0 << Settling::No;
    QTest::newRow("arrived, the last 6 s") << settling << 6 << 0.1 << 0.5 << 0 << Settling::Yes;
    QTest::newRow("flat") << QList<int>{250, 250, 250} << 2 << 0.01 << 0.01 << 0 << Settling::Yes;
    QTest::newRow("too little history") << QList<int>{250, 250, 250} << 5 << 0.1 << 0.5 << 0 << Settling::Unknown;
    QTest::newRow("a gap in the window") << QList<int>{250, 250, kNone, 250} << 3 << 0.1 << 0.5 << 0 << Settling::No;
    QTest::newRow("a gap before the window")
        << QList<int>{250, kBroken, 250, 250, 250} << 2 << 0.1 << 0.5 << 0 << Settling::Yes;
    QTest::newRow("broken now") << QList<int>{250, 250, 250, kBroken} << 2 << 0.1 << 0.5 << 0 << Settling::Unknown;
    QTest::newRow("a write inside the window") << noisy << 5 << 0.1 << 0.5 << 7 << Settling::Unknown;
    QTest::newRow("a write before the window") << noisy << 5 << 0.1 << 0.5 << 4 << Settling::Yes;
}

void TestTrace::settled()
{
    QFETCH(QList<int>, tenths);
    QFETCH(int, windowS);
    QFETCH(double, maxSd);
    QFETCH(double, maxSlope);
    QFETCH(int, fromS);
    QFETCH(Settling, settled);
    const SettleCheck k =
        CheckSettled(ringOf(channel1(tenths, 1000)), 0, SettleRule{windowS * 1000, maxSd, maxSlope}, fromS * 1000);
    QCOMPARE(k.settled, settled);
}

// The figures are those of the samples judged, nothing from before the
// window or the write.
void TestTrace::settledFigures_data()
{
    QTest::addColumn<QList<int>>("tenths"); // one a second
    QTest::addColumn<int>("windowS");
    QTest::addColumn<int>("fromS");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("mean");
    QTest::addColumn<double>("sd");
    QTest::addColumn<double>("slope"); // °C/min
    QTest::newRow("a ramp of a tenth a second")
        << QList<int>{250, 251, 252, 253, 254} << 4 << 0 << 5 << 25.2 << std::sqrt(2.5) / 10 << 6.0;
    QTest::newRow("the window only") << QList<int>{100, 250, 252, 250, 252} << 3 << 0 << 4 << 25.1
                                     << std::sqrt(4.0 / 3) / 10 << 2.4;
    QTest::newRow("after the write only") << QList<int>{100, 100, 250, 250, 250} << 4 << 2 << 3 << 25.0 << 0.0 << 0.0;
    QTest::newRow("one reading") << QList<int>{100, 250} << 4 << 1 << 1 << 25.0 << 0.0 << 0.0;
}

void TestTrace::settledFigures()
{
    QFETCH(QList<int>, tenths);
    QFETCH(int, windowS);
    QFETCH(int, fromS);
    const SettleCheck k =
        CheckSettled(ringOf(channel1(tenths, 1000)), 0, SettleRule{windowS * 1000, 1, 1}, fromS * 1000);
    QTEST(k.count, "count");
    QFETCH(double, mean);
    QFETCH(double, sd);
    QFETCH(double, slope);
    QVERIFY2(std::abs(k.mean - mean) < 1e-9, qPrintable(QString::number(k.mean, 'g', 12)));
    QVERIFY2(std::abs(k.sd - sd) < 1e-9, qPrintable(QString::number(k.sd, 'g', 12)));
    QVERIFY2(std::abs(k.slope - slope) < 1e-9, qPrintable(QString::number(k.slope, 'g', 12)));
}

void TestTrace::nearest()
{
    const SampleRing ring = ringOf(channel1({1, 2, 3}, 100));
    QCOMPARE(Nearest(ring, -50)->ms, 0);
    QCOMPARE(Nearest(ring, 40)->ms, 0);
    QCOMPARE(Nearest(ring, 60)->ms, 100);
    QCOMPARE(Nearest(ring, 500)->ms, 200);
    QVERIFY(!Nearest(SampleRing(), 0));
}

QTEST_GUILESS_MAIN(TestTrace)
#include "tst_trace.moc"
