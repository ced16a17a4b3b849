// kd7263ctl as a process against the module simulator over a pseudo-terminal:
// reading, writing, snapshots and their application, watching, and what the
// tool says and returns when the module or the line fails.

#include "ctlrun.h"
#include "support/livelog.h"
#include "support/simulator.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <tuple>
#include <unistd.h>

namespace {

// Log lines from `from` on, as far as the simulator has written them: each
// request a finished client had answered is there (RX comes before the
// reply); what comes after a reply (SET) is waited for where it counts.
QStringList LogSince(ModuleSimulator &sim, qsizetype from)
{
    // `from` is an index into the log: callers pass 1 to pass over its first line, or the size
    // taken just before a run to see only what that run caused. An index at or past the end gives
    // an empty list, not an error.
    return sim.linesNow().mid(from);
}

// Counts lines, not matches: a line that fits twice counts once. The pattern may match anywhere in
// a line, so callers anchor it with ^ to tell a request (RX) from a stored value (SET).
int Count(const QStringList &lines, const QString &pattern)
{
    return int(lines.filter(QRegularExpression(pattern)).size());
}

// Settings of a module that differ from the simulator's own in six places.
const QStringList SixDifferences{"--type",    "1=NTC",  "--b-value",  "4=-7", "--offset",  "2=-1.5",
                                 "--k-value", "3=1234", "--disabled", "2",    "--station", "3"};

// The snapshot of the module at station 3 on `link`, also saved in `file`.
CtlRun SaveSnapshot(const QString &link, const QString &file)
{
    // Station 3 is where SixDifferences puts the module, so the simulator on `link` must have been
    // started with that list; at another station nobody would answer.
    const CtlRun snap = Ctl({"snapshot", "--station", "3"}, {link});
    QFile f(file);
    // The file is written only after a good run, and its size is compared in UTF-8 bytes, not
    // characters. A failed write comes back as a run with exit code -1, so the callers' check for
    // 0 catches it as it would a failure of the tool. The file is closed, and so flushed, when `f`
    // goes out of scope on return, before a later run reads it.
    if (snap.exitCode == 0 && (!f.open(QIODevice::WriteOnly) || f.write(snap.out.toUtf8()) != snap.out.toUtf8().size()))
        return {-1, {}, QStringLiteral("cannot write ") + file};
    return snap;
}

// Builds the object the tool prints for a parameter with one value per channel. Keys are channel
// numbers from 1, so index 0 goes to "1": {21.5, "broken"} gives {"1": 21.5, "2": "broken"}.
QJsonObject Channels(const QJsonArray &values)
{
    QJsonObject o;
    for (qsizetype i = 0; i < values.size(); ++i)
        o[QString::number(i + 1)] = values.at(i);
    return o;
}

} // namespace

// Qt Test runs each private slot as a test of its own, and calls a slot ending in _data first to
// fill the rows for its namesake. The class holds no state: a test starts the simulators it needs
// as locals, so a check that fails and returns early still destroys them, and no module setting
// carries over to the next test or row.
class TestCtlModule : public QObject
{
    Q_OBJECT

private slots:
    void versionHelpAndUsage();
    void portsFollowThePortMap();
    void readAllMatchesTheModule();
    void aRepeatedReplyAnswersNothing_data();
    void aRepeatedReplyAnswersNothing();
    void aReadNeedsNoPortListing_data();
    void aReadNeedsNoPortListing();
    void readAllIsTheSingleReads();
    void readUsesTheFewestRequests_data();
    void readUsesTheFewestRequests();
    void verboseShowsEachExchange_data();
    void verboseShowsEachExchange();
    void writeThenReadBack();
    void aRoundedValueIsSaid_data();
    void aRoundedValueIsSaid();
    void aRoundedValueInASnapshotIsSaid_data();
    void aRoundedValueInASnapshotIsSaid();
    void communicationSettingsGoLast();
    void badValuesSendNothing_data();
    void badValuesSendNothing();
    void applyMakesASecondModuleEqual();
    void watchPrintsRows();
    void watchMarksAMissedReply();
    void watchFollowsTheMeasuredPace();
    void watchSaysTheLiveViewsStatusWords_data();
    void watchSaysTheLiveViewsStatusWords();
    void watchEndsCleanlyOnInterrupt();
    void watchCarriesOnAcrossALostLine_data();
    void watchCarriesOnAcrossALostLine();
    void applyStopsBetweenWritesOnInterrupt();
    void failuresExitWithOne_data();
    void failuresExitWithOne();
    void aDamagedReplyIsTriedAgain();
    void aWriteWithoutAnAnswerIsNotCalledUnwritten_data();
    void aWriteWithoutAnAnswerIsNotCalledUnwritten();
    void aHeldPortIsRefused();
    void resultsThatReachNoOneFail_data();
    void resultsThatReachNoOneFail();
    void restartAndReset();
    void tcpThroughAGateway();
};

// Fixes the exit codes a script relies on: 0 for help and version, 2 when the command line itself
// is wrong. The tests further down use 1 for a run that was asked for properly but failed.
void TestCtlModule::versionHelpAndUsage()
{
    const CtlRun v = Ctl({QStringLiteral("--version")});
    QCOMPARE(v.exitCode, 0);
    // KD_VERSION must be a string literal from the build: it is joined to the text before it at
    // compile time.
    QCOMPARE(v.out.trimmed(), QStringLiteral("kd7263ctl " KD_VERSION));
    // A subcommand missing from the tool would fail here by its exit code; the check for its name
    // in the output also catches help that is only the general text without it.
    for (const char *sub :
         {"ports", "find", "read", "write", "snapshot", "apply", "watch", "restart", "reset", "provision", "records"}) {
        const CtlRun h = Ctl({QString::fromLatin1(sub), QStringLiteral("--help")});
        QVERIFY2(h.exitCode == 0 && h.out.contains(QLatin1String(sub)), Said(h));
    }
    // No command, an unknown command and an unknown option are three separate ways to be wrong,
    // and each must give 2.
    QCOMPARE(Ctl({}).exitCode, 2);
    QCOMPARE(Ctl({QStringLiteral("frobnicate")}).exitCode, 2);
    QCOMPARE(Ctl({QStringLiteral("read"), QStringLiteral("--bogus")}).exitCode, 2);
}

// The second argument of Ctl() is the port map: the first path becomes COM1, the next COM2.
// Neither path exists, and the listing must still succeed, since a mapped port is shown whether or
// not its device is there.
void TestCtlModule::portsFollowThePortMap()
{
    const CtlRun r = Ctl({QStringLiteral("ports"), QStringLiteral("--json")},
                         {QStringLiteral("/tmp/no-such-a"), QStringLiteral("/tmp/no-such-b")});
    QCOMPARE(r.exitCode, 0);
    const QJsonArray rows = r.json().array();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0)[QLatin1String("port")].toString(), QStringLiteral("COM1"));
    QCOMPARE(rows.at(1)[QLatin1String("port")].toString(), QStringLiteral("COM2"));
    QCOMPARE(rows.at(1)[QLatin1String("device")].toString(), QStringLiteral("/tmp/no-such-b"));
    const CtlRun text = Ctl({QStringLiteral("ports")}, {QStringLiteral("/tmp/no-such-a")});
    // MultilineOption lets ^ and $ match at each line; without it the pattern would fit only if
    // the COM1 line were the whole output.
    QVERIFY2(text.out.contains(QRegularExpression(QStringLiteral("^COM1\\s+/tmp/no-such-a\\s+\\(missing\\)$"),
                                                  QRegularExpression::MultilineOption)),
             Said(text));
}

