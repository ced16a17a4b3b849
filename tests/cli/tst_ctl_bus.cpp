// kd7263ctl on a bus: several modules on the simulator's one line (its
// --bus file), found station by station with their IDs and settings, two
// modules at one station, broadcast reads that collide, snapshots and
// applies of many stations, watch with columns per station, and readdress.

#include "ctlrun.h"
#include "support/ptypair.h"
#include "support/simulator.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Three modules with known IDs and the simulator's own settings.
const QByteArray Three = R"([{"station": 1, "id": 4660}, {"station": 2, "id": 22136}, {"station": 5, "id": 255}])";

// Each module of Three, set otherwise in each part a snapshot holds.
const QByteArray ThreeOtherwise = R"([
    {"station": 1, "id": 1001, "type": ["NTC", "K"], "offset": [1.5, null, -2]},
    {"station": 2, "id": 1002, "k-value": [5, 6, 7, 8], "disabled": [3]},
    {"station": 5, "id": 1005, "b-value": [10, null, 30], "type": [null, null, null, "PT1000"]}
])";

// How often a station is asked before its damaged replies count as two
// modules; the tool's own figure, seen from outside.
constexpr int SharedAsks = 3;

// The simulator with the modules of `bus` (a JSON array), their readings
// fixed, and `options` for every module.
bool StartBus(ModuleSimulator &sim, const QTemporaryDir &dir, const QByteArray &bus, const QStringList &options = {})
{
    // The counter runs on through the whole test program, so the files are bus1.json, bus2.json
    // and so on. Two simulators in one test share m_dir but never a file.
    static int files = 0;
    QFile f(dir.filePath(QStringLiteral("bus%1.json").arg(++files)));
    // A file that can't be opened and a short write both end here, before the simulator is started
    // on half a bus.
    if (!f.open(QIODevice::WriteOnly) || f.write(bus) != bus.size())
        return false;
    // Closing flushes what QFile still buffers, so the file is complete before the simulator is
    // given its name.
    f.close();
    return sim.start(QStringList{"--bus", f.fileName(), "--fixed"} + options);
}

// The log so far: what the simulator logs before it replies is all there
// once the client has ended; what comes later is waited for where it counts.
QStringList LogOf(ModuleSimulator &sim)
{
    return sim.linesNow();
}

// Counts the lines in which `pattern` matches anywhere, each line once. "SET " therefore also
// finds lines that begin with a "[2] " prefix, and a caller that means the whole line has to
// anchor with ^ and $.
int Count(const QStringList &lines, const QString &pattern)
{
    // The size is a qsizetype; the cast lets callers hand the count to QCOMPARE beside a plain
    // int.
    return int(lines.filter(QRegularExpression(pattern)).size());
}

// Identity reads (8 bytes each) the line carried, by their bytes: a module,
// or the line when none is at the station, logs each as RX, though a
// simulator kept from the CPU may take two as one frame.
int Requests(const QStringList &log)
{
    // Takes a line with or without the "[station] " prefix, and only when nothing but pairs of
    // upper-case hex digits follows RX. The group captures those pairs without the prefix.
    static const QRegularExpression rx(QStringLiteral("^(?:\\[\\d+\\] )?RX ((?:[0-9A-F]{2} ?)+)$"));
    int bytes = 0;
    for (const QString &line : log)
        if (const auto m = rx.match(line); m.hasMatch())
            bytes += int(m.captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts).size());
    // Bytes are summed over all lines before dividing, so one logged line of 16 bytes counts as 2
    // requests, just as two lines of 8 do. The figure means requests only while the test sends
    // nothing but 8-byte frames.
    return bytes / 8;
}

// "station:id:baud" for a module row, "station:shared:baud" for a shared
// station, sorted.
QStringList Rows(const QJsonArray &rows)
{
    // Reduces the JSON rows to short strings, so that a failed QCOMPARE shows station, ID and rate
    // at a glance.
    QStringList out;
    for (const QJsonValue &v : rows) {
        const QJsonObject r = v.toObject();
        // A row without a "shared" key reads as false and gives its ID. For a shared station the
        // ID is not looked at, since two modules have no single one.
        const QString id =
            r.value("shared").toBool() ? QStringLiteral("shared") : QString::number(r.value("id").toInt());
        out << QStringLiteral("%1:%2:%3").arg(r.value("station").toInt()).arg(id).arg(r.value("baud").toInt());
    }
    // The order is that of text, not of numbers: "10:..." would come before "2:...". Expected rows
    // have to be written in this order, whatever order the tool printed them in.
    out.sort();
    return out;
}

