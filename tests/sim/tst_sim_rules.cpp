// The module simulator's rules, seen from a Modbus master on its
// pseudo-terminal: the register map and its values, writes, exceptions,
// stations, line settings, restart and the reset window.
//
// Known frames (requests with CRC, replies) come from the tool's own design
// examples (01 03 00 28 00 01 04 02 -> 01 03 02 00 FA 38 07, the probe
// 00 03 00 00 00 05 84 18) or were computed once with an independent CRC
// routine; libmodbus, which builds the simulator's replies, must agree.

#include "adapter.h"
#include "modbusmaster.h"
#include "module_words.h"
#include "support/simulator.h"

#include <QFile>
#include <QTest>

#include <unistd.h>

using Values = QVector<uint16_t>;
// Lets a list of registers be a column in the test tables, for addColumn and QFETCH.
Q_DECLARE_METATYPE(Values)

namespace {

// fromHex skips the spaces, so frames can be written the way the log prints them.
QByteArray bytes(const char *hex)
{
    return QByteArray::fromHex(hex);
}

// The register form of a signed value, in two's complement: -35 becomes 65501 and -2048 becomes
// 63488.
uint16_t word(int v)
{
    return uint16_t(int16_t(v));
}

// Channel temperatures pinned, so reads are exact.
const QStringList Fixed{"--fixed", "--temp", "1=25", "--temp", "2=24.5", "--temp", "3=26", "--temp", "4=23.5"};

} // namespace

// Each test starts a simulator of its own, so stored registers and settings never carry over. Many
// check both sides, the reply at the master and the lines in the simulator's log. Successive
// waitForLine calls follow the order in which the log lines appear, so moving or adding one
// changes what the later ones find.
class TestSimRules : public QObject
{
    Q_OBJECT

private slots:
    void readsRegisters_data();
    void readsRegisters();
    void refusesWhatTheModuleLacks_data();
    void refusesWhatTheModuleLacks();
    void storesWrites_data();
    void storesWrites();
    void enableAndOffsetChangeTheReading();
    void answersStations_data();
    void answersStations();
    void foreignStationDoesNotSwallowTheNextRequest();
    void staysSilentOnAnotherLineSetting_data();
    void staysSilentOnAnotherLineSetting();
    void restartAppliesStoredSettings();
    void restartKeepsTheModuleSilentForASecond();
    void resetWindow_data();
    void resetWindow();
    void servesARealDevice();
    void endsWhenTheDeviceGoes();
    void replyToAClosedPortIsDropped();
    void temperaturesDriftWithinADegree();
    void fixedTemperaturesStay();
    void survivesThePortClosingAndReopening();
};

// The number of registers to read is the length of the expected list, so a row that should cover
// more registers just lists more values. Channels a row does not set show their starting values.
void TestSimRules::readsRegisters_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("address");
    QTest::addColumn<Values>("expected");

    QTest::newRow("channel temperatures, signed tenths")
        << QStringList{"--fixed", "--temp", "1=25", "--temp", "2=-3.5", "--temp", "3=0", "--temp", "4=100.1"} << 0x0028
        << Values{250, word(-35), 0, 1001};
    // Both causes give the same word, so a master cannot tell a broken sensor from a disabled
    // channel by the reading alone.
    QTest::newRow("broken sensor and disabled channel read -2048")
        << Fixed + QStringList{"--broken", "2", "--disabled", "3"} << 0x0028
        << Values{250, word(-2048), word(-2048), 235};
    QTest::newRow("channel enable") << QStringList{"--disabled", "2", "--disabled", "4"} << 0x0258
                                    << Values{1, 0, 1, 0};
    // A type may be given as a name in either case or as a number; ntc and 0x23 go through the
    // same option.
    QTest::newRow("sensor types by name and code")
        << QStringList{"--type", "1=PT1000", "--type", "2=ntc", "--type", "3=0x23", "--type", "4=K"} << 0x00DC
        << Values{0x01, 0x1F, 0x23, 0x10};
    QTest::newRow("offsets") << QStringList{"--offset", "1=-12.8", "--offset", "4=1.5"} << 0x01F4
                             << Values{word(-128), 0, 0, 15};
    QTest::newRow("K values") << QStringList{"--k-value", "1=65535", "--k-value", "3=0"} << 0x0604
                              << Values{65535, 1000, 0, 1000};
    // B values are signed words, so -1 reads as 0xFFFF and -32768 as 0x8000, whereas the K values
    // above run up to 65535.
    QTest::newRow("B values") << QStringList{"--b-value", "2=-1", "--b-value", "4=-32768"} << 0x05F0
                              << Values{3950, 0xFFFF, 3950, 0x8000};
    QTest::newRow("resistance") << QStringList{"--resistance", "1=0", "--resistance", "2=65535"} << 0x0668
                                << Values{0, 65535, 1101, 1092};
    QTest::newRow("digital inputs") << QStringList{"--inputs", "10"} << 0x0004 << Values{10};
    QTest::newRow("module temperature") << QStringList{"--fixed", "--module-temp", "-12.3"} << 0x0020
                                        << Values{word(-123)};
    QTest::newRow("random ID when given") << QStringList{"--id", "0xBEEF"} << 0x0021 << Values{0xBEEF};
    QTest::newRow("the probe's five registers from 0")
        << QStringList{"--inputs", "5"} << 0x0000 << Values{0, 0, 0, 0, 5};
    // Six registers from 0x001E: station 1, baud code 5 for 9600, 30 degrees as 300, the ID,
    // stop-bits code 0 and parity code 2 for even.
    QTest::newRow("communication codes, module temperature and ID in one read")
        << QStringList{"--fixed", "--module-temp", "30", "--id", "4660", "--parity", "E"} << 0x001E
        << Values{1, 5, 300, 4660, 0, 2};
}

