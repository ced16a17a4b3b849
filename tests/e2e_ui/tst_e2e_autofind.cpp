// Auto-find end to end, in real time: the main window on the real serial
// library, whose port map names two devices that do not exist and then the
// module simulator running at 19200 (it answers only at its own rate). The
// hidden button's scan must find it as COM3 at 19200, and the open button must
// then read a live temperature from it.
#include "catalogue.h"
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
QString startEntry(int port, int rate)
{
    return QStringLiteral("开始检测: COM-%1, 波特率 = %2").arg(port).arg(rate);
}
QString timedOut(int port, int rate)
{
    return QStringLiteral("完成检测: COM-%1, 波特率 = %2, 通讯超时").arg(port).arg(rate);
}
} // namespace

class TestE2EAutoFind : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void findsTheSimulatorThenReadsFromIt();
};

void TestE2EAutoFind::initTestCase()
{
    if (!QFileInfo(ModuleSimulator::program()).isExecutable())
        QFAIL(qPrintable("the module simulator is not built: " + ModuleSimulator::program()));
}

void TestE2EAutoFind::findsTheSimulatorThenReadsFromIt()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed", "--baud", "19200"}), qPrintable(sim.error()));
    QTemporaryDir dir;
    qputenv(PortMap::EnvVar,
            QStringList{dir.filePath("absent-1"), dir.filePath("absent-2"), sim.linkPath()}
                .join(QLatin1Char(':'))
                .toLocal8Bit());
    PosixSerialLib lib;
    qunsetenv(PortMap::EnvVar);
    RecordingMessages messages;
    MainWindowEnv env{lib,
                      GetTickCount,
                      [](QObject *p) -> Timer * { return new QtTimer(p); },
                      messages,
                      QStringLiteral("kd7263-tool"),
                      dir.path()};
    frmMain w(env);
    w.Load();
    w.show();
    auto *ports = w.findChild<QComboBox *>("ComboPort");
    auto *bauds = w.findChild<QComboBox *>("Combt");
    QCOMPARE(ports->count(), 1); // only the simulator opens
    ports->setCurrentIndex(-1);
    bauds->setCurrentIndex(bauds->findText("9600"));
    const QString initial = w.MonitorText();

    auto *command1 = w.findChild<QPushButton *>("Command1");
    QVERIFY(command1->isHidden());
    command1->click();
    QVERIFY(w.oAC());
    QVERIFY(!command1->isEnabled());
    QVERIFY2(QTest::qWaitFor([&] { return !w.oAC(); }, 30000), qPrintable(w.MonitorText()));

    QStringList expected{startEntry(1, 300), timedOut(1, 300), startEntry(2, 300), timedOut(2, 300)};
    for (int rate : {300, 600, 1200, 2400, 4800, 9600})
        expected << startEntry(3, rate) << timedOut(3, rate);
    expected << startEntry(3, 19200) << QStringLiteral("收到: ");
    QStringList lines = w.MonitorText().mid(initial.size()).split(QStringLiteral("\r\n"));
    QCOMPARE(lines.takeLast(), QString()); // every entry ends with CR LF
    QCOMPARE(lines.mid(0, expected.size()), expected);
    // The simulator's answer: five registers from its station 1, as frame text.
    const QString answer = lines.value(expected.size());
    QVERIFY2(QRegularExpression("^    01 03 0A( [0-9A-F]{2}){12}$").match(answer).hasMatch(), qPrintable(answer));
    QCOMPARE(lines.mid(expected.size() + 1),
             (QStringList{QStringLiteral("完成检测: COM-3, 波特率 = 19200, 通讯正常"), QStringLiteral("检测完成!")}));
    QVERIFY(!sim.waitForLine("^TX 01 03 0A ").isEmpty());

    QCOMPARE(ports->currentText(), QStringLiteral("COM3"));
    QCOMPARE(bauds->currentText(), QStringLiteral("19200"));
    QVERIFY(command1->isEnabled());
    QVERIFY(!w.oComm()->PortOpen());
    QCOMPARE(w.PendingCmd(), kd::Pending::AutoFind);
    QVERIFY(messages.shown.isEmpty());

    // Open what was found and read the temperature of CH1.
    QTest::mouseClick(w.findChild<QPushButton *>("cmdOpenPort"), Qt::LeftButton);
    QVERIFY(w.oComm()->PortOpen());
    w.findChild<QLineEdit *>("Slaveaddr")->setText("1");
    w.findChild<QComboBox *>("CHx")->setCurrentIndex(0);
    QTest::mouseClick(w.findChild<QPushButton *>("Command8"), Qt::LeftButton);
    QVERIFY(!sim.waitForLine("^RX 01 03 00 28 00 01 04 02$").isEmpty());
    QVERIFY2(QTest::qWaitFor([&] { return w.MonitorText().contains(QStringLiteral("接收: ")); }, 5000),
             qPrintable(w.MonitorText()));
    QCOMPARE(w.findChild<QLineEdit *>("CH1")->text(), QStringLiteral("25"));
    QVERIFY(messages.shown.isEmpty());
}

QTEST_MAIN(TestE2EAutoFind)
#include "tst_e2e_autofind.moc"
