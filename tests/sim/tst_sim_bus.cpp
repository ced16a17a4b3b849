// Several modules on one line (--stations, --bus): each station answers with
// its own module, overlapping replies reach the master damaged, broadcast
// writes reach every module, a restart or reset moves one module only, each
// module keeps its own rate, and the log names the station of every event.
//
// Requests get their CRC from the tool's own routine; the bytes that
// overlapping replies leave on the line were worked out once by hand, as the
// AND of the replies (their CRCs from an independent CRC routine).

#include "adapter.h"
#include "frametext.h"
#include "modbusmaster.h"
#include "module_words.h"
#include "support/simulator.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using Values = QVector<uint16_t>;
// Makes the register lists usable as table columns: addColumn and QFETCH pass each value through
// the metatype system.
Q_DECLARE_METATYPE(Values)

namespace {

// Hex text with its CRC appended.
QByteArray frame(const char *hex)
{
    // The CRC goes after the given bytes with its low byte first, the order Modbus RTU sends. "01
    // 06 01 F4 00 05" becomes 01 06 01 F4 00 05 09 C7, so callers must leave the CRC out of `hex`.
    QByteArray f = QByteArray::fromHex(hex);
    uint8_t lo = 0, hi = 0;
    kd::GetCRC(f, int16_t(f.size()), lo, hi);
    return f + char(lo) + char(hi);
}

// Takes the whole frame, its two CRC bytes included; frame() by contrast passes only the bytes
// before them.
bool crcFits(const QByteArray &f)
{
    return kd::CheckCRC(f, int16_t(f.size()));
}

// Signed values travel as two's complement: -85, which is -8.5 degrees in tenths, becomes 0xFFAB.
// Without the cast a negative number could not stand in a braced Values list.
uint16_t word(int v)
{
    return uint16_t(int16_t(v));
}

// The value that register 0x001F holds for a rate. Any rate other than 19200 gives 5, so this fits
// only tests that keep to 9600 and 19200.
uint16_t baudCode(int baud)
{
    return baud == 19200 ? 6 : 5;
}

// One module of a bus file: where and at which rate a master finds it.
struct Station
{
    int station;
    int baud;
};

// The modules of a bus file; one at station 1 when there is no file.
QList<Station> stationsOf(const QByteArray &bus)
{
    // Mirrors the lone module that startBus gets when it passes no --bus, so callers can loop over
    // modules either way.
    if (bus.isEmpty())
        return {{1, 9600}};
    QList<Station> out;
    // A missing key falls back to station 1 or 9600 baud. That holds only while the options set no
    // --station, since a module without a station in the file takes the command line's. Text that
    // is not a JSON array yields an empty list, and loops over it check nothing.
    for (const QJsonValue &m : QJsonDocument::fromJson(bus).array())
        out.append({m[QLatin1String("station")].toInt(1), m[QLatin1String("baud")].toInt(9600)});
    return out;
}

// Starts `sim` with the modules of `bus` (JSON; none: no --bus) and `options`.
bool startBus(ModuleSimulator &sim, const QTemporaryDir &dir, const QByteArray &bus, const QStringList &options)
{
    QStringList args = options;
    if (!bus.isEmpty()) {
        // Each start overwrites the same file, and Truncate keeps a longer earlier bus from
        // leaving its tail behind. `f` goes out of scope before sim.start(), which flushes and
        // closes it, so the simulator reads complete JSON.
        QFile f(dir.filePath(QStringLiteral("bus.json")));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bus) != bus.size())
            return false;
        args << QStringLiteral("--bus") << f.fileName();
    }
    return sim.start(args);
}

// Start of a regular expression that matches one module's log lines: 2 gives ^\[2\] with a space
// after it. Callers append the rest of the pattern, which must be escaped already.
QString escaped(int station)
{
    return QStringLiteral("^\\[%1\\] ").arg(station);
}

// Modules at 1 and 2 with known IDs.
const char TwoModules[] = R"([{"station": 1, "id": 4660}, {"station": 2, "id": 22136}])";

} // namespace

