// End to end in real time: the live view on the main window's port, the real
// serial library and the module simulator (--fixed) over a pseudo-terminal.
// Its samples hold the simulator's values, its gaps the simulator's broken
// and disabled channels and its silence; the log is on disk row by row while
// it runs; clicks in the main window still land in their fields; a killed
// simulator stops it with a reason.
#include "e2e_ui/e2ewindow.h"
#include "liveplot.h"
#include "liveview.h"
#include "support/livelog.h"

#include <QLabel>
#include <QSpinBox>
#include <QtTest>

using namespace kd;

namespace {
// Room for a loaded machine, and for the unanswered reads at a wrong
// station (1.2 s each: three before the first sample).
constexpr int WaitMs = 20000;

struct LiveE2E : E2EWindow
{
    QTemporaryDir files;
    LiveView *view = nullptr;

    bool begin(const QStringList &simOptions, int intervalMs = 100)
    {
        live.chooseFile = [this](QWidget *, const QString &, const QString &, const QString &) {
            return files.filePath("live.csv");
        };
        if (!start(simOptions))
            return false;
        click("cmdLive");
        view = w->liveView();
        view->setIntervalMs(intervalMs);
        return view != nullptr;
    }
    void clickLive(const char *name) const
    {
        QTest::mouseClick(view->findChild<QPushButton *>(QString::fromLatin1(name)), Qt::LeftButton);
    }
    const SampleRing &ring() const { return view->model().ring(); }
    bool waitForSamples(size_t n) const
    {
        return QTest::qWaitFor([&] { return ring().size() >= n; }, WaitMs);
    }
};

const QStringList SimValues{"--temp",     "1=25", "--temp",        "2=-12.5", "--broken", "3",
                            "--disabled", "4",    "--module-temp", "30.5",    "--id",     "4660"};
} // namespace

class TestE2ELive : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void samplesHoldTheSimulatorsValues();
    void silenceIsAGapAndCounted();
    void logOnDiskWhileRunning();
    void clicksLandInTheirFields();
    void killedSimulatorStopsIt();
    void aRepeatedReplyGivesNoWrongValue_data();
    void aRepeatedReplyGivesNoWrongValue();
};

void TestE2ELive::initTestCase()
{
    if (!QFileInfo(ModuleSimulator::program()).isExecutable())
        QFAIL(qPrintable("the module simulator is not built: " + ModuleSimulator::program()));
}

void TestE2ELive::samplesHoldTheSimulatorsValues()
{
    LiveE2E e;
    QVERIFY(e.begin(SimValues));
    e.clickLive("liveStart");
    QVERIFY(e.waitForSamples(10));
    QCOMPARE(e.view->poller().identity().id, std::optional<uint16_t>(4660));
    for (size_t i = 0; i < e.ring().size(); ++i) {
        const Sample &s = e.ring().at(i);
        QCOMPARE(s.value(0), std::optional<double>(25.0));
        QCOMPARE(s.value(1), std::optional<double>(-12.5));
        QCOMPARE(s.state[2], ValueState::Broken);
        QCOMPARE(s.state[3], ValueState::Disabled);
        QCOMPARE(s.value(ModuleSeries), std::optional<double>(30.5));
        if (i > 0)
            QVERIFY(s.ms > e.ring().at(i - 1).ms);
    }
    QCOMPARE(e.view->poller().missed(), 0);
    e.view->refresh();
    QCOMPARE(e.view->statsCell(1, LiveView::NameColumn), QStringLiteral("CH2 PT1000"));
    QCOMPARE(e.view->statsCell(1, LiveView::LastColumn), QStringLiteral("-12.5"));
    // The broken and the disabled channel say so in the table.
    QCOMPARE(e.view->statsCell(2, LiveView::LastColumn), QStringLiteral("断线"));
    QCOMPARE(e.view->statsCell(3, LiveView::LastColumn), QStringLiteral("关闭"));
    QCOMPARE(e.view->statsCell(3, LiveView::SettledColumn), QStringLiteral("—"));
    // The interval shown is the one sampled at: the asked one where the line
    // as measured keeps it, else raised and said so.
    const int effective = e.view->poller().effectiveIntervalMs();
    QVERIFY(effective >= e.view->poller().intervalMs());
    QCOMPARE(e.view->findChild<QLabel *>("liveEffective")->text(),
             effective > e.view->poller().intervalMs() ? QStringLiteral("实际 %1 ms (此波特率下最短)").arg(effective)
                                                       : QStringLiteral("实际 %1 ms").arg(effective));
    // The monitor shows none of it.
    QCOMPARE(e.receivedLines(), 0);
}