// Sets a module away from its defaults in nearly every parameter, reads it in one run and compares
// the whole JSON object. The line settings are changed as well, so the read has to be given the
// same station, rate and stop bits to be answered.
void TestCtlModule::readAllMatchesTheModule()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed", "--station",    "7",      "--baud",       "19200",   "--stop",
                        "2",       "--id",         "4242",   "--temp",       "1=21.5",  "--temp",
                        "2=-3.2",  "--broken",     "3",      "--disabled",   "4",       "--module-temp",
                        "-0.5",    "--type",       "2=NTC",  "--type",       "4=J",     "--offset",
                        "3=-0.7",  "--k-value",    "3=1234", "--b-value",    "4=-2",    "--resistance",
                        "1=1111",  "--resistance", "2=0",    "--resistance", "3=65535", "--resistance",
                        "4=20",    "--inputs",     "10"}),
             qPrintable(sim.error()));
    const CtlRun r =
        Ctl({"read", "all", "--json", "--port", "COM1", "--station", "7", "--baud", "19200", "--stop-bits", "2"},
            {sim.linkPath()});
    QVERIFY2(r.exitCode == 0, Said(r));
    // Channels not named in the options show the defaults, such as 1000 for K and 3950 for B. A
    // broken or disabled channel has a word in place of its temperature but keeps its resistance,
    // here 65535 and 20. The inputs are bits, lowest first: 10 is binary 1010, so input 1 is off,
    // 2 on, 3 off and 4 on.
    const QJsonObject expected{
        {"temperature", Channels({21.5, -3.2, "broken", "disabled"})},
        {"resistance", Channels({1111, 0, 65535, 20})},
        {"module_temperature", -0.5},
        {"id", 4242},
        {"inputs", QJsonArray{false, true, false, true}},
        {"offset", Channels({0, 0, -0.7, 0})},
        {"k", Channels({1000, 1000, 1234, 1000})},
        // The module holds B as a word: -2 reads as 65534, as the window shows it.
        {"b", Channels({3950, 3950, 3950, 65534})},
        {"type", Channels({"PT100", "NTC", "K", "J"})},
        {"enable", Channels({"on", "on", "on", "off"})},
        {"station", 7},
        {"baud", 19200},
        {"stop_bits", 2},
        {"parity", "none"},
    };
    const QJsonObject got = r.json().object();
    // Keys are compared before values, so a parameter the tool adds or drops fails here even if
    // the others are right. QJsonObject returns its keys sorted; the order they are written in
    // above does not matter.
    QCOMPARE(got.keys(), expected.keys());
    // Compared key by key so that a failure names the parameter and shows what was read for it.
    for (const QString &key : expected.keys())
        QVERIFY2(got.value(key) == expected.value(key),
                 qPrintable(key + QLatin1String(": ") + QJsonDocument(QJsonObject{{key, got.value(key)}}).toJson()));

    // The same values for people, one per line.
    const CtlRun text =
        Ctl({"read", "temperature", "type", "--port", "COM1", "--station", "7", "--baud", "19200", "--stop-bits", "2"},
            {sim.linkPath()});
    QCOMPARE(text.exitCode, 0);
    // Two parameters of four channels give eight lines in the order asked: temperature at 0 to 3,
    // type at 4 to 7. That is why CH4 is looked for at 3 and again at 7.
    QCOMPARE(text.outLines().size(), 8);
    QVERIFY(text.outLines().at(0).contains(QRegularExpression(QStringLiteral("^temperature\\s+CH1\\s+21.5 °C$"))));
    QVERIFY(text.outLines().at(3).contains(QRegularExpression(QStringLiteral("^temperature\\s+CH4\\s+disabled$"))));
    QVERIFY(text.outLines().at(7).contains(QRegularExpression(QStringLiteral("^type\\s+CH4\\s+J$"))));
}

void TestCtlModule::aRepeatedReplyAnswersNothing_data()
{
    // `copyMs` is the gap between a reply and its copy, handed to --reply-twice; `lineTime` adds
    // --line-time to both simulators, so the pair still differs only in the copies.
    QTest::addColumn<int>("copyMs");
    QTest::addColumn<bool>("lineTime");
    // Exact timing, to 100 ms, is the fake line's (tests/client); these only
    // show the real processes agree, at delays well inside the promise, so
    // a busy machine that runs the simulator late does not take it outside.
    for (int ms : {5, 15, 30})
        QTest::addRow("copy %d ms after", ms) << ms << false;
    QTest::newRow("copy 15 ms after, with wire time") << 15 << true;
}

// A module that sends each reply twice: the copy never answers another
// request, though many replies have the same length and the offsets and B
// values read alike: every value is the module's, with exit 0.
void TestCtlModule::aRepeatedReplyAnswersNothing()
{
    QFETCH(int, copyMs);
    QFETCH(bool, lineTime);
    const QStringList module{"--fixed", "--id",      "4242",   "--temp",       "1=21.5",   "--temp",     "3=-3.2",
                             "--type",  "2=NTC",     "--type", "4=J",          "--offset", "3=-0.7",     "--k-value",
                             "3=1234",  "--b-value", "4=-2",   "--resistance", "1=1111",   "--disabled", "2"};
    const QStringList wire = lineTime ? QStringList{"--line-time"} : QStringList{};
    // Two modules with the same settings, of which only one repeats itself. What the plain one
    // answers is the expected result, so no value has to be written out here.
    ModuleSimulator plain, twice;
    QVERIFY2(plain.start(module + wire), qPrintable(plain.error()));
    QVERIFY2(twice.start(module + wire + QStringList{"--reply-twice", QString::number(copyMs)}),
             qPrintable(twice.error()));
    // Single reads in a row, each its own request of four registers, and
    // writes read back.
    const QStringList singles{"read", "temperature", "type", "offset", "k", "b", "resistance", "enable", "--json"};
    // read all joins neighbouring registers into larger requests, while the second list asks for
    // parameters one after another. Several of those replies have the same length, which is where
    // a copy could most easily be taken for the next answer.
    for (const QStringList &args : {QStringList{"read", "all", "--json"}, singles}) {
        const CtlRun expected = Ctl(args, {plain.linkPath()});
        QVERIFY2(expected.exitCode == 0, Said(expected));
        // The second run opens the line just after the first has closed it, when a copy of the
        // first run's last reply may still be on its way.
        for (int run = 0; run < 2; ++run) {
            // -v writes to standard error, so standard output is still plain JSON and can be
            // compared as an object.
            const CtlRun r = Ctl(QStringList{"-v"} + args, {twice.linkPath()});
            QVERIFY2(r.exitCode == 0, Said(r));
            QCOMPARE(r.json().object(), expected.json().object());
        }
    }
    // write reads the value back before it reports success, so exit 0 is the whole check. Both
    // values go to the same register: a late copy from the first write carries 1.5 and would not
    // agree with the -2 of the second.
    for (const QString &value : {QStringLiteral("offset=1.5"), QStringLiteral("offset=-2")}) {
        const CtlRun w = Ctl({"write", value, "--channel", "1"}, {twice.linkPath()});
        QVERIFY2(w.exitCode == 0, Said(w));
    }
}

void TestCtlModule::aReadNeedsNoPortListing_data()
{
    QTest::addColumn<bool>("byPath"); // else COM1 through KD7263_PORTS
    QTest::newRow("a device path") << true;
    QTest::newRow("COM1 named by KD7263_PORTS") << false;
}

// With no udev and no sysfs to list ports from, a read on a port named by
// its path, or by a number KD7263_PORTS maps, works all the same.
void TestCtlModule::aReadNeedsNoPortListing()
{
    QFETCH(bool, byPath);
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed", "--temp", "1=21.5"}), qPrintable(sim.error()));
    // COM1 means something only through the map, so the row without a path needs KD7263_PORTS; the
    // row with a path has the variable removed below, to show that the path alone is enough.
    const QString port = byPath ? sim.linkPath() : QStringLiteral("COM1");
    QProcessEnvironment env = CtlEnvironment(byPath ? QStringList() : QStringList{sim.linkPath()});
    if (byPath)
        env.remove(QStringLiteral("KD7263_PORTS"));
    // A mount namespace of its own, where /sys and /run/udev are empty.
    const QString script = QStringLiteral("mount -t tmpfs none /sys && { [ ! -d /run/udev ] || mount -t tmpfs none "
                                          "/run/udev; } && exec \"$0\" \"$@\"");
    QProcess p;
    p.setProcessEnvironment(env);
    // With sh -c, the argument after the script becomes $0 and the rest "$@", so the script ends
    // by running the tool with its own options. exec puts the tool in the shell's place: the exit
    // code and output read below are the tool's. If a mount fails, the && chain stops before the
    // tool is started.
    p.start(QStringLiteral("unshare"),
            {"--mount", "sh", "-c", script, CtlProgram(), "--port", port, "read", "temperature", "--channel", "1",
             "--json"});
    // unshare may not be installed, or not usable, on the machine that runs the tests; that says
    // nothing about the tool, so the test is skipped.
    if (!p.waitForStarted() || !p.waitForFinished(20000))
        QSKIP("unshare does not run here");
    const QString err = QString::fromUtf8(p.readAllStandardError());
    // Only a message from unshare or mount itself is a reason to skip. Any other nonzero exit came
    // from the tool and must fail the check that follows.
    if (p.exitCode() != 0 && (err.contains(QLatin1String("unshare:")) || err.contains(QLatin1String("mount:"))))
        QSKIP(qPrintable(QStringLiteral("no mount namespace here: ") + err));
    QVERIFY2(p.exitCode() == 0, qPrintable(err));
    const QJsonObject got = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    QCOMPARE(got, (QJsonObject{{"temperature", QJsonObject{{"1", 21.5}}}}));

    // Nor does it look there when it could.
    QTemporaryDir dir;
    // The second half needs no namespace: it runs the tool in the ordinary system, where the
    // listings can be reached, and looks at which files it asked for.
    const QString trace = dir.filePath(QStringLiteral("trace"));
    QProcess traced;
    traced.setProcessEnvironment(env);
    // -f follows child processes and threads, %file limits the trace to calls that take a file
    // name, and -o keeps the trace out of the tool's own standard error.
    traced.start(QStringLiteral("strace"),
                 {"-f", "-e", "trace=%file", "-o", trace, CtlProgram(), "--port", port, "read", "temperature",
                  "--channel", "1"});
    if (!traced.waitForStarted() || !traced.waitForFinished(20000) || traced.exitCode() != 0)
        QSKIP("strace does not run here");
    QFile f(trace);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString calls = QString::fromUtf8(f.readAll());
    // Shows first that the trace caught the tool opening its device. Without this, an empty trace
    // would pass the checks for absent paths.
    QVERIFY2(calls.contains(sim.linkPath()), qPrintable(calls));
    // strace prints file names in quotes, so the leading quote ties each match to the start of a
    // path.
    for (const char *listing : {"\"/run/udev", "\"/sys/class", "\"/sys/bus"})
        QVERIFY2(!calls.contains(QLatin1String(listing)), qPrintable(calls));
}