// kd7263ctl with its standard error on a terminal; what it wrote there.
QString StderrOnATerminal(const QStringList &args, const QStringList &ports, CtlRun *run)
{
    // Declared before the process, so the terminal is closed only after the process object is
    // gone. If none can be opened the result is empty and `run` stays as it was passed in.
    MasterPty pty;
    if (pty.master() < 0)
        return {};
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KD7263_PORTS"), ports.join(QLatin1Char(':')));
    p.setProcessEnvironment(env);
    // Only standard error goes to the terminal. Standard output stays a pipe, which is why it can
    // still be read from the process at the end.
    p.setStandardErrorFile(pty.slave());
    p.start(CtlProgram(), args);
    QByteArray err;
    // Takes what the terminal holds at the moment. The loop ends when read() gives 0 or an error,
    // and on an empty terminal that needs the O_NONBLOCK set below; a blocking read would hang
    // here while the tool is silent.
    const auto drain = [&] {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(pty.master(), buf, sizeof buf)) > 0)
            err.append(buf, int(n));
    };
    ::fcntl(pty.master(), F_SETFL, ::fcntl(pty.master(), F_GETFL) | O_NONBLOCK);
    // Read as it comes: the terminal's buffer must not fill.
    while (!p.waitForFinished(50))
        drain();
    // Picks up what was written between the last pass of the loop and the end of the process, such
    // as the final state of the bar.
    drain();
    // `run` gets the exit status and standard output only. Its err is not filled, so callers add
    // the returned text to their failure messages themselves.
    run->exitCode = p.exitCode();
    run->out = QString::fromUtf8(p.readAllStandardOutput());
    return QString::fromUtf8(err);
}

} // namespace

class TestCtlBus : public QObject
{
    Q_OBJECT

private slots:
    void scanFindsExactlyTheStationsServed_data();
    void scanFindsExactlyTheStationsServed();
    void scanShowsItsProgress_data();
    void scanShowsItsProgress();
    void findAllShowsItsProgressOnATerminal();
    void aScanCutShortShowsWhatItFound_data();
    void aScanCutShortShowsWhatItFound();
    void anInterruptShowsWhatWasFound_data();
    void anInterruptShowsWhatWasFound();
    void scanGivesEachStationItsWindow_data();
    void scanGivesEachStationItsWindow();
    void twoModulesAtOneStation();
    void aBroadcastReadOnABusIsNoValue_data();
    void aBroadcastReadOnABusIsNoValue();
    void findAllReportsEveryModule_data();
    void findAllReportsEveryModule();
    void readAndWatchManyStations();
    void snapshotOfABusAppliedToAnother();
    void applyRefusesWhatDoesNotFitTheLine_data();
    void applyRefusesWhatDoesNotFitTheLine();
    void readdressMovesOneModule();
    void readdressRefuses_data();
    void readdressRefuses();

private:
    // Holds the bus files and the snapshots the tests write, and is removed along with the test
    // object.
    QTemporaryDir m_dir;
};

// `requests` follows from the arguments when each station is asked once at each rate: stations 1-8
// at one rate make 8, and stations 1-5 at two rates make 10.
void TestCtlBus::scanFindsExactlyTheStationsServed_data()
{
    QTest::addColumn<QByteArray>("bus");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("requests"); // on the line: one per silent station, never more
    QTest::newRow("three modules") << Three << QStringList{"--stations", "1-8"}
                                   << QStringList{"1:4660:9600", "2:22136:9600", "5:255:9600"} << 8;
    // Asked as 5, 2, 7, but the expected rows stand as Rows() sorts them. Station 7 is silent and
    // still costs one request, hence 3.
    QTest::newRow("a list") << Three << QStringList{"--stations", "5,2,7"} << QStringList{"2:22136:9600", "5:255:9600"}
                            << 3;
    // The module at station 4 runs at 115200, a rate not asked for, so it must be missing from the
    // rows although its station is asked twice.
    QTest::newRow("each rate in turn") << QByteArray(
        R"([{"station": 1, "id": 1}, {"station": 3, "id": 3, "baud": 19200},
                          {"station": 4, "id": 4, "baud": 115200}])")
                                       << QStringList{"--stations", "1-5", "--baud", "9600", "19200"}
                                       << QStringList{"1:1:9600", "3:3:19200"} << 10;
    // With --expect 2 the scan stops at the second module it finds. Stations 1 and 2 both answer,
    // so 2 requests go out instead of 8 and station 5 is never reached.
    QTest::newRow("expected found") << Three << QStringList{"--stations", "1-8", "--expect", "2"}
                                    << QStringList{"1:4660:9600", "2:22136:9600"} << 2;
}

void TestCtlBus::scanFindsExactlyTheStationsServed()
{
    QFETCH(QByteArray, bus);
    QFETCH(QStringList, args);
    QFETCH(QStringList, rows);
    QFETCH(int, requests);
    ModuleSimulator sim;
    QVERIFY2(StartBus(sim, m_dir, bus), qPrintable(sim.error()));
    // Each station given room for a simulator the machine runs late (the
    // window to the ms is tests/cli/tst_ctl_values').
    const CtlRun r = Ctl(QStringList{"scan", "--json", "--turnaround", "100"} + args, {sim.linkPath()});
    QVERIFY2(r.exitCode == 0, Said(r));
    QCOMPARE(Rows(r.json().array()), rows);
    for (const QJsonValue &v : r.json().array()) {
        QCOMPARE(v[QLatin1String("parity")].toString(), QStringLiteral("none"));
        QCOMPARE(v[QLatin1String("stop_bits")].toInt(), 1);
        QVERIFY(!v.toObject().contains("module_says"));
    }
    // Silent stations are logged after the frame's silence: waited for, then
    // counted once the simulator has ended.
    sim.waitForLines([&](const QStringList &l) { return Requests(l) >= requests; });
    QVERIFY(sim.stop());
    QCOMPARE(Requests(sim.lines()), requests);
}

void TestCtlBus::scanShowsItsProgress_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::newRow("to a log") << false;
    QTest::newRow("on a terminal") << true;
}

