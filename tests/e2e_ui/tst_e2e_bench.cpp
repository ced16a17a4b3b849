// The window's tools against the module simulator on pseudo-terminals, in
// real time: find a module behind missing ports and use it, cancel a find.

#include "findwindow.h"
#include "cli/ctlrun.h"
#include "provisionwindow.h"
#include "scanwindow.h"
#include "settingsfilewindow.h"
#include "frmmain.h"
#include "posixseriallib.h"
#include "support/ptypair.h"
#include "support/simulator.h"
#include "ui/recordingmessages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace kd;

namespace {
// Generous: the machine may be busy; the waits end at the event.
constexpr int FindMs = 60000;

struct BenchWindow
{
    RecordingMessages messages;
    QTemporaryDir settings;
    std::unique_ptr<PosixSerialLib> lib;
    std::unique_ptr<frmMain> w;

    frmMain &open(const QStringList &devices)
    {
        lib = std::make_unique<PosixSerialLib>(devices);
        MainWindowEnv env{*lib,
                          GetTickCount,
                          [](QObject *p) -> Timer * { return new QtTimer(p); },
                          messages,
                          QStringLiteral("kd7263-tool"),
                          settings.path()};
        env.menuBar = true;
        w = std::make_unique<frmMain>(env);
        w->Load();
        return *w;
    }
    // Opens COM1 at `rate` with `station` in the station box.
    bool openLine(const QString &rate = QStringLiteral("9600"))
    {
        get<QComboBox>("ComboPort")->setCurrentIndex(0);
        get<QComboBox>("Combt")->setCurrentIndex(get<QComboBox>("Combt")->findText(rate));
        QTest::mouseClick(get<QPushButton>("cmdOpenPort"), Qt::LeftButton);
        return w->oComm()->PortOpen();
    }
    // The settings file window on `devices`, COM1 open at 9600, station 1.
    SettingsFileWindow *filesOn(const QStringList &devices)
    {
        open(devices);
        if (!openLine())
            return nullptr;
        get<QLineEdit>("Slaveaddr")->setText(QStringLiteral("1"));
        return w->OpenSettingsFileWindow();
    }
    // The line closed and opened again on the port at `index` of the list.
    bool reopenOn(int index)
    {
        QTest::mouseClick(get<QPushButton>("cmdClosePort"), Qt::LeftButton);
        get<QComboBox>("ComboPort")->setCurrentIndex(index);
        QTest::mouseClick(get<QPushButton>("cmdOpenPort"), Qt::LeftButton);
        return w->oComm()->PortOpen();
    }
    template <class T> T *get(const char *name) const
    {
        T *c = w->findChild<T *>(QLatin1String(name));
        if (!c)
            qFatal("no control %s", name);
        return c;
    }
};
} // namespace

class TestE2EBench : public QObject
{
    Q_OBJECT
private slots:
    void findPicksTheModuleBehindMissingPorts()
    {
        ModuleSimulator sim;
        QVERIFY2(sim.start({"--fixed", "--baud", "19200", "--station", "7"}), qPrintable(sim.error()));
        QTemporaryDir gone;
        BenchWindow b;
        frmMain &w = b.open({gone.filePath("missing-1"), gone.filePath("missing-2"), sim.linkPath()});
        FindWindow *find = w.OpenFindWindow();
        QSignalSpy finished(find, &FindWindow::finished);
        QVERIFY(find->start());
        QVERIFY(find->running());
        // The ports are lent: the window does not open one meanwhile.
        QVERIFY(!b.get<QPushButton>("cmdOpenPort")->isEnabled());
        QVERIFY(finished.wait(FindMs));
        QVERIFY(!find->running());
        QCOMPARE(find->found().size(), size_t(1));
        const client::Found &f = find->found().front();
        QCOMPARE(f.port, QStringLiteral("COM3"));
        QCOMPARE(f.rate, 19200);
        QCOMPARE(f.station, 7);
        QVERIFY(f.agrees);
        const QString events = find->findChild<QPlainTextEdit *>("findEvents")->toPlainText();
        QVERIFY2(events.contains(QStringLiteral("COM1: 没有设备 %1").arg(gone.filePath("missing-1"))),
                 qPrintable(events));
        QVERIFY2(events.contains(QStringLiteral("COM2: 没有设备")), qPrintable(events));
        QVERIFY(b.get<QPushButton>("cmdOpenPort")->isEnabled());

        // One click fills the panel and the station box.
        QTest::mouseClick(find->findChild<QPushButton *>("findUse"), Qt::LeftButton);
        QCOMPARE(b.get<QComboBox>("ComboPort")->currentText(), QStringLiteral("COM3"));
        QCOMPARE(b.get<QComboBox>("Combt")->currentText(), QStringLiteral("19200"));
        QCOMPARE(b.get<QComboBox>("Parity")->currentIndex(), 0);
        QCOMPARE(b.get<QComboBox>("StopBit")->currentIndex(), 0);
        QCOMPARE(b.get<QLineEdit>("Slaveaddr")->text(), QStringLiteral("7"));
        // ... and the module answers there.
        QTest::mouseClick(b.get<QPushButton>("cmdOpenPort"), Qt::LeftButton);
        QVERIFY(w.oComm()->PortOpen());
        QTest::mouseClick(b.get<QPushButton>("Command58"), Qt::LeftButton);
        QVERIFY2(QTest::qWaitFor([&] { return b.get<QLineEdit>("random_ID")->text() == QString::number(f.id); }, 10000),
                 qPrintable(w.MonitorText()));
        // An open port keeps the find from starting, and it says why.
        QVERIFY(!find->start());
        QVERIFY2(find->status().contains(QStringLiteral("关闭串口")), qPrintable(find->status()));
    }