void TestSimRules::readsRegisters()
{
    QFETCH(QStringList, options);
    QFETCH(int, address);
    QFETCH(Values, expected);

    ModuleSimulator sim;
    QVERIFY2(sim.start(options), qPrintable(sim.error()));
    ModbusMaster master(sim.linkPath());
    QVERIFY2(master.isOpen(), qPrintable(master.error()));
    const auto got = master.read(address, int(expected.size()));
    QVERIFY2(got, qPrintable(master.error()));
    QCOMPARE(*got, expected);
}

void TestSimRules::refusesWhatTheModuleLacks_data()
{
    // A is an address, decimal or with 0x; N is a count. V is one decimal value or, for block, a
    // list with commas.
    QTest::addColumn<QString>("request"); // read:A:N | write:A:V | block:A:V | coil:A
    QTest::addColumn<int>("exception");
    QTest::addColumn<QString>("logged");

    QTest::newRow("read of a gap in the map")
        << "read:5:1" << 2 << "EXCEPTION 02 illegal data address \\(read of 0x0005\\)";
    // 0x0023 exists and 0x0024 does not. One missing register refuses the whole read, and the log
    // names the first one missing, not the start address.
    QTest::newRow("read across the end of a block") << "read:0x0023:2" << 2 << "\\(read of 0x0024\\)";
    QTest::newRow("read past the last register") << "read:0x066B:2" << 2 << "\\(read of 0x066C\\)";
    QTest::newRow("read of the restart word") << "read:0x0025:1" << 2 << "\\(read of 0x0025\\)";
    QTest::newRow("read of the reset word") << "read:0x0109:1" << 2 << "\\(read of 0x0109\\)";
    QTest::newRow("write to a temperature") << "write:0x0028:5" << 2 << "\\(write to 0x0028\\)";
    QTest::newRow("write to the inputs") << "write:4:1" << 2 << "\\(write to 0x0004\\)";
    QTest::newRow("write outside the map") << "write:0x0300:1" << 2 << "\\(write to 0x0300\\)";
    // A block of one register still goes out as function 0x10. That is refused as an address (2),
    // whereas a single write of a wrong word to the same register is refused as a value (3).
    QTest::newRow("restart word inside a block write") << "block:0x0025:21930" << 2 << "\\(block write to 0x0025\\)";
    QTest::newRow("unsupported baud code")
        << "write:0x001F:1" << 3 << "EXCEPTION 03 illegal data value \\(value 1 for 0x001F\\)";
    QTest::newRow("baud code past the list") << "write:0x001F:12" << 3 << "\\(value 12 for 0x001F\\)";
    QTest::newRow("station 0") << "write:0x001E:0" << 3 << "\\(value 0 for 0x001E\\)";
    QTest::newRow("station 248") << "write:0x001E:248" << 3 << "\\(value 248 for 0x001E\\)";
    QTest::newRow("stop-bits code 3") << "write:0x0022:3" << 3 << "\\(value 3 for 0x0022\\)";
    QTest::newRow("parity code 3") << "write:0x0023:3" << 3 << "\\(value 3 for 0x0023\\)";
    QTest::newRow("unknown sensor type") << "write:0x00DD:2" << 3 << "\\(value 2 for 0x00DD\\)";
    QTest::newRow("enable 2") << "write:0x0258:2" << 3 << "\\(value 2 for 0x0258\\)";
    // 16 and 17 are valid for channels 1 and 2, then the 2 for 0x00DE is not. The valid ones ahead
    // of it must not be stored either.
    QTest::newRow("one bad type in a block write") << "block:0x00DC:16,17,2,0" << 3 << "\\(value 2 for 0x00DE\\)";
    QTest::newRow("restart register, wrong word") << "write:0x0025:4660" << 3 << "\\(value 4660 for 0x0025\\)";
    QTest::newRow("reset register, wrong word") << "write:0x0109:4660" << 3 << "\\(value 4660 for 0x0109\\)";
    QTest::newRow("function 0x01") << "coil:0" << 1 << "EXCEPTION 01 illegal function \\(function 0x01\\)";
}