void TestCtlBus::scanShowsItsProgress()
{
    QFETCH(bool, terminal);
    ModuleSimulator sim;
    // The module at 5 still runs at 9600 but has 19200 and even parity stored.
    QVERIFY2(StartBus(sim, m_dir, Three), qPrintable(sim.error()));
    const CtlRun w = Ctl({"--station", "5", "write", "baud=19200", "parity=even"}, {sim.linkPath()});
    QVERIFY2(w.exitCode == 0, Said(w));
    // Room for a simulator the machine runs late (a station's window is
    // tests/cli/tst_ctl_values' to the ms): this is about what is shown.
    const QStringList args{"scan", "--stations", "1-8", "--turnaround", "100"};
    CtlRun r;
    const QString err =
        terminal ? StderrOnATerminal(args, {sim.linkPath()}, &r) : (r = Ctl(args, {sim.linkPath()})).err;
    QVERIFY2(r.exitCode == 0, qPrintable(Said(r) + err));
    QCOMPARE(r.outLines(),
             (QStringList{"station     id    baud  parity stop-bits", "      1   4660    9600  none   1",
                          "      2  22136    9600  none   1",
                          "      5    255    9600  none   1         module-says=19200 8E1"}));
    const QStringList found{"station 1 answers at 9600 8N1: id 4660", "station 2 answers at 9600 8N1: id 22136",
                            "station 5 answers at 9600 8N1: id 255"};
    for (const QString &line : found)
        QVERIFY2(err.contains(line) != terminal, qPrintable(err));
    // The bar is redrawn in place and ends full.
    QCOMPARE(err.contains(QLatin1Char('\r')), terminal);
    QCOMPARE(err.contains(QStringLiteral("9600 8N1 [%1] 8/8 stations, 3 found").arg(QString(30, QLatin1Char('#')))),
             terminal);
}

void TestCtlBus::findAllShowsItsProgressOnATerminal()
{
    ModuleSimulator sim;
    // One module at station 3, which runs at 9600, the second of the three rates asked for below.
    // The probe has to pass over a silent rate first.
    QVERIFY2(sim.start({"--baud", "9600", "--station", "3"}), qPrintable(sim.error()));
    CtlRun r;
    // The second port is a path where no device is expected. It must not fail the run, since the
    // module on the first port is found.
    const QString err = StderrOnATerminal({"find", "--all", "--rate", "19200", "9600", "4800"},
                                          {sim.linkPath(), QStringLiteral("/tmp/kd7263-missing-find")}, &r);
    QVERIFY2(r.exitCode == 0, qPrintable(Said(r) + err));
    // Two ports at three rates: the bar counts the missing port's as done,
    // ends full, and the events stand on lines of their own (the terminal
    // ends a line with CR LF).
    QVERIFY2(err.contains(QLatin1Char('\r')), qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("probing [%1] 6/6 attempts, 1 found").arg(QString(30, QLatin1Char('#')))),
             qPrintable(err));
    // Carriage return and ESC [ K wipe the bar from its line before the event is written there.
    // Without them the tail of a longer bar would be left behind the text.
    QVERIFY2(err.contains(QStringLiteral("\r\033[Kkd7263ctl: COM1 (%1): station 3 answers at 9600 8N1\r\n")
                              .arg(sim.linkPath())),
             qPrintable(err));
}

void TestCtlBus::anInterruptShowsWhatWasFound_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("bus");      // the three modules of Three, else one at station 1
    QTest::addColumn<QString>("found"); // what to see before Ctrl-C: on the simulator's log, or on standard error
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("says");
    // Long allowances, so that what is left takes seconds after the line that is waited for.
    for (bool json : {false, true}) {
        const QStringList more = json ? QStringList{"--json"} : QStringList{};
        const char *as = json ? "json" : "text";
        QTest::addRow("scan, %s", as)
            << QStringList{"scan", "--stations", "1-247", "--turnaround", "200"} + more << true << "sim:^RX 0A 03 "
            << QStringList{"1:4660:9600", "2:22136:9600", "5:255:9600"}
            << "^kd7263ctl: scan interrupted before station \\d+ on COM1 \\(\\S+\\) at 9600 "
               "baud, 8N1 \\(\\d+ of 247 stations asked\\): 3 modules found until then, above$";
        // Found at the first rate; the silent ones after it take a second each.
        const QStringList rates{"--rate", "9600", "1200", "600", "300", "--turnaround", "1000"};
        QTest::addRow("find --all, %s", as) << QStringList{"find", "--all"} + rates + more << false
                                            << "err:station 1 answers at 9600 8N1" << QStringList{"1:0:9600"}
                                            << "^kd7263ctl: find interrupted after \\d+ of 4 attempts: 1 module found "
                                               "until then, above$";
        QTest::addRow("find --all --all-framings, %s", as)
            << QStringList{"find", "--all", "--all-framings"} + rates + more << false
            << "err:station 1 answers at 9600 8N1" << QStringList{"1:0:9600"}
            << "^kd7263ctl: find interrupted after \\d+ of 24 attempts: 1 module found until then, above$";
    }
}