    // Two modules answer the probe at once, so the find asks station after
    // station (seconds at 9600); Cancel ends that at once.
    void cancelEndsAFindAndFreesThePorts()
    {
        ModuleSimulator sim;
        QVERIFY2(sim.start({"--fixed", "--stations", "1,2"}), qPrintable(sim.error()));
        BenchWindow b;
        frmMain &w = b.open({sim.linkPath()});
        FindWindow *find = w.OpenFindWindow();
        find->findChild<QCheckBox *>("findAll")->setChecked(true);
        QSignalSpy finished(find, &FindWindow::finished);
        QVERIFY(find->start());
        auto *events = find->findChild<QPlainTextEdit *>("findEvents");
        QVERIFY2(
            QTest::qWaitFor([&] { return events->toPlainText().contains(QStringLiteral("逐个询问站地址")); }, FindMs),
            qPrintable(events->toPlainText()));
        QTest::mouseClick(find->findChild<QPushButton *>("findCancel"), Qt::LeftButton);
        QVERIFY(finished.wait(FindMs));
        // Said as cancelled only when the cancel, not the end of the scan, stopped it.
        QVERIFY2(find->status().startsWith(QStringLiteral("已取消")), qPrintable(find->status()));
        // The port is free again for the window.
        b.get<QComboBox>("ComboPort")->setCurrentIndex(0);
        b.get<QComboBox>("Combt")->setCurrentIndex(5);
        QTest::mouseClick(b.get<QPushButton>("cmdOpenPort"), Qt::LeftButton);
        QVERIFY2(w.oComm()->PortOpen(), qPrintable(b.messages.texts().join('\n')));
    }