// Each value of read all is what a read of that parameter alone gives.
void TestCtlModule::readAllIsTheSingleReads()
{
    ModuleSimulator sim;
    // A few settings away from the defaults, one channel disabled among them, so that a mark in
    // place of a number has to agree between the two ways of reading too.
    QVERIFY2(sim.start({"--fixed", "--id", "777", "--type", "3=NTC", "--offset", "2=1.5", "--disabled", "4"}),
             qPrintable(sim.error()));
    const QStringList ports{sim.linkPath()};
    const CtlRun all = Ctl({"read", "all", "--json"}, ports);
    QVERIFY2(all.exitCode == 0, Said(all));
    const QJsonObject values = all.json().object();
    // Guards the loop below: with an empty or nearly empty object it would check little or nothing
    // and still pass.
    QVERIFY(values.size() > 10);
    for (auto it = values.begin(); it != values.end(); ++it) {
        // The JSON key is used as the parameter name, so each key that read all prints must also
        // be accepted by read. The reply must hold that one key and nothing else.
        const CtlRun one = Ctl({"read", it.key(), "--json"}, ports);
        QVERIFY2(one.exitCode == 0, Said(one));
        QCOMPARE(one.json().object(), (QJsonObject{{it.key(), it.value()}}));
    }
}

void TestCtlModule::readUsesTheFewestRequests_data()
{
    QTest::addColumn<QStringList>("args");
    // A request is given without its CRC: station, function 03, first register and number of
    // registers, two bytes each for the last two. "01 03 00 28 00 01" asks station 1 for one
    // register from 0x0028, the temperature of CH1.
    QTest::addColumn<QStringList>("requests"); // each once, in order
    QTest::newRow("one channel") << QStringList{"temperature", "--channel", "1"} << QStringList{"01 03 00 28 00 01"};
    // Per-channel parameters lie in four registers in a row, CH1 first. K starts at 0x0604, so one
    // request for four covers it, and in the last row CH4 is at 0x0028 + 3 = 0x002B and its enable
    // at 0x0258 + 3 = 0x025B.
    QTest::newRow("four channels at once") << QStringList{"k"} << QStringList{"01 03 06 04 00 04"};
    // Station, baud, module temperature, ID, stop bits and parity are neighbours.
    QTest::newRow("neighbours") << QStringList{"station", "parity", "id"} << QStringList{"01 03 00 1E 00 06"};
    // The offsets and the B values (zeros from the factory) first and last.
    QTest::newRow("all") << QStringList{"all"}
                         << QStringList{"01 03 01 F4 00 04", "01 03 00 04 00 01", "01 03 00 1E 00 06",
                                        "01 03 00 28 00 04", "01 03 00 DC 00 04", "01 03 02 58 00 04",
                                        "01 03 06 04 00 04", "01 03 06 68 00 04", "01 03 05 F0 00 04"};
    // A temperature mark needs the channel's enable to be named.
    QTest::newRow("mark") << QStringList{"temperature", "--channel", "4"}
                          << QStringList{"01 03 00 2B 00 01", "01 03 02 5B 00 01"};
}

// The first read on a line goes twice: the module says it again, where a
// copy of another run's last reply would not. So does any read in the
// line's first 120 ms (as many as the machine fits in): a read is asked at
// most twice, and the plan is the same.
void TestCtlModule::readUsesTheFewestRequests()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, requests);
    ModuleSimulator sim;
    // CH4 is disabled for the sake of the row that reads its temperature: the reply alone does not
    // say why there is no number, so the tool asks for the enable as well. CH1, which has a
    // number, costs no second request.
    QVERIFY2(sim.start({"--fixed", "--disabled", "4"}), qPrintable(sim.error()));
    const CtlRun r = Ctl(QStringList{"read"} + args, {sim.linkPath()});
    QVERIFY2(r.exitCode == 0, Said(r));
    QStringList got;
    QList<int> asked;
    for (const QString &line : LogSince(sim, 1).filter(QRegularExpression(QStringLiteral("^RX ")))) {
        // Cuts the request out of a log line such as "RX 01 03 00 28 00 01 ...": 3 characters for
        // "RX ", then six bytes as 6 x 2 digits and 5 spaces, 17 in all. The CRC after them is
        // left out.
        const QString request = line.mid(3, 17);
        // `got` and `asked` grow together: a request equal to the one just before it raises that
        // one's count. The same request coming back later, after a different one, makes a new
        // entry and fails the comparison with the plan.
        if (!got.isEmpty() && got.back() == request) {
            ++asked.back();
            continue;
        }
        got << request;
        asked << 1;
    }
    QCOMPARE(got, requests);
    // The comparison above returns on a mismatch and no row expects an empty plan, so there is a
    // first element here.
    QCOMPARE(asked.front(), 2);
    for (int n : asked)
        QVERIFY(n <= 2);
}

void TestCtlModule::verboseShowsEachExchange_data()
{
    QTest::addColumn<QStringList>("module");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("lines"); // after "TIME ms  station   1  "; IN: "in N ms"; "?": may be absent
    // The first read on a line is asked again to confirm it.
    QTest::newRow("read") << QStringList{} << QStringList{"read", "temperature", "--channel", "2"} << 0
                          << QStringList{"read CH2 temperature: 24.5 °C  IN  ok  TX 01 03 00 29 00 01 55 C2  "
                                         "RX 01 03 02 00 F5 78 03",
                                         "read CH2 temperature: 24.5 °C  IN  ok  asked again to confirm  "
                                         "TX 01 03 00 29 00 01 55 C2  RX 01 03 02 00 F5 78 03"};
    // Offset CH1 is register 0x01F4 and is held in tenths, so 1.5 goes as 00 0F, which is 15. The
    // reply to function 06 repeats the request; the read that follows is what shows the value was
    // stored.
    QTest::newRow("write, read back")
        << QStringList{} << QStringList{"write", "offset=1.5", "--channel", "1"} << 0
        << QStringList{"write CH1 offset: 1.5 °C  IN  ok  TX 01 06 01 F4 00 0F 89 C0  RX 01 06 01 F4 00 0F 89 C0",
                       "read CH1 offset: 1.5 °C  IN  ok  TX 01 03 01 F4 00 01 C4 04  RX 01 03 02 00 0F F8 40",
                       // within 120 ms of the line's first request (a machine that is not very busy)
                       "?read CH1 offset: 1.5 °C  IN  ok  asked again to confirm  TX 01 03 01 F4 00 01 C4 04  "
                       "RX 01 03 02 00 0F F8 40"};
    // An exception reply carries the function with its top bit set, 03 becoming 83, and then the
    // code. It is an answer, so one exchange is expected and no second try, unlike silence or a
    // damaged reply.
    QTest::newRow("exception") << QStringList{"--exception", "2"} << QStringList{"read", "k", "--channel", "1"} << 1
                               << QStringList{"read CH1 k  IN  exception: illegal data address  "
                                              "TX 01 03 06 04 00 01 C5 43  RX 01 83 02 C0 F1"};
    // No --retries is given: the default is one more try, which is why there are two lines and the
    // second is marked "try 2".
    QTest::newRow("no reply, tried again")
        << QStringList{"--no-reply"} << QStringList{"read", "k", "--channel", "1"} << 1
        << QStringList{"read CH1 k  no reply  TX 01 03 06 04 00 01 C5 43",
                       "read CH1 k  no reply  try 2  TX 01 03 06 04 00 01 C5 43"};
    // Only the last CRC byte differs between the two replies, 05 in place of FA. The fault is
    // spent after one reply, so the second try succeeds and the run ends with 0.
    QTest::newRow("bad CRC, tried again")
        << QStringList{"--bad-crc", "--fault-count", "1"} << QStringList{"read", "k", "--channel", "1"}
        << 0
        // The try after the deadline is past the horizon of another run's copies: taken as it is.
        << QStringList{"read CH1 k  bad CRC  TX 01 03 06 04 00 01 C5 43  RX 01 03 02 03 E8 B8 05",
                       "read CH1 k: 1000  IN  ok  try 2  TX 01 03 06 04 00 01 C5 43  RX 01 03 02 03 E8 B8 FA"};
    // The noise comes before each reply, so it is shown twice, each time ahead of the exchange it
    // preceded. It belongs to no station, and its line names none.
    QTest::newRow("noise before the reply")
        << QStringList{"--garbage", "AA55"} << QStringList{"read", "k", "--channel", "1"} << 0
        << QStringList{"unframed 2 bytes: AA 55",
                       "read CH1 k: 1000  IN  ok  TX 01 03 06 04 00 01 C5 43  RX 01 03 02 03 E8 B8 FA",
                       "unframed 2 bytes: AA 55",
                       "read CH1 k: 1000  IN  ok  asked again to confirm  TX 01 03 06 04 00 01 C5 43  "
                       "RX 01 03 02 03 E8 B8 FA"};
}

