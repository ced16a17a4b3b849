// What a calibration bench sees of the simulated sensors: noise on each
// reading, the slow approach to a new temperature, and a module that keeps
// an offset without applying it.

#include "modbusmaster.h"
#include "support/simulator.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace {

constexpr int Temp = 0x0028;
// Both are the addresses of channel 1; the other channels follow one register apart, so helpers
// add a channel index that starts at 0.
constexpr int Offset = 0x01F4;

// The word is read back as signed tenths of a degree. A failed read gives -2048, which lies
// outside what these tests expect and so fails their comparisons.
int16_t reading(ModbusMaster &master, int channel)
{
    const auto v = master.read(Temp + channel, 1);
    return v ? int16_t(v->at(0)) : int16_t(-2048);
}

QVector<int16_t> readings(ModbusMaster &master, int channel, int n)
{
    QVector<int16_t> out;
    for (int i = 0; i < n; ++i)
        out << reading(master, channel);
    return out;
}

} // namespace

class TestSimMeasure : public QObject
{
    Q_OBJECT

private slots:
    void noiseHasTheSpreadAsked();
    void aSeedRepeatsTheNoise();
    void settlesToANewTemperature();
    void offsetAddsUnlessIgnored();
    void followsAProfile();
    void movedByTheControlFile();
    void aControlledMoveTakesItsTime();
    void movedFromStandardInput();
};

void TestSimMeasure::noiseHasTheSpreadAsked()
{
    ModuleSimulator sim;
    // The fixed seed makes the 200 samples the same on each run, so the limits below cannot fail
    // now and then by chance.
    QVERIFY2(sim.start({"--fixed", "--temp", "1=25", "--noise", "1=0.5", "--seed", "7"}), qPrintable(sim.error()));
    ModbusMaster master(sim.linkPath());
    QVERIFY2(master.isOpen(), qPrintable(master.error()));
    const QVector<int16_t> v = readings(master, 0, 200);
    double sum = 0, squares = 0;
    for (int16_t t : v) {
        sum += t;
        squares += double(t) * t;
    }
    const double mean = sum / v.size();
    // Sample standard deviation from running sums: the squares less sum * mean, divided by n - 1.
    const double sd = std::sqrt((squares - sum * mean) / (v.size() - 1));
    // In tenths the spread asked for is 5. The mean of 200 samples then strays by about 5 /
    // sqrt(200) = 0.35, so 1.5 is a wide limit.
    QVERIFY2(std::abs(mean - 250) < 1.5, qPrintable(QString::number(mean)));
    QVERIFY2(sd > 3.5 && sd < 6.5, qPrintable(QString::number(sd)));
    // A channel without noise reads its set value every time.
    const QVector<int16_t> quiet = readings(master, 1, 20);
    // Channel 2 gets no --temp here, so 245 is the simulator's own starting value.
    QCOMPARE(quiet, QVector<int16_t>(20, 245));
    // Noise is no change of the module's state: the log stays quiet.
    for (const QString &line : sim.lines())
        QVERIFY2(!line.startsWith("CHANGE") && !line.startsWith("DRIFT"), qPrintable(line));
}

void TestSimMeasure::aSeedRepeatsTheNoise()
{
    const QStringList options{"--fixed", "--noise", "2=0.3", "--seed", "42"};
    QVector<int16_t> runs[2];
    // Each round starts a new simulator, so the noise begins again from the seed; a second series
    // from the same process would continue the sequence instead.
    for (auto &run : runs) {
        ModuleSimulator sim;
        QVERIFY2(sim.start(options), qPrintable(sim.error()));
        ModbusMaster master(sim.linkPath());
        run = readings(master, 1, 30);
    }
    QCOMPARE(runs[0], runs[1]);
    // Without this, a simulator that ignored --noise would pass, as two constant series are equal
    // too.
    QVERIFY(std::any_of(runs[0].begin(), runs[0].end(), [&](int16_t t) { return t != runs[0].first(); }));
}

