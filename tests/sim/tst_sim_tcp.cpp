// The simulator's Modbus TCP side (--tcp-listen): the module behind a serial
// gateway, on loopback, with a port the system picks; and its serial server
// (--rtu-tcp), RTU frames on a stream, cut and glued with --tcp-segments.

#include "modbusmaster.h"
#include "support/simulator.h"

#include <QTcpSocket>
#include <QTest>

namespace {

// Shared by the Modbus TCP tests here. CH1 at 25 degrees reads as 250, because registers hold
// tenths of a degree. With --tcp-listen among the options, start() adds no --link, so a test that
// wants the serial line too must name it.
const QStringList Module{"--fixed", "--temp", "1=25", "--tcp-listen", "127.0.0.1:0"};

ModbusMaster::Tcp server(ModuleSimulator &sim)
{
    const QString a = sim.tcpAddress();
    return {a.section(QLatin1Char(':'), 0, 0), a.section(QLatin1Char(':'), 1).toInt()};
}

// What comes back for `writes` on a fresh connection, until `quietMs` of
// silence.
QByteArray exchange(ModuleSimulator &sim, const QList<QByteArray> &writes, int quietMs = 300)
{
    const ModbusMaster::Tcp where = server(sim);
    QTcpSocket s;
    s.connectToHost(where.host, quint16(where.port));
    // The text is returned instead of an empty array so that a failed connection can't pass for
    // the silence otherStationGetsNoAnswer() expects.
    if (!s.waitForConnected(3000))
        return "not connected";
    for (const QByteArray &w : writes) {
        s.write(w);
        s.waitForBytesWritten(1000);
        // Without the pause TCP could join the writes, and the request cut in two would arrive
        // whole.
        QTest::qWait(20); // separate segments
    }
    QByteArray got = s.readAll(); // what came while writing
    // Each arrival starts the quiet time anew, so a reply in pieces is joined while its gaps stay
    // under quietMs.
    while (s.waitForReadyRead(quietMs))
        got += s.readAll();
    return got;
}

} // namespace

class TestSimTcp : public QObject
{
    Q_OBJECT

private slots:
    void servesLibmodbusOverTcp();
    void bytesOnTheConnection_data();
    void bytesOnTheConnection();
    void otherStationGetsNoAnswer();
    void sameModuleOnBothLinks();
    void replyAfterTheClientLeftIsDropped();
    void serialServerAnswersPipelinedRequests_data();
    void serialServerAnswersPipelinedRequests();
};

void TestSimTcp::servesLibmodbusOverTcp()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start(Module), qPrintable(sim.error()));
    QCOMPARE(sim.lines().size(), 1); // no serial line: one ready line
    QVERIFY2(sim.lines().constFirst().startsWith("LISTENING 127.0.0.1:"), qPrintable(sim.lines().constFirst()));
    ModbusMaster master(server(sim));
    QVERIFY2(master.isOpen(), qPrintable(master.error()));
    // 250 is 25.0 degrees, the --temp value.
    QCOMPARE(master.read(0x0028, 1), QVector<uint16_t>{250});
    QVERIFY(master.write(0x01F4, 15));
    // The 15 written to 0x01F4 is added to CH1 only: 250 + 15 = 265. CH2 stays at 245.
    QCOMPARE(master.read(0x0028, 2), (QVector<uint16_t>{265, 245}));
    QVERIFY(master.write(0x00DC, QVector<uint16_t>{0x10, 0x11, 0x12, 0x13}));
    // The refusal has to show on both sides: as exception 2 at the client and as a line in the
    // simulator's log.
    QVERIFY(!master.read(0x0005, 1));
    QCOMPARE(master.exception(), 2);
    QVERIFY(!sim.waitForLine("^EXCEPTION 02 illegal data address \\(read of 0x0005\\)$").isEmpty());
    QVERIFY2(sim.stop(), qPrintable(sim.errorOutput()));
}

