// The window against a module simulator that keeps the line's time
// (--line-time): a reply comes only after the request and the reply could
// have crossed the wire, as on a real line at a low rate. Auto-find must
// credit the answer to the rate it was sent at, and a read at 1200 must
// still get its value. The port map holds the simulator alone, so a scan
// stays short.
#include "frmmain.h"
#include "portmap.h"
#include "posixseriallib.h"
#include "support/simulator.h"
#include "ui/recordingmessages.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace kd;

namespace {

// The window on the real serial library, whose only port is the simulator.
struct Bench
{
    explicit Bench(const QString &device)
    {
        qputenv(PortMap::EnvVar, device.toLocal8Bit());
        lib = std::make_unique<PosixSerialLib>();
        qunsetenv(PortMap::EnvVar);
        window = std::make_unique<frmMain>(MainWindowEnv{*lib, GetTickCount,
                                                         [](QObject *p) -> Timer * { return new QtTimer(p); }, messages,
                                                         QStringLiteral("kd7263-tool"), dir.path()});
        window->Load();
        window->show();
    }
    template <class T> T *child(const char *name) { return window->findChild<T *>(QLatin1String(name)); }

    QTemporaryDir dir;
    std::unique_ptr<PosixSerialLib> lib;
    RecordingMessages messages;
    std::unique_ptr<frmMain> window;
};

} // namespace

class TestE2ELineTime : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void autoFindCreditsTheRightRate_data();
    void autoFindCreditsTheRightRate();
    void readAt1200();
};

void TestE2ELineTime::initTestCase()
{
    if (!QFileInfo(ModuleSimulator::program()).isExecutable())
        QFAIL(qPrintable("the module simulator is not built: " + ModuleSimulator::program()));
}

void TestE2ELineTime::autoFindCreditsTheRightRate_data()
{
    QTest::addColumn<int>("rate");
    QTest::newRow("2400") << 2400;
    QTest::newRow("19200") << 19200;
}

void TestE2ELineTime::autoFindCreditsTheRightRate()
{
    QFETCH(int, rate);
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed", "--line-time", "--baud", QString::number(rate)}), qPrintable(sim.error()));
    Bench bench(sim.linkPath());
    frmMain &w = *bench.window;
    auto *ports = bench.child<QComboBox>("ComboPort");
    auto *bauds = bench.child<QComboBox>("Combt");
    QCOMPARE(ports->count(), 1);
    ports->setCurrentIndex(-1);
    bauds->setCurrentIndex(bauds->findText("9600"));
    const QString initial = w.MonitorText();

    bench.child<QPushButton>("Command1")->click();
    QVERIFY2(QTest::qWaitFor([&] { return !w.oAC(); }, 30000), qPrintable(w.MonitorText()));

    QStringList expected;
    for (int r : {300, 600, 1200, 2400, 4800, 9600, 19200}) {
        expected << QStringLiteral("开始检测: COM-1, 波特率 = %1").arg(r);
        if (r == rate)
            break;
        expected << QStringLiteral("完成检测: COM-1, 波特率 = %1, 通讯超时").arg(r);
    }
    expected << QStringLiteral("收到: ");
    const QStringList lines = w.MonitorText().mid(initial.size()).split(QStringLiteral("\r\n"));
    QCOMPARE(lines.mid(0, expected.size()), expected);
    QVERIFY2(QRegularExpression("^    01 03 0A( [0-9A-F]{2}){12}$").match(lines.value(expected.size())).hasMatch(),
             qPrintable(lines.value(expected.size())));
    QCOMPARE(lines.value(expected.size() + 1), QStringLiteral("完成检测: COM-1, 波特率 = %1, 通讯正常").arg(rate));
    // One probe answered, at the rate it was sent at.
    QCOMPARE(sim.lines().filter(QRegularExpression("^TX ")).size(), 1);
    QCOMPARE(ports->currentText(), QStringLiteral("COM1"));
    QCOMPARE(bauds->currentText(), QString::number(rate));
    QVERIFY(bench.messages.shown.isEmpty());
}

void TestE2ELineTime::readAt1200()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed", "--line-time", "--baud", "1200", "--temp", "1=-12.5"}), qPrintable(sim.error()));
    Bench bench(sim.linkPath());
    bench.child<QComboBox>("ComboPort")->setCurrentIndex(0);
    auto *bauds = bench.child<QComboBox>("Combt");
    bauds->setCurrentIndex(bauds->findText("1200"));
    QTest::mouseClick(bench.child<QPushButton>("cmdOpenPort"), Qt::LeftButton);
    QVERIFY(bench.window->oComm()->PortOpen());
    bench.child<QLineEdit>("Slaveaddr")->setText("1");
    bench.child<QComboBox>("CHx")->setCurrentIndex(0);
    QTest::mouseClick(bench.child<QPushButton>("Command8"), Qt::LeftButton);
    QVERIFY(!sim.waitForLine("^RX 01 03 00 28 00 01 04 02$").isEmpty());
    QVERIFY2(QTest::qWaitFor([&] { return bench.window->MonitorText().contains(QStringLiteral("接收: ")); }, 5000),
             qPrintable(bench.window->MonitorText()));
    QCOMPARE(bench.child<QLineEdit>("CH1")->text(), QStringLiteral("-12.5"));
    QVERIFY(bench.messages.shown.isEmpty());
}

QTEST_MAIN(TestE2ELineTime)
#include "tst_e2e_linetime.moc"
