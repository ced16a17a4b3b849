// The live recorder on the fake serial library and simulated time: the
// poller's samples go to the ring and the CSV log without any window, the
// log waits for the module's identity and ends with the run, and a full disk
// is told once, then the rows it kept out.
#include "live/fakeline.h"
#include "live/smalldisk.h"
#include "recorder.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace kd;

namespace {
// The identity reads end at 150 ms, a sample's reads take 100.
constexpr uint64_t FirstSampleDone = 250;

struct Rig : FakeLine
{
    std::unique_ptr<LiveRecorder> recorder;
    QList<Sample> samples;
    QList<LogReport> reports;
    QList<LivePoller::Stop> stops;

    Rig()
    {
        const auto line = [] {
            LogSource s;
            s.port = QStringLiteral("COM3");
            s.rate = 9600;
            s.framing = QStringLiteral("8N1");
            return s;
        };
        recorder = std::make_unique<LiveRecorder>(*session, timers(), line, wallClock());
        QObject::connect(recorder.get(), &LiveRecorder::sampled, recorder.get(),
                         [this](const Sample &s) { samples << s; });
        QObject::connect(recorder.get(), &LiveRecorder::logReport, recorder.get(),
                         [this](const LogReport &r) { reports << r; });
        QObject::connect(recorder.get(), &LiveRecorder::stopped, recorder.get(),
                         [this](LivePoller::Stop why) { stops << why; });
    }
};

QStringList Rows(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList rows;
    for (const QString &line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!line.startsWith(QLatin1Char('#')) && !line.startsWith(QLatin1String("time,")))
            rows << line;
    return rows;
}
} // namespace

class TestRecorder : public QObject
{
    Q_OBJECT
private slots:
    void samplesGoToTheRingAndTheLog();
    void theLogEndsWithTheRun();
    void repliesMissingInARowAreCounted();
    void aFullDiskIsToldOnceAndItsGapMarked();
};

void TestRecorder::samplesGoToTheRingAndTheLog()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("live.csv"));
    Rig rig;
    QVERIFY(rig.recorder->start(path, false));
    // The header names the module: nothing is written before it is read.
    QVERIFY(rig.recorder->logAsked());
    QVERIFY(!rig.recorder->logOpen());
    QVERIFY(!QFile::exists(path));
    rig.clock.advance(FirstSampleDone + 2000);
    QCOMPARE(rig.samples.size(), 3);
    QVERIFY(rig.recorder->logOpen());
    QCOMPARE(rig.recorder->logFile(), path);
    QCOMPARE(rig.reports.size(), 1);
    QCOMPARE(rig.reports[0].kind, LogReport::Kind::Opened);
    const SampleRing &ring = rig.recorder->model().ring();
    QCOMPARE(ring.size(), size_t(3));
    QStringList expected;
    for (size_t i = 0; i < ring.size(); ++i) {
        QCOMPARE(ring.at(i).ms, rig.samples[int(i)].ms);
        expected << Csv::Row(rig.samples[int(i)], false);
    }
    QCOMPARE(Rows(path), expected);
    const LogSource source = rig.recorder->source();
    QCOMPARE(source.port, QStringLiteral("COM3"));
    QCOMPARE(source.identity.id, std::optional<uint16_t>(4660));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().contains("4660"));
}

void TestRecorder::theLogEndsWithTheRun()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("live.csv"));
    Rig rig;
    QVERIFY(rig.recorder->start());
    rig.clock.advance(FirstSampleDone);
    rig.recorder->startLog(path, false); // while sampling: at once
    QVERIFY(rig.recorder->logOpen());
    rig.clock.advance(1000);
    QCOMPARE(Rows(path).size(), 1);
    rig.recorder->stop();
    QCOMPARE(rig.stops, QList<LivePoller::Stop>{LivePoller::Stop::Asked});
    QVERIFY(!rig.recorder->logAsked());
    QVERIFY(rig.recorder->logFile().isEmpty());
    // A new run does not take the old log up again.
    QVERIFY(rig.recorder->start());
    rig.clock.advance(FirstSampleDone + 1000);
    QVERIFY(rig.samples.size() >= 3);
    QCOMPARE(Rows(path).size(), 1);
    // Asked before the run: opened when it has read the module.
    rig.recorder->stop();
    rig.recorder->startLog(path, false);
    QVERIFY(rig.recorder->logAsked() && !rig.recorder->logOpen());
    rig.recorder->stopLog();
    QVERIFY(!rig.recorder->logAsked());
    QCOMPARE(rig.reports.last().kind, LogReport::Kind::Closed);
}

void TestRecorder::repliesMissingInARowAreCounted()
{
    Rig rig;
    QVERIFY(rig.recorder->start());
    rig.clock.advance(FirstSampleDone);
    QCOMPARE(rig.recorder->unanswered(), 0);
    rig.module->silentFor = -1;
    rig.clock.advance(10000);
    const int missing = rig.recorder->unanswered();
    QVERIFY(missing >= 2);
    QCOMPARE(missing, rig.recorder->poller().missed());
    rig.module->silentFor = 0;
    rig.clock.advance(5000);
    QCOMPARE(rig.recorder->unanswered(), 0);
}

void TestRecorder::aFullDiskIsToldOnceAndItsGapMarked()
{
    SmallDisk disk;
    if (!disk.mounted())
        QSKIP("mounting a small tmpfs is not allowed here");
    const QString path = disk.filePath(QStringLiteral("live.csv"));
    Rig rig;
    QVERIFY(rig.recorder->start(path, false));
    rig.clock.advance(FirstSampleDone);
    QVERIFY(rig.recorder->logOpen());
    QVERIFY(disk.fill());
    using Kind = LogReport::Kind;
    const auto failing = [&] {
        QList<LogReport> out;
        for (const LogReport &r : rig.reports)
            if (r.kind == Kind::Failing)
                out << r;
        return out;
    };
    // The rows fill what the file's last page still holds, then the disk says no.
    for (int i = 0; i < 1000 && failing().isEmpty(); ++i)
        rig.clock.advance(1000);
    QCOMPARE(failing().size(), 1);
    QVERIFY(failing()[0].first);
    QVERIFY(!failing()[0].detail.isEmpty());
    const qsizetype written = Rows(path).size();
    rig.clock.advance(2000);
    QCOMPARE(failing().size(), 3);
    QVERIFY(!failing()[1].first && !failing()[2].first);
    // The samples stay in the ring meanwhile.
    QCOMPARE(rig.recorder->model().ring().size(), size_t(rig.samples.size()));
    disk.free();
    rig.clock.advance(1000);
    QCOMPARE(rig.reports.last().kind, Kind::Recovered);
    QCOMPARE(rig.reports.last().rows, 3);
    QCOMPARE(Rows(path).size(), written + 1);
}

QTEST_GUILESS_MAIN(TestRecorder)
#include "tst_recorder.moc"
