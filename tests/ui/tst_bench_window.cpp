// The window with its menu bar: the design's layout moved down by the bar
// and otherwise as it was, the help windows, and the monitor's times, its
// saved log and the line that says when old lines left the box.

#include "frametext.h"
#include "helpwindows.h"
#include "language.h"
#include "monitorbox.h"
#include "live/smalldisk.h"
#include "support/simulator.h"
#include "ui/windowharness.h"
#include "../cli/ctlrun.h"

#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTextBrowser>

using namespace kd;

namespace {
const QString CrLf = QStringLiteral("\r\n");

frmMain &loadWithMenus(WindowHarness &h, const QList<int> &ports = {3})
{
    h.lib.present = QSet<int>(ports.begin(), ports.end());
    MainWindowEnv env = h.env();
    env.menuBar = true;
    h.window = std::make_unique<frmMain>(env);
    h.window->Load();
    return *h.window;
}

QStringList menuTitles(const frmMain &w)
{
    QStringList out;
    for (QAction *a : w.menuBar()->actions())
        out << a->text();
    return out;
}

QAction *action(const frmMain &w, const char *name)
{
    auto *a = w.findChild<QAction *>(QLatin1String(name));
    if (!a)
        qFatal("no action %s", name);
    return a;
}

// An exchange's line in words with its times left out, which no two runs share.
QString Timeless(QString line)
{
    static const QRegularExpression start(QStringLiteral("^ +\\d+ ms  "));
    static const QRegularExpression response(QStringLiteral("  in \\d+ ms  "));
    return line.replace(start, QStringLiteral("TIME  ")).replace(response, QStringLiteral("  in N ms  "));
}

// Opens COM3 at 9600 and reads CH1's temperature from station 1.
void readFirstTemperature(WindowHarness &h)
{
    h.combo("ComboPort")->setCurrentIndex(0);
    h.combo("Combt")->setCurrentIndex(5);
    h.click("cmdOpenPort");
    h.combo("CHx")->setCurrentIndex(0);
    h.edit("Slaveaddr")->setText("1");
    h.click("Command8");
}

QStringList fileLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(CrLf);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}
} // namespace

class TestBenchWindow : public QObject
{
    Q_OBJECT
private slots:
    // Each test speaks Chinese unless it chooses, also after one that failed in English.
    void cleanup() { InstallLanguage(Language::Chinese); }

    void menuBarSitsAboveTheDesign()
    {
        WindowHarness plain;
        frmMain &design = plain.load();
        WindowHarness h;
        frmMain &w = loadWithMenus(h);
        QVERIFY(w.menuBar());
        QVERIFY(!design.menuBar());
        const int top = w.designTop();
        QVERIFY(top > 10);
        QCOMPARE(w.menuBar()->geometry(), QRect(0, 0, design.width(), top));
        QCOMPARE(w.size(), design.size() + QSize(0, top));
        QCOMPARE(w.minimumSize(), w.maximumSize());
        // Every control of the design where it was, the window's own ones
        // moved down by the bar, and with its caption and tooltip.
        int compared = 0;
        for (const QWidget *c : design.findChildren<QWidget *>()) {
            if (c->objectName().isEmpty() || c->objectName().startsWith(QLatin1String("qt_")))
                continue;
            const QWidget *mine = w.findChild<QWidget *>(c->objectName());
            QVERIFY2(mine, qPrintable(c->objectName()));
            const int shift = c->parentWidget() == &design ? top : 0;
            QCOMPARE(mine->geometry(), c->geometry().translated(0, shift));
            QCOMPARE(mine->toolTip(), c->toolTip());
            QCOMPARE(mine->isVisibleTo(&w), c->isVisibleTo(&design));
            ++compared;
        }
        QVERIFY(compared > 60);
        QVERIFY(!h.get<QPushButton>("Command1")->isVisibleTo(&w));
    }