// Every test function, and so every data row, starts a simulator of its own, so stored registers
// and moved stations never carry over. What the rows share is m_dir, where startBus rewrites the
// bus file.
class TestSimBus : public QObject
{
    Q_OBJECT

private slots:
    void stationsFromTheCommandLine();
    void busFileSetsEachModule_data();
    void busFileSetsEachModule();
    void overlappingRepliesAreDamaged_data();
    void overlappingRepliesAreDamaged();
    void broadcastWriteReachesEveryModule_data();
    void broadcastWriteReachesEveryModule();
    void restartOrResetMovesOneModule_data();
    void restartOrResetMovesOneModule();
    void eachModuleAtItsOwnRate_data();
    void eachModuleAtItsOwnRate();
    void logNamesTheStations();
    void gatewayRoutesByUnit();
    void deviceRunsAtTheFirstModulesSettings();

private:
    QTemporaryDir m_dir;
};

void TestSimBus::stationsFromTheCommandLine()
{
    ModuleSimulator sim;
    // The list gives three modules the same options, while each gets its own station and ID. The
    // IDs are not given here, so they have to be read from the LISTENING line.
    QVERIFY2(sim.start({"--stations", "1,2,5", "--fixed", "--temp", "1=30"}), qPrintable(sim.error()));
    const QRegularExpression ready("^LISTENING " + QRegularExpression::escape(sim.linkPath())
                                   + " stations=1,2,5 ids=(\\d+),(\\d+),(\\d+) baud=9600,9600,9600 parity=N,N,N"
                                     " stop=1,1,1$");
    // Relies on LISTENING being the first line logged. The three captures keep the order of
    // --stations, which lets ids[i] pair with stations[i] below.
    const auto m = ready.match(sim.lines().constFirst());
    QVERIFY2(m.hasMatch(), qPrintable(sim.lines().constFirst()));
    const Values ids{uint16_t(m.captured(1).toInt()), uint16_t(m.captured(2).toInt()), uint16_t(m.captured(3).toInt())};
    QCOMPARE(QSet<uint16_t>(ids.begin(), ids.end()).size(), 3); // random, but never shared

    const int stations[] = {1, 2, 5};
    for (int i = 0; i < 3; ++i) {
        ModbusMaster master(sim.linkPath(), 9600, 1, stations[i]);
        QVERIFY2(master.isOpen(), qPrintable(master.error()));
        QCOMPARE(master.read(0x001E, 1), Values{uint16_t(stations[i])});
        QCOMPARE(master.read(0x0021, 1), Values{ids[i]});
        // Temperatures are read in tenths of a degree, so the 30 of --temp comes back as 300.
        QCOMPARE(master.read(0x0028, 1), Values{300}); // the command line's temperature, in each
    }
    ModbusMaster nobody(sim.linkPath(), 9600, 1, 3);
    // With no module at station 3 nothing answers, and the read fails after the one-second
    // response timeout that ModbusMaster sets.
    QVERIFY(!nobody.read(0x0021, 1));
    QVERIFY(!sim.waitForLine("^IGNORED station 3$").isEmpty());
}

void TestSimBus::busFileSetsEachModule_data()
{
    QTest::addColumn<int>("station");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<int>("address");
    QTest::addColumn<Values>("expected");

    QTest::newRow("ID as a number") << 1 << 9600 << 1 << 0x0021 << Values{4660};
    QTest::newRow("ID in hex") << 2 << 9600 << 1 << 0x0021 << Values{0xBEEF};
    // Four registers from 0x001E: station, baud code, module temperature in tenths, ID. The ID 7
    // shows that this is the file's last entry, placed at 9 by --station.
    QTest::newRow("no station in the file: the command line's") << 9 << 9600 << 1 << 0x001E << Values{9, 5, 315, 7};
    QTest::newRow("temperatures in degrees, null keeps one, offset added")
        << 2 << 9600 << 1 << 0x0028 << Values{word(-85), 245, 305, 235};
    // Starts at the same register as the row above; the -5 degrees of "module-temp" read as -50 in
    // the third word.
    QTest::newRow("own parity and module temperature")
        << 2 << 9600 << 1 << 0x001E << Values{2, 5, word(-50), 0xBEEF, 0, 2};
    QTest::newRow("command-line temperature where the file has none")
        << 1 << 9600 << 1 << 0x0028 << Values{200, 245, 260, 235};
    // The file's list has one entry, so it sets channel 1 to 700 and leaves channel 2 to the
    // command line's 500. Station 9 has no list and keeps 1000 in channel 1.
    QTest::newRow("K values: the file's over the command line's") << 1 << 9600 << 1 << 0x0604 << Values{700, 500};
    QTest::newRow("K values: the command line's alone") << 9 << 9600 << 1 << 0x0604 << Values{1000, 500};
    QTest::newRow("sensor types by name") << 1 << 9600 << 1 << 0x00DC << Values{0x01, 0x10};
    QTest::newRow("own rate and stop bits") << 5 << 19200 << 2 << 0x001E << Values{5, 6};
    QTest::newRow("inputs") << 5 << 19200 << 2 << 0x0004 << Values{10};
    // Channels lie one register apart from 0x0028, so channel 4 is at 0x002B. A disabled channel
    // reads -2048 in place of a temperature.
    QTest::newRow("a disabled channel") << 5 << 19200 << 2 << 0x002B << Values{word(-2048)};
}