// -v shows each exchange as the bus monitor does, with the bytes that went.
void TestCtlModule::verboseShowsEachExchange()
{
    QFETCH(QStringList, module);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QStringList, lines);
    ModuleSimulator sim;
    QVERIFY2(sim.start(QStringList{"--fixed"} + module), qPrintable(sim.error()));
    const CtlRun r = Ctl(QStringList{"-v"} + args, {sim.linkPath()});
    QVERIFY2(r.exitCode == exitCode, Said(r));
    // Keeps the exchange lines, which start with spaces and a time in ms, and drops the tool's own
    // messages, such as the final error of a run that exits with 1.
    const QStringList said =
        r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts).filter(QRegularExpression(QStringLiteral("^ +\\d+ ms  ")));
    // Walks through what was said while the loop walks through what is expected. It moves on only
    // when a line matched, so the order counts and an absent optional line uses nothing up.
    qsizetype at = 0; // in `said`
    for (QString line : lines) {
        const bool optional = line.startsWith(QLatin1Char('?'));
        if (optional)
            line.remove(0, 1);
        const QString station =
            line.startsWith(QLatin1String("unframed")) ? QString() : QStringLiteral("station   1  ");
        // The expected text is escaped first and the time put in afterwards; the other way round,
        // the \d+ would be escaped too and match only itself. IN is replaced wherever it stands,
        // so no expected line may use those two capitals for anything else.
        const QString pattern = QStringLiteral("^ +\\d+ ms  ")
            + QRegularExpression::escape(station + line).replace(QLatin1String("IN"), QLatin1String("in \\d+ ms"))
            + QLatin1Char('$');
        // The bound is checked first: when the tool said too little, this is a plain mismatch, not
        // a read past the end.
        const bool matches = at < said.size() && said.at(at).contains(QRegularExpression(pattern));
        if (optional && !matches)
            continue;
        QVERIFY2(matches, qPrintable(said.join(QLatin1Char('\n')) + "\n" + pattern));
        ++at;
    }
    // Every line said must have been accounted for; an exchange too many fails here.
    QCOMPARE(at, said.size());
}

void TestCtlModule::aRoundedValueIsSaid_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("said"); // empty: the value is held as typed
    QTest::addColumn<QString>("readBack");
    // Offsets are rounded as a count of tenths, a half going to the even neighbour: 1.55 is 15.5
    // tenths and becomes 16, so 1.6.
    QTest::newRow("half up to even") << "offset=1.55"
                                     << "offset: 1.55 → 1.6 (the module keeps tenths)"
                                     << "1.6";
    // -1.25 is -12.5 tenths, and the even neighbour is -12, so -1.2. Rounding halves away from
    // zero would give -1.3.
    QTest::newRow("half down to even") << "offset=-1.25"
                                       << "offset: -1.25 → -1.2 (the module keeps tenths)"
                                       << "-1.2";
    // 0.04 is 0.4 tenths and becomes 0: a value that is lost altogether is said like any other.
    QTest::newRow("hundredths") << "offset=0.04"
                                << "offset: 0.04 → 0.0 (the module keeps tenths)"
                                << "0.0";
    QTest::newRow("tenths") << "offset=1.5"
                            << ""
                            << "1.5";
    // A whole number is held exactly, so nothing is said, though it reads back with its decimal as
    // 2.0.
    QTest::newRow("whole") << "offset=2"
                           << ""
                           << "2.0";
}

void TestCtlModule::aRoundedValueIsSaid()
{
    QFETCH(QString, item);
    QFETCH(QString, said);
    QFETCH(QString, readBack);
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed"}), qPrintable(sim.error()));
    const QStringList ports{sim.linkPath()};
    const CtlRun w = Ctl({"write", item, "--channel", "1"}, ports);
    QVERIFY2(w.exitCode == 0, Said(w));
    // Checked both ways: a rounded value must be mentioned, and one the module can hold must not
    // be.
    QCOMPARE(w.err.contains(QLatin1String("keeps tenths")), !said.isEmpty());
    if (!said.isEmpty())
        QVERIFY2(w.errLines().contains(QStringLiteral("kd7263ctl: ") + said), Said(w));
    const CtlRun r = Ctl({"read", "offset", "--channel", "1"}, ports);
    QVERIFY2(r.exitCode == 0, Said(r));
    // Compares the whole line, spacing included, so a change to the width of the text columns also
    // shows here.
    QCOMPARE(r.outLines(), QStringList{QStringLiteral("offset             CH1 ") + readBack + QStringLiteral(" °C")});
}

// apply says what a file holds that the module keeps only rounded, as write
// does for a typed value.
void TestCtlModule::aRoundedValueInASnapshotIsSaid_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("said");
    // Only the first channel is reported. 0.3 has no exact binary form, but it is a whole number
    // of tenths and must pass without a word.
    QTest::newRow("one module") << QByteArray(R"({"settings": {"offset": {"1": 1.55, "2": 0.3}}})") << QStringList{}
                                << QStringList{"kd7263ctl: offset CH1: 1.55 → 1.6 (the module keeps tenths)"};
    // A file can also hold several modules, keyed by station; --station picks the entry, and the
    // message then starts with that station.
    QTest::newRow("by station") << QByteArray(R"({"1": {"settings": {"offset": {"3": -1.25}}}})")
                                << QStringList{"--station", "1"}
                                << QStringList{
                                       "kd7263ctl: station 1: offset CH3: -1.25 → -1.2 (the module keeps tenths)"};
    QTest::newRow("tenths") << QByteArray(R"({"settings": {"offset": {"1": 1.5}}})") << QStringList{} << QStringList{};
}

void TestCtlModule::aRoundedValueInASnapshotIsSaid()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, args);
    QFETCH(QStringList, said);
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed"}), qPrintable(sim.error()));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rounded.json"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(file) == file.size());
    // Closed, and so flushed, before the tool opens the file in a process of its own.
    f.close();
    const CtlRun r = Ctl(args + QStringList{"apply", path}, {sim.linkPath()});
    QVERIFY2(r.exitCode == 0, Said(r));
    // The filter lets other messages through unseen, but the rounding ones must be exactly these:
    // for the row in tenths, none at all.
    QCOMPARE(r.errLines().filter(QStringLiteral("keeps tenths")), said);
}

void TestCtlModule::writeThenReadBack()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed"}), qPrintable(sim.error()));
    const QStringList ports{sim.linkPath()};
    // Offsets start at 0x01F4 for CH1, so CH2 is 0x01F5, the register looked for in the log below.
    CtlRun w = Ctl({"write", "offset=-1.25", "--channel", "2"}, ports);
    QVERIFY2(w.exitCode == 0, Said(w));
    // Tenths, the half to even, as the window rounds.
    QVERIFY(!sim.waitForLine(QStringLiteral("^SET 0x01F5 = -12 \\(was 0\\)$")).isEmpty());
    CtlRun r = Ctl({"read", "offset", "--channel", "2", "--json"}, ports);
    QCOMPARE(r.json().object().value("offset").toObject().value("2").toDouble(), -1.2);

    // One request for four channels of a parameter the module takes at once.
    qsizetype from = sim.lines().size();
    // Function 10 writes a run of registers: first register, how many (4), how many bytes (8),
    // then the values. PT1000 is stored as 1 and 65535 as FF FF. The type is typed in lower case
    // here and reads back as PT1000.
    w = Ctl({"write", "type=pt1000", "k=65535", "--channel", "all"}, ports);
    QVERIFY2(w.exitCode == 0, Said(w));
    const QStringList log = LogSince(sim, from);
    QCOMPARE(Count(log, "^RX 01 10 00 DC 00 04 08 00 01 00 01 00 01 00 01 "), 1);
    QCOMPARE(Count(log, "^RX 01 10 06 04 00 04 08 FF FF FF FF FF FF FF FF "), 1);
    // No single-register write may appear: four separate writes would leave the same values
    // behind, and only the log tells the two apart.
    QCOMPARE(Count(log, "^RX 01 06 "), 0);
    from = sim.lines().size();
    // --all-channels is another way to say --channel all and must give the same single request.
    w = Ctl({"write", "enable=on", "--all-channels"}, ports);
    QVERIFY2(w.exitCode == 0, Said(w));
    QCOMPARE(Count(LogSince(sim, from), "^RX 01 10 02 58 00 04 08 00 01 00 01 00 01 00 01 "), 1);
    r = Ctl({"read", "type", "k", "--channel", "all", "--json"}, ports);
    QCOMPARE(r.json().object().value("type").toObject(), Channels({"PT1000", "PT1000", "PT1000", "PT1000"}));
    QCOMPARE(r.json().object().value("k").toObject(), Channels({65535, 65535, 65535, 65535}));

    // A negative B goes as its two's complement; enable by name or number.
    w = Ctl({"write", "b=-1", "enable=0", "--channel", "3"}, ports);
    QVERIFY2(w.exitCode == 0, Said(w));
    // Shows what the two writes did: -1 comes back as the word 65535, enable=0 reads as "off", and
    // the channel's temperature gives way to "disabled".
    r = Ctl({"read", "b", "enable", "temperature", "--channel", "3", "--json"}, ports);
    QCOMPARE(r.json().object().value("b").toObject().value("3").toInt(), 65535);
    QCOMPARE(r.json().object().value("enable").toObject().value("3").toString(), QStringLiteral("off"));
    QCOMPARE(r.json().object().value("temperature").toObject().value("3").toString(), QStringLiteral("disabled"));
}