    void menusInBothLanguages_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("Chinese") << int(Language::Chinese) << QStringList{"文件", "工具", "帮助"};
        QTest::newRow("English") << int(Language::English) << QStringList{"File", "Tools", "Help"};
    }
    void menusInBothLanguages()
    {
        QFETCH(int, language);
        QFETCH(QStringList, titles);
        QVERIFY(InstallLanguage(Language(language)));
        WindowHarness h;
        frmMain &w = loadWithMenus(h);
        QCOMPARE(menuTitles(w), titles);
        const QRegularExpression cjk(QStringLiteral("[\\x{3400}-\\x{9FFF}]"));
        if (Language(language) == Language::English)
            for (const QAction *a : w.findChildren<QAction *>())
                QVERIFY2(!a->text().contains(cjk), qPrintable(a->text()));
    }

    void aboutSaysVersionSettingsAndStore_data()
    {
        QTest::addColumn<QString>("store");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("server");
        QTest::newRow("file") << "/srv/bench/records.sqlite"
                              << "/srv/bench/records.sqlite" << false;
        QTest::newRow("server") << "postgresql://line:secret@db.example:5432/kd"
                                << "db.example:5432/kd" << true;
    }
    void aboutSaysVersionSettingsAndStore()
    {
        QFETCH(QString, store);
        QFETCH(QString, shown);
        QFETCH(bool, server);
        qputenv("KD7263_RECORDS", store.toUtf8());
        WindowHarness h;
        frmMain &w = loadWithMenus(h);
        action(w, "actionAbout")->trigger();
        auto *about = w.findChild<QWidget *>(QStringLiteral("aboutWindow"));
        QVERIFY(about);
        QVERIFY(about->isVisible());
        QVERIFY(!about->isModal());
        const QString text = about->findChild<QLabel *>(QStringLiteral("aboutText"))->text();
        QVERIFY2(text.contains(QLatin1String(KD_VERSION)), qPrintable(text));
        QVERIFY2(text.contains(w.settingsFile()), qPrintable(text));
        QVERIFY2(text.contains(shown), qPrintable(text));
        QVERIFY2(!text.contains(QLatin1String("secret")), qPrintable(text));
        QCOMPARE(text.contains(QStringLiteral("共享数据库")), server);
        qunsetenv("KD7263_RECORDS");
        // Opened again, the same window comes forward.
        action(w, "actionAbout")->trigger();
        QCOMPARE(w.findChildren<QWidget *>(QStringLiteral("aboutWindow")).size(), 1);
    }

    void firstStepsAreTheReadmes()
    {
        WindowHarness h;
        frmMain &w = loadWithMenus(h);
        action(w, "actionFirstSteps")->trigger();
        auto *steps = w.findChild<QTextBrowser *>(QStringLiteral("firstStepsText"));
        QVERIFY(steps);
        QVERIFY(steps->window()->isVisible());
        const QString text = steps->toPlainText();
        for (const char *word : {"通迅口", "打开", "通道选择", "实时温度(℃)", "读取", "dialout"})
            QVERIFY2(text.contains(QString::fromUtf8(word)), word);
    }

    // With the option on, each exchange is followed by the line kd7263ctl -v
    // prints for it; the design's lines stay as they are.
    void monitorSaysEachExchangeAsKd7263ctl()
    {
        ModuleSimulator sim;
        QVERIFY2(sim.start({"--fixed"}), qPrintable(sim.error()));
        const CtlRun r = Ctl({"-v", "read", "temperature", "--channel", "1"}, {sim.linkPath()});
        QVERIFY2(r.exitCode == 0, Said(r));
        const QStringList said =
            r.err.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^ +\\d+ ms  station")));
        QVERIFY2(!said.isEmpty(), Said(r));
        const QString ctlLine = said.first();
        const QRegularExpressionMatch rx = QRegularExpression(QStringLiteral("  RX ([0-9A-F ]+)$")).match(ctlLine);
        QVERIFY2(rx.hasMatch(), qPrintable(ctlLine));
        const QByteArray reply = QByteArray::fromHex(rx.captured(1).toLatin1());

        WindowHarness h;
        frmMain &w = loadWithMenus(h);
        QAction *words = action(w, "actionMonitorWords");
        QVERIFY(words->isCheckable());
        QVERIFY(!words->isChecked());
        words->trigger();
        QVERIFY(w.monitorWords());
        QCOMPARE(h.savedSetting(QStringLiteral("MonitorWords")), QStringLiteral("1"));
        readFirstTemperature(h);
        h.reply(reply);
        QStringList lines = w.MonitorText().split(CrLf);
        QCOMPARE(lines.takeLast(), QString());
        QVERIFY2(lines.size() >= 5, qPrintable(lines.join('\n')));
        const QStringList last = lines.mid(lines.size() - 5);
        QCOMPARE(last.mid(0, 4),
                 (QStringList{QStringLiteral("发送: "), QStringLiteral("01 03 00 28 00 01 04 02"),
                              QStringLiteral("接收: "), GetHEXString(reply)}));
        // The same request went from both, and the same words came back.
        QVERIFY2(ctlLine.contains(QStringLiteral("  TX 01 03 00 28 00 01 04 02  ")), qPrintable(ctlLine));
        QCOMPARE(Timeless(last.at(4)), Timeless(ctlLine));
        QVERIFY2(last.at(4).contains(QRegularExpression(QStringLiteral("^ +\\d+ ms  station   1  read CH1 "
                                                                       "temperature: .* in \\d+ ms  ok  "))),
                 qPrintable(last.at(4)));

        // No reply is said in words too, as kd7263ctl says it, once the
        // window has given up.
        h.click("Command8");
        h.clock.advance(2000);
        lines = w.MonitorText().split(CrLf);
        QCOMPARE(lines.takeLast(), QString());
        QCOMPARE(lines.at(lines.size() - 2), QStringLiteral("无应答"));
        QVERIFY2(lines.last().contains(QRegularExpression(QStringLiteral(
                     "^ +\\d+ ms  station   1  read CH1 temperature  no reply  TX 01 03 00 28 00 01 04 02$"))),
                 qPrintable(lines.last()));
        // Nothing was left waiting to be said when the line closes.
        const QString shown = w.MonitorText();
        h.click("cmdClosePort");
        QCOMPARE(w.MonitorText(), shown);

        // Remembered for the next window.
        h.window.reset();
        frmMain &again = loadWithMenus(h);
        QVERIFY(action(again, "actionMonitorWords")->isChecked());
        QVERIFY(again.monitorWords());
    }

    // Off (the default, or turned off again) the box is as the design's.
    void monitorWithoutWordsIsTheDesigns()
    {
        const QByteArray reply = QByteArray::fromHex("01030200F57803");
        WindowHarness h;
        frmMain &w = loadWithMenus(h);
        readFirstTemperature(h);
        h.reply(reply);
        QVERIFY2(w.MonitorText().endsWith(QStringLiteral("发送: ") + CrLf + QStringLiteral("01 03 00 28 00 01 04 02")
                                          + CrLf + QStringLiteral("接收: ") + CrLf + GetHEXString(reply) + CrLf),
                 qPrintable(w.MonitorText()));
        const QString before = w.MonitorText();
        action(w, "actionMonitorWords")->trigger();
        action(w, "actionMonitorWords")->trigger();
        QVERIFY(!w.monitorWords());
        QCOMPARE(h.savedSetting(QStringLiteral("MonitorWords")), QStringLiteral("0"));
        h.click("Command8");
        h.reply(reply);
        QCOMPARE(w.MonitorText(),
                 before + QStringLiteral("发送: ") + CrLf + QStringLiteral("01 03 00 28 00 01 04 02") + CrLf
                     + QStringLiteral("接收: ") + CrLf + GetHEXString(reply) + CrLf);
    }

    void monitorTimesSinceTheLineOpened()
    {
        WindowHarness h;
        h.wallStart = QDateTime(QDate(2027, 1, 2), QTime(9, 30, 0)).toMSecsSinceEpoch();
        frmMain &w = loadWithMenus(h);
        h.clock.advance(5000);
        h.combo("ComboPort")->setCurrentIndex(0);
        h.combo("Combt")->setCurrentIndex(5);
        h.click("cmdOpenPort");
        QVERIFY(w.oComm()->PortOpen());
        h.clock.advance(1234);
        w.AppendMonitor(QStringLiteral("one"));
        h.clock.advance(66);
        w.AppendMonitor(QStringLiteral("two") + CrLf + QStringLiteral("second line"));
        auto *box = h.get<MonitorBox>(QStringLiteral("txtMonitor"));
        // The design's text is untouched: the times are beside it.
        QVERIFY(w.MonitorText().endsWith(QStringLiteral("one") + CrLf + QStringLiteral("two") + CrLf
                                         + QStringLiteral("second line") + CrLf));
        const int one = box->blockCount() - 4;
        QCOMPARE(box->timeShown(), MonitorTime::SinceOpen);
        QCOMPARE(box->timeOf(one), QStringLiteral("1234 ms"));
        QCOMPARE(box->timeOf(one + 1), QStringLiteral("1300 ms"));
        QCOMPARE(box->timeOf(one + 2), QString()); // the entry's second line
        action(w, "actionMonitorTime2")->trigger();
        QCOMPARE(box->timeOf(one), QStringLiteral("09:30:06.234"));
        action(w, "actionMonitorTime0")->trigger();
        QCOMPARE(box->timeOf(one), QString());
        QVERIFY(!box->findChild<QWidget *>(QStringLiteral("monitorTimes"))->isVisibleTo(box));
    }

    // The box keeps its newest 5,000 lines and says so at its top; the
    // saved log holds every line since the line opened.
    void savedLogHoldsEveryLineSinceOpen()
    {
        WindowHarness h;
        frmMain &w = loadWithMenus(h);
        w.AppendMonitor(QStringLiteral("before the line opened"));
        h.combo("ComboPort")->setCurrentIndex(0);
        h.combo("Combt")->setCurrentIndex(5);
        h.click("cmdOpenPort");
        auto *box = h.get<MonitorBox>(QStringLiteral("txtMonitor"));
        QVERIFY(!box->dropNotice()->isVisibleTo(box));
        for (int i = 0; i < 6000; ++i) {
            h.clock.advance(1);
            w.AppendMonitor(QStringLiteral("line %1").arg(i));
        }
        QVERIFY(box->dropNotice()->isVisibleTo(box));
        QVERIFY2(box->dropNotice()->text().contains(QString::number(box->droppedLines())),
                 qPrintable(box->dropNotice()->text()));
        // The design's first line, the one before the line opened, lines 0 to 1000.
        QCOMPARE(box->droppedLines(), qint64(1003));
        QVERIFY(w.MonitorText().startsWith(QStringLiteral("line 1001") + CrLf));

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("monitor.txt"));
        h.chooseFile = [&](QWidget *, const QString &, const QString &, const QString &) { return path; };
        action(w, "actionSaveMonitor")->trigger();
        QVERIFY2(h.messages.shown.isEmpty(), qPrintable(h.messages.texts().join('\n')));
        const QStringList lines = fileLines(path);
        QCOMPARE(lines.size(), 1 + 6000);
        QVERIFY(lines.first().contains(QStringLiteral("串口打开于")));
        for (int i = 0; i < 6000; ++i)
            QCOMPARE(lines[1 + i], QStringLiteral("%1 ms  line %2").arg(i + 1).arg(i));

        // CLR empties the box; the notice goes with what it spoke of.
        h.click("Command23");
        QVERIFY(!box->dropNotice()->isVisibleTo(box));
    }

    void aSaveThatFailsIsSaid()
    {
        WindowHarness h;
        frmMain &w = loadWithMenus(h);
        w.AppendMonitor(QStringLiteral("x"));
        QVERIFY(!w.SaveMonitorLog(QStringLiteral("/nonexistent-folder/monitor.txt")));
        QCOMPARE(h.messages.shown.size(), 1);
        QVERIFY(h.messages.texts().first().contains(QStringLiteral("/nonexistent-folder/monitor.txt")));
    }

    void logKeepsItsBoundAndSaysWhatWent()
    {
        MonitorLog log(10);
        log.begin(0);
        for (int i = 0; i < 15; ++i)
            log.add({i, 0}, QStringLiteral("e%1\r\n").arg(i));
        QCOMPARE(log.size(), size_t(10));
        QCOMPARE(log.dropped(), uint64_t(5));
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        QString why;
        QVERIFY(log.write(out, MonitorTime::SinceOpen, &why));
        const QStringList lines = QString::fromUtf8(out.data()).split(CrLf, Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2 + 10);
        QVERIFY2(lines[1].contains(QStringLiteral("5")) && lines[1].contains(QStringLiteral("10")),
                 qPrintable(lines[1]));
        QCOMPARE(lines[2], QStringLiteral("5 ms  e5"));
        QCOMPARE(lines.last(), QStringLiteral("14 ms  e14"));
        // A new line starts afresh.
        log.begin(0);
        QCOMPARE(log.size(), size_t(0));
        QCOMPARE(log.dropped(), uint64_t(0));
    }

    void streamedLogReachesTheFileAndAFullDiskIsSaid()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("stream.txt"));
        MonitorLog log(3);
        log.begin(0);
        log.add({1, 0}, QStringLiteral("kept\r\n"));
        QString why;
        QVERIFY2(log.streamTo(path, MonitorTime::SinceOpen, &why), qPrintable(why));
        for (int i = 0; i < 10; ++i)
            log.add({10 + i, 0}, QStringLiteral("s%1\r\nmore\r\n").arg(i));
        QCOMPARE(log.size(), size_t(0));
        QVERIFY(log.streamError().isEmpty());
        QVERIFY(log.streaming());
        const QStringList lines = fileLines(path);
        QCOMPARE(lines.size(), 1 + 1 + 20);
        QCOMPARE(lines[1], QStringLiteral("1 ms  kept"));
        QCOMPARE(lines[2], QStringLiteral("10 ms  s0"));
        QCOMPARE(lines[3], QStringLiteral("       more"));

        // /dev/full takes the open and refuses every write.
        MonitorLog full;
        full.begin(0);
        full.add({1, 0}, QStringLiteral("x\r\n"));
        QVERIFY(!full.streamTo(QStringLiteral("/dev/full"), MonitorTime::SinceOpen, &why));
        QVERIFY(!why.isEmpty());
        QVERIFY(!full.streaming());
        QCOMPARE(full.size(), size_t(1)); // nothing lost
    }

    // A file that stops taking entries mid-way (a full disk): said once, the
    // menu's tick goes, and the entries from then on stay in memory.
    void aStreamThatFillsTheDiskIsSaidAndNothingIsLost()
    {
        SmallDisk disk;
        if (!disk.mounted())
            QSKIP("a small tmpfs needs root");
        WindowHarness h;
        frmMain &w = loadWithMenus(h);
        const QString path = disk.filePath(QStringLiteral("monitor.txt"));
        h.chooseFile = [&](QWidget *, const QString &, const QString &, const QString &) { return path; };
        QAction *stream = action(w, "actionStreamMonitor");
        stream->trigger();
        QVERIFY(stream->isChecked());
        QVERIFY(w.monitorLog().streaming());
        w.AppendMonitor(QStringLiteral("first"));
        QVERIFY(fileLines(path).last().endsWith(QStringLiteral("first")));
        QVERIFY(disk.fill());
        for (int i = 0; i < 50 && w.monitorLog().streaming(); ++i)
            w.AppendMonitor(QStringLiteral("entry %1 ").arg(i) + QString(200, QLatin1Char('x')));
        QVERIFY(!w.monitorLog().streaming());
        QVERIFY(!stream->isChecked());
        QCOMPARE(h.messages.shown.size(), 1);
        QVERIFY2(h.messages.texts().first().contains(QStringLiteral("内存")), qPrintable(h.messages.texts().first()));
        w.AppendMonitor(QStringLiteral("after"));
        QVERIFY(w.monitorLog().size() >= 2); // the one the disk refused and this one
        QCOMPARE(h.messages.shown.size(), 1);
        disk.free();
    }
};

QTEST_MAIN(TestBenchWindow)
#include "tst_bench_window.moc"