void TestSimBus::busFileSetsEachModule()
{
    QFETCH(int, station);
    QFETCH(int, baud);
    QFETCH(int, stopBits);
    QFETCH(int, address);
    QFETCH(Values, expected);

    // Each entry leaves out something different, so the rows can tell the file's values from the
    // command line's and from the defaults. For station 2, channel 1 is -10 + 1.5 = -8.5 degrees,
    // read as -85; null leaves channel 2 at its default 245. Station 5 alone overrides --fixed.
    const QByteArray bus = R"([
        {"station": 1, "id": 4660, "type": ["PT1000", "K"], "k-value": [700]},
        {"station": 2, "id": "0xBEEF", "temp": [-10, null, 30.5], "offset": [1.5], "parity": "E",
         "module-temp": -5},
        {"station": 5, "id": 1, "baud": 19200, "stop": 2, "disabled": [4], "inputs": 10, "fixed": false,
         "drift-ms": 20},
        {"id": 7}
    ])";
    ModuleSimulator sim;
    QVERIFY2(startBus(sim, m_dir, bus, {"--fixed", "--station", "9", "--temp", "1=20", "--k-value", "2=500"}),
             qPrintable(sim.error()));
    ModbusMaster master(sim.linkPath(), baud, stopBits, station);
    QVERIFY2(master.isOpen(), qPrintable(master.error()));
    const auto got = master.read(address, int(expected.size()));
    QVERIFY2(got, qPrintable(master.error()));
    QCOMPARE(*got, expected);

    // The one module that the file lets drift drifts; the others stay fixed.
    QVERIFY(!sim.waitForLine("^\\[5\\] DRIFT ").isEmpty());
    // Runs after a drift of station 5 has been logged, so drifting is known to be under way. The
    // pattern covers the other three stations: 1, 2 and 9.
    for (const QString &line : sim.lines())
        QVERIFY2(!line.contains(QRegularExpression("^\\[[129]\\] DRIFT")), qPrintable(line));
}