void TestCtlModule::communicationSettingsGoLast()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed"}), qPrintable(sim.error()));
    // Typed in the opposite order to the one wanted: the station and rate come first on the
    // command line, and the offset must still be written before them.
    const CtlRun w = Ctl({"write", "station=5", "baud=19200", "offset=1", "--channel", "1"}, {sim.linkPath()});
    QVERIFY2(w.exitCode == 0, Said(w));
    QVERIFY2(w.err.contains(QLatin1String("restart")), Said(w));
    // The log line for a stored value comes after the reply, so the tool may have ended before the
    // last one is there; hence the wait for three before they are looked at.
    const QStringList sets =
        sim.waitForCount(QStringLiteral("^SET "), 3, 1).filter(QRegularExpression(QStringLiteral("^SET ")));
    QCOMPARE(sets.size(), 3);
    // The order in which the module stored them: the offset as 10 tenths, then the station, then
    // the rate, which is held as a code, 6 for 19200, not as a number of bits per second.
    QVERIFY(sets.at(0).startsWith(QLatin1String("SET 0x01F4 = 10")));
    QVERIFY(sets.at(1).startsWith(QLatin1String("SET 0x001E = 5")));
    QVERIFY(sets.at(2).startsWith(QLatin1String("SET 0x001F = 6")));
    // Stored, not yet in force: the module still answers as station 1.
    const CtlRun r = Ctl({"read", "station", "baud", "--json"}, {sim.linkPath()});
    QCOMPARE(r.json().object(), (QJsonObject{{"station", 5}, {"baud", 19200}}));
}

void TestCtlModule::badValuesSendNothing_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("says");
    // The offset is a signed word of tenths, -32768 to 32767, so the range is -3276.8 to 3276.7.
    // The value here is just one step above it.
    QTest::newRow("offset over") << QStringList{"write", "offset=3276.8", "--channel", "1"} << "-3276.8 to 3276.7";
    QTest::newRow("offset text") << QStringList{"write", "offset=warm", "--channel", "1"} << "offset takes";
    QTest::newRow("k over") << QStringList{"write", "k=65536", "--channel", "1"} << "0 to 65535";
    QTest::newRow("k negative") << QStringList{"write", "k=-1", "--channel", "1"} << "0 to 65535";
    QTest::newRow("k fraction") << QStringList{"write", "k=1.5", "--channel", "1"} << "whole number";
    // B may be given as the signed or the unsigned reading of its word, so the range runs from
    // -32768 to 65535; this is the first value below it.
    QTest::newRow("b under") << QStringList{"write", "b=-32769", "--channel", "1"} << "-32768 to 65535";
    QTest::newRow("type unknown") << QStringList{"write", "type=PT50", "--channel", "1"} << "PT100, PT1000";
    QTest::newRow("enable 2") << QStringList{"write", "enable=2", "--channel", "1"} << "off, on";
    QTest::newRow("station 0") << QStringList{"write", "station=0"} << "1 to 247";
    QTest::newRow("station 248") << QStringList{"write", "station=248"} << "1 to 247";
    QTest::newRow("baud unknown") << QStringList{"write", "baud=12345"} << "9600";
    QTest::newRow("baud 43000") << QStringList{"write", "baud=43000"} << "43000";
    QTest::newRow("parity mark") << QStringList{"write", "parity=mark"} << "none, odd, even";
    QTest::newRow("stop bits 3") << QStringList{"write", "stop-bits=3"} << "1, 1.5, 2";
    QTest::newRow("read-only") << QStringList{"write", "temperature=20", "--channel", "1"} << "cannot write";
    QTest::newRow("no value") << QStringList{"write", "offset", "--channel", "1"} << "PARAM=VALUE";
    QTest::newRow("no channel") << QStringList{"write", "offset=1"} << "--channel";
    QTest::newRow("channel 5") << QStringList{"write", "offset=1", "--channel", "5"} << "1 to 4, or all";
    QTest::newRow("channel a word") << QStringList{"read", "k", "--channel", "one"} << "1 to 4, or all";
    QTest::newRow("channel and all channels")
        << QStringList{"write", "k=1", "--channel", "all", "--all-channels"} << "not both";
    // One bad value stops the good ones before it too.
    QTest::newRow("good then bad") << QStringList{"write", "k=5", "k=70000", "--channel", "1"} << "0 to 65535";
    // Station 0 is the Modbus broadcast address. Nobody replies to a broadcast, so a write sent
    // there could be neither confirmed nor read back.
    QTest::newRow("broadcast write") << QStringList{"write", "k=5", "--channel", "1", "--station", "0"} << "station 0";
    QTest::newRow("bad station") << QStringList{"read", "k", "--station", "248"} << "--station";
    QTest::newRow("unknown read") << QStringList{"read", "colour"} << "cannot read";
}

void TestCtlModule::badValuesSendNothing()
{
    QFETCH(QStringList, args);
    QFETCH(QString, says);
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed"}), qPrintable(sim.error()));
    const CtlRun r = Ctl(args, {sim.linkPath()});
    // 2, not 1: the command line is at fault, not the line or the module.
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(says), Said(r));
    // One line for people, with no usage text after it.
    QCOMPARE(r.err.count(QLatin1Char('\n')), 1);
    // The simulator is running and could answer, so an empty log shows that every value is checked
    // before the first request goes out.
    QCOMPARE(Count(LogSince(sim, 1), "^RX "), 0);
}

void TestCtlModule::applyMakesASecondModuleEqual()
{
    ModuleSimulator a, b;
    // The two IDs differ on purpose: they are identity, not settings, and must still differ once
    // the settings have been made equal.
    QVERIFY2(a.start(QStringList{"--fixed", "--id", "1111"} + SixDifferences), qPrintable(a.error()));
    QVERIFY2(b.start({"--fixed", "--id", "2222"}), qPrintable(b.error()));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.json"));
    const CtlRun snapA = SaveSnapshot(a.linkPath(), file);
    QVERIFY2(snapA.exitCode == 0, Said(snapA));

    // A dry run reports and writes nothing.
    const CtlRun dry = Ctl({"apply", file, "--dry-run", "--json"}, {b.linkPath()});
    QVERIFY2(dry.exitCode == 0, Said(dry));
    // One change for each pair in SixDifferences: type, B, offset, K, enable and station.
    QCOMPARE(dry.json().object().value("changes").toArray().size(), 6);
    QCOMPARE(Count(LogSince(b, 1), "^SET "), 0);

    const CtlRun apply = Ctl({"apply", file}, {b.linkPath()});
    QVERIFY2(apply.exitCode == 0, Said(apply));
    QCOMPARE(apply.outLines().size(), 6);
    QVERIFY2(apply.out.contains(QLatin1String("type CH1: PT100 -> NTC")), Said(apply));
    QVERIFY2(apply.out.contains(QLatin1String("station: 1 -> 3")), Said(apply));
    // Waits until all six are in the log, since the last may be written after the tool has ended.
    const QStringList sets =
        b.waitForCount(QStringLiteral("^SET "), 6, 1).filter(QRegularExpression(QStringLiteral("^SET ")));
    QCOMPARE(sets.size(), 6);
    // The station must come last, as for typed values.
    QVERIFY(sets.last().startsWith(QLatin1String("SET 0x001E = 3")));

    // No --station here: the module has stored station 3 but has not been restarted, so it still
    // answers at 1.
    const CtlRun snapB = Ctl({"snapshot"}, {b.linkPath()});
    const QJsonObject objA = QJsonDocument::fromJson(snapA.out.toUtf8()).object();
    const QJsonObject objB = snapB.json().object();
    QCOMPARE(objB.value("settings"), objA.value("settings"));
    QVERIFY(objB.value("identity") != objA.value("identity"));

    // Applied again: nothing differs, nothing is written.
    const qsizetype from = b.lines().size();
    const CtlRun again = Ctl({"apply", file}, {b.linkPath()});
    QVERIFY2(again.exitCode == 0 && again.err.contains(QLatin1String("nothing to change")), Said(again));
    QCOMPARE(Count(LogSince(b, from), "^SET "), 0);
}

