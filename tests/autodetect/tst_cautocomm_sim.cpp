// The auto-detector end to end in real time: the real serial library on a
// pseudo-terminal, the module simulator behind it answering only at its own
// rate, real timers and the real event pump. Port 1 names a device that does
// not exist; the simulator is port 2.

#include "cautocomm.h"
#include "ccomm.h"
#include "frametext.h"
#include "posixseriallib.h"
#include "support/simulator.h"

#include <QTemporaryDir>
#include <QTest>

using namespace kd;

class TestCAutoCommSim : public QObject
{
    Q_OBJECT

private slots:
    void findsTheModuleAtItsRate_data();
    void findsTheModuleAtItsRate();
};

void TestCAutoCommSim::findsTheModuleAtItsRate_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<QStringList>("line");
    QTest::newRow("1200") << 1200 << QStringList();
    QTest::newRow("4800") << 4800 << QStringList();
    // Replies that take the wire's time come after the answer window.
    QTest::newRow("2400, line time") << 2400 << QStringList{"--line-time"};
    QTest::newRow("38400, line time") << 38400 << QStringList{"--line-time"};
}

void TestCAutoCommSim::findsTheModuleAtItsRate()
{
    QFETCH(int, rate);
    QFETCH(QStringList, line);
    ModuleSimulator sim;
    QVERIFY2(sim.start(QStringList{QStringLiteral("--baud"), QString::number(rate), QStringLiteral("--fixed")} + line),
             qPrintable(sim.error()));
    QTemporaryDir dir;
    PosixSerialLib lib({dir.filePath(QStringLiteral("absent")), sim.linkPath()});
    QtTimer pollTimer, timer1;
    cComm comm(lib);
    comm.InitObject(&pollTimer);

    QStringList log;
    QByteArray answer;
    int32_t foundPort = 0, foundRate = 0;
    bool done = false;
    cAutoComm ac;
    connect(
        &ac, &cAutoComm::StartDetect, this,
        [&](int32_t p, int32_t r) { log << QStringLiteral("start %1 %2").arg(p).arg(r); }, Qt::DirectConnection);
    connect(
        &ac, &cAutoComm::EndDetect, this,
        [&](int32_t p, int32_t r, bool ok) { log << QStringLiteral("end %1 %2 %3").arg(p).arg(r).arg(int(ok)); },
        Qt::DirectConnection);
    connect(
        &ac, &cAutoComm::RecvData, this,
        [&](QByteArray &data, bool &) {
            answer = data;
            foundPort = ac.ComPort();
            foundRate = ac.Baudrate();
            log << QStringLiteral("recv");
        },
        Qt::DirectConnection);
    connect(
        &ac, &cAutoComm::AllOK, this, [&] { done = true; }, Qt::DirectConnection);

    ac.InitComm(&comm, &timer1, QByteArray::fromHex("0003000000058418"));
    ac.StartAutoDetect();
    QVERIFY(QTest::qWaitFor([&] { return done; }, 20000));

    QCOMPARE(foundPort, 2);
    QCOMPARE(foundRate, rate);
    QVERIFY2(kd::CheckCRC(answer, int16_t(answer.size())), qPrintable(kd::GetHEXString(answer)));
    QCOMPARE(answer.left(3), QByteArray::fromHex("01030A")); // five registers from station 1

    QStringList expected{QStringLiteral("start 1 300"), QStringLiteral("end 1 300 0")};
    for (int32_t r : ac.baudList()) {
        expected << QStringLiteral("start 2 %1").arg(r);
        if (r == rate)
            break;
        expected << QStringLiteral("end 2 %1 0").arg(r);
    }
    expected << QStringLiteral("recv") << QStringLiteral("end 2 %1 1").arg(rate);
    QCOMPARE(log, expected);
    QVERIFY(!comm.PortOpen());
    QVERIFY(!timer1.isEnabled());
}

QTEST_GUILESS_MAIN(TestCAutoCommSim)
#include "tst_cautocomm_sim.moc"