void TestE2ELive::silenceIsAGapAndCounted()
{
    // The simulator answers station 1 only: at station 7 every read goes
    // unanswered; back at station 1 the values come.
    LiveE2E e;
    QVERIFY(e.begin(SimValues));
    e.view->findChild<QSpinBox *>("liveStation")->setValue(7);
    e.clickLive("liveStart");
    QVERIFY(e.waitForSamples(2));
    for (size_t i = 0; i < e.ring().size(); ++i)
        QCOMPARE(StatusText(e.ring().at(i)), QStringLiteral("no reply"));
    QCOMPARE(e.view->poller().missed(), int(e.ring().size()));
    QCOMPARE(e.view->poller().identity().typeName(0), QStringLiteral("?"));
    e.clickLive("liveStart");
    e.view->findChild<QSpinBox *>("liveStation")->setValue(1);
    e.clickLive("liveStart");
    const size_t before = e.ring().size();
    QVERIFY(e.waitForSamples(before + 3));
    QCOMPARE(e.ring().newest().value(0), std::optional<double>(25.0));
    QCOMPARE(e.view->poller().missed(), 0); // counted per run
    e.view->refresh();
    QVERIFY(!e.view->plot()->drawnMarks(-1, Mark::Missing).isEmpty());
}

void TestE2ELive::logOnDiskWhileRunning()
{
    LiveE2E e;
    QVERIFY(e.begin(SimValues));
    e.clickLive("liveLog");
    e.clickLive("liveStart");
    QVERIFY(e.waitForSamples(5));
    // Read while the view still runs: every sample so far is a row.
    const QStringList lines = LinesOf(e.files.filePath("live.csv"));
    QVERIFY2(lines.size() >= 8, qPrintable(lines.join('\n')));
    QVERIFY(lines[0].startsWith("# kd7263-tool " KD_VERSION ", live samples from "));
    // The header's interval is what the run sampled at when the log began:
    // the asked 100 ms or more, as the line was measured.
    const QStringList header = LiveLogHeader("COM1 (" + e.sim.linkPath() + ")", 9600, 4660, 100);
    for (int i = 0; i < header.size(); ++i) {
        if (!header[i].startsWith(QLatin1String("# interval: ")))
            QCOMPARE(lines[i + 1], header[i]);
        else
            QVERIFY2(lines[i + 1].section(QLatin1Char(' '), 2, 2).toInt() >= 100, qPrintable(lines[i + 1]));
    }
    QCOMPARE(lines.size() - 8, int(e.ring().size()));
    for (int i = 8; i < lines.size(); ++i) {
        const Sample &s = e.ring().at(size_t(i - 8));
        QCOMPARE(lines[i], Csv::Time(s.ms) + ",25.0,-12.5,,,30.5,CH3 broken; CH4 disabled");
    }
    QVERIFY(e.view->polling());
}

void TestE2ELive::clicksLandInTheirFields()
{
    LiveE2E e;
    QVERIFY(e.begin(SimValues));
    e.clickLive("liveStart");
    QVERIFY(e.waitForSamples(3));
    e.combo("CHx")->setCurrentIndex(1);
    e.click("Command8");
    e.click("Command58");
    e.click("Command25");
    QVERIFY2(QTest::qWaitFor([&] { return e.receivedLines() == 3; }, WaitMs), qPrintable(e.w->MonitorText()));
    QCOMPARE(e.shown("CH1"), QStringLiteral("-12.5"));
    QCOMPARE(e.shown("random_ID"), QStringLiteral("4660"));
    QCOMPARE(e.shown("NtcTemp"), QStringLiteral("30.5"));
    QCOMPARE(e.w->MonitorText().count(QStringLiteral("发送: ")), 3);
    QVERIFY(!e.w->MonitorText().contains(QStringLiteral("无应答")));
    QVERIFY(e.messages.shown.isEmpty());
    const size_t before = e.ring().size();
    QVERIFY(e.waitForSamples(before + 3));
    QCOMPARE(e.view->poller().missed(), 0);
}

