// The window on a network line, against the simulator through a real socket:
// a serial server (RTU over TCP, its replies cut and glued in random
// segments) and a Modbus TCP gateway, chosen as the port list's last entry.
// A temperature is read, an offset written, the live view samples and a
// channel is calibrated from it; the
// monitor and the title say where the line goes; the endpoint is kept for
// the next start; a connection that drops closes the line with one message.

#include "calibrationpanel.h"
#include "frmmain.h"
#include "liveview.h"
#include "posixseriallib.h"
#include "support/livelog.h"
#include "support/simulator.h"
#include "transports/networkseriallib.h"
#include "ui/recordingmessages.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace kd;

namespace {

constexpr int WaitMs = 20000;

struct NetworkWindow
{
    ModuleSimulator sim;
    RecordingMessages messages;
    QTemporaryDir settings;
    PosixSerialLib serial{QStringList{}}; // no serial port at all
    client::NetworkSerialLib lib{serial};
    std::unique_ptr<frmMain> w;
    QString endpoint;
    QTemporaryDir files;
    LiveViewHooks live;

    QComboBox *combo(const QString &n) const { return w->findChild<QComboBox *>(n); }
    QLineEdit *edit(const QString &n) const { return w->findChild<QLineEdit *>(n); }
    void click(const QString &n) const { QTest::mouseClick(w->findChild<QPushButton *>(n), Qt::LeftButton); }
    int receivedLines() const { return int(w->MonitorText().count(QStringLiteral("接收: "))); }

    // `unnamed`: the machine's want of serial ports may be said (and is
    // left out of what the test looks at).
    void makeWindow(bool unnamed = true)
    {
        w.reset();
        MainWindowEnv env{lib,
                          GetTickCount,
                          [](QObject *p) -> Timer * { return new QtTimer(p); },
                          messages,
                          QStringLiteral("kd7263-tool"),
                          settings.path()};
        env.network = &lib;
        live.chooseFile = [this](QWidget *, const QString &, const QString &, const QString &) {
            return files.filePath("live.csv");
        };
        env.live = live;
        w = std::make_unique<frmMain>(env);
        w->Load();
        // The machine has no serial port, and the window says so as it
        // always has unless a network line is named already; the network
        // entry is there all the same.
        if (unnamed && messages.shown.size() == 1 && messages.shown[0].text == QStringLiteral("未发现串口!"))
            messages.shown.clear();
    }

    // The last entry chosen, the endpoint typed into the dialog it asks with.
    void choose(const QString &text)
    {
        QComboBox *ports = combo("ComboPort");
        QTimer::singleShot(0, [text] {
            if (auto *d = qobject_cast<QInputDialog *>(QApplication::activeModalWidget())) {
                d->setTextValue(text);
                d->accept();
            }
        });
        ports->setCurrentIndex(ports->count() - 1);
        emit ports->activated(ports->count() - 1);
    }

    // `rate`: the entry chosen in the rate list (a network line has no rate of
    // its own).
    bool start(const QString &network, const QStringList &more = {}, const QString &rate = "9600")
    {
        const QStringList served = network == QLatin1String("rtu+tcp")
            ? QStringList{"--rtu-tcp", "127.0.0.1:0", "--tcp-segments"}
            : QStringList{"--tcp-listen", "127.0.0.1:0"};
        if (!sim.start(QStringList{"--fixed"} + served + more)) {
            qWarning("%s", qPrintable(sim.error()));
            return false;
        }
        endpoint = network == QLatin1String("rtu+tcp") ? sim.rtuTcpAddress() : "tcp://" + sim.tcpAddress();
        makeWindow();
        choose(endpoint);
        combo("Combt")->setCurrentIndex(combo("Combt")->findText(rate));
        click("cmdOpenPort");
        edit("Slaveaddr")->setText("1");
        return w->oComm()->PortOpen();
    }
};

void Networks()
{
    QTest::addColumn<QString>("network");
    QTest::newRow("serial server, segmented") << QStringLiteral("rtu+tcp");
    QTest::newRow("Modbus TCP gateway") << QStringLiteral("tcp");
}

} // namespace