void TestSimMeasure::settlesToANewTemperature()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed", "--temp", "3=20", "--settle-to", "3=30,1.5"}), qPrintable(sim.error()));
    ModbusMaster master(sim.linkPath());
    const int16_t first = reading(master, 2);
    // The approach may already be under way at the first read, so any value from 200 up to just
    // below 300 is accepted.
    QVERIFY2(first >= 200 && first < 300, qPrintable(QString::number(first)));
    // It climbs, never past the set point, and then stays there.
    int16_t last = first;
    QDeadlineTimer deadline(5000);
    // If the deadline passes first, the loop just ends and the comparison with 300 after it
    // reports the failure.
    while (last != 300 && !deadline.hasExpired()) {
        QTest::qWait(50);
        const int16_t now = reading(master, 2);
        QVERIFY2(now >= last && now <= 300, qPrintable(QStringLiteral("%1 after %2").arg(now).arg(last)));
        last = now;
    }
    QCOMPARE(last, int16_t(300));
    QTest::qWait(200);
    QCOMPARE(reading(master, 2), int16_t(300));
}

void TestSimMeasure::offsetAddsUnlessIgnored()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed", "--temp", "1=25", "--temp", "2=25", "--ignore-offset", "2"}),
             qPrintable(sim.error()));
    ModbusMaster master(sim.linkPath());
    // The 7 is 0.7 degrees. Both channels store it, but only channel 1 adds it: 250 + 7 = 257,
    // while channel 2 keeps reading 250.
    QVERIFY(master.write(Offset, QVector<uint16_t>{7, 7}));
    QCOMPARE(master.read(Offset, 2), (QVector<uint16_t>{7, 7}));
    QCOMPARE(reading(master, 0), int16_t(257));
    QCOMPARE(reading(master, 1), int16_t(250));
}

namespace {
// Writes the control file whole, as an editor or a test does.
bool writeControl(const QString &path, const QByteArray &content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}
} // namespace

// Each request after the file changed sees the command: at once when no
// time is given. A line still without its newline waits; a bad line is said
// and changes nothing; the same command again leaves the channel alone.
void TestSimMeasure::movedByTheControlFile()
{
    QTemporaryDir dir;
    const QString control = dir.filePath(QStringLiteral("control"));
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed", "--temp", "1=20", "--temp", "2=21", "--control", control}), qPrintable(sim.error()));
    ModbusMaster master(sim.linkPath());
    QCOMPARE(reading(master, 0), int16_t(200)); // no file yet: as set

    QVERIFY(writeControl(control, "1=50.0\n"));
    QCOMPARE(reading(master, 0), int16_t(500));
    QCOMPARE(reading(master, 1), int16_t(210));
    QVERIFY(!sim.waitForLine(QStringLiteral("^CONTROL CH1 -> 50.0 over 0 s$")).isEmpty());

    QVERIFY(writeControl(control, "1=50\n2=-5.5\n1=7"));
    QCOMPARE(reading(master, 0), int16_t(500));
    QCOMPARE(reading(master, 1), int16_t(-55));
    QVERIFY(writeControl(control, "1=50\n2=-5.5\n1=7\n9=1\n"));
    QCOMPARE(reading(master, 0), int16_t(70));
    QCOMPARE(reading(master, 1), int16_t(-55));
    QVERIFY(!sim.waitForLine(QStringLiteral("^CONTROL IGNORED 9=1: wanted CH=DEG")).isEmpty());
    const QStringList moves = sim.lines().filter(QRegularExpression(QStringLiteral("^CONTROL CH")));
    QCOMPARE(
        moves,
        (QStringList{"CONTROL CH1 -> 50.0 over 0 s", "CONTROL CH2 -> -5.5 over 0 s", "CONTROL CH1 -> 7.0 over 0 s"}));
    // An offset still adds to where the channel was moved.
    QVERIFY(master.write(Offset, QVector<uint16_t>{3}));
    QCOMPARE(reading(master, 0), int16_t(73));
}

