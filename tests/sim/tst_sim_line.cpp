// The simulator as a line with time in it (--line-time), and asleep when
// nothing happens. A pseudo-terminal passes bytes at once, so only lower
// bounds are asserted: the reply cannot come before its bytes and the
// request's could have crossed the wire.

#include "modbusmaster.h"
#include "support/simulator.h"

#include <QRegularExpression>
#include <QTest>

namespace {

// A read of channel 1 and its reply: 8 + 7 bytes on the wire.
using example::Module;
using example::Reply;
using example::Request;

// The count of the WAKEUPS line that --count-wakeups leaves at exit; -1
// when there is none.
int wakeups(ModuleSimulator &sim)
{
    static const QRegularExpression line(QStringLiteral("^WAKEUPS (\\d+)$"));
    for (const QString &l : sim.lines())
        if (const auto m = line.match(l); m.hasMatch())
            return m.captured(1).toInt();
    return -1;
}

} // namespace

class TestSimLine : public QObject
{
    Q_OBJECT

private slots:
    void replyWaitsForTheWire_data();
    void replyWaitsForTheWire();
    void requestDuringTheWireTimeIsIgnored();
    void idleSimulatorSleeps_data();
    void idleSimulatorSleeps();
    void wakeupsAreCounted();
};

void TestSimLine::replyWaitsForTheWire_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<int>("startMs"); // the request and the reply's first byte (9 characters), the turnaround
    QTest::addColumn<int>("endMs");   // all 15 bytes, the turnaround

    // bits per character: start + 8 data + parity + stop
    QTest::newRow("1200 8N1: 10 bits") << QStringList{"--baud", "1200"} << 1200 << 1 << 75 << 125;
    QTest::newRow("2400 8E2: 12 bits")
        << QStringList{"--baud", "2400", "--parity", "E", "--stop", "2"} << 2400 << 2 << 45 << 75;
    QTest::newRow("1200 8O1 and a turnaround of 300 ms")
        << QStringList{"--baud", "1200", "--parity", "O", "--turnaround", "300"} << 1200 << 1 << 82 + 300
        << 137 + 300;
    QTest::newRow("4800 with a fault delay on top")
        << QStringList{"--baud", "4800", "--delay", "200"} << 4800 << 1 << 18 + 200 << 31 + 200;
}

// The reply comes in as the wire carries it: its first byte when that has
// crossed, its last when the whole reply has.
void TestSimLine::replyWaitsForTheWire()
{
    QFETCH(QStringList, options);
    QFETCH(int, baud);
    QFETCH(int, stopBits);
    QFETCH(int, startMs);
    QFETCH(int, endMs);

    ModuleSimulator sim;
    QVERIFY2(sim.start(Module + options + QStringList{"--line-time"}), qPrintable(sim.error()));
    ModbusMaster master(sim.linkPath(), baud, stopBits);
    QVERIFY2(master.isOpen(), qPrintable(master.error()));
    for (int round = 0; round < 2; ++round) {
        QVERIFY(master.send(Request));
        // A gap of 200 ms splits it: a busy machine may hold the simulator up
        // between its slices for some tens of ms.
        const auto bursts = master.receiveBursts(3000, 200, 200);
        QCOMPARE(bursts.size(), 1);
        QCOMPARE(hexText(bursts[0].bytes), hexText(Reply));
        const QString when = QStringLiteral("%1 to %2 ms").arg(bursts[0].atMs).arg(bursts[0].endMs);
        QVERIFY2(bursts[0].atMs >= startMs, qPrintable(when));
        QVERIFY2(bursts[0].endMs >= endMs, qPrintable(when));
        // Spread over its own wire time, not handed over whole at its end.
        QVERIFY2(bursts[0].endMs - bursts[0].atMs >= (endMs - startMs) / 2, qPrintable(when));
        // Told once, whole.
        QCOMPARE(sim.waitForLine("^TX "), "TX " + hexText(Reply));
    }
    QVERIFY2(sim.stop(), qPrintable(sim.errorOutput()));
    QCOMPARE(sim.lines().filter(QRegularExpression("^TX ")).size(), 2);
}

void TestSimLine::requestDuringTheWireTimeIsIgnored()
{
    // Half duplex: while the reply is on the wire the module hears nothing.
    ModuleSimulator sim;
    QVERIFY2(sim.start(Module + QStringList{"--baud", "1200", "--line-time", "--turnaround", "400"}),
             qPrintable(sim.error()));
    ModbusMaster master(sim.linkPath(), 1200);
    QVERIFY2(master.isOpen(), qPrintable(master.error()));
    QVERIFY(master.send(Request));
    QVERIFY(!sim.waitForLine("^RX ").isEmpty());
    QVERIFY(master.send(Request));
    QCOMPARE(sim.waitForLine("^(IGNORED|TX) "), "IGNORED busy replying");
    QCOMPARE(hexText(master.receive(3000)), hexText(Reply));
}

void TestSimLine::idleSimulatorSleeps_data()
{
    QTest::addColumn<bool>("portOpen");
    QTest::newRow("nobody has the port open") << false;
    QTest::newRow("a master holds the port open") << true;
}

void TestSimLine::idleSimulatorSleeps()
{
    QFETCH(bool, portOpen);

    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed", "--count-wakeups"}), qPrintable(sim.error()));
    std::optional<ModbusMaster> master;
    if (portOpen)
        master.emplace(sim.linkPath());
    QTest::qWait(1000);
    master.reset();
    QVERIFY2(sim.stop(), qPrintable(sim.errorOutput()));
    // Waking on a timer would give dozens in that second; waiting on its
    // file descriptors it wakes only for the open, the close and the signal.
    const int n = wakeups(sim);
    QVERIFY2(n >= 0 && n <= 8, qPrintable(sim.lines().join('\n')));
}

void TestSimLine::wakeupsAreCounted()
{
    // The counter above is alive: every request wakes the simulator.
    ModuleSimulator sim;
    QVERIFY2(sim.start(Module + QStringList{"--count-wakeups"}), qPrintable(sim.error()));
    {
        ModbusMaster master(sim.linkPath());
        for (int i = 0; i < 10; ++i)
            QCOMPARE(master.read(0x0028, 1), QVector<uint16_t>{250});
    }
    QVERIFY2(sim.stop(), qPrintable(sim.errorOutput()));
    QVERIFY2(wakeups(sim) >= 10, qPrintable(sim.lines().join('\n')));
}

QTEST_GUILESS_MAIN(TestSimLine)
#include "tst_sim_line.moc"