void TestSimRules::refusesWhatTheModuleLacks()
{
    QFETCH(QString, request);
    QFETCH(int, exception);
    QFETCH(QString, logged);

    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed"}), qPrintable(sim.error()));
    // The sensor types before the refused request, for comparison at the end. The lambda gives
    // this master its own scope, so its port is closed before the next one opens.
    const auto before = [&] {
        ModbusMaster m(sim.linkPath());
        return m.read(0x00DC, 4);
    }();
    QVERIFY(before);
    // The read above left its own lines in the log, a TX among them; the searches below must start
    // after those.
    sim.skip();

    ModbusMaster master(sim.linkPath());
    QVERIFY2(master.isOpen(), qPrintable(master.error()));
    const QStringList p = request.split(':');
    // Base 0 takes the number's own prefix: "0x0028" is 40 and "5" is 5.
    const int address = p.value(1).toInt(nullptr, 0);
    bool ok = true;
    if (p[0] == "read") {
        ok = bool(master.read(address, p[2].toInt()));
    } else if (p[0] == "write") {
        // The cast picks the overload for one register, function 0x06; the list in the next branch
        // picks the block write.
        ok = master.write(address, uint16_t(p[2].toInt()));
    } else if (p[0] == "block") {
        Values v;
        for (const QString &x : p[2].split(','))
            v << uint16_t(x.toInt());
        ok = master.write(address, v);
    } else {
        ok = master.readCoil(address);
    }
    QVERIFY2(!ok, "the module carried out a request it must refuse");
    // A timeout would make ok false as well; the exception code shows that the module answered and
    // refused.
    QCOMPARE(master.exception(), exception);
    QVERIFY(!sim.waitForLine(logged).isEmpty());
    // Refused means nothing stored: the exception is the next thing logged.
    QVERIFY(sim.waitForLine("^(SET|CHANGE|TX) ").startsWith("TX "));
    // This matters most for the block write with one bad type: 16 and 17 differ from the types at
    // the start, so a partial store would show here.
    QCOMPARE(master.read(0x00DC, 4), before);
}

void TestSimRules::storesWrites_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<Values>("values"); // one: function 0x06, more: 0x10
    // The lines must be listed in full and in order: a SET for each register written, by address,
    // then a CHANGE for each reading that moved as a result.
    QTest::addColumn<QStringList>("logged");

    // 0x01F6 is the offset of channel 3, whose reading is 0x002A. -128 tenths on 26 degrees gives
    // 260 - 128 = 132.
    QTest::newRow("offset, single") << 0x01F6 << Values{word(-128)}
                                    << QStringList{"SET 0x01F6 = -128 (was 0)", "CHANGE 0x002A = 132 (was 260)"};
    // Only the low 16 bits fit the register: 70000 - 65536 = 4464.
    QTest::newRow("K value, single") << 0x0605 << Values{70000 & 0xFFFF} << QStringList{"SET 0x0605 = 4464 (was 1000)"};
    // Writing the value a register already holds still logs a SET, with the same number twice.
    QTest::newRow("K value, all channels")
        << 0x0604 << Values{1000, 1000, 1000, 1000}
        << QStringList{"SET 0x0604 = 1000 (was 1000)", "SET 0x0605 = 1000 (was 1000)", "SET 0x0606 = 1000 (was 1000)",
                       "SET 0x0607 = 1000 (was 1000)"};
    QTest::newRow("B value, all channels") << 0x05F0 << Values{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}
                                           << QStringList{"SET 0x05F0 = -1 (was 3950)", "SET 0x05F1 = -1 (was 3950)",
                                                          "SET 0x05F2 = -1 (was 3950)", "SET 0x05F3 = -1 (was 3950)"};
    QTest::newRow("sensor type, all channels") << 0x00DC << Values{0x1F, 0x1F, 0x1F, 0x1F}
                                               << QStringList{"SET 0x00DC = 31 (was 0)", "SET 0x00DD = 31 (was 1)",
                                                              "SET 0x00DE = 31 (was 16)", "SET 0x00DF = 31 (was 31)"};
    QTest::newRow("sensor type, single") << 0x00DF << Values{0x23} << QStringList{"SET 0x00DF = 35 (was 31)"};
    // Channels 1 and 3 go off and their readings drop to -2048. Channels 2 and 4 were on already,
    // so they log a SET but no CHANGE.
    QTest::newRow("enable, all channels")
        << 0x0258 << Values{0, 1, 0, 1}
        << QStringList{"SET 0x0258 = 0 (was 1)", "SET 0x0259 = 1 (was 1)",          "SET 0x025A = 0 (was 1)",
                       "SET 0x025B = 1 (was 1)", "CHANGE 0x0028 = -2048 (was 250)", "CHANGE 0x002A = -2048 (was 260)"};
    QTest::newRow("station address, stored for the next restart")
        << 0x001E << Values{247} << QStringList{"SET 0x001E = 247 (was 1)"};
    QTest::newRow("baud code 43000 is the module's") << 0x001F << Values{8} << QStringList{"SET 0x001F = 8 (was 5)"};
    // The register holds a code and not a count: 0 is one stop bit, 1 is 1.5 and 2 is two.
    QTest::newRow("stop bits 1.5") << 0x0022 << Values{1} << QStringList{"SET 0x0022 = 1 (was 0)"};
    QTest::newRow("parity odd") << 0x0023 << Values{1} << QStringList{"SET 0x0023 = 1 (was 0)"};
}