// With SECONDS, or the channel's --settle-to time, the way is a straight
// line from where the channel was: it climbs and then holds.
void TestSimMeasure::aControlledMoveTakesItsTime()
{
    QTemporaryDir dir;
    const QString control = dir.filePath(QStringLiteral("control"));
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed", "--temp", "1=20", "--temp", "2=20", "--settle-to", "2=20,1", "--control", control}),
             qPrintable(sim.error()));
    ModbusMaster master(sim.linkPath());
    QCOMPARE(reading(master, 0), int16_t(200));
    QVERIFY(writeControl(control, "1=30,1\n2=10\n"));
    QVector<int16_t> seen[2];
    QDeadlineTimer deadline(10000);
    do {
        QTest::qWait(20);
        seen[0] << reading(master, 0);
        seen[1] << reading(master, 1);
    } while ((seen[0].last() != 300 || seen[1].last() != 100) && !deadline.hasExpired());
    QCOMPARE(seen[0].last(), int16_t(300));
    QCOMPARE(seen[1].last(), int16_t(100));
    QVERIFY(!sim.waitForLine(QStringLiteral("^CONTROL CH2 -> 10.0 over 1 s$")).isEmpty());
    for (int c = 0; c < 2; ++c) {
        // Some readings on the way: it did not jump.
        QVERIFY2(
            std::count_if(seen[c].begin(), seen[c].end(), [](int16_t t) { return t != 200 && t != 300 && t != 100; })
                > 0,
            qPrintable(QString::number(c)));
        for (qsizetype i = 1; i < seen[c].size(); ++i)
            QVERIFY2(c == 0 ? seen[c][i] >= seen[c][i - 1] : seen[c][i] <= seen[c][i - 1],
                     qPrintable(QStringLiteral("%1 after %2").arg(seen[c][i]).arg(seen[c][i - 1])));
    }
    QTest::qWait(100);
    QCOMPARE(reading(master, 0), int16_t(300));
}

// From standard input each line is a command, the same one again too.
void TestSimMeasure::movedFromStandardInput()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed", "--temp", "4=20", "--control", "-"}), qPrintable(sim.error()));
    ModbusMaster master(sim.linkPath());
    QCOMPARE(reading(master, 3), int16_t(200));
    sim.process().write("4=42.5\nnonsense\n");
    QVERIFY(QTest::qWaitFor([&] { return reading(master, 3) == 425; }, 10000));
    QVERIFY(!sim.waitForLine(QStringLiteral("^CONTROL IGNORED nonsense: wanted CH=DEG")).isEmpty());
    sim.process().write("4=42.5\n");
    // Taken at the next request once the line is in.
    QVERIFY(QTest::qWaitFor(
        [&] {
            reading(master, 3);
            return sim.linesNow().filter(QStringLiteral("CONTROL CH4 -> 42.5 over 0 s")).size() >= 2;
        },
        10000));
    QCOMPARE(sim.lines().filter(QStringLiteral("CONTROL CH4 -> 42.5")).size(), 2);
}

// Up from its set value to a point, held there, then down to the last one
// and held: every reading lies on that path, in its order.
void TestSimMeasure::followsAProfile()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed", "--temp", "1=20", "--profile", "1=30@0.5,30@1.5,15@2"}), qPrintable(sim.error()));
    ModbusMaster master(sim.linkPath());
    QVector<int16_t> seen{reading(master, 0)};
    QDeadlineTimer deadline(10000);
    // The last point lies below the start: the way up never passes it.
    while (seen.last() != 150 && !deadline.hasExpired()) {
        QTest::qWait(20);
        seen << reading(master, 0);
    }
    QCOMPARE(seen.last(), int16_t(150));
    QTest::qWait(200);
    QCOMPARE(reading(master, 0), int16_t(150));
    // Rising until the highest reading seen (the top, unless no read fell in
    // its second), falling after it.
    const qsizetype top = seen.lastIndexOf(*std::max_element(seen.begin(), seen.end()));
    for (qsizetype i = 1; i < seen.size(); ++i) {
        const QString at = QStringLiteral("%1 after %2").arg(seen[i]).arg(seen[i - 1]);
        QVERIFY2(seen[i] >= 150 && seen[i] <= 300, qPrintable(at));
        if (i <= top)
            QVERIFY2(seen[i] >= seen[i - 1], qPrintable(at));
        else
            QVERIFY2(seen[i] <= seen[i - 1], qPrintable(at));
    }
}

QTEST_GUILESS_MAIN(TestSimMeasure)
#include "tst_sim_measure.moc"