void TestSimTcp::bytesOnTheConnection_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QByteArray>("reply");

    // Transaction 7, protocol 0, length 6, then unit 1, function 3, register 0x0028, count 1. The
    // length counts from the unit byte on. The answer repeats the transaction, and its length 5
    // covers unit, function, byte count and the value 0x00FA = 250.
    const QByteArray read = QByteArray::fromHex("00 07 00 00 00 06 01 03 00 28 00 01");
    const QByteArray answer = QByteArray::fromHex("00 07 00 00 00 05 01 03 02 00 FA");
    QTest::newRow("read of channel 1") << QStringList() << QList<QByteArray>{read} << answer;
    // The cut after five bytes falls inside the length field, so the server can't yet know how
    // long the request is.
    QTest::newRow("request in two segments") << QStringList() << QList<QByteArray>{read.left(5), read.mid(5)} << answer;
    // The two transactions differ, 0x0007 and 0x0102, which shows that each answer carries its own
    // request's number. 0x00F5 is CH2's 245.
    QTest::newRow("two requests in one segment")
        << QStringList() << QList<QByteArray>{read + QByteArray::fromHex("01 02 00 00 00 06 01 03 00 29 00 01")}
        << answer + QByteArray::fromHex("01 02 00 00 00 05 01 03 02 00 F5");
    // The answer names unit 1 although the request named 0. Five registers make 10 data bytes
    // (0x0A), and with unit, function and byte count the length is 13 (0x0D).
    QTest::newRow("auto-find probe to unit 0: answered as station 1")
        << QStringList() << QList<QByteArray>{QByteArray::fromHex("12 34 00 00 00 06 00 03 00 00 00 05")}
        << QByteArray::fromHex("12 34 00 00 00 0D 01 03 0A 00 00 00 00 00 00 00 00 00 05");
    // An exception answer has the function with its top bit set, 0x03 | 0x80 = 0x83, and then the
    // code.
    QTest::newRow("exception fault keeps the transaction") << QStringList{"--exception", "2"} << QList<QByteArray>{read}
                                                           << QByteArray::fromHex("00 07 00 00 00 03 01 83 02");
    QTest::newRow("exception code libmodbus has no name for")
        << QStringList{"--exception", "0x20"} << QList<QByteArray>{read}
        << QByteArray::fromHex("00 07 00 00 00 03 01 83 20");
    QTest::newRow("split reply") << QStringList{"--split", "100", "--split-at", "4"} << QList<QByteArray>{read}
                                 << answer;
    QTest::newRow("line time of the serial side")
        << QStringList{"--line-time", "--baud", "1200"} << QList<QByteArray>{read} << answer;
}

void TestSimTcp::bytesOnTheConnection()
{
    QFETCH(QStringList, options);
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QByteArray, reply);

    ModuleSimulator sim;
    QVERIFY2(sim.start(Module + options), qPrintable(sim.error()));
    QCOMPARE(hexText(exchange(sim, writes)), hexText(reply));
    // The first request is 12 bytes long, so this holds for a request sent in two parts as well as
    // for two sent together: the log must show it whole and alone.
    QCOMPARE(sim.waitForLine("^RX "), "RX " + hexText(writes.join().left(12)));
}

void TestSimTcp::otherStationGetsNoAnswer()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start(Module), qPrintable(sim.error()));
    QCOMPARE(exchange(sim, {QByteArray::fromHex("00 01 00 00 00 06 05 03 00 28 00 01")}), QByteArray());
    // The log line proves that the request arrived and was passed over, so the empty reply isn't
    // just a lost request.
    QVERIFY(!sim.waitForLine("^IGNORED station 5$").isEmpty());
}

void TestSimTcp::sameModuleOnBothLinks()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start(Module + QStringList{"--link", sim.linkPath()}), qPrintable(sim.error()));
    ModbusMaster tcp(server(sim));
    ModbusMaster serial(sim.linkPath());
    QVERIFY2(tcp.isOpen() && serial.isOpen(), qPrintable(tcp.error() + serial.error()));
    // Each link writes a register that the other one reads back, so both must work on the same set
    // of registers.
    QVERIFY(tcp.write(0x0604, 1234));
    QCOMPARE(serial.read(0x0604, 1), QVector<uint16_t>{1234});
    QVERIFY(serial.write(0x0605, 4321));
    QCOMPARE(tcp.read(0x0604, 2), (QVector<uint16_t>{1234, 4321}));
}