void TestSimBus::overlappingRepliesAreDamaged_data()
{
    QTest::addColumn<QByteArray>("bus"); // empty: a lone module from the options
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("line");      // what the master receives
    QTest::addColumn<QString>("collision"); // the log's COLLISION line; empty: one clean reply
    QTest::addColumn<QString>("sender");    // before TX in the log: a module's [N], or none for the line

    const QByteArray broadcast = frame("00 03 00 21 00 01");
    const QByteArray third = frame("03 03 00 21 00 01");
    // Spares the rows the arguments they seldom need. An empty `collision` means that a single
    // clean reply is expected, and the test then also expects the CRC to fit.
    const auto row = [](const char *name, const char *bus, const QByteArray &request, const char *line,
                        const char *collision, const QStringList &options = {}, const char *sender = "") {
        QTest::newRow(name) << QByteArray(bus) << options << request << line << collision << sender;
    };
    // 01 03 02 12 34 B5 33 and 02 03 02 56 78 43 5F
    row("broadcast read, two modules", TwoModules, broadcast, "00 03 02 12 30 81 02", "COLLISION stations 1,2");
    // and 05 03 02 00 FF ...
    row("broadcast read, three modules",
        R"([{"station": 1, "id": 4660}, {"station": 2, "id": 22136}, {"station": 5, "id": 255}])", broadcast,
        "00 03 02 00 30 01 00", "COLLISION stations 1,2,5");
    // The module at 19200 cannot read a request sent at 9600, so one reply remains and arrives
    // whole. The bus still has two modules, hence the [1] before TX, which a lone module's log
    // lacks.
    row("broadcast read, the other module at another rate",
        R"([{"station": 1, "id": 4660}, {"station": 2, "id": 22136, "baud": 19200}])", broadcast,
        "01 03 02 12 34 B5 33", "", {}, "[1] ");
    row("broadcast read, a lone module", "", broadcast, "01 03 02 12 34 B5 33", "", {"--id", "4660"});
    row("broadcast read, a lone module from --stations", "", broadcast, "04 03 02 12 34 79 33", "",
        {"--stations", "4", "--id", "4660"});
    // A shared station makes an ordinary request collide just as a broadcast does. In the data
    // bytes 12 34 and 56 78, 12 AND 56 is 12 and 34 AND 78 is 30.
    row("one station, two modules", R"([{"station": 3, "id": 4660}, {"station": 3, "id": 22136}])", third,
        "03 03 02 12 30 CC 02", "COLLISION stations 3,3");
    // Both send 03 03 02 00 07 80 46; the drivers are never in step to the bit.
    row("one station, two modules alike to the bit", R"([{"station": 3, "id": 7}, {"station": 3, "id": 7}])", third,
        "03 03 02 00 07 80 B9", "COLLISION stations 3,3");
    // 03 03 02 12 34 CC F3 over 03 83 02 61 31: the longer one's tail stays.
    row("one station, a refusal over a reply",
        R"([{"station": 3, "id": 4660}, {"station": 3, "id": 22136, "exception": 2}])", third, "03 03 02 00 30 CC F3",
        "COLLISION stations 3,3");
    // Both echoes are identical, so as in the row before the last byte arrives inverted: DA where
    // a clean echo would end in 25.
    row("one station, a write echoed by both", R"([{"station": 3}, {"station": 3}])", frame("03 06 01 F4 00 05"),
        "03 06 01 F4 00 05 08 DA", "COLLISION stations 3,3");
    // Same bytes as in the first row with station 3: neither the split nor the 30 ms delay keeps
    // the second module's reply clear of the first.
    row("one station, a split and delayed reply overlaps all the same",
        R"([{"station": 3, "id": 4660}, {"station": 3, "id": 22136, "split": 50, "delay": 30}])", third,
        "03 03 02 12 30 CC 02", "COLLISION stations 3,3");
}

void TestSimBus::overlappingRepliesAreDamaged()
{
    QFETCH(QByteArray, bus);
    QFETCH(QStringList, options);
    QFETCH(QByteArray, request);
    QFETCH(QString, line);
    QFETCH(QString, collision);
    QFETCH(QString, sender);

    ModuleSimulator sim;
    QVERIFY2(startBus(sim, m_dir, bus, options), qPrintable(sim.error()));
    ModbusMaster master(sim.linkPath());
    QVERIFY2(master.isOpen(), qPrintable(master.error()));
    QVERIFY(master.send(request));
    // A collision is logged before the TX line that shows its outcome, so the two are awaited in
    // that order.
    if (!collision.isEmpty())
        QCOMPARE(sim.waitForLine("^COLLISION "), collision);
    // The pattern accepts a line with or without a station, and the comparison then demands the
    // exact prefix. A TX credited to the wrong module therefore fails with both texts shown.
    QCOMPARE(sim.waitForLine("^(\\[\\d+\\] )?TX "), sender + "TX " + line);
    const QByteArray got = master.receive();
    QCOMPARE(hexText(got), line);
    // Ties the damage to what a master can notice: the CRC must fail after a collision and must
    // fit otherwise.
    QCOMPARE(crcFits(got), collision.isEmpty());
}