void TestSimRules::storesWrites()
{
    QFETCH(int, address);
    QFETCH(Values, values);
    QFETCH(QStringList, logged);

    ModuleSimulator sim;
    QVERIFY2(sim.start(Fixed), qPrintable(sim.error()));
    ModbusMaster master(sim.linkPath());
    QVERIFY2(master.isOpen(), qPrintable(master.error()));

    // libmodbus checks the echo of 0x06 and the reply of 0x10.
    const bool ok = values.size() == 1 ? master.write(address, values[0]) : master.write(address, values);
    QVERIFY2(ok, qPrintable(master.error()));
    QVERIFY(!sim.waitForLine("^RX ").isEmpty());
    // The pattern takes in all three kinds of line, so a missing or surplus one shows up as a
    // mismatch instead of being passed over.
    for (const QString &line : logged)
        QCOMPARE(sim.waitForLine("^(SET|CHANGE|TX) "), line);
    // The reply is logged after the effects of the write. A TX as the very next line proves that
    // nothing beyond the listed lines was stored or changed.
    QVERIFY(sim.waitForLine("^(SET|CHANGE|TX) ").startsWith("TX "));
    // Still the old station and rate: settings wait for a restart.
    const auto back = master.read(address, int(values.size()));
    QVERIFY2(back, qPrintable(master.error()));
    QCOMPARE(*back, values);
}

void TestSimRules::enableAndOffsetChangeTheReading()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start(Fixed), qPrintable(sim.error()));
    ModbusMaster master(sim.linkPath());
    QVERIFY2(master.isOpen(), qPrintable(master.error()));

    // 0x0259, 0x0029 and 0x01F5 are the enable, reading and offset of channel 2, each one register
    // after channel 1's.
    QVERIFY(master.write(0x0259, 0));
    QCOMPARE(master.read(0x0029, 1), Values{word(-2048)});
    // The set value survives the time the channel was off: 245 comes back without being written
    // again.
    QVERIFY(master.write(0x0259, 1));
    QCOMPARE(master.read(0x0029, 1), Values{245});
    // -15 is -1.5 degrees, so the reading becomes 245 - 15 = 230.
    QVERIFY(master.write(0x01F5, word(-15)));
    QCOMPARE(master.read(0x0029, 1), Values{230});
    // The earlier writes logged CHANGE lines for this register too; the full, anchored pattern
    // passes over those and finds the one for the offset.
    QVERIFY(!sim.waitForLine("^CHANGE 0x0029 = 230 \\(was 245\\)$").isEmpty());
}

void TestSimRules::answersStations_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply"); // empty: silence
    QTest::addColumn<QString>("logged");

    // The simulator runs as station 3 in all rows. 00 FA in the reply is 250, or 25 degrees.
    QTest::newRow("own station") << bytes("03 03 00 28 00 01 05 E0") << bytes("03 03 02 00 FA 41 C7") << "^TX ";
    // Station 0 is the broadcast address, which Modbus slaves normally leave unanswered. This
    // module answers it, and the reply carries its real station, which is how a master can find it
    // out.
    QTest::newRow("station 0, answered under the own address")
        << bytes("00 03 00 28 00 01 05 D3") << bytes("03 03 02 00 FA 41 C7") << "^TX ";
    // Five registers make 0A, ten data bytes; the last word is the digital inputs, set to 5.
    QTest::newRow("the auto-find probe") << bytes("00 03 00 00 00 05 84 18")
                                         << bytes("03 03 0A 00 00 00 00 00 00 00 00 00 05 E3 F7") << "^TX ";
    QTest::newRow("another station") << bytes("04 03 00 28 00 01 04 57") << QByteArray() << "^IGNORED station 4$";
    QTest::newRow("the factory station, not ours")
        << bytes("01 03 00 28 00 01 04 02") << QByteArray() << "^IGNORED station 1$";
    QTest::newRow("station 255") << bytes("FF 03 00 28 00 01 11 DC") << QByteArray() << "^IGNORED station 255$";
    // The own-station request with its last byte raised by one, E0 to E1, so that nothing but the
    // CRC is wrong.
    QTest::newRow("bad CRC") << bytes("03 03 00 28 00 01 05 E1") << QByteArray() << "^IGNORED Invalid CRC$";
    // The first 8 bytes are a valid request for this station; the extra byte alone makes the
    // module drop it.
    QTest::newRow("a byte too many") << bytes("03 03 00 28 00 01 05 E0 00") << QByteArray()
                                     << "^IGNORED frame of 9 bytes holds a request of 8$";
    QTest::newRow("cut short") << bytes("03 03 00 28") << QByteArray() << "^IGNORED ";
}