void TestSimTcp::replyAfterTheClientLeftIsDropped()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start(Module + QStringList{"--delay", "300"}), qPrintable(sim.error()));
    {
        const ModbusMaster::Tcp where = server(sim);
        QTcpSocket s;
        s.connectToHost(where.host, quint16(where.port));
        QVERIFY(s.waitForConnected(3000));
        s.write(QByteArray::fromHex("00 07 00 00 00 06 01 03 00 28 00 01"));
        QVERIFY(s.waitForBytesWritten(1000));
        // Leaving the block closes the socket. Waiting for this line first makes sure that the
        // request was taken in and its reply is still held back by the delay.
        QVERIFY(!sim.waitForLine("^FAULT delay 300 ms$").isEmpty());
    }
    // The pattern accepts TX too, so a reply that was sent after all fails the comparison at once
    // instead of running into the timeout.
    QCOMPARE(sim.waitForLine("^(TX|DROPPED) "), "DROPPED 00 07 00 00 00 05 01 03 02 00 FA (connection closed)");
    QVERIFY2(sim.stop(), qPrintable(sim.errorOutput()));
}

void TestSimTcp::serialServerAnswersPipelinedRequests_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("whole") << QStringList{};
    // The row changes only how the stream is cut; the expected bytes are the same for both rows.
    QTest::newRow("cut and glued") << QStringList{"--tcp-segments", "--seed", "3"};
}

// Two requests in one segment, a third in pieces: the server cuts them from
// the stream by their structure, and the replies come back whole and in order.
void TestSimTcp::serialServerAnswersPipelinedRequests()
{
    QFETCH(QStringList, options);
    ModuleSimulator sim;
    QVERIFY2(sim.start(QStringList{"--fixed", "--temp", "1=25", "--temp", "2=-12.5", "--rtu-tcp", "127.0.0.1:0"}
                       + options),
             qPrintable(sim.error()));
    const QString a = sim.rtuTcpAddress();
    QVERIFY(a.startsWith(QLatin1String("rtu+tcp://127.0.0.1:")));
    QTcpSocket s;
    // The scheme has a colon as well, so the port is taken as the last section.
    s.connectToHost(QStringLiteral("127.0.0.1"), quint16(a.section(QLatin1Char(':'), -1).toInt()));
    QVERIFY(s.waitForConnected(3000));
    const QByteArray ch1 = QByteArray::fromHex("0103002800010402"); // CH1 temperature
    const QByteArray ch2 = QByteArray::fromHex("01030029000155C2"); // CH2
    s.write(ch1 + ch2);
    // Three bytes end in the middle of the register address. This rest must stay pending without
    // holding up the two complete requests before it.
    s.write(ch1.left(3));
    s.flush();
    // 25.0 and -12.5 degrees.
    const QByteArray expected = QByteArray::fromHex("01030200FA3807") + QByteArray::fromHex("010302FF83B815");
    QByteArray got;
    // Up to a generous bound for the two replies, then the third request's rest.
    QVERIFY(QTest::qWaitFor([&] { return (got += s.readAll()).size() >= expected.size(); }, 10000));
    s.write(ch1.mid(3));
    // One more reply is 7 bytes: station, function, byte count, two of data and two of CRC. `got`
    // keeps growing over both waits, so the comparison below covers the whole stream, and surplus
    // bytes would show.
    QVERIFY(QTest::qWaitFor([&] { return (got += s.readAll()).size() >= expected.size() + 7; }, 10000));
    QCOMPARE(hexText(got), hexText(expected + expected.left(7)));
}

QTEST_GUILESS_MAIN(TestSimTcp)
#include "tst_sim_tcp.moc"