    void scanListsTheBusAndWarnsOfASharedAddress()
    {
        ModuleSimulator sim;
        QVERIFY2(sim.start({"--fixed", "--stations", "2,4,6,8,8"}), qPrintable(sim.error()));
        BenchWindow b;
        frmMain &w = b.open({sim.linkPath()});
        QVERIFY(b.openLine());
        ScanWindow *scan = w.OpenScanWindow();
        scan->setStations(QStringLiteral("1-10"));
        QSignalSpy finished(scan, &ScanWindow::finished);
        const int sentBefore = int(w.MonitorText().count(QStringLiteral("发送: ")));
        QVERIFY(scan->start());
        // The session has yielded the device for the scan.
        QVERIFY(!w.oComm()->PortOpen());
        QVERIFY(finished.wait(FindMs));
        const client::BusScan &r = scan->result();
        QCOMPARE(r.modules(), 3);
        QStringList rows;
        for (const client::StationAnswer &a : r.answers)
            rows << QStringLiteral("%1:%2").arg(a.station).arg(int(a.kind));
        QCOMPARE(rows, (QStringList{"2:0", "4:0", "6:0", "8:1"}));
        QVERIFY2(scan->status().contains(QStringLiteral("地址重复")), qPrintable(scan->status()));
        auto *table = scan->findChild<QTableWidget *>("scanTable");
        QCOMPARE(table->rowCount(), 4);
        QVERIFY(table->item(3, 3)->text().contains(QStringLiteral("地址重复")));
        // Each station's request went through the window's monitor, one at a time.
        QVERIFY(w.MonitorText().count(QStringLiteral("发送: ")) - sentBefore >= 10);
        // The line is the window's again, and a station chosen is asked there.
        QVERIFY(w.oComm()->PortOpen());
        QVERIFY(b.messages.shown.isEmpty());
        QVERIFY(scan->useRow(1));
        QCOMPARE(b.get<QLineEdit>("Slaveaddr")->text(), QStringLiteral("4"));
        QTest::mouseClick(b.get<QPushButton>("Command58"), Qt::LeftButton);
        QVERIFY2(QTest::qWaitFor(
                     [&] { return b.get<QLineEdit>("random_ID")->text() == QString::number(r.answers[1].identity.id); },
                     10000),
                 qPrintable(w.MonitorText().right(400)));

        // A module alone at its station gets a free one; a taken one or a
        // shared station is refused, and nothing is written.
        const uint16_t moved = r.answers[1].identity.id;
        QVERIFY(!scan->readdress(3, 9)); // station 8: two modules
        QVERIFY(scan->readdress(0, 6));  // station 6 is taken
        QVERIFY(finished.wait(FindMs));
        QVERIFY2(scan->status().contains(QStringLiteral("已被模块")), qPrintable(scan->status()));
        QVERIFY(scan->readdress(1, 9));
        QVERIFY(finished.wait(FindMs));
        QVERIFY2(scan->status().contains(QStringLiteral("已从站地址 4 改到 9")), qPrintable(scan->status()));
        QVERIFY(w.oComm()->PortOpen());
        QVERIFY(scan->start());
        QVERIFY(finished.wait(FindMs));
        rows.clear();
        for (const client::StationAnswer &a : scan->result().answers)
            rows << QStringLiteral("%1:%2").arg(a.station).arg(int(a.kind));
        QCOMPARE(rows, (QStringList{"2:0", "6:0", "8:1", "9:0"}));
        QCOMPARE(scan->result().answers[3].identity.id, moved);
        QVERIFY(b.messages.shown.isEmpty());
    }

    // A scan of every station on a line with one module (seconds of
    // silence), stopped once three stations were asked: by Cancel, or by
    // the line going away.
    void aScanCutShort_data()
    {
        QTest::addColumn<bool>("pulled");
        QTest::newRow("cancel") << false;
        QTest::newRow("line pulled") << true;
    }
    void aScanCutShort()
    {
        QFETCH(bool, pulled);
        ModuleSimulator sim;
        QVERIFY2(sim.start({"--fixed", "--station", "1"}), qPrintable(sim.error()));
        BenchWindow b;
        frmMain &w = b.open({sim.linkPath()});
        QVERIFY(b.openLine());
        ScanWindow *scan = w.OpenScanWindow();
        QSignalSpy finished(scan, &ScanWindow::finished);
        QVERIFY(scan->start());
        auto *progress = scan->findChild<QProgressBar *>("scanProgress");
        QVERIFY(QTest::qWaitFor([&] { return progress->value() >= 3; }, FindMs));
        if (pulled)
            sim.stop();
        else
            QTest::mouseClick(scan->findChild<QPushButton *>("scanCancel"), Qt::LeftButton);
        QVERIFY(finished.wait(FindMs));
        QVERIFY(progress->value() < 247);
        QCOMPARE(scan->result().modules(), 1);
        if (!pulled) {
            QVERIFY2(scan->status().startsWith(QStringLiteral("已取消")), qPrintable(scan->status()));
            QVERIFY(w.oComm()->PortOpen()); // the window has its line back
            QVERIFY(b.messages.shown.isEmpty());
            return;
        }
        QVERIFY2(scan->status().contains(QStringLiteral("已断开")), qPrintable(scan->status()));
        // Nothing more is on its way: one message, the port closed, ready to open again.
        QTest::qWait(200);
        QCOMPARE(b.messages.shown.size(), 1);
        QVERIFY(b.messages.texts().first().contains(QStringLiteral("已断开")));
        QVERIFY(!w.oComm()->PortOpen());
        QVERIFY(b.get<QPushButton>("cmdOpenPort")->isEnabled());
    }