// Ctrl-C half way: what was found is on standard output, as text or JSON,
// and the run says where it was interrupted, exit 1.
void TestCtlBus::anInterruptShowsWhatWasFound()
{
    QFETCH(QStringList, args);
    QFETCH(bool, bus);
    QFETCH(QString, found);
    QFETCH(QStringList, rows);
    QFETCH(QString, says);
    ModuleSimulator sim;
    QVERIFY2(bus ? StartBus(sim, m_dir, Three) : sim.start({"--fixed", "--id", "0"}), qPrintable(sim.error()));
    Running run(args, QStringList{sim.linkPath()});
    if (found.startsWith(QLatin1String("sim:")))
        QVERIFY(!sim.waitForLine(found.mid(4), 60000).isEmpty());
    else
        QVERIFY2(run.waitForErr(found.mid(4), 60000), run.said());
    QVERIFY2(run.interrupt(), run.said());
    QCOMPARE(run.exitCode(), 1);
    const QStringList err = run.errLines();
    QVERIFY2(!err.isEmpty() && QRegularExpression(says).match(err.last()).hasMatch(), run.said());
    const QStringList out = run.lines();
    if (args.contains(QStringLiteral("--json"))) {
        QJsonParseError error{};
        const QJsonArray array = QJsonDocument::fromJson(out.join(QLatin1Char('\n')).toUtf8(), &error).array();
        QVERIFY2(error.error == QJsonParseError::NoError, run.said());
        QCOMPARE(Rows(array), rows);
    } else if (args.front() == QLatin1String("scan")) {
        QCOMPARE(out,
                 (QStringList{"station     id    baud  parity stop-bits", "      1   4660    9600  none   1",
                              "      2  22136    9600  none   1", "      5    255    9600  none   1"}));
    } else {
        QCOMPARE(out.size(), 1);
        QVERIFY2(out.at(0).contains(QLatin1String(" id=0 baud=9600 parity=none stop-bits=1 station=1")), run.said());
    }
}

void TestCtlBus::scanGivesEachStationItsWindow_data()
{
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("turnaround"); // the module's
    QTest::addColumn<bool>("found");
    // A reply that began in time is read to its end, longer than the window
    // though it is (125 ms of reply at 1200, a window of about 170 allowing 60 ms,
    // the reply begun at about 105: room for a simulator the machine runs
    // late; the window's edge to the ms is tests/cli/tst_ctl_values' on a
    // line with a clock of its own).
    QTest::newRow("1200, a reply longer than the window") << "1200" << QStringList{"--turnaround", "60"} << "3" << true;
    // The module takes 40 ms to start its reply; the scan allows 10 unless told.
    QTest::newRow("9600") << "9600" << QStringList{} << "40" << false;
    QTest::newRow("9600, allowing 100 ms") << "9600" << QStringList{"--turnaround", "100"} << "40" << true;
    QTest::newRow("115200") << "115200" << QStringList{} << "40" << false;
    QTest::newRow("115200, allowing 100 ms") << "115200" << QStringList{"--turnaround", "100"} << "40" << true;
}

// The line takes its time: a reply comes when it would on the wire, after
// the module's turnaround.
void TestCtlBus::scanGivesEachStationItsWindow()
{
    QFETCH(QString, rate);
    QFETCH(QStringList, args);
    QFETCH(QString, turnaround);
    QFETCH(bool, found);
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed", "--baud", rate, "--line-time", "--turnaround", turnaround}),
             qPrintable(sim.error()));
    const CtlRun r = Ctl(QStringList{"--baud", rate, "scan", "--stations", "1", "--json"} + args, {sim.linkPath()});
    QCOMPARE(r.exitCode, found ? 0 : 1);
    QCOMPARE(r.json().array().size(), found ? 1 : 0);
    // Asked once either way: silence is not asked again.
    sim.waitForLines([](const QStringList &l) { return Requests(l) >= 1; });
    QVERIFY(sim.stop());
    QCOMPARE(Requests(sim.lines()), 1);
}

void TestCtlBus::twoModulesAtOneStation()
{
    ModuleSimulator sim;
    QVERIFY2(StartBus(sim, m_dir, R"([{"station": 1, "id": 1}, {"station": 4, "id": 40}, {"station": 4, "id": 41}])"),
             qPrintable(sim.error()));
    const CtlRun r = Ctl({"scan", "--stations", "1-6", "--json", "--turnaround", "100"}, {sim.linkPath()});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(Rows(r.json().array()), (QStringList{"1:1:9600", "4:shared:9600"}));
    QVERIFY2(r.err.contains(QLatin1String("station 4: damaged replies, probably two modules share this address")),
             Said(r));
    QVERIFY2(r.err.contains(QLatin1String("connect one of them alone")) && r.err.contains(QLatin1String("readdress")),
             Said(r));
    // Asked again and again, each time both answered.
    QCOMPARE(Count(LogOf(sim), QStringLiteral("^COLLISION stations 4,4$")), SharedAsks);
}

void TestCtlBus::aBroadcastReadOnABusIsNoValue_data()
{
    // The rows cover plain text, JSON and a snapshot, because each must keep standard output empty
    // when the replies collide.
    QTest::addColumn<QStringList>("args");
    QTest::newRow("read") << QStringList{"read", "id"};
    QTest::newRow("read, JSON") << QStringList{"read", "temperature", "--json"};
    QTest::newRow("snapshot") << QStringList{"snapshot"};
}