class TestE2ENetwork : public QObject
{
    Q_OBJECT
private slots:
    void readsATemperatureAndWritesAnOffset_data() { Networks(); }
    void readsATemperatureAndWritesAnOffset();
    void theLiveViewSamples_data() { Networks(); }
    void theLiveViewSamples();
    void theLiveViewKeepsItsIntervalAtTheSlowestRate_data() { Networks(); }
    void theLiveViewKeepsItsIntervalAtTheSlowestRate();
    void aChannelIsCalibratedThroughASerialServer();
    void theEndpointIsKeptForTheNextStart();
    void aDroppedConnectionClosesTheLineOnce();
};

void TestE2ENetwork::readsATemperatureAndWritesAnOffset()
{
    QFETCH(QString, network);
    NetworkWindow e;
    QVERIFY(e.start(network, {"--temp", "1=-12.5"}));
    QCOMPARE(e.combo("ComboPort")->currentText(), e.endpoint);
    QVERIFY2(e.w->MonitorText().contains(QStringLiteral("已连接 ") + e.endpoint), qPrintable(e.w->MonitorText()));
    QVERIFY(e.w->windowTitle().contains(e.endpoint));

    e.combo("CHx")->setCurrentIndex(0);
    e.click("Command8");
    QVERIFY2(QTest::qWaitFor([&] { return e.receivedLines() == 1; }, WaitMs), qPrintable(e.w->MonitorText()));
    QCOMPARE(e.edit("CH1")->text(), QStringLiteral("-12.5"));

    e.edit("just1")->setText("1.5");
    e.click("Command3");
    QVERIFY(!e.sim.waitForLine("^SET 0x01F4 = 15 ").isEmpty());
    QVERIFY(QTest::qWaitFor([&] { return e.receivedLines() == 2; }, WaitMs));
    QVERIFY(e.messages.shown.isEmpty());
    // Read back over the same line: the module kept it.
    e.edit("just1")->clear();
    e.click("Command2");
    QVERIFY2(QTest::qWaitFor([&] { return e.receivedLines() == 3; }, WaitMs), qPrintable(e.w->MonitorText()));
    QCOMPARE(e.edit("just1")->text(), QStringLiteral("1.5"));
    QVERIFY(!e.w->MonitorText().contains(QStringLiteral("无应答")));

    e.click("cmdClosePort");
    QVERIFY(!e.w->oComm()->PortOpen());
    QVERIFY(!e.w->windowTitle().contains(e.endpoint));
}

void TestE2ENetwork::theLiveViewSamples()
{
    QFETCH(QString, network);
    NetworkWindow e;
    QVERIFY(e.start(network, {"--temp", "1=25", "--module-temp", "30.5"}));
    e.click("cmdLive");
    LiveView *view = e.w->liveView();
    QVERIFY(view);
    view->setIntervalMs(100);
    QTest::mouseClick(view->findChild<QPushButton *>("liveStart"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return view->model().ring().size() >= 5; }, WaitMs));
    for (size_t i = 0; i < view->model().ring().size(); ++i) {
        QCOMPARE(view->model().ring().at(i).value(0), std::optional<double>(25.0));
        QCOMPARE(view->model().ring().at(i).value(ModuleSeries), std::optional<double>(30.5));
    }
}

void TestE2ENetwork::theLiveViewKeepsItsIntervalAtTheSlowestRate()
{
    // The rate list at 300, as a fresh user has it: a serial line there
    // could not keep 100 ms, a network line is not paced by it.
    QFETCH(QString, network);
    NetworkWindow e;
    QVERIFY(e.start(network, {"--temp", "1=25"}, "300"));
    e.click("cmdLive");
    LiveView *view = e.w->liveView();
    QVERIFY(view);
    view->setIntervalMs(100);
    QTest::mouseClick(view->findChild<QPushButton *>("liveLog"), Qt::LeftButton);
    QTest::mouseClick(view->findChild<QPushButton *>("liveStart"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return view->model().ring().size() >= 3; }, WaitMs));
    const QStringList lines = LinesOf(e.files.filePath("live.csv"));
    QVERIFY2(lines.contains(QStringLiteral("# interval: 100 ms")), qPrintable(lines.join('\n')));
    QCOMPARE(view->poller().effectiveIntervalMs(), 100);
}

