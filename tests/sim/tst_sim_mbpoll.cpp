// Is the simulator a proper Modbus RTU slave? A master that nobody here wrote,
// mbpoll (Debian package mbpoll), reads and writes its registers through the
// pseudo-terminal.

#include "support/processrun.h"
#include "support/simulator.h"

#include <QStandardPaths>
#include <QTest>

namespace {

// A run that never started keeps exitCode at -1, so a test that asks for exit code 0 fails and
// prints out, which then holds the reason.
struct Poll
{
    int exitCode = -1;
    QString out;
    // Keyed by reference, so a test looks values up by register number and does not depend on the
    // order of the output lines.
    QMap<int, int> values; // reference -> value as mbpoll shows it
};

// mbpoll in RTU mode, 8 N, references from 0, once.
Poll mbpoll(const QString &device, const QStringList &args, const QStringList &write = {})
{
    Poll r;
    const QString program = QStandardPaths::findExecutable(QStringLiteral("mbpoll"));
    // A missing program comes back as an ordinary Poll with its message in out; the tests then
    // fail on it rather than skip.
    if (program.isEmpty()) {
        r.out = QStringLiteral("mbpoll is not installed (Debian package mbpoll)");
        return r;
    }
    // The order matters: the options come first, then the device, and the values to write last.
    // With no values the call is a read. Standard error is merged in because the tests also look
    // for mbpoll's error messages in out.
    const ProcessRun run =
        RunProcess(program, QStringList{"-m", "rtu", "-P", "none", "-0", "-1", "-o", "1"} + args + QStringList{device} + write,
                   QProcessEnvironment::systemEnvironment(), 15000, Output::Merged);
    r.exitCode = run.exitCode;
    r.out = run.out;
    // Matches lines such as "[41]: 65501"; the multiline option lets ^ match at the start of each
    // of them. The second group takes the first run of digits after the colon, so a negative
    // register is kept in its unsigned form.
    static const QRegularExpression line(QStringLiteral("^\\[(\\d+)\\]:\\s+(\\d+)"),
                                         QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(r.out); it.hasNext();) {
        const auto m = it.next();
        r.values[m.captured(1).toInt()] = m.captured(2).toInt();
    }
    return r;
}

} // namespace

class TestSimMbpoll : public QObject
{
    Q_OBJECT

private slots:
    void reads_data();
    void reads();
    void writesOneRegisterAndABlock();
    void getsTheExceptionReplies_data();
    void getsTheExceptionReplies();
};

void TestSimMbpoll::reads_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QList<int>>("expected"); // from the start reference on

    // Tenths of a degree as unsigned words: 25 gives 250, -3.5 gives 65536 - 35 = 65501, and the
    // broken sensor's -2048 gives 65536 - 2048 = 63488.
    QTest::newRow("channel temperatures")
        << QStringList{"--fixed", "--temp", "1=25", "--temp", "2=-3.5", "--broken", "3", "--temp", "4=0.1"}
        << QStringList{"-a", "1", "-b", "9600", "-r", "40", "-c", "4"} << QList<int>{250, 65501, 63488, 1};
    QTest::newRow("the probe's block from 0")
        << QStringList{"--inputs", "9"} << QStringList{"-a", "1", "-b", "9600", "-r", "0", "-c", "5"}
        << QList<int>{0, 0, 0, 0, 9};
    // Reference 220 is 0x00DC, the type of channel 1. Only channel 2 is set, to J (0x11); the
    // other three show the types the simulator starts with.
    QTest::newRow("sensor types") << QStringList{"--type", "2=J"}
                                  << QStringList{"-a", "1", "-b", "9600", "-r", "220", "-c", "4"}
                                  << QList<int>{0x00, 0x11, 0x10, 0x1F};
    // References 30 and 31 hold the station and the baud code, and 19200 has code 6. The mbpoll
    // options must match the simulator's, or it stays silent.
    QTest::newRow("station 7 at 19200, 2 stop bits")
        << QStringList{"--station", "7", "--baud", "19200", "--stop", "2"}
        << QStringList{"-a", "7", "-b", "19200", "-s", "2", "-r", "30", "-c", "2"} << QList<int>{7, 6};
}