void TestCtlBus::aBroadcastReadOnABusIsNoValue()
{
    QFETCH(QStringList, args);
    ModuleSimulator sim;
    QVERIFY2(StartBus(sim, m_dir, Three), qPrintable(sim.error()));
    // Each module on the line answers a request to station 0, so with three of them the replies
    // overlap and no value can be had.
    const CtlRun r = Ctl(QStringList{"--station", "0"} + args, {sim.linkPath()});
    QCOMPARE(r.exitCode, 1);
    // A script that reads standard output must not take a damaged reply for a value, so nothing at
    // all is printed there.
    QCOMPARE(r.out, QString());
    QVERIFY2(r.err.contains(QLatin1String("to station 0")), Said(r));
    QVERIFY2(r.err.contains(QLatin1String("more than one module answered at once")), Said(r));
    // One newline means one message for the whole run, however often the read was tried.
    QCOMPARE(r.err.count(QLatin1Char('\n')), 1);
    // Only that the three replies collided is checked. The number of tries is left open, unlike
    // SharedAsks in the scan of a shared station.
    QVERIFY(Count(LogOf(sim), QStringLiteral("^COLLISION stations 1,2,5$")) > 0);
}

void TestCtlBus::aScanCutShortShowsWhatItFound_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("table") << false;
    QTest::newRow("json") << true;
}

// The line lost half way: what was found before is on standard output, and
// the run fails saying why.
void TestCtlBus::aScanCutShortShowsWhatItFound()
{
    QFETCH(bool, json);
    ModuleSimulator sim;
    QVERIFY2(StartBus(sim, m_dir, Three), qPrintable(sim.error()));
    // The long range keeps the scan busy well past station 10, so there is still something to cut
    // short when the simulator stops.
    QStringList args{"scan", "--stations", "1-247"};
    if (json)
        args << "--json";
    // Started beside the test rather than with Ctl(), which would return only after the scan had
    // ended.
    Running scan(args, QStringList{sim.linkPath()});
    // 0A 03 begins the read sent to station 10. Once it is logged, stations 1, 2 and 5 have been
    // asked, so all three modules must be in the output. Stopping earlier would make the expected
    // rows a matter of timing.
    QVERIFY(!sim.waitForLine(QStringLiteral("^RX 0A 03 ")).isEmpty());
    sim.stop();
    // finish() also collects the last output, so lines() below is complete. It is true for an exit
    // with an error status as well; only a crash or a timeout fails here.
    QVERIFY2(scan.finish(), scan.said());
    QCOMPARE(scan.exitCode(), 1);
    QVERIFY2(scan.err().contains(QLatin1String("scan cut short, what it found until then above: the line on ")),
             scan.said());
    if (json) {
        // lines() has split the output and dropped empty lines. Joining them again gives the same
        // JSON, since line breaks between its tokens carry no meaning.
        const QJsonArray rows = QJsonDocument::fromJson(scan.lines().join(QLatin1Char('\n')).toUtf8()).array();
        QCOMPARE(Rows(rows), (QStringList{"1:4660:9600", "2:22136:9600", "5:255:9600"}));
    } else {
        QCOMPARE(scan.lines(),
                 (QStringList{"station     id    baud  parity stop-bits", "      1   4660    9600  none   1",
                              "      2  22136    9600  none   1", "      5    255    9600  none   1"}));
    }
}

void TestCtlBus::findAllReportsEveryModule_data()
{
    QTest::addColumn<QByteArray>("bus");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("rows");
    // One module alone at its rate answers the probe cleanly; the two at
    // the other collide, and every station is asked there.
    QTest::newRow("two rates") << QByteArray(R"([{"station": 1, "id": 1}, {"station": 2, "id": 2},
                                                 {"station": 3, "id": 3, "baud": 19200}])")
                               << QStringList{"--all", "--rate", "19200", "9600"} << 0
                               << QStringList{"1:1:9600", "2:2:9600", "3:3:19200"};
    // Without --all the search ends at the first module. All three collide on the probe, the
    // stations are then asked in turn, and station 1 is the first to answer alone.
    QTest::newRow("the first only") << Three << QStringList{"--rate", "9600"} << 0 << QStringList{"1:4660:9600"};
    // Fresh from the factory: both at station 1.
    QTest::newRow("a shared station") << QByteArray(R"([{"station": 1, "id": 1}, {"station": 1, "id": 2}])")
                                      << QStringList{"--all", "--rate", "9600"} << 1 << QStringList{"1:shared:9600"};
}

void TestCtlBus::findAllReportsEveryModule()
{
    QFETCH(QByteArray, bus);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QStringList, rows);
    ModuleSimulator sim;
    QVERIFY2(StartBus(sim, m_dir, bus), qPrintable(sim.error()));
    const CtlRun r = Ctl(QStringList{"find", "--json"} + args, {sim.linkPath()});
    // The exit status is 1 only in the row with a shared station; a rate with several modules at
    // different stations is a success.
    QVERIFY2(r.exitCode == exitCode, Said(r));
    QCOMPARE(Rows(r.json().array()), rows);
    // Each row names the device by its path, not by the COMn name that messages use.
    for (const QJsonValue &v : r.json().array())
        QCOMPARE(v[QLatin1String("device")].toString(), sim.linkPath());
    // The messages below belong to shared stations, so rows without one are done here.
    if (rows.filter(QStringLiteral("shared")).isEmpty())
        return;
    QVERIFY2(r.err.contains(QLatin1String("station 1: damaged replies, probably two modules share this address")),
             Said(r));
    // The advice has to be the last thing said, after the message about the station itself, so
    // that it is what stays in view.
    QVERIFY2(r.err.trimmed().endsWith(QLatin1String("more than one module at station 1: connect them one at a time "
                                                    "and give each its own (kd7263ctl readdress)")),
             Said(r));
}