void TestE2ELive::killedSimulatorStopsIt()
{
    LiveE2E e;
    QVERIFY(e.begin(SimValues));
    e.clickLive("liveLog");
    e.clickLive("liveStart");
    QVERIFY(e.waitForSamples(3));
    e.sim.process().kill();
    QVERIFY(QTest::qWaitFor([&] { return !e.view->polling(); }, WaitMs));
    QCOMPARE(e.view->stateText(), QStringLiteral("串口已断开, 采集已停止"));
    QCOMPARE(e.view->logFile(), QString());
    // The log says the line went: it does not read as a module gone quiet.
    const QStringList lines = LinesOf(e.files.filePath("live.csv"));
    QVERIFY2(!lines.isEmpty() && lines.last().startsWith("# ")
                 && lines.last().endsWith(": the line went (the adapter was pulled or the device failed); sampling "
                                          "stopped"),
             qPrintable(lines.join('\n')));
    QTRY_COMPARE_WITH_TIMEOUT(e.messages.shown.size(), 1, WaitMs);
    QVERIFY(e.messages.shown[0].text.contains(QStringLiteral("已断开")));
    const size_t samples = e.ring().size();
    QTest::qWait(500);
    QCOMPARE(e.ring().size(), samples);
    QCOMPARE(e.messages.shown.size(), 1);
}

void TestE2ELive::aRepeatedReplyGivesNoWrongValue_data()
{
    QTest::addColumn<int>("copyAfter");
    for (int ms : {5, 15, 30, 60, 100})
        QTest::addRow("copy %d ms after the reply", ms) << ms;
}

void TestE2ELive::aRepeatedReplyGivesNoWrongValue()
{
    // The simulator sends every reply again: the identity reads, samples and
    // clicks of one shape follow each other, so a copy taken for the next
    // reply would show as another register's values. Each shows its own
    // value or is a gap (no reply), never another's.
    QFETCH(int, copyAfter);
    LiveE2E e;
    QVERIFY(e.begin(SimValues + QStringList{"--reply-twice", QString::number(copyAfter)}));
    e.clickLive("liveStart");
    QVERIFY(e.waitForSamples(8));
    e.combo("CHx")->setCurrentIndex(1);
    const auto noReplies = [&] { return int(e.w->MonitorText().count(QStringLiteral("无应答"))); };
    const auto clickFor = [&](const char *button, const char *field, const QString &value) {
        const int before = noReplies();
        e.click(button);
        QVERIFY2(QTest::qWaitFor([&] { return e.shown(field) == value || noReplies() > before; }, WaitMs),
                 qPrintable(e.w->MonitorText()));
        QVERIFY2(e.shown(field) == value || e.shown(field).trimmed().isEmpty(), qPrintable(e.shown(field)));
    };
    clickFor("Command8", "CH1", QStringLiteral("-12.5"));
    clickFor("Command58", "random_ID", QStringLiteral("4660"));
    clickFor("Command25", "NtcTemp", QStringLiteral("30.5"));
    // A copy decoded for another click would say so in a message (a rate
    // the tool does not know, a refusal).
    QVERIFY2(e.messages.shown.isEmpty(), qPrintable(e.messages.shown.value(0).text));
    const size_t before = e.ring().size();
    QVERIFY(e.waitForSamples(before + 4));
    e.clickLive("liveStart");
    QVERIFY(QTest::qWaitFor([&] { return !e.view->polling(); }, WaitMs));

    size_t whole = 0;
    for (size_t i = 0; i < e.ring().size(); ++i) {
        const Sample &s = e.ring().at(i);
        const bool gap = !s.value(0) && !s.value(1) && !s.value(ModuleSeries);
        if (gap)
            continue;
        QCOMPARE(s.value(0), std::optional<double>(25.0));
        QCOMPARE(s.value(1), std::optional<double>(-12.5));
        QCOMPARE(s.state[2], ValueState::Broken);
        QCOMPARE(s.state[3], ValueState::Disabled);
        if (s.value(ModuleSeries))
            QCOMPARE(s.value(ModuleSeries), std::optional<double>(30.5));
        ++whole;
    }
    // Gaps are for the copies the line had not yet shown it sends.
    QVERIFY2(whole * 2 >= e.ring().size(), qPrintable(QStringLiteral("%1 of %2").arg(whole).arg(e.ring().size())));
    const ModuleIdentity &id = e.view->poller().identity();
    if (id.id)
        QCOMPARE(id.id, std::optional<uint16_t>(4660));
    if (id.types[1])
        QCOMPARE(id.typeName(1), QStringLiteral("PT1000"));
    if (id.enabled[3])
        QCOMPARE(id.enabled[3], std::optional<bool>(false));
}

QTEST_MAIN(TestE2ELive)
#include "tst_e2e_live.moc"
