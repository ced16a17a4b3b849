// The simulator's faults, as the bytes on the line show them. The request
// and its clean reply are the tool's own design example: a read of channel 1
// at 25.0 degrees, 01 03 00 28 00 01 04 02 -> 01 03 02 00 FA 38 07.

#include "modbusmaster.h"
#include "support/simulator.h"

#include <QTest>

namespace {

// The positions and bytes written out in the tests below fit this seven-byte reply. If the shared
// example changes, they have to change too.
const QByteArray &Request = example::Request;
const QByteArray &Clean = example::Reply;
// The options under which Request is answered with Clean. Each test adds its faults after them.
const QStringList &Module = example::Module;

} // namespace

// Each test starts a simulator with a fault, sends the request through ModbusMaster and compares
// two views of the outcome: the bytes that arrive and the lines that the simulator logs. The log
// also serves as a clock, since waiting for a line tells how far the simulator has got.
class TestSimFaults : public QObject
{
    Q_OBJECT

private slots:
    void faultShowsOnTheLine_data();
    void faultShowsOnTheLine();
    void delayHoldsTheReplyBack();
    void splitReplyComesInTwoBursts_data();
    void splitReplyComesInTwoBursts();
    void faultsLastForTheGivenCount();
    void noReplyStillCarriesTheWriteOut();
    void exceptionRefusesTheWriteForTheGivenCount();
    void requestDuringADelayedReplyIsIgnored();
};

void TestSimFaults::faultShowsOnTheLine_data()
{
    QTest::addColumn<QStringList>("fault");
    QTest::addColumn<QStringList>("logged"); // in order, after RX
    QTest::addColumn<QByteArray>("reply");

    // The fault inverts the last CRC byte: 07 becomes F8, and F1 becomes 0E in the exception row
    // further down.
    QTest::newRow("corrupted CRC") << QStringList{"--bad-crc"}
                                   << QStringList{"FAULT bad crc", "TX 01 03 02 00 FA 38 F8"}
                                   << QByteArray::fromHex("01 03 02 00 FA 38 F8");
    QTest::newRow("garbage before the reply")
        << QStringList{"--garbage", "AA 55 00"}
        << QStringList{"FAULT garbage 3 bytes", "TX AA 55 00 01 03 02 00 FA 38 07"}
        << QByteArray::fromHex("AA 55 00") + Clean;
    // The order of the log is the order of the work: the CRC is spoilt first and the garbage then
    // goes in front. The garbage is no part of the frame, so the frame's bytes are those of the
    // row with a bad CRC alone.
    QTest::newRow("garbage and a corrupted CRC")
        << QStringList{"--garbage", "FF", "--bad-crc"}
        << QStringList{"FAULT bad crc", "FAULT garbage 1 bytes", "TX FF 01 03 02 00 FA 38 F8"}
        << QByteArray::fromHex("FF 01 03 02 00 FA 38 F8");
    // No TX line is expected, and the empty reply tells the test that nothing may arrive.
    QTest::newRow("no reply") << QStringList{"--no-reply"} << QStringList{"FAULT no reply"} << QByteArray();
    // Exception replies: CRCs worked out by hand from the CRC-16 definition.
    QTest::newRow("exception 2") << QStringList{"--exception", "2"}
                                 << QStringList{"EXCEPTION 02 illegal data address (fault)", "TX 01 83 02 C0 F1"}
                                 << QByteArray::fromHex("01 83 02 C0 F1");
    // The reply carries the function code with its top bit set, 03 becoming 83, and then the
    // exception code. The log writes that code in hex, so 11 shows as 0B.
    QTest::newRow("exception 11, the last that libmodbus names")
        << QStringList{"--exception", "11"}
        << QStringList{"EXCEPTION 0B target device failed to respond (fault)", "TX 01 83 0B 00 F7"}
        << QByteArray::fromHex("01 83 0B 00 F7");
    QTest::newRow("exception 0x20, a code without a name")
        << QStringList{"--exception", "0x20"} << QStringList{"EXCEPTION 20 exception (fault)", "TX 01 83 20 40 E8"}
        << QByteArray::fromHex("01 83 20 40 E8");
    QTest::newRow("exception with a corrupted CRC")
        << QStringList{"--exception", "2", "--bad-crc"}
        << QStringList{"EXCEPTION 02 illegal data address (fault)", "FAULT bad crc", "TX 01 83 02 C0 0E"}
        << QByteArray::fromHex("01 83 02 C0 0E");
    // The control row: without a fault, the same steps have to give the clean reply.
    QTest::newRow("no fault") << QStringList() << QStringList{"TX 01 03 02 00 FA 38 07"} << Clean;
}

