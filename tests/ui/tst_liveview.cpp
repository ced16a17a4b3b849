// The live view in the main window, on the fake serial library, a fake
// module and simulated time: opening it, what it says about the port, the
// samples it draws and logs, the main window beside it, and how it ends.
#include "fakes/fakemodule.h"
#include "live/smalldisk.h"
#include "liveplot.h"
#include "language.h"
#include "liveview.h"
#include "support/livelog.h"
#include "ui/windowharness.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLegend>
#include <QLegendMarker>
#include <QLibraryInfo>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QSpinBox>
#include <QTableWidget>
#include <QtTest>

using namespace kd;

namespace {
// 2026-12-14T09:59:58Z
constexpr qint64 NearAnHour = 1797242398000;

struct LiveRig
{
    WindowHarness h;
    std::unique_ptr<FakeModule> module;
    QTemporaryDir files;
    LiveView *live = nullptr;

    // COM3 open at `rateIndex` of the rate list (5: 9600) with a module on it,
    // and the live view open.
    explicit LiveRig(int rateIndex = 5)
    {
        h.wallStart = NearAnHour;
        h.load({3});
        h.combo("ComboPort")->setCurrentIndex(0);
        h.combo("Combt")->setCurrentIndex(rateIndex);
        h.click("cmdOpenPort");
        module = std::make_unique<FakeModule>(h.lib, &h.clock);
        h.edit("Slaveaddr")->setText("1");
        h.click("cmdLive");
        live = h.window->liveView();
        // Laid out, so the plot has its width in pixel columns.
        if (!QTest::qWaitForWindowExposed(live))
            qFatal("the live view was not shown");
        QCoreApplication::processEvents();
    }

    template <class T> T *get(const char *name) const { return live->findChild<T *>(QString::fromLatin1(name)); }
    void click(const char *name) const { QTest::mouseClick(get<QPushButton>(name), Qt::LeftButton); }
    // Answers the next file dialog with `name` in the test's folder.
    QString chooseNext(const QString &name)
    {
        const QString path = files.filePath(name);
        h.chooseFile = [path](QWidget *, const QString &, const QString &, const QString &) { return path; };
        return path;
    }
    int sampled() const { return int(live->model().ring().size()); }
    // Samples for `beforeMs`, then `silent` requests go unanswered, then
    // samples for `afterMs`; the plot drawn.
    LivePlot *sampleAroundSilence(qint64 beforeMs, int silent, qint64 afterMs)
    {
        click("liveStart");
        h.clock.advance(beforeMs);
        module->silentFor = silent;
        h.clock.advance(afterMs);
        live->refresh();
        return live->plot();
    }
};

const uint16_t ErrorWord = uint16_t(TemperatureErrorMark);
} // namespace

class TestLiveView : public QObject
{
    Q_OBJECT
private slots:
    void buttonAndShortcutOpenIt();
    void saysWhenThePortIsNotOpen();
    void samplesShowInTheTableAndLegend();
    void gapsAreMarksNotValues();
    void paintedLinesBreakAtAGap();
    void samplingLeavesNoCursorInABox();
    void clicksLandInTheirFieldsBetweenSamples();
    void autoFindRefusedWhileSampling();
    void logsEveryRowFromTheModel();
    void newLogFileEachHour();
    void intervalShownRaised();
    void pauseHoldsTheSpan();
    void timeTicksFallOnRoundTimes_data();
    void timeTicksFallOnRoundTimes();
    void hoverReadsTheNearestSample();
    void exportsPlotAndData();
    void stopsAndSaysWhy_data();
    void stopsAndSaysWhy();
    void aFullDiskStopsNoSample();
    void marksStayMarksAndTicksAreRound();
    void hintAfterRepliesInARowMissing();
    void qtOwnTextsInChinese();
    void aRemovedLogIsMadeAfresh();
};