void TestCtlBus::readAndWatchManyStations()
{
    ModuleSimulator sim;
    QVERIFY2(StartBus(sim, m_dir,
                      R"([{"station": 1, "temp": [20.5], "module-temp": 30},
                          {"station": 5, "temp": [-3], "broken": [2], "module-temp": 31.5}])"),
             qPrintable(sim.error()));
    const QStringList ports{sim.linkPath()};

    const CtlRun text = Ctl({"read", "temperature", "--channel", "1", "--station", "1,5"}, ports);
    QVERIFY2(text.exitCode == 0, Said(text));
    QCOMPARE(text.out,
             QStringLiteral("station 1\ntemperature        CH1 20.5 °C\n\n"
                            "station 5\ntemperature        CH1 -3.0 °C\n"));
    const CtlRun json = Ctl({"read", "temperature", "--channel", "1", "--station", "1,5", "--json"}, ports);
    QVERIFY2(json.exitCode == 0, Said(json));
    QCOMPARE(json.json().object(),
             (QJsonObject{{"1", QJsonObject{{"temperature", QJsonObject{{"1", 20.5}}}}},
                          {"5", QJsonObject{{"temperature", QJsonObject{{"1", -3}}}}}}));
    // A station nobody is at: the others are read all the same, and the run fails.
    const CtlRun gap = Ctl({"read", "id", "--station", "1-3", "--json", "--timeout", "200"}, ports);
    QCOMPARE(gap.exitCode, 1);
    // Every station asked has its row; those that failed say why.
    QCOMPARE(gap.json().object().keys(), (QStringList{"1", "2", "3"}));
    QVERIFY(gap.json().object().value("1").toObject().contains("id"));
    for (const char *station : {"2", "3"})
        QVERIFY2(gap.json().object().value(station)["error"].toString().contains("no answer from station"), Said(gap));
    QVERIFY2(gap.err.contains(QLatin1String("no answer from station 2")), Said(gap));
    QVERIFY2(gap.err.contains(QLatin1String("no answer from station 3")), Said(gap));

    // The '#' block of one station's watch, then the same for two.
    const CtlRun single = Ctl({"watch", "--station", "1", "--count", "1"}, ports);
    QVERIFY2(single.exitCode == 0, Said(single));
    const QStringList singleBlock = single.outLines().filter(QRegularExpression(QStringLiteral("^#")));
    QCOMPARE(singleBlock.size(), 7);
    const CtlRun watch = Ctl({"watch", "--station", "5,1", "--count", "2", "--interval", "50"}, ports);
    QVERIFY2(watch.exitCode == 0, Said(watch));
    const QStringList lines = watch.outLines();
    QCOMPARE(lines.size(), 13);
    const QStringList block = lines.mid(0, 10);
    QVERIFY2(block.at(0).startsWith(QLatin1String("# kd7263ctl "))
                 && block.at(0).contains(QLatin1String(", live samples from ")),
             qPrintable(block.at(0)));
    QCOMPARE(block.mid(1, 2), singleBlock.mid(1, 2)); // port and rate
    QCOMPARE(block.mid(3, 3), singleBlock.mid(3, 3)); // station 1: station, module id, sensor types
    QCOMPARE(block.at(6), QStringLiteral("# station: 5"));
    QVERIFY2(block.at(7).startsWith(QLatin1String("# module id: ")), qPrintable(block.at(7)));
    QVERIFY2(block.at(8).startsWith(QLatin1String("# sensor types: CH1 ")), qPrintable(block.at(8)));
    QVERIFY2(block.at(9).startsWith(QLatin1String("# interval: ")), qPrintable(block.at(9)));
    QCOMPARE(lines.at(10),
             QStringLiteral("time,1:CH1,1:CH2,1:CH3,1:CH4,1:module-temperature,1:status,"
                            "5:CH1,5:CH2,5:CH3,5:CH4,5:module-temperature,5:status"));
    // Tenths with their decimal, as one station's rows have them.
    const QRegularExpression row(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT[\\d:.]+Z,20.5,24.5,26.0,23.5,30.0,ok,"
                                                "-3.0,broken,26.0,23.5,31.5,CH2 broken$"));
    for (int i = 11; i < 13; ++i)
        QVERIFY2(row.match(lines.at(i)).hasMatch(), qPrintable(lines.at(i)));
    const CtlRun watchJson = Ctl({"watch", "--station", "1,5", "--count", "1", "--json"}, ports);
    QVERIFY2(watchJson.exitCode == 0, Said(watchJson));
    const QJsonObject line = watchJson.json().object();
    // The live view's words, each station's and the row's.
    QCOMPARE(line.value("1").toObject().value("status").toString(), QStringLiteral("ok"));
    QCOMPARE(line.value("5").toObject().value("status").toString(), QStringLiteral("CH2 broken"));
    QCOMPARE(line.value("status").toString(), QStringLiteral("5: CH2 broken"));
    QCOMPARE(line.value("5").toObject().value("module_temperature").toDouble(), 31.5);
    QCOMPARE(line.value("1").toObject().value("temperature").toObject().value("1").toDouble(), 20.5);
}

