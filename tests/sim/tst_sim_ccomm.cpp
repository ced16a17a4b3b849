// The tool's port object on the real termios library and a real timer,
// talking to the simulator over its pseudo-terminal: a request goes out, the
// module's reply comes back as one frame.

#include "ccomm.h"
#include "posixseriallib.h"
#include "support/simulator.h"

#include <QSignalSpy>
#include <QTest>

using namespace kd;

namespace {

QString hexText(const QByteArray &b)
{
    return QString::fromLatin1(b.toHex(' ').toUpper());
}

// The port object as the window makes it; COM1 is the simulator.
struct Rig
{
    explicit Rig(const QString &device) : lib({device}) { comm.InitObject(&timer); }
    PosixSerialLib lib;
    QtTimer timer;
    cComm comm{lib};
};

} // namespace

class TestSimCComm : public QObject
{
    Q_OBJECT

private slots:
    void exchange_data();
    void exchange();
    void answersAfterTheToolReopensAtTheRightRate();
};

void TestSimCComm::exchange_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("stopBit"); // as OpenComm takes it: 0 one, 1 two
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply"); // empty: the module stays silent
    QTest::addColumn<QString>("verdict");

    QTest::newRow("channel temperature") << QStringList{"--fixed", "--temp", "1=25"} << 9600 << 0
                                         << QByteArray::fromHex("01 03 00 28 00 01 04 02")
                                         << QByteArray::fromHex("01 03 02 00 FA 38 07") << "^TX ";
    QTest::newRow("auto-find probe to station 0, 19200, 2 stop bits")
        << QStringList{"--station", "3", "--baud", "19200", "--stop", "2", "--inputs", "5"} << 19200 << 1
        << QByteArray::fromHex("00 03 00 00 00 05 84 18")
        << QByteArray::fromHex("03 03 0A 00 00 00 00 00 00 00 00 00 05 E3 F7") << "^TX ";
    QTest::newRow("offset write echoed") << QStringList() << 9600 << 0 << QByteArray::fromHex("01 06 01 F6 FF 80 28 54")
                                         << QByteArray::fromHex("01 06 01 F6 FF 80 28 54") << "^TX ";
    QTest::newRow("tool at another rate: silence")
        << QStringList() << 4800 << 0 << QByteArray::fromHex("01 03 00 28 00 01 04 02") << QByteArray()
        << "^IGNORED baud mismatch \\(line 4800, module 9600\\)$";
}

void TestSimCComm::exchange()
{
    QFETCH(QStringList, options);
    QFETCH(int, baud);
    QFETCH(int, stopBit);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(QString, verdict);

    ModuleSimulator sim;
    QVERIFY2(sim.start(options), qPrintable(sim.error()));
    Rig rig(sim.linkPath());
    QCOMPARE(rig.comm.OpenComm(1, baud, stopBit, 0), int(cComm::Opened));
    QSignalSpy frames(&rig.comm, &cComm::OnComm);

    QCOMPARE(rig.comm.SendData(request), cComm::SendStatus::Sent);
    QCOMPARE(sim.waitForLine("^RX "), "RX " + hexText(request));
    QVERIFY(!sim.waitForLine(verdict).isEmpty());
    if (reply.isEmpty()) {
        // Nothing was sent: after a poll and the frame gap there is still nothing.
        QTest::qWait(CommTiming::PollIntervalMs + 2 * CommTiming::FrameGapMs);
        QCOMPARE(frames.count(), 0);
    } else {
        QVERIFY(frames.wait(3000));
        QCOMPARE(hexText(rig.comm.GetData()), hexText(reply));
    }
    rig.comm.CloseComm();
}

void TestSimCComm::answersAfterTheToolReopensAtTheRightRate()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed", "--temp", "1=25", "--baud", "19200"}), qPrintable(sim.error()));
    Rig rig(sim.linkPath());
    const QByteArray probe = QByteArray::fromHex("00 03 00 00 00 05 84 18");
    // As auto-find does: one open per rate, the probe, close.
    for (int baud : {300, 1200, 9600}) {
        QCOMPARE(rig.comm.OpenComm(1, baud, 0, 0), int(cComm::Opened));
        QCOMPARE(rig.comm.SendData(probe), cComm::SendStatus::Sent);
        QVERIFY(!sim.waitForLine(QStringLiteral("^IGNORED baud mismatch \\(line %1, module 19200\\)$").arg(baud))
                     .isEmpty());
        rig.comm.CloseComm();
    }
    QCOMPARE(rig.comm.OpenComm(1, 19200, 0, 0), int(cComm::Opened));
    QSignalSpy frames(&rig.comm, &cComm::OnComm);
    QCOMPARE(rig.comm.SendData(QByteArray::fromHex("01 03 00 28 00 01 04 02")), cComm::SendStatus::Sent);
    QVERIFY(frames.wait(3000));
    QCOMPARE(hexText(rig.comm.GetData()), "01 03 02 00 FA 38 07");
    rig.comm.CloseComm();
}

QTEST_GUILESS_MAIN(TestSimCComm)
#include "tst_sim_ccomm.moc"