void TestSimBus::broadcastWriteReachesEveryModule_data()
{
    QTest::addColumn<QByteArray>("bus"); // empty: a lone module at station 1
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("address");
    QTest::addColumn<Values>("written");
    QTest::addColumn<Values>("before"); // in a module at another rate
    QTest::addColumn<QString>("echo");

    QTest::newRow("single register, two modules")
        << QByteArray(R"([{"station": 1}, {"station": 2}])") << frame("00 06 01 F4 00 05") << 0x01F4 << Values{5}
        << Values{0} << "";
    // Function 0x10 writes two registers from 0x0604 in four data bytes: 01 F4 is 500 and 02 BC is
    // 700. The module at 19200 does not take the write and keeps 1000 in both.
    QTest::newRow("block, three modules, one at another rate")
        << QByteArray(R"([{"station": 1}, {"station": 2}, {"station": 5, "baud": 19200}])")
        << frame("00 10 06 04 00 02 04 01 F4 02 BC") << 0x0604 << Values{500, 700} << Values{1000, 1000} << "";
    // The request goes to station 0, but the echo carries the module's own station 1 and therefore
    // another CRC.
    QTest::newRow("a lone module echoes it as before")
        << QByteArray() << frame("00 06 01 F4 00 05") << 0x01F4 << Values{5} << Values{0} << "01 06 01 F4 00 05 09 C7";
}

void TestSimBus::broadcastWriteReachesEveryModule()
{
    QFETCH(QByteArray, bus);
    QFETCH(QByteArray, request);
    QFETCH(int, address);
    QFETCH(Values, written);
    QFETCH(Values, before);
    QFETCH(QString, echo);

    ModuleSimulator sim;
    QVERIFY2(startBus(sim, m_dir, bus, {"--fixed"}), qPrintable(sim.error()));
    const QList<Station> modules = stationsOf(bus);
    ModbusMaster master(sim.linkPath());
    QVERIFY2(master.isOpen(), qPrintable(master.error()));
    QVERIFY(master.send(request));
    // A lone module logs without a station prefix, so its SET line needs a pattern of its own.
    if (bus.isEmpty()) {
        QVERIFY(!sim.waitForLine("^SET ").isEmpty());
    } else {
        // Waiting for each module's own line proves that the broadcast got to all of them, those
        // at another rate included, before the line is checked for silence.
        for (const Station &m : modules)
            QVERIFY(
                !sim.waitForLine(escaped(m.station) + (m.baud == 9600 ? "SET " : "IGNORED baud mismatch")).isEmpty());
    }
    // Where no echo is due, 300 ms of silence is enough and the result is empty text, equal to the
    // empty `echo`. An expected echo gets up to 2 seconds.
    QCOMPARE(hexText(master.receive(echo.isEmpty() ? 300 : 2000)), echo);
    for (const Station &m : modules) {
        // Opening the port sets the line's rate, so each module is read at its own; at the rate of
        // the broadcast, a module at 19200 would stay silent.
        ModbusMaster reader(sim.linkPath(), m.baud, 1, m.station);
        QCOMPARE(reader.read(address, int(written.size())), m.baud == 9600 ? written : before);
    }
}

void TestSimBus::restartOrResetMovesOneModule_data()
{
    QTest::addColumn<QByteArray>("bus");
    QTest::addColumn<int>("station"); // the module told to restart or reset
    QTest::addColumn<int>("baud");
    QTest::addColumn<Values>("writes"); // register, value, register, value...
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("commandWord");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<int>("newStation");
    QTest::addColumn<int>("newBaud");
    QTest::addColumn<int>("movedId");
    QTest::addColumn<int>("otherStation");
    QTest::addColumn<int>("otherBaud");
    QTest::addColumn<int>("otherId");

    // Registers 0x001E and 0x001F get station 7 and code 6, which is 19200 baud. They only take
    // effect with the restart: the command itself still goes to station 1 at 9600.
    QTest::newRow("restart into stored settings")
        << QByteArray(R"([{"station": 1, "id": 1}, {"station": 2, "id": 2}])") << 1 << 9600
        << Values{0x001E, 7, 0x001F, 6} << int(kd::RestartRegister) << int(kd::RestartWord)
        << "^\\[1\\] RESTARTED station=7 baud=19200 parity=N stop=1$" << 7 << 19200 << 1 << 2 << 9600 << 2;
    // Both modules start at 19200 and away from station 1, so the reset visibly changes rate and
    // station, while the other module shows that it kept its own.
    QTest::newRow("reset to the factory settings")
        << QByteArray(R"([{"station": 3, "id": 1, "baud": 19200}, {"station": 4, "id": 2, "baud": 19200}])") << 4
        << 19200 << Values() << int(kd::ResetRegister) << int(kd::ResetWord)
        << "^\\[4\\] RESET station=1 baud=9600 parity=N stop=1$" << 1 << 9600 << 2 << 3 << 19200 << 1;
}