void TestSimFaults::faultShowsOnTheLine()
{
    QFETCH(QStringList, fault);
    QFETCH(QStringList, logged);
    QFETCH(QByteArray, reply);

    ModuleSimulator sim;
    QVERIFY2(sim.start(Module + fault), qPrintable(sim.error()));
    ModbusMaster master(sim.linkPath());
    QVERIFY2(master.isOpen(), qPrintable(master.error()));
    for (int round = 0; round < 2; ++round) { // every reply, not just the first
        QVERIFY(master.send(Request));
        QCOMPARE(sim.waitForLine("^RX "), "RX " + hexText(Request));
        // The pattern takes in every kind of line that can tell of an outcome. An extra or
        // misplaced FAULT, DROPPED or IGNORED would turn up in place of the expected line and fail
        // the comparison.
        for (const QString &line : logged)
            QCOMPARE(sim.waitForLine("^(EXCEPTION|FAULT|TX|DROPPED|IGNORED) "), line);
        QCOMPARE(hexText(master.receive(reply.isEmpty() ? 0 : 2000)), hexText(reply));
    }
}

void TestSimFaults::delayHoldsTheReplyBack()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start(Module + QStringList{"--delay", "400"}), qPrintable(sim.error()));
    ModbusMaster master(sim.linkPath());
    QVERIFY2(master.isOpen(), qPrintable(master.error()));
    QVERIFY(master.send(Request));
    const auto bursts = master.receiveBursts(3000, 100, 300);
    // One burst means that the delay holds back the reply as a whole and opens no gap inside it.
    QCOMPARE(bursts.size(), 1);
    QCOMPARE(hexText(bursts[0].bytes), hexText(Clean));
    // The simulator waits at least the delay after the whole request came.
    QVERIFY2(bursts[0].atMs >= 390, qPrintable(QString::number(bursts[0].atMs)));
    QVERIFY(!sim.waitForLine("^FAULT delay 400 ms$").isEmpty());
}

// The column "at" is the number of bytes in the first part. Clean has seven, so the default half
// is 7 / 2 = 3.
void TestSimFaults::splitReplyComesInTwoBursts_data()
{
    QTest::addColumn<QStringList>("fault");
    QTest::addColumn<int>("at");

    QTest::newRow("half") << QStringList{"--split", "300"} << 3;
    QTest::newRow("after the station byte") << QStringList{"--split", "300", "--split-at", "1"} << 1;
    QTest::newRow("before the last byte") << QStringList{"--split", "300", "--split-at", "6"} << 6;
    // 40 lies beyond the reply and is cut to 6, one less than its length, so that a last byte
    // remains for the second part.
    QTest::newRow("past the end: still two parts") << QStringList{"--split", "300", "--split-at", "40"} << 6;
    QTest::newRow("with a delay first") << QStringList{"--split", "300", "--delay", "100"} << 3;
}

void TestSimFaults::splitReplyComesInTwoBursts()
{
    QFETCH(QStringList, fault);
    QFETCH(int, at);

    ModuleSimulator sim;
    QVERIFY2(sim.start(Module + fault), qPrintable(sim.error()));
    ModbusMaster master(sim.linkPath());
    QVERIFY2(master.isOpen(), qPrintable(master.error()));
    QVERIFY(master.send(Request));
    // More than the tool's 100 ms frame gap lies between the parts.
    const auto bursts = master.receiveBursts(3000, 150, 1000);
    QCOMPARE(bursts.size(), 2);
    QCOMPARE(hexText(bursts[0].bytes), hexText(Clean.left(at)));
    QCOMPARE(hexText(bursts[1].bytes), hexText(Clean.mid(at)));
    // The log gives the position that was really used, so the row that asks for 40 reads "after 6
    // bytes" here. Each part then has its own TX line.
    QVERIFY(!sim.waitForLine(QStringLiteral("^FAULT split after %1 bytes, pause 300 ms$").arg(at)).isEmpty());
    QCOMPARE(sim.waitForLine("^TX "), "TX " + hexText(Clean.left(at)));
    QCOMPARE(sim.waitForLine("^TX "), "TX " + hexText(Clean.mid(at)));
}