void TestCtlModule::watchPrintsRows()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed", "--temp", "1=20.5", "--broken", "2", "--module-temp", "30"}),
             qPrintable(sim.error()));
    const CtlRun r = Ctl({"watch", "--count", "3", "--interval", "200"}, {sim.linkPath()});
    QVERIFY2(r.exitCode == 0, Said(r));
    // The live view's log: its header (the port by default is COM1, named as
    // when given), an empty cell for a broken channel and the status that
    // says why.
    const QStringList lines = r.outLines();
    // Eight header lines and the three rows asked for.
    QCOMPARE(lines.size(), 11);
    QVERIFY2(lines.at(0).startsWith(QLatin1String("# kd7263ctl ")), qPrintable(lines.at(0)));
    QCOMPARE(
        lines.mid(1, 7),
        LiveLogHeader("COM1 (" + sim.linkPath() + ")", 9600, lines.at(4).section(QLatin1Char(' '), -1).toInt(), 200));
    // The row's fields: UTC time to the millisecond, four channels, the module's temperature and
    // the status. CH2 is broken, so its cell is empty, but its comma stays and the columns keep
    // their places.
    const QRegularExpression row(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z,20.5,,26.0,23.5,30.0,CH2 broken$"));
    for (int i = 8; i < 11; ++i)
        QVERIFY2(row.match(lines.at(i)).hasMatch(), qPrintable(lines.at(i)));
}

void TestCtlModule::watchMarksAMissedReply()
{
    ModuleSimulator sim;
    // Each row asks twice (channels, module); the first request goes unanswered.
    QVERIFY2(sim.start({"--fixed", "--no-reply", "--fault-count", "1"}), qPrintable(sim.error()));
    // Without retries the lost request costs the whole first row; with one, it would be asked
    // again and the row could still be filled.
    const CtlRun r = Ctl({"watch", "--count", "2", "--interval", "10", "--retries", "0", "--timeout", "200", "--json"},
                         {sim.linkPath()});
    // A missed row makes the run a failure for a script.
    QVERIFY2(r.exitCode == 1, Said(r));
    const QStringList lines = r.outLines();
    QCOMPARE(lines.size(), 2);
    // A missed row is printed, not left out, so a reader of the output still gets one line per
    // interval.
    QCOMPARE(QJsonDocument::fromJson(lines.at(0).toUtf8()).object().value("status").toString(),
             QStringLiteral("no reply"));
    // The fault was for one request, so the second row is complete, with the default 25.0 on CH1.
    const QJsonObject second = QJsonDocument::fromJson(lines.at(1).toUtf8()).object();
    QCOMPARE(second.value("status").toString(), QStringLiteral("ok"));
    QCOMPARE(second.value("temperature").toObject().value("1").toDouble(), 25.0);
}

// A module slow to answer at first (its first three replies 120 ms late):
// watch's rows cannot keep 200 ms by what it measured, from the header on;
// once its latest exchanges are quick it keeps 200 ms again. Each change is
// said. (The slow replies are far above what 200 ms allows, about 63 ms a
// read at 9600, and the quick ones far below it.)
void TestCtlModule::watchFollowsTheMeasuredPace()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed", "--delay", "120", "--fault-count", "3"}), qPrintable(sim.error()));
    const CtlRun r = Ctl({"watch", "--count", "8", "--interval", "200", "--timeout", "1000"}, {sim.linkPath()});
    QVERIFY2(r.exitCode == 0, Said(r));
    const QStringList said = r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(said.size() >= 2, qPrintable(r.err));
    // The new interval comes from measured times and differs from run to run, so it is captured
    // rather than compared with a fixed number.
    const QRegularExpression raised(QStringLiteral(
        "^kd7263ctl: --interval 200 ms is shorter than a row's reads take at 9600 bit/s: a row every (\\d+) ms$"));
    const QRegularExpressionMatch first = raised.match(said.first());
    QVERIFY2(first.hasMatch(), qPrintable(said.first()));
    const int raisedMs = first.captured(1).toInt();
    // It must be longer than the 200 ms asked for, or the message would contradict itself.
    QVERIFY2(raisedMs > 200, qPrintable(said.first()));
    QCOMPARE(said.last(), QStringLiteral("kd7263ctl: a row every 200 ms, as asked"));
    const QStringList lines = r.outLines();
    // The header must state the interval in force, not the one on the command line, and agree with
    // the message.
    QVERIFY2(lines.contains(QStringLiteral("# interval: %1 ms").arg(raisedMs)), qPrintable(r.out));
    // The module was slow but never silent: with a timeout of 1000 ms, all eight rows have to be
    // complete.
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^\\d{4}-.*,ok$"))).size(), 8);
}

void TestCtlModule::watchSaysTheLiveViewsStatusWords_data()
{
    QTest::addColumn<QStringList>("module");
    QTest::addColumn<QStringList>("form"); // of watch
    QTest::addColumn<QString>("status");
    // "1-1" is a range of a single station. It turns on the output for a list of stations while
    // there is still only one module, so the same status word can be expected from all four forms.
    const QList<std::pair<const char *, QStringList>> forms{
        {"csv", {}},
        {"json", {"--json"}},
        {"list", {"--station", "1-1"}},
        {"list json", {"--station", "1-1", "--json"}},
    };
    // The words of the live view's log; a row without a reply is one of them.
    const QList<std::tuple<const char *, QStringList, QString>> modules{
        {"ok", {"--fixed"}, "ok"},
        {"broken", {"--fixed", "--broken", "2"}, "CH2 broken"},
        {"disabled", {"--fixed", "--disabled", "3"}, "CH3 disabled"},
        {"two at once", {"--fixed", "--broken", "1", "--disabled", "4"}, "CH1 broken; CH4 disabled"},
        {"no reply", {"--fixed", "--no-reply"}, "no reply"},
    };
    // Each module state is crossed with each form, giving names such as "no reply, list json".
    for (const auto &[name, module, status] : modules)
        for (const auto &[form, options] : forms)
            QTest::addRow("%s, %s", name, form) << module << options << status;
}

void TestCtlModule::watchSaysTheLiveViewsStatusWords()
{
    QFETCH(QStringList, module);
    QFETCH(QStringList, form);
    QFETCH(QString, status);
    ModuleSimulator sim;
    QVERIFY2(sim.start(module), qPrintable(sim.error()));
    const CtlRun r =
        Ctl(QStringList{"watch", "--count", "1", "--retries", "0", "--timeout", "200"} + form, {sim.linkPath()});
    QVERIFY2(r.exitCode == (status == QLatin1String("no reply") ? 1 : 0), Said(r));
    // The last line, because CSV has its header first. With no output at all it is an empty
    // string, and the comparison at the end fails instead of the program crashing.
    const QString row = r.outLines().isEmpty() ? QString() : r.outLines().last();
    QString said;
    if (form.contains(QLatin1String("--json"))) {
        const QJsonObject line = QJsonDocument::fromJson(row.toUtf8()).object();
        const bool list = form.contains(QLatin1String("--station"));
        // With a list, each station's values are an object under its number, and the outer status
        // sums up the row; with a single module the values and status are at the top.
        said = (list ? line.value("1").toObject() : line).value("status").toString();
        // A list's row says which station lacks what.
        QCOMPARE(line.value("status").toString(),
                 list && status != QLatin1String("ok") ? QStringLiteral("1: ") + status : status);
    } else {
        // The status is the last field. Two conditions are joined with "; ", not a comma, so the
        // cut still gives the whole text, as in "CH1 broken; CH4 disabled".
        said = row.section(QLatin1Char(','), -1);
    }
    QCOMPARE(said, status);
}

void TestCtlModule::watchEndsCleanlyOnInterrupt()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed"}), qPrintable(sim.error()));
    QProcess watch;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KD7263_PORTS"), sim.linkPath());
    watch.setProcessEnvironment(env);
    watch.start(CtlProgram(), {"watch", "--interval", "20"});
    QByteArray out;
    // Ten lines are the header and at least two rows, so the interrupt comes while the loop is
    // running, not during start-up.
    QVERIFY(QTest::qWaitFor(
        [&] {
            watch.waitForReadyRead(50);
            out += watch.readAllStandardOutput();
            return out.count('\n') >= 10; // the header's 8 lines, then rows
        },
        10000));
    ::kill(pid_t(watch.processId()), SIGINT);
    QVERIFY(watch.waitForFinished(5000));
    // Picks up what was printed between the last read and the end; without it the check for a
    // whole last row would look at old output.
    out += watch.readAllStandardOutput();
    // NormalExit means the tool caught the signal and ended by itself. No row was missed, so the
    // code is 0.
    QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
    QCOMPARE(watch.exitCode(), 0);
    // Every row whole: the interrupt ends the loop between rows.
    QVERIFY(out.endsWith(",ok\n"));
    // Passes over the eight header lines. A whole row has seven fields, so six commas.
    const QStringList rows = QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(8);
    for (const QString &row : rows)
        QCOMPARE(row.count(QLatin1Char(',')), 6);
}

void TestCtlModule::watchCarriesOnAcrossALostLine_data()
{
    QTest::addColumn<bool>("killed");
    QTest::newRow("module stopped") << false;
    // Killed, it closes nothing: the line breaks under the reader.
    QTest::newRow("module killed") << true;
}