void TestSimRules::answersStations()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(QString, logged);

    ModuleSimulator sim;
    QVERIFY2(sim.start(Fixed + QStringList{"--station", "3", "--inputs", "5"}), qPrintable(sim.error()));
    ModbusMaster master(sim.linkPath());
    QVERIFY2(master.isOpen(), qPrintable(master.error()));
    QVERIFY(master.send(request));
    // The log shows the bytes as they came in, before any verdict, even for a frame that is
    // damaged or meant for another station.
    QCOMPARE(sim.waitForLine("^RX "), "RX " + hexText(request));
    QVERIFY(!sim.waitForLine(logged).isEmpty());
    // After the verdict in the log the reply, if any, is on the line.
    QCOMPARE(hexText(master.receive(reply.isEmpty() ? 0 : 2000)), hexText(reply));
}

// On a shared line a request to another station is normally followed by that station's reply. A
// receiver that skipped one more frame for it would lose the request sent here instead.
void TestSimRules::foreignStationDoesNotSwallowTheNextRequest()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start(Fixed + QStringList{"--station", "3"}), qPrintable(sim.error()));
    ModbusMaster master(sim.linkPath());
    QVERIFY2(master.isOpen(), qPrintable(master.error()));
    // The second round repeats the pair after a request that was answered, so a state left behind
    // by either frame would show.
    for (int i = 0; i < 2; ++i) {
        QVERIFY(master.send(bytes("04 03 00 28 00 01 04 57")));
        QVERIFY(!sim.waitForLine("^IGNORED station 4$").isEmpty());
        QVERIFY(master.send(bytes("03 03 00 28 00 01 05 E0")));
        QCOMPARE(hexText(master.receive()), hexText(bytes("03 03 02 00 FA 41 C7")));
    }
}

void TestSimRules::staysSilentOnAnotherLineSetting_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("stopBits");
    // The verdict is a regular expression, hence the escaped brackets. In its messages "line" is
    // what the master set on the port and "module" what the simulator was started with.
    QTest::addColumn<QString>("verdict");

    QTest::newRow("same rate and stop bits") << QStringList() << 9600 << 1 << "^TX ";
    QTest::newRow("tool faster") << QStringList() << 19200 << 1
                                 << "^IGNORED baud mismatch \\(line 19200, module 9600\\)$";
    QTest::newRow("tool slower") << QStringList{"--baud", "19200"} << 9600 << 1
                                 << "^IGNORED baud mismatch \\(line 9600, module 19200\\)$";
    QTest::newRow("115200, 2 stop bits") << QStringList{"--baud", "115200", "--stop", "2"} << 115200 << 2 << "^TX ";
    QTest::newRow("tool 2 stop bits, module 1")
        << QStringList() << 9600 << 2 << "^IGNORED stop bits mismatch \\(line 2, module 1\\)$";
    QTest::newRow("tool 1 stop bit, module 2")
        << QStringList{"--stop", "2"} << 9600 << 1 << "^IGNORED stop bits mismatch \\(line 1, module 2\\)$";
    // A terminal can be set to one or two stop bits and not to 1.5, so two on the line has to
    // count as a match for 1.5.
    QTest::newRow("module 1.5 takes the tool's 2") << QStringList{"--stop", "1.5"} << 9600 << 2 << "^TX ";
    QTest::newRow("parity cannot show on a pseudo-terminal") << QStringList{"--parity", "E"} << 9600 << 1 << "^TX ";
}

void TestSimRules::staysSilentOnAnotherLineSetting()
{
    QFETCH(QStringList, options);
    QFETCH(int, baud);
    QFETCH(int, stopBits);
    QFETCH(QString, verdict);

    ModuleSimulator sim;
    QVERIFY2(sim.start(Fixed + options), qPrintable(sim.error()));
    ModbusMaster master(sim.linkPath(), baud, stopBits);
    QVERIFY2(master.isOpen(), qPrintable(master.error()));
    QVERIFY(master.send(bytes("01 03 00 28 00 01 04 02")));
    QVERIFY(!sim.waitForLine(verdict).isEmpty());
    // The verdict text doubles as a switch: a row that expects a reply must use exactly "^TX ", or
    // the test expects silence.
    const bool answers = verdict == "^TX ";
    // For silence a wait of 0 is enough, since the verdict is already in the log by then.
    QCOMPARE(hexText(master.receive(answers ? 2000 : 0)), answers ? "01 03 02 00 FA 38 07" : "");
}