void TestSimBus::restartOrResetMovesOneModule()
{
    QFETCH(QByteArray, bus);
    QFETCH(int, station);
    QFETCH(int, baud);
    QFETCH(Values, writes);
    QFETCH(int, command);
    QFETCH(int, commandWord);
    QFETCH(QString, logged);
    QFETCH(int, newStation);
    QFETCH(int, newBaud);
    QFETCH(int, movedId);
    QFETCH(int, otherStation);
    QFETCH(int, otherBaud);
    QFETCH(int, otherId);

    ModuleSimulator sim;
    // The restart must outlast the one-second timeout of the read that is meant to fail. With 1500
    // ms, about half a second is left for the other module to answer while the first is still
    // silent.
    QVERIFY2(startBus(sim, m_dir, bus, {"--fixed", "--restart-ms", "1500"}), qPrintable(sim.error()));
    {
        ModbusMaster master(sim.linkPath(), baud, 1, station);
        // Takes the list as register and value pairs; an empty list, as in the reset row, writes
        // nothing.
        for (qsizetype i = 0; i + 1 < writes.size(); i += 2)
            QVERIFY2(master.write(writes[i], writes[i + 1]), qPrintable(master.error()));
        QVERIFY2(master.write(command, uint16_t(commandWord)), qPrintable(master.error()));
        if (command == kd::RestartRegister) {
            // Silent while it restarts; the other module answers meanwhile.
            QVERIFY(!sim.waitForLine(escaped(station) + "RESTART$").isEmpty());
            QVERIFY(!master.read(0x0021, 1));
            QVERIFY(!sim.waitForLine(escaped(station) + "IGNORED restarting$").isEmpty());
            ModbusMaster other(sim.linkPath(), otherBaud, 1, otherStation);
            QCOMPARE(other.read(0x0021, 1), Values{uint16_t(otherId)});
        }
    }
    // The module answers at its new settings only once this line is logged, so the checks below
    // must not start earlier.
    QVERIFY(!sim.waitForLine(logged).isEmpty());

    ModbusMaster moved(sim.linkPath(), newBaud, 1, newStation);
    // The parentheses keep the macro from splitting its argument at the comma inside the braces.
    QCOMPARE(moved.read(0x001E, 2), (Values{uint16_t(newStation), baudCode(newBaud)}));
    // The ID does not change with the move, so it proves that this very module, and not the other
    // one, now answers here.
    QCOMPARE(moved.read(0x0021, 1), Values{uint16_t(movedId)});
    ModbusMaster other(sim.linkPath(), otherBaud, 1, otherStation);
    QCOMPARE(other.read(0x001E, 2), (Values{uint16_t(otherStation), baudCode(otherBaud)}));
    QCOMPARE(other.read(0x0021, 1), Values{uint16_t(otherId)});
    // The old address at the old rate must be vacant, or the module would have been copied instead
    // of moved.
    ModbusMaster gone(sim.linkPath(), baud, 1, station);
    QVERIFY(!gone.read(0x0021, 1));
    QVERIFY(!sim.waitForLine(QStringLiteral("^IGNORED station %1$").arg(station)).isEmpty());
}