    // Save from one module, load into another: only what differs is shown,
    // a dry run writes nothing, the write is read back, and a second load
    // finds nothing left to change.
    void saveThenLoadWritesOnlyWhatDiffers()
    {
        ModuleSimulator from, into;
        QVERIFY2(from.start({"--fixed", "--offset", "2=1.5", "--k-value", "3=1200", "--type", "1=K"}),
                 qPrintable(from.error()));
        QVERIFY2(into.start({"--fixed"}), qPrintable(into.error()));
        const CtlRun ctl = Ctl({"--port", from.linkPath(), "snapshot"});
        QCOMPARE(ctl.exitCode, 0);
        const QJsonObject byCtl = ctl.json().object();

        BenchWindow b;
        SettingsFileWindow *files = b.filesOn({from.linkPath(), into.linkPath()});
        QVERIFY(files);
        frmMain &w = *b.w;
        QSignalSpy finished(files, &SettingsFileWindow::finished);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("module.json"));
        QVERIFY(files->save(path));
        QVERIFY(finished.wait(FindMs));
        QVERIFY2(files->status().contains(path), qPrintable(files->status()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QJsonObject saved = QJsonDocument::fromJson(f.readAll()).object();
        // The same as kd7263ctl snapshot.
        QCOMPARE(saved.value("settings"), byCtl.value("settings"));
        QCOMPARE(saved.value("identity"), byCtl.value("identity"));
        QVERIFY(w.oComm()->PortOpen()); // the line is the window's again

        // Into the second module, on COM2.
        QVERIFY(b.reopenOn(1));
        const auto names = [&] {
            QStringList out;
            for (const client::Change &c : files->differences())
                out << client::CellName(c.cell);
            out.sort();
            return out;
        };
        const QStringList expected{"k CH3", "offset CH2", "type CH1"};
        files->setDryRun(true);
        QVERIFY(files->load(path));
        QVERIFY(finished.wait(FindMs));
        QCOMPARE(names(), expected);
        QCOMPARE(files->findChild<QTableWidget *>("settingsTable")->rowCount(), 3);
        QVERIFY(!files->write()); // a dry run writes nothing
        QVERIFY2(files->status().contains(QStringLiteral("试运行")), qPrintable(files->status()));

        files->setDryRun(false);
        QVERIFY(files->load(path));
        QVERIFY(finished.wait(FindMs));
        QCOMPARE(names(), expected); // still: nothing was written
        QVERIFY(files->write());
        QVERIFY(finished.wait(FindMs));
        QVERIFY2(files->status().contains(QStringLiteral("读回")), qPrintable(files->status()));
        QVERIFY(files->load(path));
        QVERIFY(finished.wait(FindMs));
        QVERIFY(files->differences().empty());
        QVERIFY(b.messages.shown.isEmpty());
        // Each write went through the window's monitor.
        QVERIFY(w.MonitorText().contains(QStringLiteral("发送: ")));
    }

    // A write whose answer never came may have been carried out: the window
    // names its changes as not confirmed, not as unwritten, as kd7263ctl does.
    void aWriteWithoutAnAnswerIsNotCalledUnwritten()
    {
        ModuleSimulator from, into, silent;
        QVERIFY2(from.start({"--fixed", "--offset", "2=1.5", "--k-value", "3=1200"}), qPrintable(from.error()));
        QVERIFY2(into.start({"--fixed"}), qPrintable(into.error()));
        QVERIFY2(silent.start({"--fixed", "--no-reply"}), qPrintable(silent.error()));

        BenchWindow b;
        SettingsFileWindow *files = b.filesOn({from.linkPath(), into.linkPath(), silent.linkPath()});
        QVERIFY(files);
        QSignalSpy finished(files, &SettingsFileWindow::finished);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("module.json"));
        QVERIFY(files->save(path));
        QVERIFY(finished.wait(FindMs));
        // What differs is found on a module that answers...
        QVERIFY(b.reopenOn(1));
        QVERIFY(files->load(path));
        QVERIFY(finished.wait(FindMs));
        const std::vector<client::Change> changes = files->differences();
        QCOMPARE(int(changes.size()), 2);
        // ...and written to one that carries requests out but never answers.
        QVERIFY(b.reopenOn(2));
        QVERIFY(files->write());
        QVERIFY(finished.wait(FindMs));
        const QString status = files->status();
        QVERIFY2(status.startsWith(QStringLiteral("写入了 2 项中的 0 项; 未确认, 可能已写入 (请重新载入核对): ")),
                 qPrintable(status));
        // The first request went out and was carried out; the next was not sent.
        QVERIFY(!silent.waitForLine(QStringLiteral("^SET ")).isEmpty());
        const QString unknown = status.section(QStringLiteral("): "), 1).section(QStringLiteral("; "), 0, 0);
        QVERIFY2(unknown == client::CellName(changes[0].cell) || unknown == client::CellName(changes[1].cell),
                 qPrintable(status));
    }