void TestSimRules::restartAppliesStoredSettings()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start(Fixed + QStringList{"--restart-ms", "300"}), qPrintable(sim.error()));
    {
        // This master stays at 9600 and station 1 for the whole block, across the restart, and
        // closes before one with the new settings opens.
        ModbusMaster master(sim.linkPath());
        QVERIFY2(master.isOpen(), qPrintable(master.error()));
        QVERIFY(master.write(0x001E, 9));
        QVERIFY(master.write(0x001F, 6));
        QVERIFY(master.write(0x0022, 2));
        // The read still goes to station 1 at 9600, although the registers already say station 9
        // and code 6.
        QCOMPARE(master.read(0x001E, 2), (Values{9, 6})); // stored, not yet in effect
        QVERIFY2(master.write(kd::RestartRegister, kd::RestartWord), qPrintable(master.error()));
        QVERIFY(!sim.waitForLine("^RESTART$").isEmpty());
        // Sent raw, because no reply may come; the log line proves that the request arrived during
        // the restart and was dropped.
        QVERIFY(master.send(bytes("01 03 00 28 00 01 04 02")));
        QVERIFY(!sim.waitForLine("^IGNORED restarting$").isEmpty());
        QVERIFY(!sim.waitForLine("^RESTARTED station=9 baud=19200 parity=N stop=2$").isEmpty());
        // The same bytes once more, now after the restart. They fail on the line rate, which is
        // checked ahead of the station.
        QVERIFY(master.send(bytes("01 03 00 28 00 01 04 02")));
        QVERIFY(!sim.waitForLine("^IGNORED baud mismatch \\(line 9600, module 19200\\)$").isEmpty());
    }
    ModbusMaster master(sim.linkPath(), 19200, 2, 9);
    QVERIFY2(master.isOpen(), qPrintable(master.error()));
    QCOMPARE(master.read(0x0028, 1), Values{250});
    // The line settings match the module's new ones and just the station is the old one, so the
    // log must give the station as the reason.
    ModbusMaster oldStation(sim.linkPath(), 19200, 2, 1);
    QVERIFY(!oldStation.read(0x0028, 1));
    QVERIFY(!sim.waitForLine("^IGNORED station 1$").isEmpty());
}

void TestSimRules::restartKeepsTheModuleSilentForASecond()
{
    // Without --restart-ms the default length applies. The request sent half a second in must
    // still meet silence, so a default much below that would fail here.
    ModuleSimulator sim;
    QVERIFY2(sim.start(Fixed), qPrintable(sim.error()));
    ModbusMaster master(sim.linkPath());
    QVERIFY(master.write(kd::RestartRegister, kd::RestartWord));
    QVERIFY(!sim.waitForLine("^RESTART$").isEmpty());
    QTest::qWait(500);
    QVERIFY(master.send(bytes("01 03 00 28 00 01 04 02")));
    QVERIFY(!sim.waitForLine("^IGNORED restarting$").isEmpty());
    // No setting was written before this restart, so the module comes back with the ones it had.
    QVERIFY(!sim.waitForLine("^RESTARTED station=1 baud=9600 parity=N stop=1$").isEmpty());
    QCOMPARE(master.read(0x0028, 1), Values{250});
}

void TestSimRules::resetWindow_data()
{
    QTest::addColumn<QStringList>("options");
    // Also waited a second time, after the restart, in rows that restart first and expect a
    // refusal.
    QTest::addColumn<int>("waitMs"); // before the reset word
    QTest::addColumn<bool>("restartFirst");
    QTest::addColumn<bool>("resets");

    const QStringList settings{"--station", "7", "--baud", "19200", "--stop", "2", "--parity", "O"};
    // No waiting and no --reset-window-ms: the reset has to fit into the default window that opens
    // at power-up.
    QTest::newRow("right after power-up") << settings << 0 << false << true;
    QTest::newRow("after the window") << settings + QStringList{"--reset-window-ms", "200"} << 400 << false << false;
    // 500 ms is past the 300 ms window from power-up, so the reset can succeed only because the
    // restart opened a new one.
    QTest::newRow("right after a restart")
        << settings + QStringList{"--reset-window-ms", "300", "--restart-ms", "100"} << 500 << true << true;
    // Here the 500 ms is waited again after the restart, so the second window of 300 ms has closed
    // too.
    QTest::newRow("after the window that a restart opened")
        << settings + QStringList{"--reset-window-ms", "300", "--restart-ms", "100"} << 500 << true << false;
}