void TestSimBus::eachModuleAtItsOwnRate_data()
{
    QTest::addColumn<int>("station");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("stopBits");
    // Zero can stand for silence because the modules of this bus have the IDs 1, 2 and 3.
    QTest::addColumn<int>("id"); // 0: silent
    QTest::addColumn<QString>("verdict");

    // The pattern stops ahead of the CRC: station, function, byte count and the ID are enough to
    // tell the reply.
    QTest::newRow("9600 at 9600") << 1 << 9600 << 1 << 1 << "^\\[1\\] TX 01 03 02 00 01 ";
    QTest::newRow("9600 at 19200") << 1 << 19200 << 1 << 0
                                   << "^\\[1\\] IGNORED baud mismatch \\(line 19200, module 9600\\)$";
    QTest::newRow("19200 at 19200") << 2 << 19200 << 1 << 2 << "^\\[2\\] TX 02 03 02 00 02 ";
    QTest::newRow("19200 at 9600") << 2 << 9600 << 1 << 0
                                   << "^\\[2\\] IGNORED baud mismatch \\(line 9600, module 19200\\)$";
    QTest::newRow("two stop bits with two") << 3 << 9600 << 2 << 3 << "^\\[3\\] TX 03 03 02 00 03 ";
    QTest::newRow("two stop bits with one")
        << 3 << 9600 << 1 << 0 << "^\\[3\\] IGNORED stop bits mismatch \\(line 1, module 2\\)$";
}

void TestSimBus::eachModuleAtItsOwnRate()
{
    QFETCH(int, station);
    QFETCH(int, baud);
    QFETCH(int, stopBits);
    QFETCH(int, id);
    QFETCH(QString, verdict);

    const QByteArray bus =
        R"([{"station": 1, "id": 1}, {"station": 2, "id": 2, "baud": 19200}, {"station": 3, "id": 3, "stop": 2}])";
    ModuleSimulator sim;
    QVERIFY2(startBus(sim, m_dir, bus, {}), qPrintable(sim.error()));
    ModbusMaster master(sim.linkPath(), baud, stopBits, station);
    QVERIFY2(master.isOpen(), qPrintable(master.error()));
    const auto got = master.read(0x0021, 1);
    QVERIFY(!sim.waitForLine(verdict).isEmpty());
    // Comparing optionals covers both outcomes at once: a wrong ID fails, and so does any answer
    // where silence is due.
    QCOMPARE(got, id ? std::optional<Values>(Values{uint16_t(id)}) : std::nullopt);
}

void TestSimBus::logNamesTheStations()
{
    const QByteArray bus = R"([{"station": 1, "id": 4660}, {"station": 2, "id": 22136, "baud": 19200},
                               {"station": 3, "id": 255}])";
    ModuleSimulator sim;
    QVERIFY2(startBus(sim, m_dir, bus, {"--fixed"}), qPrintable(sim.error()));
    ModbusMaster master(sim.linkPath());
    QVERIFY2(master.isOpen(), qPrintable(master.error()));
    const QByteArray requests[] = {frame("01 03 00 21 00 01"), frame("01 06 01 F4 00 05"), frame("02 03 00 21 00 01"),
                                   frame("01 03 00 05 00 01"), frame("09 03 00 21 00 01"), frame("00 03 00 21 00 01")};
    // The kind of line that ends the log of each request. Waiting for it before sending the next
    // keeps the log in a fixed order, which the comparison of the whole log depends on.
    const QString lastOfEach[] = {"TX", "TX", "IGNORED", "TX", "IGNORED", "TX"};
    for (int i = 0; i < 6; ++i) {
        QVERIFY(master.send(requests[i]));
        QVERIFY(!sim.waitForLine("^(\\[\\d\\] )?" + lastOfEach[i] + " ").isEmpty());
        // Takes the reply off the line, so that its bytes do not linger into the next round.
        // Requests without a reply cost 100 ms here.
        master.receive(100, 50);
    }
    // Station 0 stands for a line without prefix, used when no module has the requested station. A
    // broadcast is logged once for each module that hears it, hence three calls with request 5.
    const auto rx = [&](int station, int i) {
        return (station ? QStringLiteral("[%1] ").arg(station) : QString()) + "RX " + hexText(requests[i]);
    };
    // The whole log in order, so an extra line fails as much as a missing one. The write to 0x01F4
    // adds 5 tenths to channel 1, hence the CHANGE from 250 to 255 between SET and TX. In the
    // refusal, 83 is function 03 with its top bit set.
    const QStringList expected{
        "LISTENING " + sim.linkPath()
            + " stations=1,2,3 ids=4660,22136,255 baud=9600,19200,9600 parity=N,N,N stop=1,1,1",
        rx(1, 0),
        "[1] TX 01 03 02 12 34 B5 33",
        rx(1, 1),
        "[1] SET 0x01F4 = 5 (was 0)",
        "[1] CHANGE 0x0028 = 255 (was 250)",
        "[1] TX 01 06 01 F4 00 05 09 C7",
        rx(2, 2),
        "[2] IGNORED baud mismatch (line 9600, module 19200)",
        rx(1, 3),
        "[1] EXCEPTION 02 illegal data address (read of 0x0005)",
        "[1] TX 01 83 02 C0 F1",
        rx(0, 4),
        "IGNORED station 9",
        rx(1, 5),
        rx(2, 5),
        "[2] IGNORED baud mismatch (line 9600, module 19200)",
        rx(3, 5),
        "COLLISION stations 1,3",
        "TX 01 03 02 00 34 81 00", // 01 03 02 12 34 B5 33 over 03 03 02 00 FF 81 C4
    };
    QCOMPARE(sim.lines(), expected);
}