void TestCtlModule::watchCarriesOnAcrossALostLine()
{
    QFETCH(bool, killed);
    const QStringList options{"--fixed", "--temp", "1=20.5"};
    ModuleSimulator sim;
    QVERIFY2(sim.start(options), qPrintable(sim.error()));
    // Above the pace of a row's reads at 9600 bit/s, so nothing is said of it.
    Running watch({"watch", "--interval", "150"}, {sim.linkPath()});
    // Counts rows by their last field, the comma before it included, so header lines are not taken
    // for rows.
    const auto rows = [](const QStringList &lines, const QString &status) {
        return int(lines.filter(QRegularExpression(QStringLiteral(",%1$").arg(status))).size());
    };
    // Several good rows first, so the line is known to work before it is taken away.
    QVERIFY(watch.waitFor([&](const QStringList &l) { return rows(l, "ok") >= 3; }));
    if (killed) {
        sim.process().kill();
        QVERIFY(sim.process().waitForFinished(5000));
        // Its link dangles at a pseudo-terminal number that another program
        // (a test beside this one) may be given next: a real adapter's node
        // goes with it, so does the link here.
        QFile::remove(sim.linkPath());
    } else {
        // The orderly end: the simulator is asked to stop, in contrast to the kill above, after
        // which it can do nothing more.
        sim.stop();
    }
    QVERIFY(watch.waitFor([&](const QStringList &l) { return rows(l, "no reply") >= 3; }));
    // A new module on the same path.
    QVERIFY2(sim.start(options), qPrintable(sim.error()));
    // Counted anew after the restart: three rows beyond this number must come from the new module,
    // not from before the break.
    const int okBefore = rows(watch.lines(), "ok");
    QVERIFY(watch.waitFor([&](const QStringList &l) { return rows(l, "ok") >= okBefore + 3; }));
    // The interrupt ends it as cleanly as in the test above, but the exit code is 1 because of the
    // rows missed meanwhile.
    QVERIFY(watch.interrupt());
    QCOMPARE(watch.exitCode(), 1); // rows were missed

    // Every interval has its row: values, then missed ones, then values again.
    QStringList status;
    // Folds runs of equal statuses into one entry, so the number of rows in each phase, which
    // depends on the machine, does not matter. A phase that flickers, such as a good row among the
    // missed ones, would make the list longer than three and fail.
    for (const QString &row : watch.lines().mid(8)) {
        const QString s = row.section(QLatin1Char(','), -1);
        if (status.isEmpty() || status.last() != s)
            status << s;
        if (s == QLatin1String("ok"))
            QVERIFY2(row.section(QLatin1Char(','), 1, 1) == QLatin1String("20.5"), qPrintable(row));
        else
            QCOMPARE(row.count(QLatin1Char(',')), 6);
    }
    QCOMPARE(status, (QStringList{"ok", "no reply", "ok"}));
    // Said once when it went and once when it came back.
    const QStringList said = watch.err().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Exactly two messages for many missed rows: the loss is not said again for each of them.
    QCOMPARE(said.size(), 2);
    QVERIFY2(said.at(0).contains(QLatin1String("broke")), qPrintable(said.at(0)));
    QVERIFY2(said.at(1).contains(QLatin1String("is back")), qPrintable(said.at(1)));
}

void TestCtlModule::applyStopsBetweenWritesOnInterrupt()
{
    ModuleSimulator source, slow;
    QVERIFY2(source.start(QStringList{"--fixed"} + SixDifferences), qPrintable(source.error()));
    // Each write takes its time on the wire at 1200 bit/s.
    QVERIFY2(slow.start({"--fixed", "--baud", "1200", "--line-time", "--turnaround", "20"}), qPrintable(slow.error()));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.json"));
    const CtlRun snap = SaveSnapshot(source.linkPath(), file);
    QVERIFY2(snap.exitCode == 0, Said(snap));
    // The dry run gives the full list of changes without writing any; the real run is measured
    // against it.
    const CtlRun dry = Ctl({"--baud", "1200", "apply", file, "--dry-run"}, {slow.linkPath()});
    QVERIFY2(dry.exitCode == 0, Said(dry));
    const int changes = int(dry.outLines().size());
    // The file comes from a module at 9600 and this one is set to 1200, so the rate is a seventh
    // difference.
    QCOMPARE(changes, 7); // the six settings and the baud code

    Running apply({"--baud", "1200", "apply", file}, {slow.linkPath()});
    // Each change is shown as it is written.
    QVERIFY(apply.waitFor([](const QStringList &l) { return !l.isEmpty(); }));
    // Sent as soon as the first change is shown, when the remaining ones still need their time on
    // the slow line.
    QVERIFY(apply.interrupt());
    QCOMPARE(apply.exitCode(), 1);
    const QStringList written = apply.lines();
    QVERIFY2(written.size() < changes, qPrintable(written.join(QLatin1Char('\n'))));
    const QString err = apply.err();
    // The captures are the number written, the number in all and the names of those not written,
    // separated by commas.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("interrupted: (\\d+) of (\\d+) changes written; not written: (.*)$"),
                           QRegularExpression::MultilineOption)
            .match(err);
    QVERIFY2(m.hasMatch(), qPrintable(err));
    QCOMPARE(m.captured(1).toInt(), int(written.size()));
    QCOMPARE(m.captured(2).toInt(), changes);
    // What was written and what was not make up every change, once each.
    QStringList names = m.captured(3).split(QStringLiteral(", "));
    // Takes the name before the first ": ", so "type CH1: PT100 -> NTC" gives "type CH1", the form
    // the interrupt message uses.
    for (const QString &line : written)
        names << line.section(QStringLiteral(": "), 0, 0);
    QStringList expected;
    for (const QString &line : dry.outLines())
        expected << line.section(QStringLiteral(": "), 0, 0);
    // Sorted because the two lists are put together in different orders. Duplicates are kept, so a
    // change reported both as written and as not written fails as surely as one reported nowhere.
    names.sort();
    expected.sort();
    QCOMPARE(names, expected);
    // The module got each write whole and stored exactly those.
    const QStringList log = slow.waitForCount(QStringLiteral("^SET "), int(written.size()), 1);
    QCOMPARE(Count(log, "^SET "), int(written.size()));
    // Writes of one register (06) and of several (10) both count: as many requests as changes
    // shown means none was sent and then left out of the report.
    QCOMPARE(Count(log, "^RX 01 (06|10) "), int(written.size()));
    QCOMPARE(Count(log, "^IGNORED "), 0);
}

void TestCtlModule::failuresExitWithOne_data()
{
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("says");
    // A module at another rate is as silent as an absent one, so the message points to the command
    // that searches for it.
    QTest::newRow("wrong rate") << QStringList{"--baud", "19200"} << QStringList{"--timeout", "200"}
                                << "kd7263ctl find";
    QTest::newRow("no reply") << QStringList{"--no-reply"} << QStringList{"--timeout", "200"} << "no answer";
    QTest::newRow("other station") << QStringList{"--station", "9"} << QStringList{"--timeout", "200"}
                                   << "no answer from station 1";
    QTest::newRow("bad crc") << QStringList{"--bad-crc"} << QStringList{} << "bad CRC";
    // A window of 0 ms makes the module refuse any reset, which gives the refusal its own
    // explanation in place of the general one.
    QTest::newRow("refused reset") << QStringList{"--reset-window-ms", "0"} << QStringList{"reset"}
                                   << "illegal data value (exception 03): the module takes a reset only";
    QTest::newRow("illegal function") << QStringList{"--exception", "1"} << QStringList{}
                                      << "illegal function (exception 01)";
    QTest::newRow("illegal address") << QStringList{"--exception", "2"} << QStringList{}
                                     << "illegal data address (exception 02)";
    QTest::newRow("device failure") << QStringList{"--exception", "4"} << QStringList{}
                                    << "slave device failure (exception 04)";
    QTest::newRow("busy") << QStringList{"--exception", "6"} << QStringList{}
                          << "refused the request: slave device busy (exception 06): it is busy; try again";
    // 0x0B comes from a gateway that got no answer: the module refused nothing.
    QTest::newRow("gateway, no answer behind it")
        << QStringList{"--exception", "11"} << QStringList{}
        << "the gateway did not reach the module: gateway target device failed to respond (exception 0B)";
    // The simulator takes the code in decimal and the tool prints it in hexadecimal: 65 is 41. It
    // has no name to show, so the number stands alone.
    QTest::newRow("other exception") << QStringList{"--exception", "65"} << QStringList{}
                                     << "refused the request: exception 41";
    QTest::newRow("missing port") << QStringList{} << QStringList{"--port", "/tmp/kd7263-no-such-port"}
                                  << "no device at /tmp/kd7263-no-such-port";
    // One port is mapped, so COM9 does not exist. The message gives the number of ports and the
    // command that lists them.
    QTest::newRow("no such COM") << QStringList{} << QStringList{"--port", "COM9"}
                                 << "there is no COM9 (1 port here): see `kd7263ctl ports`";
}

void TestCtlModule::failuresExitWithOne()
{
    QFETCH(QStringList, simOptions);
    QFETCH(QStringList, args);
    QFETCH(QString, says);
    ModuleSimulator sim;
    QVERIFY2(sim.start(QStringList{"--fixed"} + simOptions), qPrintable(sim.error()));
    // Rows normally hold only options, which are added to a plain read. The reset row brings its
    // own command, so the read is left out there.
    const bool command = args.contains(QStringLiteral("reset"));
    const CtlRun r =
        Ctl((command ? QStringList{} : QStringList{"read", "temperature", "--channel", "1"}) + args, {sim.linkPath()});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(says), Said(r));
    // One line of error and nothing on standard output, so a script that reads the output cannot
    // take a failure for a result.
    QCOMPARE(r.err.count(QLatin1Char('\n')), 1);
    QVERIFY(r.out.isEmpty());
}