void TestLiveView::buttonAndShortcutOpenIt()
{
    WindowHarness h;
    frmMain &w = h.load();
    QVERIFY(!w.liveView());
    auto *button = h.get<QPushButton>("cmdLive");
    QCOMPARE(button->text(), QStringLiteral("实时曲线"));
    // In a free place: it covers no other control of the window.
    for (QWidget *c : w.findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (c != button && !c->isWindow() && !c->isHidden())
            QVERIFY2(!c->geometry().intersects(button->geometry()), qPrintable(c->objectName()));
    h.click("cmdLive");
    QVERIFY(w.liveView());
    QVERIFY(w.liveView()->isVisible());
    QCOMPARE(w.liveView()->windowTitle(), QStringLiteral("实时曲线"));
    w.liveView()->close();
    QVERIFY(!w.liveView()->isVisible());
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(&w, Qt::Key_L, Qt::ControlModifier);
    QVERIFY(w.liveView()->isVisible());
    QCOMPARE(w.findChildren<LiveView *>().size(), 1);
}

void TestLiveView::saysWhenThePortIsNotOpen()
{
    WindowHarness h;
    frmMain &w = h.load();
    h.click("cmdLive");
    LiveView *live = w.liveView();
    QCOMPARE(live->stateText(), QStringLiteral("串口未打开"));
    QTest::mouseClick(live->findChild<QPushButton *>("liveStart"), Qt::LeftButton);
    QVERIFY(!live->polling());
    QCOMPARE(live->stateText(), QStringLiteral("串口未打开"));
    QVERIFY(h.lib.written.isEmpty());
}

void TestLiveView::samplesShowInTheTableAndLegend()
{
    LiveRig rig;
    rig.click("liveStart");
    QVERIFY(rig.live->polling());
    rig.h.clock.advance(5000);
    QCOMPARE(rig.live->stateText(), QStringLiteral("采集中"));
    QCOMPARE(rig.sampled(), 5);
    rig.live->refresh();
    const QStringList names{"CH1 PT100", "CH2 PT1000", "CH3 K", "CH4 NTC", "模块温度"};
    const QStringList last{"25.0", "24.5", "26.0", "23.5", "31.5"};
    for (int r = 0; r < SeriesCount; ++r) {
        QCOMPARE(rig.live->statsCell(r, LiveView::NameColumn), names[r]);
        QCOMPARE(rig.live->statsCell(r, LiveView::LastColumn), last[r]);
        QCOMPARE(rig.live->statsCell(r, LiveView::SdColumn), QStringLiteral("0.000"));
        // Five samples, four seconds: not a minute yet, so not told.
        QCOMPARE(rig.live->statsCell(r, LiveView::SettledColumn), QStringLiteral("—"));
    }
    QCOMPARE(rig.live->plot()->drawnRuns(0).size(), 1);
    QCOMPARE(rig.live->plot()->drawnRuns(0)[0].size(), 5);
    QCOMPARE(rig.live->plot()->drawnRuns(0)[0][0].y(), 25.0);
    auto *counts = rig.live->findChild<QLabel *>("liveCounts");
    QCOMPARE(counts->text(), QStringLiteral("样本 5  无应答 0"));
    // A minute on, every series has held still for the window.
    rig.h.clock.advance(60'000);
    rig.live->refresh();
    for (int r = 0; r < SeriesCount; ++r)
        QCOMPARE(rig.live->statsCell(r, LiveView::SettledColumn), QStringLiteral("稳定"));
    // The redraw timer draws what came, while the view is shown.
    rig.h.clock.advance(3000);
    QCOMPARE(rig.live->plot()->trace()[0].stats.count, rig.sampled());
    // Resistance, when asked for, beside each channel; "—" where there is none.
    QCOMPARE(rig.live->statsCell(0, LiveView::OhmsColumn), QStringLiteral("—"));
    rig.get<QCheckBox>("liveResistance")->setChecked(true);
    rig.h.clock.advance(1000);
    rig.live->refresh();
    for (int c = 0; c < ChannelCount; ++c)
        QCOMPARE(rig.live->statsCell(c, LiveView::OhmsColumn), QString::number(1000 + c));
    QCOMPARE(rig.live->statsCell(ModuleSeries, LiveView::OhmsColumn), QStringLiteral("—"));
    // Each number's unit is in its column's caption.
    const QStringList captions{"通道",     "最新 (℃)",   "最小 (℃)", "最大 (℃)",
                               "平均 (℃)", "标准差 (℃)", "稳定",     "电阻 (Ω)"};
    auto *stats = rig.live->findChild<QTableWidget *>("liveStats");
    QVERIFY(stats);
    for (int c = 0; c < captions.size(); ++c)
        QCOMPARE(stats->horizontalHeaderItem(c)->text(), captions[c]);
    // The counts' label keeps its size as they grow, yet holds all its text.
    for (const int more : {1, 100}) {
        rig.h.clock.advance(more * 1000);
        rig.live->refresh();
        QVERIFY2(counts->width() >= counts->sizeHint().width() && counts->height() >= counts->sizeHint().height(),
                 qPrintable(counts->text()));
    }
}

void TestLiveView::gapsAreMarksNotValues()
{
    LiveRig rig;
    rig.module->regs[RegisterOf(Param::Temperature, 1)] = ErrorWord;
    rig.module->regs[RegisterOf(Param::Enable, 1)] = 0;
    rig.module->regs[RegisterOf(Param::Temperature, 2)] = ErrorWord;
    LivePlot *plot = rig.sampleAroundSilence(3000, 1, 3000);
    QVERIFY(plot->drawnRuns(1).isEmpty());
    QVERIFY(plot->drawnRuns(2).isEmpty());
    QVERIFY(!plot->drawnMarks(1, Mark::Disabled).isEmpty());
    QVERIFY(plot->drawnMarks(1, Mark::Broken).isEmpty());
    QVERIFY(!plot->drawnMarks(2, Mark::Broken).isEmpty());
    QCOMPARE(plot->drawnMarks(-1, Mark::Missing).size(), 1);
    // The missed sample splits the other lines.
    QCOMPARE(plot->drawnRuns(0).size(), 2);
    // Marks sit below every value drawn.
    for (const QPointF &p : plot->drawnMarks(2, Mark::Broken))
        QVERIFY(p.y() < 23.5 && p.y() > plot->yMin());
    // A channel without a value says why, and its statistics are not computed.
    QCOMPARE(rig.live->statsCell(1, LiveView::LastColumn), QStringLiteral("关闭"));
    QCOMPARE(rig.live->statsCell(2, LiveView::LastColumn), QStringLiteral("断线"));
    for (int column : {LiveView::MinColumn, LiveView::MeanColumn, LiveView::SettledColumn})
        QCOMPARE(rig.live->statsCell(2, column), QStringLiteral("—"));
    QCOMPARE(rig.live->statsCell(0, LiveView::LastColumn), QStringLiteral("25.0"));
    QCOMPARE(rig.live->findChild<QLabel *>("liveCounts")->text().right(5), QStringLiteral("无应答 1"));
}

void TestLiveView::paintedLinesBreakAtAGap()
{
    LiveRig rig;
    rig.live->show();
    rig.get<QComboBox>("liveSpan")->setCurrentIndex(0); // a minute: a second is many pixels
    LivePlot *plot = rig.sampleAroundSilence(6000, 4, 8000);
    const QList<QList<QPointF>> runs = plot->drawnRuns(0);
    QCOMPARE(runs.size(), 2);
    // Where a value of CH1 lands in the picture.
    const auto pixel = [&](qreal ms, qreal value) {
        const QPointF at = plot->chart()->mapToScene(plot->chart()->mapToPosition(QPointF(ms, value)));
        return plot->mapFromScene(at);
    };
    const QColor color = LivePlot::SeriesColor(0);
    const int width = rig.live->width();
    // As drawn, then in a wider window before any new sample is drawn.
    for (const int wider : {0, 300}) {
        rig.live->resize(width + wider, rig.live->height());
        QCoreApplication::processEvents();
        const QImage image = plot->viewport()->grab().toImage();
        // CH1's colour in the columns [x0, x1], on the line's row or next to it.
        const auto painted = [&](int x0, int x1, int row) {
            int n = 0;
            for (int x = std::max(0, x0); x <= std::min(image.width() - 1, x1); ++x)
                for (int y = row - 1; y <= row + 1; ++y)
                    n += image.pixelColor(x, y) == color;
            return n;
        };
        const QPoint before0 = pixel(runs[0].first().x(), 25.0);
        const QPoint before1 = pixel(runs[0].last().x(), 25.0);
        const QPoint after0 = pixel(runs[1].first().x(), 25.0);
        const QPoint after1 = pixel(runs[1].last().x(), 25.0);
        const QByteArray pass = "window " + QByteArray::number(rig.live->width()) + " px wide";
        QVERIFY2(after0.x() - before1.x() > 20, pass + ": the gap is too narrow to tell");
        QVERIFY2(painted(before0.x() + 2, before1.x() - 2, before0.y()) > (before1.x() - before0.x()) / 2, pass);
        QVERIFY2(painted(after0.x() + 2, after1.x() - 2, after0.y()) > (after1.x() - after0.x()) / 2, pass);
        QVERIFY2(painted(before1.x() + 2, after0.x() - 2, before0.y()) == 0, pass);
    }
}

void TestLiveView::samplingLeavesNoCursorInABox()
{
    // A blinking cursor would repaint its box twice a second while sampling runs.
    LiveRig rig;
    rig.live->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(rig.live));
    rig.get<QSpinBox>("liveStation")->setFocus();
    rig.live->startSampling();
    QVERIFY(rig.live->polling());
    QCOMPARE(QApplication::focusWidget(), rig.get<QPushButton>("liveStart"));
}

void TestLiveView::clicksLandInTheirFieldsBetweenSamples()
{
    // Sampling every 100 ms at 9600 (the fake module answers at once, and
    // the line is measured so); a read in the main window waits for one
    // read of the live view and shows its own value; the monitor shows the
    // window's own request and reply only.
    LiveRig rig;
    rig.live->setIntervalMs(100);
    rig.click("liveStart");
    rig.h.clock.advance(2000);
    const QString monitor = rig.h.window->MonitorText();
    rig.h.combo("CHx")->setCurrentIndex(1);
    rig.h.click("Command8");
    rig.h.click("Command58");
    rig.h.click("Command25");
    rig.h.clock.advance(3000);
    QCOMPARE(rig.h.edit("CH1")->text(), QStringLiteral("24.5"));
    QCOMPARE(rig.h.edit("random_ID")->text(), QStringLiteral("4660"));
    QCOMPARE(rig.h.edit("NtcTemp")->text(), QStringLiteral("31.5"));
    const QString added = rig.h.window->MonitorText().mid(monitor.size());
    QCOMPARE(added.count(QStringLiteral("发送")), 3);
    QCOMPARE(added.count(QStringLiteral("接收")), 3);
    QVERIFY(!added.contains(QStringLiteral("无应答")));
    QVERIFY(rig.h.messages.shown.isEmpty());
    QVERIFY(rig.live->polling());
    // Sampling went on around them, on its interval again.
    rig.h.clock.advance(2000);
    const SampleRing &ring = rig.live->model().ring();
    for (size_t i = ring.size() - 10; i < ring.size(); ++i)
        QCOMPARE(ring.at(i).ms - ring.at(i - 1).ms, qint64(100));
}

void TestLiveView::autoFindRefusedWhileSampling()
{
    LiveRig rig;
    rig.click("liveStart");
    rig.h.clock.advance(500);
    // Only a closed port enables the hidden button; forced on, it still refuses.
    auto *find = rig.h.get<QPushButton>("Command1");
    find->setEnabled(true);
    find->click();
    QCOMPARE(rig.h.messages.texts(), QStringList{QStringLiteral("实时曲线正在采集, 请先停止采集再自动查找")});
    QVERIFY(!rig.h.window->oAC());
    QCOMPARE(rig.h.window->PendingCmd(), 0);
    const int before = rig.sampled();
    rig.h.clock.advance(2000);
    QCOMPARE(rig.sampled(), before + 2);
}

void TestLiveView::logsEveryRowFromTheModel()
{
    LiveRig rig;
    const QString path = rig.chooseNext("log.csv");
    rig.module->regs[RegisterOf(Param::Temperature, 2)] = ErrorWord;
    rig.click("liveLog"); // before sampling: the log opens with the run
    QVERIFY(rig.get<QPushButton>("liveLog")->isChecked());
    rig.click("liveStart");
    rig.h.clock.advance(2500);
    QCOMPARE(rig.live->logFile(), path);
    QStringList lines = LinesOf(path);
    QCOMPARE(lines[0], "# kd7263-tool " KD_VERSION ", live samples from 2026-12-14T09:59:58.084Z");
    QCOMPARE(lines.mid(1, 7), LiveLogHeader("COM3 (/dev/fake3)", 9600, 4660, 1000));
    QCOMPARE(lines.mid(8),
             (QStringList{
                 "2026-12-14T09:59:58.084Z,25.0,24.5,,23.5,31.5,CH3 broken",
                 "2026-12-14T09:59:59.084Z,25.0,24.5,,23.5,31.5,CH3 broken",
                 "2026-12-14T10:00:00.084Z,25.0,24.5,,23.5,31.5,CH3 broken",
             }));
    // Written from the samples, as each came: the same count as the ring.
    QCOMPARE(lines.size() - 8, rig.sampled());
    // The sample at 3084 ms gets no reply and is given up at 3084 + 1022.
    rig.module->silentFor = 1;
    rig.h.clock.advance(3084 + 1022 - 2500);
    QCOMPARE(LinesOf(path).last(), QStringLiteral("2026-12-14T10:00:01.084Z,,,,,,no reply"));
    // Closing the view ends the run and the log.
    rig.live->close();
    QVERIFY(!rig.live->polling());
    QCOMPARE(rig.live->logFile(), QString());
    const int rows = int(LinesOf(path).size());
    rig.h.clock.advance(3000);
    QCOMPARE(LinesOf(path).size(), rows);
}

void TestLiveView::newLogFileEachHour()
{
    LiveRig rig;
    rig.chooseNext("station.csv");
    rig.get<QCheckBox>("liveHourly")->setChecked(true);
    rig.click("liveStart");
    rig.h.clock.advance(100);
    rig.click("liveLog");
    rig.h.clock.advance(3000);
    const QStringList files = QDir(rig.files.path()).entryList(QDir::Files);
    QCOMPARE(files, (QStringList{"station-20261214T095958Z.csv", "station-20261214T100000Z.csv"}));
    const QStringList first = LinesOf(rig.files.filePath(files[0]));
    const QStringList second = LinesOf(rig.files.filePath(files[1]));
    // Opened at 09:59:58.100, it gets the samples from 09:59:58.084 (done
    // at .134) and 09:59:59.084; the next file those from 10:00:00.084 on.
    QCOMPARE(first[0], "# kd7263-tool " KD_VERSION ", live samples from 2026-12-14T09:59:58.100Z");
    QCOMPARE(first.size(), 8 + 2);
    QVERIFY(first[8].startsWith("2026-12-14T09:59:58.084Z,"));
    QVERIFY(first[9].startsWith("2026-12-14T09:59:59.084Z,"));
    QCOMPARE(second[0], "# kd7263-tool " KD_VERSION ", live samples from 2026-12-14T10:00:00.000Z");
    QCOMPARE(second.size(), 8 + 1);
    QVERIFY(second[8].startsWith("2026-12-14T10:00:00.084Z,"));
}

void TestLiveView::intervalShownRaised()
{
    LiveRig rig(2); // 1200 bit/s
    rig.live->setIntervalMs(100);
    auto *effective = rig.get<QLabel>("liveEffective");
    QCOMPARE(effective->text(), QStringLiteral("实际 500 ms (此波特率下最短)"));
    rig.live->setIntervalMs(1000);
    QCOMPARE(effective->text(), QStringLiteral("实际 1000 ms"));
    rig.live->setIntervalMs(100);
    rig.click("liveStart");
    rig.h.clock.advance(12'000);
    // Measured on the line (the fake module answers at once), the line
    // allows 440 ms, still more than asked.
    QCOMPARE(effective->text(), QStringLiteral("实际 440 ms (此波特率下最短)"));
    QCOMPARE(rig.live->model().ring().capacity(), SampleRing::CapacityFor(440));
    const SampleRing &ring = rig.live->model().ring();
    QVERIFY(ring.size() > 20);
    for (size_t i = 1; i < ring.size(); ++i)
        QCOMPARE(ring.at(i).ms - ring.at(i - 1).ms, qint64(440));
}

// At each span the time axis is cut in round steps in local time, the
// newest sample within the last one.
void TestLiveView::timeTicksFallOnRoundTimes_data()
{
    QTest::addColumn<int>("spanIndex");
    QTest::addColumn<qint64>("stepMs");
    QTest::newRow("1 minute") << 0 << qint64(15'000);
    QTest::newRow("10 minutes (the default)") << -1 << qint64(120'000);
    QTest::newRow("1 hour") << 2 << qint64(900'000);
    QTest::newRow("6 hours") << 3 << qint64(7'200'000);
    QTest::newRow("24 hours") << 4 << qint64(21'600'000);
}

void TestLiveView::timeTicksFallOnRoundTimes()
{
    QFETCH(int, spanIndex);
    QFETCH(qint64, stepMs);
    LiveRig rig;
    rig.live->show();
    if (spanIndex >= 0)
        rig.get<QComboBox>("liveSpan")->setCurrentIndex(spanIndex);
    rig.click("liveStart");
    rig.h.clock.advance(12'345); // an odd time for the newest sample
    rig.live->refresh();
    LivePlot *plot = rig.live->plot();
    const QList<qint64> ticks = plot->xTicksMs();
    QCOMPARE(LivePlot::TimeStepMs(plot->spanMs()), stepMs);
    QCOMPARE(ticks.size(), int(plot->spanMs() / stepMs) + 1);
    const qint64 newest = rig.live->model().ring().newest().ms;
    QVERIFY(ticks.last() >= newest && ticks.last() - newest < stepMs);
    for (const qint64 t : ticks) {
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(t);
        const qint64 sinceMidnight = QTime(0, 0).msecsTo(local.time());
        QVERIFY2(sinceMidnight % stepMs == 0, qPrintable(local.toString(Qt::ISODateWithMs)));
    }
}

void TestLiveView::pauseHoldsTheSpan()
{
    LiveRig rig;
    rig.live->show();
    rig.click("liveStart");
    rig.h.clock.advance(3000);
    LivePlot *plot = rig.live->plot();
    rig.click("livePause");
    QCOMPARE(rig.get<QPushButton>("livePause")->text(), QStringLiteral("继续"));
    const qint64 end = plot->spanEnd();
    rig.h.clock.advance(5000);
    // New samples reach no column of a held span: the redraw timer leaves the plot be.
    QVERIFY(!plot->behind());
    rig.live->refresh();
    QCOMPARE(plot->spanEnd(), end);
    QVERIFY(rig.live->polling());
    rig.click("livePause");
    QCOMPARE(plot->spanEnd(), rig.live->model().ring().newest().ms);
    QCOMPARE(plot->spanEnd() - plot->spanStart(), qint64(10 * 60 * 1000));
}

void TestLiveView::hoverReadsTheNearestSample()
{
    LiveRig rig;
    rig.module->regs[RegisterOf(Param::Temperature, 2)] = ErrorWord;
    rig.click("liveStart");
    rig.h.clock.advance(1000);
    rig.live->refresh();
    const qint64 first = rig.live->model().ring().at(0).ms;
    const QString text = rig.live->plot()->readoutAt(first + 100);
    QVERIFY2(text.startsWith(QDateTime::fromMSecsSinceEpoch(first).toString("HH:mm:ss.zzz")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("CH1 25.0 ℃")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("CH3 断线")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("模块 31.5 ℃")), qPrintable(text));
    // The mouse over the plot shows it under the plot; off the plot, nothing.
    LivePlot *plot = rig.live->plot();
    auto *readout = rig.get<QLabel>("liveReadout");
    const QRectF area = plot->chart()->plotArea();
    QTest::mouseMove(plot->viewport(), area.center().toPoint());
    QVERIFY2(readout->text().contains(QStringLiteral("CH3 断线")), qPrintable(readout->text()));
    QTest::mouseMove(plot->viewport(), QPoint(1, 1));
    QCOMPARE(readout->text(), QString());
}

void TestLiveView::exportsPlotAndData()
{
    LiveRig rig;
    rig.live->show();
    rig.click("liveStart");
    rig.h.clock.advance(4000);
    const QString png = rig.chooseNext("plot.png");
    rig.click("liveExportPng");
    const QImage image(png);
    QVERIFY(!image.isNull());
    // The plot under a title block that says what it shows.
    const QSize plot = rig.live->plot()->size() * rig.live->plot()->devicePixelRatio();
    QCOMPARE(image.width(), plot.width());
    QVERIFY(image.height() > plot.height() + 3 * rig.live->fontMetrics().height());
    const QString title = rig.live->exportTitle().join('\n');
    for (const char *part : {"模块 ID 4660", "站地址 1", "端口 COM3 (/dev/fake3)", "9600 bit/s 8N1", "时间范围 ", "导出时间 "})
        QVERIFY2(title.contains(QString::fromUtf8(part)), qPrintable(title));
    const QString csv = rig.chooseNext("data.csv");
    rig.click("liveExportCsv");
    const QStringList lines = LinesOf(csv);
    QCOMPARE(lines.size(), 8 + rig.sampled());
    QVERIFY(lines[8].endsWith(",25.0,24.5,26.0,23.5,31.5,ok"));
    QVERIFY(rig.h.messages.shown.isEmpty());
}

void TestLiveView::stopsAndSaysWhy_data()
{
    QTest::addColumn<int>("how");
    QTest::addColumn<QString>("state");
    QTest::newRow("stop pressed") << 0 << "已停止";
    QTest::newRow("port closed in the main window") << 1 << "串口已关闭, 采集已停止";
    QTest::newRow("line lost") << 2 << "串口已断开, 采集已停止";
    // The main window's box about it is up while samples fall due.
    QTest::newRow("line lost, the window's box up a while") << 3 << "串口已断开, 采集已停止";
}

void TestLiveView::stopsAndSaysWhy()
{
    QFETCH(int, how);
    QFETCH(QString, state);
    LiveRig rig;
    rig.chooseNext("log.csv");
    rig.click("liveStart");
    rig.h.clock.advance(500);
    rig.click("liveLog");
    QVERIFY(!rig.live->logFile().isEmpty());
    if (how == 0)
        rig.click("liveStart");
    else if (how == 1)
        rig.h.click("cmdClosePort");
    else
        rig.h.lib.hungUp << 3;
    if (how == 3)
        rig.h.messages.onShow = [&rig](const RecordingMessages::Shown &) { rig.h.clock.advance(3000); };
    rig.h.clock.advance(200);
    QVERIFY(!rig.live->polling());
    QCOMPARE(rig.live->stateText(), state);
    QCOMPARE(rig.get<QPushButton>("liveStart")->text(), QStringLiteral("开始"));
    QVERIFY(!rig.get<QPushButton>("liveLog")->isChecked());
    QCOMPARE(rig.live->logFile(), QString());
    // The main window says a lost line once, as without the live view.
    QCOMPARE(rig.h.messages.shown.size(), how >= 2 ? 1 : 0);
    const int samples = rig.sampled();
    rig.h.clock.advance(3000);
    QCOMPARE(rig.sampled(), samples);
}

void TestLiveView::aFullDiskStopsNoSample()
{
    SmallDisk disk;
    if (!disk.mounted())
        QSKIP("cannot mount a tmpfs here (needs root): the full disk is not tried");
    LiveRig rig;
    const QString path = disk.filePath("log.csv");
    rig.h.chooseFile = [path](QWidget *, const QString &, const QString &, const QString &) { return path; };
    rig.live->setIntervalMs(100);
    rig.click("liveStart");
    rig.click("liveLog");
    rig.h.clock.advance(1000);
    QCOMPARE(rig.live->logFile(), path);
    QVERIFY(disk.fill());
    // Sampling goes on; the view says why the log stopped, in the system's
    // words and the window's language, without a box that waits for a click.
    rig.h.clock.advance(20'000);
    QVERIFY(rig.live->polling());
    QVERIFY2(rig.live->logState().endsWith(path + QStringLiteral(": 设备上没有空间")),
             qPrintable(rig.live->logState()));
    QVERIFY(rig.h.messages.shown.isEmpty());
    QVERIFY(!QApplication::activeModalWidget());
    auto *notice = rig.live->findChild<QMessageBox *>(QStringLiteral("liveNotice"));
    QVERIFY(notice && notice->isVisible());
    QVERIFY(notice->text().contains(QStringLiteral("设备上没有空间")));
    QCOMPARE(notice->windowModality(), Qt::NonModal);
    // Every sample is in the ring, one an interval, and the file holds whole rows.
    const SampleRing &ring = rig.live->model().ring();
    QCOMPARE(qsizetype(ring.size()), qsizetype(rig.live->poller().samples()));
    for (size_t i = 1; i < ring.size(); ++i)
        QCOMPARE(ring.at(i).ms - ring.at(i - 1).ms, qint64(100));
    const QStringList before = LinesOf(path);
    for (const QString &l : before.mid(8))
        QVERIFY2(l.endsWith(QStringLiteral(",ok")), qPrintable(l));
    // Room again: the log goes on and says what it missed.
    disk.free();
    rig.h.clock.advance(1000);
    QVERIFY2(rig.live->logState().contains(QStringLiteral("记录已恢复")), qPrintable(rig.live->logState()));
    const QStringList after = LinesOf(path);
    const qsizetype gap = before.size();
    QVERIFY(after[gap].startsWith(QStringLiteral("# ")));
    QVERIFY(after[gap].endsWith(QStringLiteral(": no space left on device")));
    QCOMPARE(after.size() - 1 - 8, qsizetype(ring.size()) - after[gap].section(QLatin1Char(' '), 1, 1).toInt());
}

void TestLiveView::marksStayMarksAndTicksAreRound()
{
    LiveRig rig(7); // 38400: a sample every 100 ms
    rig.live->show();
    rig.module->regs[RegisterOf(Param::Temperature, 2)] = ErrorWord;
    rig.live->setIntervalMs(100);
    rig.click("liveStart");
    rig.h.clock.advance(11 * 60'000);
    LivePlot *plot = rig.live->plot();
    for (int span = 0; span < 5; ++span) {
        rig.get<QComboBox>("liveSpan")->setCurrentIndex(span);
        rig.live->refresh();
        // Every mark at least two of its widths from the next: never a band.
        const double width = plot->chart()->plotArea().width();
        const double msPerPixel = double(plot->spanEnd() - plot->spanStart()) / width;
        const QList<QPointF> marks = plot->drawnMarks(2, Mark::Broken);
        QVERIFY(marks.size() > (span < 2 ? 10 : 0));
        for (qsizetype i = 1; i < marks.size(); ++i)
            QVERIFY2((marks[i].x() - marks[i - 1].x()) / msPerPixel >= 14 - 1e-6, qPrintable(QString::number(span)));
        // Round ticks: whole multiples of 1, 2, 2.5 or 5 times a power of ten.
        const QList<double> ticks = plot->yTicks();
        QVERIFY(ticks.size() >= 3);
        const double step = ticks[1] - ticks[0];
        const double power = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
        const double m = step / power;
        QVERIFY2(std::abs(m - 1) < 1e-6 || std::abs(m - 2) < 1e-6 || std::abs(m - 2.5) < 1e-6 || std::abs(m - 5) < 1e-6,
                 qPrintable(QString::number(step)));
        for (double t : ticks)
            QVERIFY(std::abs(t / step - std::round(t / step)) < 1e-6);
    }
    // The legend names the marks.
    QStringList legend;
    for (QLegendMarker *m : plot->chart()->legend()->markers())
        if (m->isVisible())
            legend << m->label();
    for (const char *name : {"断线", "关闭", "无应答"})
        QVERIFY2(legend.contains(QString::fromUtf8(name)), qPrintable(legend.join(',')));
}

void TestLiveView::hintAfterRepliesInARowMissing()
{
    LiveRig rig;
    rig.click("liveStart");
    rig.h.clock.advance(3000);
    auto *state = rig.get<QLabel>("liveState");
    QCOMPARE(state->text(), QStringLiteral("采集中"));
    rig.module->silentFor = -1;
    rig.h.clock.advance(20'000);
    QVERIFY(rig.live->poller().missed() >= LiveView::NoReplyHintAfter);
    QVERIFY2(state->text().contains(QStringLiteral("请检查波特率和站地址")), qPrintable(state->text()));
    rig.module->silentFor = 0;
    rig.h.clock.advance(3000);
    QCOMPARE(state->text(), QStringLiteral("采集中"));
}

void TestLiveView::qtOwnTextsInChinese()
{
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!QFile::exists(QDir(dir).filePath(QStringLiteral("qtbase_zh_CN.qm"))))
        QSKIP("Qt's own Chinese translations are not installed (qt6-translations-l10n)");
    QVERIFY(InstallLanguage(Language::Chinese));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Save As"), QStringLiteral("另存为"));
}

void TestLiveView::aRemovedLogIsMadeAfresh()
{
    LiveRig rig;
    const QString path = rig.chooseNext("log.csv");
    rig.click("liveStart");
    rig.click("liveLog");
    rig.h.clock.advance(2000);
    QVERIFY(QFile::remove(path));
    rig.h.clock.advance(1000);
    QVERIFY(QFile::exists(path));
    QVERIFY2(rig.live->logState().contains(QStringLiteral("记录文件已被删除, 已重新创建")), qPrintable(rig.live->logState()));
    QVERIFY(rig.h.messages.shown.isEmpty());
    QVERIFY(LinesOf(path).first().contains(QStringLiteral("the file was removed")));
    QVERIFY(LinesOf(path).last().endsWith(QStringLiteral(",ok")));
}

QTEST_MAIN(TestLiveView)
#include "tst_liveview.moc"