void TestSimBus::gatewayRoutesByUnit()
{
    ModuleSimulator sim;
    // Port 0 lets the system pick a free port, so the actual one has to be asked for through
    // tcpAddress().
    QVERIFY2(startBus(sim, m_dir, QByteArray(TwoModules), {"--fixed", "--tcp-listen", "127.0.0.1:0"}),
             qPrintable(sim.error()));
    const QString a = sim.tcpAddress();
    // Splits at the colon between host and port, which suits an IPv4 address but not an IPv6 one.
    const ModbusMaster::Tcp where{a.section(':', 0, 0), a.section(':', 1).toInt()};
    // The unit number of the TCP request picks the station on the line behind the gateway.
    for (const auto &[unit, id] : {std::pair{1, 4660}, std::pair{2, 22136}}) {
        ModbusMaster master(where, unit);
        QVERIFY2(master.isOpen(), qPrintable(master.error()));
        QCOMPARE(master.read(0x0021, 1), Values{uint16_t(id)});
    }
    // A gateway passes on no reply whose CRC fails.
    ModbusMaster everyone(where, 0);
    // Unit 0 becomes a broadcast on the line: both modules reply, the replies collide, and the TCP
    // master gets nothing but its timeout.
    QVERIFY(!everyone.read(0x0021, 1));
    QCOMPARE(sim.waitForLine("^COLLISION "), "COLLISION stations 1,2");
    QVERIFY(!sim.waitForLine("^DROPPED .* \\(damaged reply\\)$").isEmpty());
    ModbusMaster nobody(where, 9);
    QVERIFY(!nobody.read(0x0021, 1));
    QVERIFY(!sim.waitForLine("^IGNORED station 9$").isEmpty());
}

void TestSimBus::deviceRunsAtTheFirstModulesSettings()
{
    // Declared before the simulator so that it is destroyed after it; the pseudo-terminal must
    // exist for as long as the simulator has it open.
    Adapter adapter;
    QVERIFY(adapter.isOpen());
    ModuleSimulator sim;
    const QByteArray bus = R"([{"station": 1, "id": 1}, {"station": 2, "id": 2, "baud": 19200}])";
    QVERIFY2(startBus(sim, m_dir, bus, {"--device", adapter.device()}), qPrintable(sim.error()));
    // One device has a single rate. It comes from the first entry of the file, although the second
    // module wants 19200.
    QCOMPARE(adapter.speed(), speed_t(B9600));
    // Seven bytes are the complete reply: station, function, byte count, two data bytes and two of
    // CRC. Asking for exactly that many returns without waiting out the second.
    QCOMPARE(hexText(adapter.exchange(frame("01 03 00 21 00 01"), 7)), "01 03 02 00 01 79 84");
    // The other module hears the device's rate, not its own: only noise.
    QCOMPARE(hexText(adapter.exchange(frame("02 03 00 21 00 01"), 7)), QString());
    QVERIFY(!sim.waitForLine("^\\[2\\] IGNORED baud mismatch \\(line 9600, module 19200\\)$").isEmpty());
    // Stops the simulator explicitly so that a failure to end properly counts as a test failure,
    // with its error output shown.
    QVERIFY2(sim.stop(), qPrintable(sim.errorOutput()));
}

QTEST_GUILESS_MAIN(TestSimBus)
#include "tst_sim_bus.moc"