void TestSimFaults::faultsLastForTheGivenCount()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start(Module + QStringList{"--bad-crc", "--fault-count", "2"}), qPrintable(sim.error()));
    ModbusMaster master(sim.linkPath());
    QVERIFY2(master.isOpen(), qPrintable(master.error()));
    const QString corrupted = "01 03 02 00 FA 38 F8";
    // The count goes down with each reply and does not start again: two corrupted replies, then
    // clean ones for good.
    for (const QString &expected : {corrupted, corrupted, hexText(Clean), hexText(Clean)}) {
        QVERIFY(master.send(Request));
        QCOMPARE(hexText(master.receive()), expected);
    }
}

void TestSimFaults::noReplyStillCarriesTheWriteOut()
{
    ModuleSimulator sim;
    // The count of 1 is needed for the read at the end, which would otherwise get no reply either.
    QVERIFY2(sim.start(Module + QStringList{"--no-reply", "--fault-count", "1"}), qPrintable(sim.error()));
    ModbusMaster master(sim.linkPath());
    QVERIFY2(master.isOpen(), qPrintable(master.error()));
    QVERIFY(!master.write(0x01F4, 15)); // no echo
    // The fault swallows the reply and not the request: the register is set although the master
    // saw its write fail.
    QVERIFY(!sim.waitForLine("^SET 0x01F4 = 15 \\(was 0\\)$").isEmpty());
    QVERIFY(!sim.waitForLine("^FAULT no reply$").isEmpty());
    QCOMPARE(master.read(0x01F4, 1), QVector<uint16_t>{15});
}

void TestSimFaults::exceptionRefusesTheWriteForTheGivenCount()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start(Module + QStringList{"--exception", "4", "--fault-count", "1"}), qPrintable(sim.error()));
    ModbusMaster master(sim.linkPath());
    QVERIFY2(master.isOpen(), qPrintable(master.error()));
    QVERIFY(!master.write(0x01F4, 15));
    QCOMPARE(master.exception(), 4);
    // SET is in both patterns so that a write carried out in spite of the exception would be
    // caught, whether it came before the EXCEPTION line or between it and TX. 86 is function 06
    // with its top bit set.
    QCOMPARE(sim.waitForLine("^(EXCEPTION|SET|TX) "), "EXCEPTION 04 slave device or server failure (fault)");
    QCOMPARE(sim.waitForLine("^(SET|TX) "), "TX 01 86 04 43 A3");
    // The refused write left the register alone; the next request is served.
    QCOMPARE(master.read(0x01F4, 1), QVector<uint16_t>{0});
    // The single fault is used up, so the very same write now goes through.
    QVERIFY(master.write(0x01F4, 15));
    QCOMPARE(master.read(0x01F4, 1), QVector<uint16_t>{15});
}

void TestSimFaults::requestDuringADelayedReplyIsIgnored()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start(Module + QStringList{"--delay", "500"}), qPrintable(sim.error()));
    ModbusMaster master(sim.linkPath());
    QVERIFY2(master.isOpen(), qPrintable(master.error()));
    QVERIFY(master.send(Request));
    // The second request must fall into the 500 ms of waiting. This line in the log proves that
    // the first one was taken in and its delay has begun.
    QVERIFY(!sim.waitForLine("^FAULT delay 500 ms$").isEmpty());
    QVERIFY(master.send(Request));
    QVERIFY(!sim.waitForLine("^IGNORED busy replying$").isEmpty());
    const auto bursts = master.receiveBursts(3000, 100, 1000);
    // The second request is dropped and not queued, so there is one reply for the two.
    QCOMPARE(bursts.size(), 1);
    QCOMPARE(hexText(bursts[0].bytes), hexText(Clean));
}

QTEST_GUILESS_MAIN(TestSimFaults)
#include "tst_sim_faults.moc"