void TestE2ENetwork::aChannelIsCalibratedThroughASerialServer()
{
    // The record store and spool of this test alone.
    QTemporaryDir files;
    qputenv("KD7263_RECORDS", QFile::encodeName(files.filePath("records.sqlite")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(files.filePath("data")));
    NetworkWindow e;
    // CH1 0.7 degrees low against a 25.0 reference.
    QVERIFY(e.start("rtu+tcp", {"--temp", "1=24.3", "--noise", "1=0.02", "--seed", "7", "--id", "4660"}));
    e.click("cmdLive");
    LiveView *view = e.w->liveView();
    QVERIFY(view);
    view->setIntervalMs(100);
    view->findChild<QSpinBox *>("liveSettleSeconds")->setValue(2);
    view->findChild<QDoubleSpinBox *>("liveMaxSd")->setValue(0.3);
    view->findChild<QDoubleSpinBox *>("liveMaxSlope")->setValue(6);
    QTest::mouseClick(view->findChild<QPushButton *>("liveCalibrate"), Qt::LeftButton);
    auto *panel = view->findChild<CalibrationPanel *>();
    QVERIFY(panel);
    panel->findChild<QDoubleSpinBox *>("calReference")->setValue(25.0);
    QTest::mouseClick(panel->findChild<QPushButton *>("calStart"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return !panel->running() && !panel->keeping(); }, 60000));
    QVERIFY2(panel->cell(0, CalibrationPanel::ResultColumn) == QStringLiteral("合格"), qPrintable(panel->stateText()));
    QCOMPARE(panel->cell(0, CalibrationPanel::CorrectionColumn), QStringLiteral("0.7 ℃"));
    QVERIFY(!e.sim.waitForLine("SET 0x01F4 = 7 ").isEmpty());
    // The record names the line as the user gave it.
    QCOMPARE(panel->record().value("port").toString(), e.endpoint);
    qunsetenv("KD7263_RECORDS");
    qunsetenv("XDG_DATA_HOME");
}

void TestE2ENetwork::theEndpointIsKeptForTheNextStart()
{
    NetworkWindow e;
    QVERIFY(e.start("rtu+tcp"));
    e.click("cmdClosePort");
    e.lib.setEndpoint(std::nullopt);
    e.makeWindow(false);
    QComboBox *ports = e.combo("ComboPort");
    QCOMPARE(ports->currentText(), e.endpoint);
    // Remembered, it is what will open: no word of the serial ports missing.
    QVERIFY(e.messages.shown.isEmpty());
    // Opened again as it stands, with no question asked.
    e.click("cmdOpenPort");
    QVERIFY(e.w->oComm()->PortOpen());
    QVERIFY(e.messages.shown.isEmpty());
}

void TestE2ENetwork::aDroppedConnectionClosesTheLineOnce()
{
    NetworkWindow e;
    QVERIFY(e.start("rtu+tcp"));
    QVERIFY(e.sim.stop());
    // Found by the next poll, as a pulled adapter is.
    QVERIFY(QTest::qWaitFor([&] { return !e.w->oComm()->PortOpen(); }, WaitMs));
    QTest::qWait(200); // a second message would come with the next polls
    QCOMPARE(e.messages.shown.size(), 1);
    QVERIFY2(e.messages.shown[0].text.contains(QStringLiteral("连接已断开")), qPrintable(e.messages.shown[0].text));
    QVERIFY(e.w->findChild<QPushButton *>("cmdOpenPort")->isEnabled());
}

QTEST_MAIN(TestE2ENetwork)
#include "tst_e2e_network.moc"