void TestCtlBus::snapshotOfABusAppliedToAnother()
{
    ModuleSimulator first, second;
    QVERIFY2(StartBus(first, m_dir, Three), qPrintable(first.error()));
    QVERIFY2(StartBus(second, m_dir, ThreeOtherwise), qPrintable(second.error()));
    const QStringList ports{first.linkPath(), second.linkPath()};

    const CtlRun snap = Ctl(QStringList{"snapshot", "--station", "all-found"}, ports);
    QVERIFY2(snap.exitCode == 0, Said(snap));
    const QJsonObject taken = snap.json().object();
    QCOMPARE(taken.keys(), (QStringList{"1", "2", "5"}));
    const QMap<QString, int> ids{{"1", 4660}, {"2", 22136}, {"5", 255}};
    for (const QString &station : taken.keys())
        QCOMPARE(taken.value(station)["identity"]["id"].toInt(), ids.value(station));
    const QString file = m_dir.filePath(QStringLiteral("bus-snapshot.json"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(snap.out.toUtf8());
    f.close();

    // A dry run over every station says once that nothing was written.
    const CtlRun dry = Ctl(QStringList{"--port", "COM2", "apply", file, "--station", "all-found", "--dry-run"}, ports);
    QVERIFY2(dry.exitCode == 0, Said(dry));
    QCOMPARE(dry.err.count(QLatin1String("dry run: nothing was written")), 1);
    QCOMPARE(Count(LogOf(second), QStringLiteral("SET ")), 0);

    const CtlRun apply = Ctl(QStringList{"--port", "COM2", "apply", file, "--station", "all-found"}, ports);
    QVERIFY2(apply.exitCode == 0, Said(apply));
    QVERIFY2(apply.out.contains(QLatin1String("station 1\ntype CH1: NTC -> PT100\n")), Said(apply));
    const QStringList log = second.waitForLines([](const QStringList &l) {
        return Count(l, QStringLiteral("^\\[1\\] SET ")) > 0 && Count(l, QStringLiteral("^\\[2\\] SET ")) > 0
            && Count(l, QStringLiteral("^\\[5\\] SET ")) > 0;
    });
    for (const char *station : {"1", "2", "5"})
        QVERIFY2(Count(log, QStringLiteral("^\\[%1\\] SET ").arg(QLatin1String(station))) > 0, qPrintable(station));
    QCOMPARE(Count(LogOf(first), QStringLiteral("SET ")), 0);

    // Read back: every module of the second bus has the first's settings, and its own ID.
    const CtlRun back = Ctl(QStringList{"--port", "COM2", "snapshot", "--station", "1,2,5"}, ports);
    QVERIFY2(back.exitCode == 0, Said(back));
    const QJsonObject now = back.json().object();
    QCOMPARE(now.keys(), taken.keys());
    for (const QString &station : taken.keys()) {
        QCOMPARE(now.value(station)["settings"], taken.value(station)["settings"]);
        QCOMPARE(now.value(station)["identity"]["id"].toInt(), 1000 + station.toInt());
    }

    // Again, without a scan: the file's stations, and nothing differs.
    const qsizetype before = LogOf(second).size();
    const CtlRun again = Ctl(QStringList{"--port", "COM2", "apply", file}, ports);
    QVERIFY2(again.exitCode == 0, Said(again));
    QCOMPARE(again.err.count(QLatin1String("nothing to change")), 3);
    QCOMPARE(Count(LogOf(second).mid(before), QStringLiteral("SET ")), 0);
}

void TestCtlBus::applyRefusesWhatDoesNotFitTheLine_data()
{
    // In these rows exit 2 goes with a --station that does not fit the file, and exit 1 with a
    // line whose modules differ from those in it.
    QTest::addColumn<QByteArray>("bus");
    QTest::addColumn<QString>("snapshotOf"); // --station of the snapshot taken
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    QTest::newRow("a station the file lacks")
        << Three << "1,2,5" << QStringList{"--station", "3"} << 2 << "holds no snapshot of station 3";
    // The snapshot holds station 2 alone, and one module's settings are not spread over the two
    // stations named, although station 2 is one of them.
    QTest::newRow("one module onto several")
        << Three << "2" << QStringList{"--station", "1,2"} << 2 << "holds the settings of one module";
    QTest::newRow("a module more on the line")
        << QByteArray(R"([{"station": 1}, {"station": 2}, {"station": 5}, {"station": 7}])") << "1,2,5"
        << QStringList{"--station", "all-found"} << 1 << "more modules answer than";
    // Station 2 is in the file but not on the line. The stations that would fit, 1 and 5, must not
    // be written either.
    QTest::newRow("a module fewer on the line")
        << QByteArray(R"([{"station": 1}, {"station": 5}])") << "1,2,5" << QStringList{"--station", "all-found"} << 1
        << "holds station 2, where no module answered alone";
}

void TestCtlBus::applyRefusesWhatDoesNotFitTheLine()
{
    QFETCH(QByteArray, bus);
    QFETCH(QString, snapshotOf);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    ModuleSimulator source, target;
    // The source is set otherwise than the targets. An apply that went ahead would therefore have
    // something to write, and the missing SET lines at the end prove a refusal rather than equal
    // settings.
    QVERIFY2(StartBus(source, m_dir, ThreeOtherwise), qPrintable(source.error()));
    QVERIFY2(StartBus(target, m_dir, bus), qPrintable(target.error()));
    const QStringList ports{source.linkPath(), target.linkPath()};
    const CtlRun snap = Ctl({"snapshot", "--station", snapshotOf}, ports);
    QVERIFY2(snap.exitCode == 0, Said(snap));
    const QString file = m_dir.filePath(QStringLiteral("refused.json"));
    QFile f(file);
    // The rows share this file name, so what an earlier row wrote is cut off first.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(snap.out.toUtf8());
    f.close();
    const CtlRun r = Ctl(QStringList{"--port", "COM2", "apply", file} + args, ports);
    QVERIFY2(r.exitCode == exitCode, Said(r));
    QVERIFY2(r.err.contains(says), Said(r));
    // All or nothing: a file that does not fit the line writes nothing.
    QCOMPARE(Count(LogOf(target), QStringLiteral("SET ")), 0);
}

void TestCtlBus::readdressMovesOneModule()
{
    ModuleSimulator sim;
    QVERIFY2(StartBus(sim, m_dir, R"([{"station": 1, "id": 100}, {"station": 2, "id": 200}])", {"--restart-ms", "300"}),
             qPrintable(sim.error()));
    const CtlRun r = Ctl({"readdress", "--from", "2", "--to", "9"}, {sim.linkPath()});
    QVERIFY2(r.exitCode == 0, Said(r));
    QCOMPARE(r.out, QStringLiteral("module 200: station 2 -> 9\n"));
    const QStringList log = sim.waitForCount(QStringLiteral("^\\[2\\] RESTART$"), 1);
    QCOMPARE(Count(log, QStringLiteral("^\\[2\\] SET 0x001E = 9 ")), 1);
    QCOMPARE(Count(log, QStringLiteral("^\\[2\\] RESTART$")), 1);
    const CtlRun scan = Ctl({"scan", "--stations", "1-10", "--json", "--turnaround", "100"}, {sim.linkPath()});
    QVERIFY2(scan.exitCode == 0, Said(scan));
    QCOMPARE(Rows(scan.json().array()), (QStringList{"1:100:9600", "9:200:9600"}));
}

void TestCtlBus::readdressRefuses_data()
{
    QTest::addColumn<QByteArray>("bus");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    // Station 5 is shared, so this bus serves for both directions: moving away from a shared
    // station and moving onto one.
    const QByteArray sharedAt5 = R"([{"station": 1, "id": 100}, {"station": 5, "id": 500}, {"station": 5, "id": 501}])";
    const QByteArray two = R"([{"station": 1, "id": 100}, {"station": 2, "id": 200}])";
    QTest::newRow("a shared station") << sharedAt5 << QStringList{"--from", "5", "--to", "9"} << 1
                                      << "station 5: damaged replies, probably two modules share this address";
    // The two replies at station 5 can't be read, yet they show that the address is in use.
    // Damaged replies must not pass for a free station.
    QTest::newRow("onto a shared station")
        << sharedAt5 << QStringList{"--from", "1", "--to", "5"} << 1 << "something answers at station 5";
    QTest::newRow("a taken station") << two << QStringList{"--from", "1", "--to", "2"} << 1
                                     << "station 2 is taken by module 200";
    QTest::newRow("nobody there") << two << QStringList{"--from", "3", "--to", "9"} << 1
                                  << "no module answers at station 3";
    // From here on the arguments alone are at fault, and such rows expect exit 2. The rows above
    // need an answer, or silence, from the line and expect 1.
    QTest::newRow("the same station") << two << QStringList{"--from", "1", "--to", "1"} << 2 << "the same station";
    QTest::newRow("beyond 247") << two << QStringList{"--from", "1", "--to", "248"} << 2 << "from 1 to 247";
    QTest::newRow("no --to") << two << QStringList{"--from", "1"} << 2 << "readdress takes --from and --to";
}

void TestCtlBus::readdressRefuses()
{
    QFETCH(QByteArray, bus);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    ModuleSimulator sim;
    QVERIFY2(StartBus(sim, m_dir, bus), qPrintable(sim.error()));
    const CtlRun r = Ctl(QStringList{"readdress"} + args, {sim.linkPath()});
    QVERIFY2(r.exitCode == exitCode, Said(r));
    QCOMPARE(r.out, QString());
    QVERIFY2(r.err.contains(says), Said(r));
    // The assurance that nothing was written is required only with exit 1, where the tool had
    // already asked the line; a usage error may leave it out.
    QVERIFY2(exitCode == 2 || r.err.contains(QLatin1String("nothing was written")), Said(r));
    QCOMPARE(r.err.count(QLatin1Char('\n')), 1);
    // Not a word went to any module.
    const QStringList log = LogOf(sim);
    // A SET line would mean that a module took a write.
    QCOMPARE(Count(log, QStringLiteral("SET ")), 0);
    // 06 and 10 are the Modbus function codes, in hex, for writing one and several registers, and
    // the two characters before them are the station. This also catches a write sent to a station
    // where no module would log a SET.
    QCOMPARE(Count(log, QStringLiteral("RX \\w\\w (06|10) ")), 0);
}

QTEST_GUILESS_MAIN(TestCtlBus)
#include "tst_ctl_bus.moc"