void TestSimRules::resetWindow()
{
    QFETCH(QStringList, options);
    QFETCH(int, waitMs);
    QFETCH(bool, restartFirst);
    QFETCH(bool, resets);

    ModuleSimulator sim;
    QVERIFY2(sim.start(Fixed + options), qPrintable(sim.error()));
    // Opened with the settings all rows start with, station 7 included; the reset word has to
    // reach the module under these.
    ModbusMaster master(sim.linkPath(), 19200, 2, 7);
    QVERIFY2(master.isOpen(), qPrintable(master.error()));
    QTest::qWait(waitMs);
    if (restartFirst) {
        QVERIFY(master.write(kd::RestartRegister, kd::RestartWord));
        // The wait for the window must start when the restart is over, not when it was requested.
        QVERIFY(!sim.waitForLine("^RESTARTED ").isEmpty());
        if (!resets)
            QTest::qWait(waitMs);
    }
    // The write succeeds when the echo comes back, so its result tells whether the module accepted
    // the reset.
    const bool echoed = master.write(kd::ResetRegister, kd::ResetWord);
    QCOMPARE(echoed, resets);
    if (!resets) {
        // Outside the window even the right word counts as an illegal value, the same exception as
        // a wrong word gives.
        QCOMPARE(master.exception(), 3);
        QVERIFY(!sim.waitForLine("^EXCEPTION 03 illegal data value \\(reset word outside the window").isEmpty());
        // The six registers include the module temperature and the ID, so just the first two are
        // compared: station 7 and baud code 6, both untouched. A failed read gives an empty list
        // and fails too.
        QCOMPARE(master.read(0x001E, 6).value_or(Values()).mid(0, 2), (Values{7, 6}));
        return;
    }
    // The four lines show the way back to the defaults in address order: station 7 to 1, baud code
    // 6 to 5 (9600), two stop bits to one, odd parity to none.
    QVERIFY(!sim.waitForLine("^CHANGE 0x001E = 1 \\(was 7\\)$").isEmpty());
    QVERIFY(!sim.waitForLine("^CHANGE 0x001F = 5 \\(was 6\\)$").isEmpty());
    QVERIFY(!sim.waitForLine("^CHANGE 0x0022 = 0 \\(was 2\\)$").isEmpty());
    QVERIFY(!sim.waitForLine("^CHANGE 0x0023 = 0 \\(was 1\\)$").isEmpty());
    // The echo goes out under the old settings, then the new ones hold.
    QVERIFY(!sim.waitForLine("^TX 07 06 01 09 ").isEmpty());
    // Waiting for this line keeps the next master from opening the port before the new settings
    // hold.
    QVERIFY(!sim.waitForLine("^RESET station=1 baud=9600 parity=N stop=1$").isEmpty());
    ModbusMaster factory(sim.linkPath(), 9600, 1, 1);
    QVERIFY2(factory.isOpen(), qPrintable(factory.error()));
    const auto codes = factory.read(0x001E, 6);
    QVERIFY2(codes, qPrintable(factory.error()));
    // Index 0 is 0x001E, so 4 and 5 are the stop-bits and parity codes at 0x0022 and 0x0023. The
    // module temperature and ID at 2 and 3 are left out because the reset does not set them to a
    // known value here.
    QCOMPARE(codes->at(0), uint16_t(1));
    QCOMPARE(codes->at(1), uint16_t(5));
    QCOMPARE(codes->at(4), uint16_t(0));
    QCOMPARE(codes->at(5), uint16_t(0));
}

void TestSimRules::servesARealDevice()
{
    Adapter adapter;
    QVERIFY(adapter.isOpen());
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--device", adapter.device(), "--baud", "19200", "--stop", "2", "--fixed", "--temp", "1=25"}),
             qPrintable(sim.error()));
    QVERIFY(sim.lines().constFirst().startsWith("LISTENING " + adapter.device() + " station=1 baud=19200 "));
    // The test gives the adapter no speed, so the 19200 found here was set by the simulator when
    // it opened the device.
    QCOMPARE(adapter.speed(), speed_t(B19200));

    // The second argument is the length of the reply to wait for: 7 bytes for one register, 8 for
    // the echo of a write.
    QCOMPARE(hexText(adapter.exchange(bytes("01 03 00 28 00 01 04 02"), 7)), "01 03 02 00 FA 38 07");
    // The reset switches the device to 9600, 8 N 1 once the echo is out.
    QCOMPARE(hexText(adapter.exchange(bytes("01 06 01 09 A5 5A A3 5F"), 8)), "01 06 01 09 A5 5A A3 5F");
    // The echo arrives before the speed changes, so the test has to wait for this line; reading
    // the speed straight away could still find 19200.
    QVERIFY(!sim.waitForLine("^RESET ").isEmpty());
    QCOMPARE(adapter.speed(), speed_t(B9600));
    QVERIFY2(sim.stop(), qPrintable(sim.errorOutput()));
}

// A lost device ends the simulator with exit code 1 and a message, unlike a master closing the
// pseudo-terminal, after which it keeps running.
void TestSimRules::endsWhenTheDeviceGoes()
{
    Adapter adapter;
    QVERIFY(adapter.isOpen());
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--device", adapter.device()}), qPrintable(sim.error()));
    adapter.close(); // pulled out
    // The process has to end by itself; nothing here stops it.
    QVERIFY(sim.process().waitForFinished(5000));
    QCOMPARE(sim.process().exitCode(), 1);
    QVERIFY2(sim.errorOutput().startsWith("kd7263-sim: " + adapter.device() + " is gone: "),
             qPrintable(sim.errorOutput()));
}