    // Provisioning from the window leaves a record that kd7263ctl lists; the
    // module just done is not taken again in a loop; Cancel while it settles
    // ends the run as aborted, also recorded.
    void provisioningKeepsARecordKd7263ctlLists()
    {
        QTemporaryDir home;
        const QString store = home.filePath(QStringLiteral("records.sqlite"));
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        qputenv("KD7263_RECORDS", store.toUtf8());
        const auto writeRecipe = [&](const char *name, const QByteArray &json) {
            QFile f(home.filePath(QLatin1String(name)));
            if (!f.open(QIODevice::WriteOnly) || f.write(json) != json.size())
                return QString();
            return f.fileName();
        };
        const QString recipe = writeRecipe("recipe.json", R"({"settings": {"offset": {"1": 0.5}},
            "checks": {"module-temperature": {"min": 5, "max": 60}}})");
        const QString slow = writeRecipe("slow.json", R"({"settings": {"offset": {"1": 0.5}},
            "checks": {"settle-ms": 600000}})");
        QVERIFY(!recipe.isEmpty() && !slow.isEmpty());

        ModuleSimulator sim;
        QVERIFY2(sim.start({"--fixed", "--id", "4242"}), qPrintable(sim.error()));
        BenchWindow b;
        frmMain &w = b.open({sim.linkPath()});
        QVERIFY(b.openLine());
        b.get<QLineEdit>("Slaveaddr")->setText(QStringLiteral("1"));
        ProvisionWindow *p = w.OpenProvisionWindow();
        QSignalSpy finished(p, &ProvisionWindow::finished);
        p->setRecipe(recipe);
        p->setOperator(QStringLiteral("zhang"));
        p->setLoop(true);
        QVERIFY2(p->start(), qPrintable(p->status()));
        QVERIFY(finished.wait(FindMs));
        QVERIFY(p->lastRecord());
        QVERIFY2(p->lastRecord()->result == records::Result::Pass, qPrintable(p->log()));
        QCOMPARE(p->lastRecord()->moduleId, 4242);
        QCOMPARE(p->lastKept().where, records::Kept::Where::Store);
        QVERIFY2(p->status().contains(QStringLiteral("记录已保存")), qPrintable(p->status()));
        QVERIFY(p->log().contains(QStringLiteral("finding the module: ")));
        auto *steps = p->findChild<QListWidget *>("provisionSteps");
        QCOMPARE(steps->count(), 7);
        for (int i = 0; i < steps->count(); ++i)
            QVERIFY2(steps->item(i)->text().startsWith(QStringLiteral("✓ ")), qPrintable(steps->item(i)->text()));
        QVERIFY(w.oComm()->PortOpen()); // the window has its line back

        QProcessEnvironment env = CtlEnvironment();
        env.insert(QStringLiteral("KD7263_RECORDS"), store);
        const CtlRun listed = Ctl({"records", "--json"}, env);
        QCOMPARE(listed.exitCode, 0);
        const QJsonArray rows = listed.json().array();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].toObject().value("id").toInt(), 4242);
        QCOMPARE(rows[0].toObject().value("operator").toString(), QStringLiteral("zhang"));
        QCOMPARE(rows[0].toObject().value("result").toString(), QStringLiteral("pass"));

        // "Next module" with the same one still connected: not done again.
        QVERIFY(p->start());
        QVERIFY(finished.wait(FindMs));
        QVERIFY2(p->status().contains(QStringLiteral("刚做完的模块")), qPrintable(p->status()));
        QCOMPARE(Ctl({"records", "--json"}, env).json().array().size(), 1);

        // Cancel while the checks settle.
        p->setLoop(false);
        p->setRecipe(slow);
        QVERIFY(p->start());
        QVERIFY2(QTest::qWaitFor([&] { return p->log().contains(QStringLiteral("settling")); }, FindMs),
                 qPrintable(p->log()));
        QTest::mouseClick(p->findChild<QPushButton *>("provisionCancel"), Qt::LeftButton);
        QVERIFY(finished.wait(FindMs));
        QVERIFY(p->lastRecord()->result == records::Result::Aborted);
        QCOMPARE(p->lastRecord()->reason, QStringLiteral("interrupted while checking"));
        QVERIFY2(steps->item(6)->text().startsWith(QStringLiteral("✗ ")), qPrintable(steps->item(6)->text()));
        QVERIFY(steps->item(5)->text().startsWith(QStringLiteral("✓ ")));
        const CtlRun aborted = Ctl({"records", "--json", "--result", "aborted"}, env);
        QCOMPARE(aborted.json().array().size(), 1);
        QVERIFY(w.oComm()->PortOpen());
        QVERIFY(b.messages.shown.isEmpty());
        qunsetenv("KD7263_RECORDS");
        qunsetenv("XDG_DATA_HOME");
    }
};

QTEST_MAIN(TestE2EBench)
#include "tst_e2e_bench.moc"