void TestCtlModule::aDamagedReplyIsTriedAgain()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed", "--bad-crc", "--fault-count", "1"}), qPrintable(sim.error()));
    const CtlRun r = Ctl({"read", "temperature", "--channel", "1", "--retries", "1"}, {sim.linkPath()});
    QVERIFY2(r.exitCode == 0 && r.out.contains(QStringLiteral("25.0 °C")), Said(r));
    // The damaged one and its retry, which comes after the deadline, past
    // the horizon of another run's copies: taken without a second ask.
    QCOMPARE(Count(LogSince(sim, 1), "^RX "), 2);
}

// A write the module carried out but whose answer never came is unknown,
// not unwritten; a refused one is not written. The next change is not sent.
void TestCtlModule::aWriteWithoutAnAnswerIsNotCalledUnwritten_data()
{
    QTest::addColumn<QStringList>("fault");
    QTest::addColumn<QString>("says");
    // How many registers the module really changed, read from its log, whatever the tool claims.
    QTest::addColumn<int>("sets"); // registers the module changed
    // The module stores the offset and then keeps silent. The tool cannot know which happened, so
    // it counts 0 as written, names the offset as unconfirmed and only K as not written.
    QTest::newRow("no reply") << QStringList{"--no-reply"}
                              << "0 of 2 changes written; not confirmed, may be written (check with kd7263ctl read): "
                                 "offset CH1; not written: k CH1"
                              << 1;
    // A refusal is a clear answer: the register is unchanged, so nothing is left in doubt.
    QTest::newRow("refused") << QStringList{"--exception", "3"} << "illegal data value (exception 03)" << 0;
}

void TestCtlModule::aWriteWithoutAnAnswerIsNotCalledUnwritten()
{
    QFETCH(QStringList, fault);
    QFETCH(QString, says);
    QFETCH(int, sets);
    ModuleSimulator sim;
    QVERIFY2(sim.start(QStringList{"--fixed", "--fault-count", "1"} + fault), qPrintable(sim.error()));
    // Two changes in one run, so that there is one left to hold back after the first has failed.
    // No retries: a second ask would find the fault already spent and succeed.
    const CtlRun r = Ctl({"write", "offset=1.5", "k=1234", "--channel", "1", "--retries", "0", "--timeout", "300"},
                         {sim.linkPath()});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(says), Said(r));
    QVERIFY2(!r.err.contains(QStringLiteral("not written: offset")), Said(r));
    if (sets > 0)
        QVERIFY(!sim.waitForCount(QStringLiteral("^SET 0x01F4 = 15 "), 1).isEmpty());
    // Comes after the wait above, so a stored value that reaches the log late is not missed and a
    // second one would be seen.
    QCOMPARE(Count(LogSince(sim, 1), "^SET "), sets);
    // 0x0604 is K on CH1, the second change: no request for it may have gone out.
    QCOMPARE(Count(LogSince(sim, 1), "^RX 01 06 06 04 "), 0);
}

// Standard output on a full disk: the result is lost, so the run fails and
// says so; a watch without a count ends rather than reading on for no one.
void TestCtlModule::resultsThatReachNoOneFail_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("read") << QStringList{"read", "temperature", "--channel", "1"};
    QTest::newRow("snapshot") << QStringList{"snapshot"};
    QTest::newRow("watch") << QStringList{"watch", "--interval", "200"};
    QTest::newRow("watch as JSON") << QStringList{"watch", "--interval", "200", "--json"};
}

void TestCtlModule::resultsThatReachNoOneFail()
{
    QFETCH(QStringList, args);
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed"}), qPrintable(sim.error()));
    // Started directly because standard output has to go to a device rather than be collected.
    QProcess ctl;
    ctl.setProcessEnvironment(CtlEnvironment({sim.linkPath()}));
    // /dev/full accepts being opened and fails every write with "no space left", so the tool
    // learns of the loss only when it writes or flushes.
    ctl.setStandardOutputFile(QStringLiteral("/dev/full"));
    ctl.start(CtlProgram(), args);
    // Also the check that watch without a count gives up by itself; if it read on, this wait would
    // run out.
    QVERIFY(ctl.waitForFinished(20000));
    QCOMPARE(ctl.exitStatus(), QProcess::NormalExit);
    QCOMPARE(ctl.exitCode(), 1);
    const QString err = QString::fromUtf8(ctl.readAllStandardError());
    QVERIFY2(
        err.endsWith(QLatin1String("kd7263ctl: standard output could not be written whole: No space left on device\n")),
        qPrintable(err));
}

void TestCtlModule::aHeldPortIsRefused()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed"}), qPrintable(sim.error()));
    // As the window holds it.
    const int fd = ::open(QFile::encodeName(sim.linkPath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    // The lock is tied to this open file and lasts until it is closed. LOCK_NB makes the call fail
    // at once, not hang, should anything else hold the device.
    QCOMPARE(flock(fd, LOCK_EX | LOCK_NB), 0);
    const CtlRun r = Ctl({"read", "k", "--channel", "1"}, {sim.linkPath()});
    ::close(fd);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QLatin1String("held by another program")), Said(r));
    // Refused before a byte is sent, so the exchange of the program that holds the port is not
    // disturbed.
    QCOMPARE(Count(LogSince(sim, 1), "^RX "), 0);
    // The same command works once the lock is gone, so it was the lock that stopped it and not the
    // port or the module.
    QCOMPARE(Ctl({"read", "k", "--channel", "1"}, {sim.linkPath()}).exitCode, 0);
}

void TestCtlModule::restartAndReset()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed", "--restart-ms", "100"}), qPrintable(sim.error()));
    const QStringList ports{sim.linkPath()};
    // Stored only: the module goes on answering at station 1 until it restarts, so the restart
    // below needs no --station.
    QVERIFY2(Ctl({"write", "station=4"}, ports).exitCode == 0, "write station");
    const CtlRun restart = Ctl({"restart"}, ports);
    QVERIFY2(restart.exitCode == 0, Said(restart));
    // Waits until the module is up again with its new station; the reset after this is addressed
    // to 4 and would find nobody before then.
    QVERIFY(!sim.waitForLine(QStringLiteral("^RESTARTED station=4 ")).isEmpty());
    const CtlRun reset = Ctl({"reset", "--station", "4"}, ports);
    QVERIFY2(reset.exitCode == 0, Said(reset));
    // The reset brings back station 1 and 9600, which is why the last read works with no options.
    QVERIFY(!sim.waitForLine(QStringLiteral("^RESET station=1 baud=9600 ")).isEmpty());
    QCOMPARE(Ctl({"read", "station", "--json"}, ports).json().object().value("station").toInt(), 1);
}

void TestCtlModule::tcpThroughAGateway()
{
    // Nobody listening: a plain line, exit 1.
    const CtlRun none = Ctl({"read", "k", "--channel", "1", "--tcp", "127.0.0.1:1"});
    QVERIFY2(none.exitCode == 1 && none.err.contains(QLatin1String("cannot reach tcp://127.0.0.1:1")), Said(none));

    ModuleSimulator sim;
    // Port 0 lets the system pick a free one, so tests running side by side do not collide; the
    // address really used is asked from the simulator below.
    QVERIFY2(sim.start({"--fixed", "--tcp-listen", "127.0.0.1:0"}), qPrintable(sim.error()));
    const QString gateway = sim.tcpAddress();
    QVERIFY(!gateway.isEmpty());
    // No port map is passed: with --tcp the tool needs no serial device.
    const CtlRun r = Ctl({"read", "temperature", "k", "--channel", "1", "--json", "--tcp", gateway, "-v"});
    QVERIFY2(r.exitCode == 0, Said(r));
    QCOMPARE(r.json().object().value("k").toObject().value("1").toInt(), 1000);
    QCOMPARE(r.json().object().value("temperature").toObject().value("1").toDouble(), 25.0);
    // Frames with their TCP header: transaction, protocol, length, unit.
    QVERIFY2(r.err.contains(QStringLiteral("station   1  read CH1 temperature: 25.0 °C  in ")), Said(r));
    // Two bytes of transaction, two of protocol and a length of 6, counting what follows: unit 01,
    // function 03, two bytes of register and two of count. There is no CRC in this form.
    QVERIFY2(r.err.contains(QLatin1String("ok  TX 00 00 00 00 00 06 01 03 ")), Said(r));
    const CtlRun w = Ctl({"write", "offset=2", "--channel", "1", "--tcp", gateway});
    QVERIFY2(w.exitCode == 0, Said(w));
    // The offset of 2 degrees arrives as 20 tenths, the same as over the serial line.
    QVERIFY(!sim.waitForLine(QStringLiteral("^SET 0x01F4 = 20")).isEmpty());
}

// Provides main() with a QCoreApplication, so no display is needed. The .moc file must be included
// after the class, because Q_OBJECT is used in a .cpp file and the generated code needs the full
// definition.
QTEST_GUILESS_MAIN(TestCtlModule)
#include "tst_ctl_module.moc"