void TestSimMbpoll::reads()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, args);
    QFETCH(QList<int>, expected);

    ModuleSimulator sim;
    QVERIFY2(sim.start(options), qPrintable(sim.error()));
    const Poll r = mbpoll(sim.linkPath(), args);
    QVERIFY2(r.exitCode == 0, qPrintable(r.out));
    // The start reference is taken from the row's own arguments, so each row has to contain -r
    // followed by a number.
    const int first = args.at(args.indexOf("-r") + 1).toInt();
    QList<int> got;
    // A reference that mbpoll did not print becomes -1, which no unsigned register value can
    // equal, so a short answer fails the comparison.
    for (int i = 0; i < expected.size(); ++i)
        got << r.values.value(first + i, -1);
    QCOMPARE(got, expected);
}

void TestSimMbpoll::writesOneRegisterAndABlock()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed"}), qPrintable(sim.error()));
    const QStringList at1{"-a", "1", "-b", "9600"};

    // One value makes mbpoll use function 0x06. In the logged frame 01 F4 is register 500 and 00
    // 0F is the value 15.
    Poll r = mbpoll(sim.linkPath(), at1 + QStringList{"-r", "500"}, {"15"});
    QVERIFY2(r.exitCode == 0 && r.out.contains("Written 1 references"), qPrintable(r.out));
    QCOMPARE(sim.waitForLine("^RX "), "RX 01 06 01 F4 00 0F 89 C0");
    QCOMPARE(sim.waitForLine("^SET "), "SET 0x01F4 = 15 (was 0)");

    // Four values go out as function 0x10: 06 04 is register 1540, 00 04 the register count and 08
    // the byte count. The comparison stops before the CRC.
    r = mbpoll(sim.linkPath(), at1 + QStringList{"-r", "1540"}, {"1", "2", "3", "4"});
    QVERIFY2(r.exitCode == 0 && r.out.contains("Written 4 references"), qPrintable(r.out));
    QVERIFY(sim.waitForLine("^RX ").startsWith("RX 01 10 06 04 00 04 08 00 01 00 02 00 03 00 04 "));
    // Four calls with one pattern must yield four successive lines, 0x0604 to 0x0607, in address
    // order.
    for (int c = 0; c < 4; ++c)
        QCOMPARE(sim.waitForLine("^SET "), QStringLiteral("SET 0x060%1 = %2 (was 1000)").arg(4 + c).arg(c + 1));

    // The log shows what the simulator reported; these separate runs show that the values stay
    // after the writing program has closed the port.
    r = mbpoll(sim.linkPath(), at1 + QStringList{"-r", "500", "-c", "1"});
    QCOMPARE(r.values.value(500, -1), 15);
    r = mbpoll(sim.linkPath(), at1 + QStringList{"-r", "1540", "-c", "4"});
    QCOMPARE(r.values, (QMap<int, int>{{1540, 1}, {1541, 2}, {1542, 3}, {1543, 4}}));
}

void TestSimMbpoll::getsTheExceptionReplies_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("write");
    QTest::addColumn<QString>("message");

    // The four rows cover three exception codes: 2 for a missing or read-only register, 3 for a
    // value the register does not take, and 1 for reading coils, which is function 0x01.
    QTest::newRow("read of a gap") << QStringList{"-r", "5"} << QStringList() << "Illegal data address";
    QTest::newRow("write to a reading") << QStringList{"-r", "40"} << QStringList{"1"} << "Illegal data address";
    QTest::newRow("unsupported baud code") << QStringList{"-r", "31"} << QStringList{"1"} << "Illegal data value";
    QTest::newRow("coils") << QStringList{"-t", "0", "-r", "0"} << QStringList() << "Illegal function";
}

void TestSimMbpoll::getsTheExceptionReplies()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, write);
    QFETCH(QString, message);

    ModuleSimulator sim;
    QVERIFY2(sim.start(), qPrintable(sim.error()));
    // The exit code is left out of the check; the message mbpoll prints and the EXCEPTION line in
    // the log decide.
    const Poll r = mbpoll(sim.linkPath(), QStringList{"-a", "1", "-b", "9600"} + args, write);
    QVERIFY2(r.out.contains(message), qPrintable(r.out));
    QVERIFY(!sim.waitForLine("^EXCEPTION ").isEmpty());
}

QTEST_GUILESS_MAIN(TestSimMbpoll)
#include "tst_sim_mbpoll.moc"