void TestSimRules::replyToAClosedPortIsDropped()
{
    ModuleSimulator sim;
    // The delay holds the reply back long enough for the master to close the port first.
    QVERIFY2(sim.start(Fixed + QStringList{"--delay", "200"}), qPrintable(sim.error()));
    {
        // The inner scope closes the port right after the request has been sent, while the reply
        // is still due.
        ModbusMaster brief(sim.linkPath());
        QVERIFY(brief.send(bytes("01 03 00 28 00 01 04 02")));
    }
    // The bytes would wait in the pseudo-terminal for the next program that
    // opens it; a closed port on a real line loses them.
    QVERIFY(!sim.waitForLine("^DROPPED 01 03 02 00 FA 38 07 \\(port closed\\)$").isEmpty());
    ModbusMaster next(sim.linkPath());
    // The next master sends nothing, so any byte it receives within 300 ms would be the stale
    // reply.
    QCOMPARE(hexText(next.receive(300)), QString());
}

void TestSimRules::temperaturesDriftWithinADegree()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--drift-ms", "1", "--temp", "1=25", "--temp", "2=-10", "--module-temp", "30"}),
             qPrintable(sim.error()));
    // A first DRIFT line proves that the values move at all; without it the limits below would
    // also pass for readings that stand still.
    QVERIFY(!sim.waitForLine("^DRIFT 0x00(2[0189AB]) = ").isEmpty());
    QTest::qWait(300); // some hundred steps
    ModbusMaster master(sim.linkPath());
    const auto t = master.read(0x0028, 2);
    const auto m = master.read(0x0020, 1);
    QVERIFY(t && m);
    // Limits in tenths: 10 is one degree either side of the start. The cast to signed must come
    // first, as -10 degrees arrives as 65436 and only then becomes -100.
    QVERIFY2(qAbs(int16_t(t->at(0)) - 250) <= 10, qPrintable(QString::number(int16_t(t->at(0)))));
    QVERIFY2(qAbs(int16_t(t->at(1)) + 100) <= 10, qPrintable(QString::number(int16_t(t->at(1)))));
    QVERIFY2(qAbs(int16_t(m->at(0)) - 300) <= 10, qPrintable(QString::number(int16_t(m->at(0)))));
}

void TestSimRules::fixedTemperaturesStay()
{
    ModuleSimulator sim;
    // --drift-ms asks for a step each millisecond, yet --fixed has to win over it.
    QVERIFY2(sim.start(Fixed + QStringList{"--drift-ms", "1", "--module-temp", "30"}), qPrintable(sim.error()));
    ModbusMaster master(sim.linkPath());
    // Five rounds with 20 ms between them leave time for many drift steps, so one that got through
    // would most likely show in the readings or in the log.
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(master.read(0x0028, 4), (Values{250, 245, 260, 235}));
        QCOMPARE(master.read(0x0020, 1), Values{300});
        QTest::qWait(20);
    }
    for (const QString &line : sim.lines())
        QVERIFY2(!line.startsWith("DRIFT"), qPrintable(line));
}

void TestSimRules::survivesThePortClosingAndReopening()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start(Fixed), qPrintable(sim.error()));
    // Auto-find opens and closes the port for every attempt.
    for (int i = 0; i < 20; ++i) {
        // Alternating the speed makes the openings differ in line settings too, and half of them
        // do not match the module's 9600.
        ModbusMaster brief(sim.linkPath(), i % 2 ? 9600 : 4800);
        QVERIFY2(brief.isOpen(), qPrintable(brief.error()));
    }
    // Lets the simulator finish with the last close, so that the measurement covers idle time
    // alone.
    QTest::qWait(200);
    // Closed, the master side reads as EIO; the simulator must wait, not spin.
    const auto cpuMs = [&] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(sim.process().processId()));
        // A negative time marks a process that cannot be read, for example because it has died;
        // the check on before below turns that into a failure.
        if (!stat.open(QIODevice::ReadOnly))
            return -1.0;
        // The program name stands in brackets and may contain spaces, so fields are counted from
        // the last closing bracket. The text after it starts with a space, which makes item 0
        // empty and item 1 the third field of the file.
        const QList<QByteArray> f = stat.readAll().split(')').last().split(' ');
        // Items 12 and 13 are fields 14 and 15, user and system time in clock ticks. At 100 ticks
        // a second one tick is 10 ms.
        return (f.value(12).toDouble() + f.value(13).toDouble()) * 1000.0 / sysconf(_SC_CLK_TCK);
    };
    const double before = cpuMs();
    QTest::qWait(1000);
    const double used = cpuMs() - before;
    // A loop that spins would use close to 1000 ms in that second and a waiting one next to
    // nothing, so 500 separates them even on a busy machine.
    QVERIFY2(before >= 0 && used < 500, qPrintable(QStringLiteral("%1 ms of CPU in 1 s").arg(used)));

    // After all the closing and the idle second the simulator must still answer a new master.
    ModbusMaster master(sim.linkPath());
    QCOMPARE(master.read(0x0028, 1), Values{250});
}

QTEST_GUILESS_MAIN(TestSimRules)
#include "tst_sim_rules.moc"
