// The simulator's command line and its life as a process: option errors,
// the help, the link it makes and removes, the log file.

#include "modbusmaster.h"
#include "module_words.h"
#include "support/processrun.h"
#include "support/simulator.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

using Run = ProcessRun;

// Runs the simulator to its end and returns its exit code, standard output and standard error
// together. It suits command lines that finish by themselves, such as a refused option, --help or
// --version; the tests that need a live simulator start a ModuleSimulator instead.
Run run(const QStringList &args)
{
    return RunProcess(ModuleSimulator::program(), args, QProcessEnvironment::systemEnvironment(), 10000);
}

} // namespace

// Two kinds of test share this class. Some run the program once through run() and judge the exit
// code and the texts; the others start a ModuleSimulator, mostly talk to it with ModbusMaster, and
// judge the lines it logs. QtTest uses one object for the whole run and calls the slots in the
// order they are declared, so files that one test leaves in m_dir are still there for the next.
class TestSimCli : public QObject
{
    Q_OBJECT

private slots:
    // QtTest finds the rows of a test by name: the slot with the suffix _data is called once,
    // before the first row runs, and is not a test itself. Rename the two together, or the test
    // loses its rows.
    void rejectsBadOptions_data();
    void rejectsBadOptions();
    void helpListsEveryOption();
    void printsItsVersion();
    void makesAndRemovesItsLink();
    void takesTheToolsWordsForTheLine_data();
    void takesTheToolsWordsForTheLine();
    void replacesAStaleLink();
    void writesTheLogToAFile();
    void endsCleanlyAfterEveryKindOfRequest();

private:
    // Made with the test object and deleted with all its contents when that object goes. The name
    // "l" in it is reserved for the link of the refused command lines and must stay unused
    // elsewhere, because rejectsBadOptions() checks that nothing exists there.
    QTemporaryDir m_dir;
};

// A row is a complete command line and a piece of the message it must give. All rows are built
// before the first one runs, so the files, the FIFO and the bus files made here are in place for
// the whole test.
void TestSimCli::rejectsBadOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    const QString link = m_dir.filePath("l");
    // An existing, empty, regular file. It serves the rows that need a path which can be opened
    // but is neither a link nor a terminal.
    const QString file = m_dir.filePath("plain-file");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    // A valid place to listen, put in front of the option under test. Without it a row could fail
    // because no link, device or address was given, and the option itself would not be what is
    // refused.
    const QStringList l{"--link", link};

    // The + binds tighter than <<, so both lists are joined first and stream into the "args"
    // column as one value. The values of a row must follow the order and the types of the
    // addColumn calls.
    QTest::newRow("unknown option") << l + QStringList{"--colour"}
                                    << "unknown option '--colour' (kd7263-sim --help lists the options)";
    QTest::newRow("neither link nor device nor TCP")
        << QStringList() << "give --link PATH, --device PATH, --tcp-listen HOST:PORT or --rtu-tcp HOST:PORT";
    QTest::newRow("segments with no serial server") << l
            + QStringList{"--tcp-segments"} << "--tcp-segments cuts what --rtu-tcp sends: give --rtu-tcp HOST:PORT too";
    QTest::newRow("a serial server on a network address")
        << QStringList{"--rtu-tcp", "192.168.1.10:4001"}
        << "--rtu-tcp 192.168.1.10 is not a loopback address; give 0.0.0.0:PORT to serve every interface";
    QTest::newRow("a serial server without a port")
        << QStringList{"--rtu-tcp", "127.0.0.1"} << "--rtu-tcp takes HOST:PORT, e.g. 127.0.0.1:1502, not '127.0.0.1'";
    // /dev/null exists on the system, so the expected refusal is about the pair of options and not
    // about a device that cannot be found.
    QTest::newRow("both link and device")
        << l + QStringList{"--device", "/dev/null"} << "give only one of --link PATH and --device PATH";
    QTest::newRow("TCP on a network address")
        << QStringList{"--tcp-listen", "192.168.1.10:1502"}
        << "--tcp-listen 192.168.1.10 is not a loopback address; give 0.0.0.0:PORT to serve every interface";
    QTest::newRow("TCP without a port") << QStringList{"--tcp-listen", "127.0.0.1"}
                                        << "--tcp-listen takes HOST:PORT, e.g. 127.0.0.1:1502, not '127.0.0.1'";
    // 65535 is the largest TCP port, so 65536 is the first value too large. The message is the
    // same as for a missing port, with the whole argument quoted.
    QTest::newRow("TCP port too large") << QStringList{"--tcp-listen", "127.0.0.1:65536"}
                                        << "--tcp-listen takes HOST:PORT, e.g. 127.0.0.1:1502, not '127.0.0.1:65536'";
    // The port is fine here; the host has to be a numeric address, and a name is refused with the
    // same message as a wrong form.
    QTest::newRow("TCP host by name") << QStringList{"--tcp-listen", "example.org:1502"}
                                      << "--tcp-listen takes HOST:PORT, e.g. 127.0.0.1:1502, not 'example.org:1502'";
    QTest::newRow("exception 0") << l + QStringList{"--exception", "0"}
                                 << "--exception takes a whole number from 1 to 255, not '0'";
    QTest::newRow("exception 256") << l + QStringList{"--exception", "256"}
                                   << "--exception takes a whole number from 1 to 255, not '256'";
    // The "-1" has to reach the range check as the value of --turnaround, not be taken for an
    // unknown option of its own. The negative delay below tests the same.
    QTest::newRow("negative turnaround") << l + QStringList{"--line-time", "--turnaround", "-1"}
                                         << "--turnaround takes a whole number from 0 to 600000, not '-1'";
    // Port 0, which asks the system for a free port, must pass the address check here, so that the
    // complaint left is the one about the tap.
    QTest::newRow("tap without a serial line") << QStringList{"--tcp-listen", "127.0.0.1:0", "--tap", "tap"}
                                               << "--tap copies a serial line: give --link or --device too";
    QTest::newRow("stray argument") << l + QStringList{"extra"}
                                    << "kd7263-sim takes no 'extra' (kd7263-sim --help lists the options)";
    QTest::newRow("missing value") << QStringList{"--link"} << "--link needs a value (kd7263-sim --help tells more)";
    // One more than a valid rate: the rate is looked up in a list, not compared with a lowest and
    // a highest value.
    QTest::newRow("rate not in the list")
        << l + QStringList{"--baud", "9601"}
        << "--baud takes one of 1200, 2400, 4800, 9600, 19200, 38400, 43000, 56000, 57600, 115200 (bit/s), not '9601'";
    QTest::newRow("unsupported baud code as rate")
        << l + QStringList{"--baud", "0"}
        << "--baud takes one of 1200, 2400, 4800, 9600, 19200, 38400, 43000, 56000, 57600, 115200 (bit/s), not '0'";
    // Modbus keeps station 0 for broadcasts and gives single devices 1 to 247, so this row and the
    // next sit just outside both ends.
    QTest::newRow("station 0") << l + QStringList{"--station", "0"}
                               << "--station takes a whole number from 1 to 247, not '0'";
    QTest::newRow("station 248") << l + QStringList{"--station", "248"}
                                 << "--station takes a whole number from 1 to 247, not '248'";
    QTest::newRow("station not a number")
        << l + QStringList{"--station", "one"} << "--station takes a whole number from 1 to 247, not 'one'";
    QTest::newRow("parity") << l + QStringList{"--parity", "M"}
                            << "--parity takes N, O or E (none, odd, even), not 'M'";
    QTest::newRow("stop bits") << l + QStringList{"--stop", "3"} << "--stop takes 1, 1.5 or 2, not '3'";
    QTest::newRow("channel 5") << l + QStringList{"--temp", "5=20"}
                               << "--temp takes CH=VALUE with CH from 1 to 4, not '5=20'";
    QTest::newRow("no channel") << l + QStringList{"--temp", "20"}
                                << "--temp takes CH=VALUE with CH from 1 to 4, not '20'";
    QTest::newRow("temperature not a number")
        << l + QStringList{"--temp", "1=warm"} << "--temp takes degrees from -3276.8 to 3276.7, not 'warm'";
    // The limits are those of a signed 16-bit register in tenths of a degree: 3276.7 is 32767,
    // while 4000 degrees would need 40000. The same scale turns 25 degrees into the 250 read in
    // replacesAStaleLink().
    QTest::newRow("temperature too high")
        << l + QStringList{"--temp", "1=4000"} << "--temp takes degrees from -3276.8 to 3276.7, not '4000'";
    QTest::newRow("sensor type")
        << l + QStringList{"--type", "1=PT500"}
        << "--type takes one of PT100, PT1000, K, J, R, S, T, E, B, N, +-100mV, RES, NTC, or its code, not 'PT500'";
    QTest::newRow("sensor code")
        << l + QStringList{"--type", "1=0x02"}
        << "--type takes one of PT100, PT1000, K, J, R, S, T, E, B, N, +-100mV, RES, NTC, or its code, not '0x02'";
    QTest::newRow("K too large") << l + QStringList{"--k-value", "1=65536"}
                                 << "--k-value takes a whole number from 0 to 65535, not '65536'";
    QTest::newRow("B too small") << l + QStringList{"--b-value", "1=-32769"}
                                 << "--b-value takes a whole number from -32768 to 32767, not '-32769'";
    QTest::newRow("broken channel 0") << l + QStringList{"--broken", "0"}
                                      << "--broken takes a whole number from 1 to 4, not '0'";
    QTest::newRow("inputs 16") << l + QStringList{"--inputs", "16"}
                               << "--inputs takes a whole number from 0 to 15, not '16'";
    QTest::newRow("negative delay") << l + QStringList{"--delay", "-1"}
                                    << "--delay takes a whole number from 0 to 600000, not '-1'";
    QTest::newRow("garbage not hex") << l + QStringList{"--garbage", "zz"}
                                     << "--garbage takes bytes in hex, e.g. \"FF 00 13\", not 'zz'";
    // Each character is a hex digit, but three digits make one byte and a half.
    QTest::newRow("garbage odd digits") << l + QStringList{"--garbage", "ABC"}
                                        << "--garbage takes bytes in hex, e.g. \"FF 00 13\", not 'ABC'";
    QTest::newRow("negative noise") << l + QStringList{"--noise", "1=-0.1"}
                                    << "--noise takes CH=SD with SD from 0 to 100 degrees, not '1=-0.1'";
    QTest::newRow("noise without channel")
        << l + QStringList{"--noise", "0.1"} << "--noise takes CH=VALUE with CH from 1 to 4, not '0.1'";
    QTest::newRow("settle-to without time")
        << l + QStringList{"--settle-to", "1=80"} << "--settle-to takes CH=DEG,SECONDS, e.g. 1=80,30, not '1=80'";
    // The form CH=DEG,SECONDS is met, so the value is cut up first and the message then quotes
    // just the part that is wrong, 'hot', not the whole argument.
    QTest::newRow("settle-to to nowhere")
        << l + QStringList{"--settle-to", "1=hot,5"} << "--settle-to takes degrees from -3276.8 to 3276.7, not 'hot'";
    QTest::newRow("profile without a time")
        << l + QStringList{"--profile", "1=0@0,50"}
        << "--profile takes CH=DEG@SECONDS,... with the seconds rising, e.g. 1=0@0,50@60, not '1=0@0,50'";
    // Both points are well formed; the second, at 5 seconds, comes before the first, at 10, and
    // the times have to rise.
    QTest::newRow("profile back in time")
        << l + QStringList{"--profile", "1=0@10,50@5"}
        << "--profile takes CH=DEG@SECONDS,... with the seconds rising, e.g. 1=0@0,50@60, not '1=0@10,50@5'";
    QTest::newRow("ignore-offset on channel 5")
        << l + QStringList{"--ignore-offset", "5"} << "--ignore-offset takes a whole number from 1 to 4, not '5'";
    QTest::newRow("seed not a number") << l + QStringList{"--seed", "x"}
                                       << "--seed takes a whole number from 0 to 4294967295, not 'x'";
    QTest::newRow("split-at alone") << l + QStringList{"--split-at", "2"} << "--split-at needs --split";
    QTest::newRow("link in a missing folder")
        << QStringList{"--link", m_dir.filePath("no/such/folder/l")}
        << "cannot create the link " + m_dir.filePath("no/such/folder/l") + ": No such file or directory";
    // A file that is not a link must be refused, whereas a dangling link at the same place is
    // replaced, as replacesAStaleLink() checks.
    QTest::newRow("link over a plain file")
        << QStringList{"--link", file} << "cannot create the link " + file + ": File exists";
    // The message is matched as a part of standard error, so this row leaves the system's reason
    // after the path open.
    QTest::newRow("missing device") << QStringList{"--device", m_dir.filePath("ttyNone")}
                                    << "cannot open " + m_dir.filePath("ttyNone");
    QTest::newRow("device that is no terminal")
        << QStringList{"--device", file} << "cannot use " + file + ": not a serial device";
    QTest::newRow("log in a missing folder")
        << l + QStringList{"--log", m_dir.filePath("no/log")} << "cannot open the log file " + m_dir.filePath("no/log");

    QTest::newRow("station 0 among stations")
        << l + QStringList{"--stations", "1,0"}
        << "--stations takes a list of stations from 1 to 247, e.g. 1,2,5, not '1,0'";
    QTest::newRow("stations not a list") << l + QStringList{"--stations", "1;2"}
                                         << "--stations takes a list of stations from 1 to 247, e.g. 1,2,5, not '1;2'";
    // 247 times "1," and a last "1" make 248 entries. All name station 1, so the row also fixes
    // that the count is what gets reported, not the repetition.
    QTest::newRow("more stations than a line has") << l + QStringList{"--stations", QString("1,").repeated(247) + "1"}
                                                   << "--stations: at most 247 modules on one line";
    QTest::newRow("station and stations")
        << l + QStringList{"--station", "2", "--stations", "1,2"} << "give only one of --station and --stations";

    // Bus files: the name, then what is in it.
    const auto busFile = [&](const QString &name, const QByteArray &json) {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        // QVERIFY returns from its function without a value, which a lambda that returns a path
        // cannot do, so a failure here ends the program through qFatal. The file is flushed and
        // closed when f goes out of scope, before any simulator reads it.
        if (!f.open(QIODevice::WriteOnly) || f.write(json) != json.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    };
    // Writes the JSON to a file named after the row and adds the row for it: "channel 5" becomes
    // channel-5.json. The path replaces %1 in the message, and a message without %1 stays as it
    // is. Two rows of one name would share, and overwrite, one file.
    const auto bus = [&](const char *row, const QByteArray &json, const QString &message) {
        const QString path = busFile(QString::fromLatin1(row).replace(' ', '-') + ".json", json);
        QTest::newRow(row) << l + QStringList{"--bus", path} << message.arg(path);
    };
    QTest::newRow("stations and bus") << l + QStringList{"--stations", "1,2", "--bus", busFile("two.json", "[{}, {}]")}
                                      << "give only one of --stations and --bus";
    QTest::newRow("missing bus file") << l + QStringList{"--bus", m_dir.filePath("none.json")}
                                      << "cannot read the bus file " + m_dir.filePath("none.json") + ": ";
    // Opening a FIFO to read blocks until somebody opens it to write, and nobody does here. The
    // simulator must therefore notice what kind of file it is without waiting for data, or this
    // row would hang.
    const QString fifo = m_dir.filePath("bus.fifo");
    if (::mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0)
        qFatal("cannot make %s", qPrintable(fifo));
    QTest::newRow("bus file a FIFO") << l + QStringList{"--bus", fifo}
                                     << "cannot read the bus file " + fifo
            + ": a FIFO, not a file: give a regular file of at most 1 MiB";
    // /dev/zero never ends, so reading it up to the end of the file would not finish; it has to be
    // refused for its kind.
    QTest::newRow("bus file a device") << l + QStringList{"--bus", "/dev/zero"}
                                       << "cannot read the bus file /dev/zero: a device, not a file";
    // The size in the message is exact: 1 byte for "[", 400000 times 3 for "{}," and 3 for "{}]"
    // make 1200004, above the 1048576 bytes of 1 MiB. Change the count and the message together.
    bus("bus file over 1 MiB", "[" + QByteArray("{},").repeated(400000) + "{}]",
        "cannot read the bus file %1: 1200004 bytes is too large: give a regular file of at most 1 MiB");
    bus("bus file not JSON", "[{\"station\": 1", "bad bus file %1: ");
    bus("bus file of no list", R"({"station": 1})", "bad bus file %1: it lists the modules, an object each");
    bus("bus file of an empty list", "[]", "bad bus file %1: it lists the modules, an object each");
    // 247 objects with a comma and one without make 248 modules, one over the limit.
    bus("bus file of 248 modules", "[" + QByteArray("{},").repeated(247) + "{}]",
        "bad bus file %1: at most 247 modules on one line");
    // Modules are counted from 1 in messages, so the bad second entry is module 2.
    bus("a module that is no object", "[{}, 1]", "bad bus file %1, module 2: not an object");
    bus("an unknown key", R"([{"colour": "red"}])", "bad bus file %1, module 1: unknown key 'colour'");
    bus("a key of the line", R"([{}, {"link": "x"}])", "bad bus file %1, module 2: 'link' is for the line");
    // A key of the bus file is checked like the option of the same name, so the message speaks of
    // --baud though the command line has none.
    bus("a rate not in the list", R"([{"baud": 9601}])",
        "bad bus file %1, module 1: --baud takes one of 1200, 2400, 4800, 9600, 19200, 38400, 43000, 56000, 57600, "
        "115200 (bit/s), not '9601'");
    bus("a station out of range", R"([{"station": 248}])",
        "module 1: --station takes a whole number from 1 to 247, not '248'");
    // The place in the list is the channel: the fifth value, 5, is treated as --temp 5=5 and
    // refused because of its channel.
    bus("channel 5", R"([{"temp": [1, 2, 3, 4, 5]}])",
        "module 1: --temp takes CH=VALUE with CH from 1 to 4, not '5=5'");
    bus("channel temperatures not a list", R"([{"temp": 25}])",
        "module 1: 'temp' takes a list, a value for each channel from 1");
    bus("a switch not true or false", R"([{"fixed": 1}])", "module 1: 'fixed' takes true or false");
    bus("a number that is an object", R"([{"id": {}}])", "module 1: 'id' takes a number or a text");
    // The first module has both keys, the second just "split-at". The "split" of one module must
    // not satisfy the check of another.
    bus("split-at without split in one module", R"([{"split": 5, "split-at": 2}, {"split-at": 2}])",
        "--split-at needs --split");
}

void TestSimCli::rejectsBadOptions()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);

    const Run r = run(args);
    // The exit code has to be above zero: 0 would mean success, and a negative value does not
    // count as a refusal either.
    QVERIFY2(r.exitCode > 0, qPrintable(QString::number(r.exitCode) + " " + r.err));
    QVERIFY2(r.err.startsWith("kd7263-sim: ") && r.err.contains(message), qPrintable(r.err));
    // LISTENING is the line a simulator prints once it is ready, so a refused command line must
    // stop before that point.
    QVERIFY2(!r.out.contains("LISTENING"), qPrintable(r.out));
    QVERIFY(!QFileInfo::exists(m_dir.filePath("l")));
}

// Compares the help with the lists below in both directions: each listed option must appear in the
// help, and an option that starts a help line must be listed. A new option therefore fails this
// test until it is added here.
void TestSimCli::helpListsEveryOption()
{
    const Run r = run({"--help"});
    QCOMPARE(r.exitCode, 0);
    const QStringList options{
        "--link",          "--device",    "--log",         "--station",         "--baud",         "--parity",
        "--stop",          "--id",        "--temp",        "--module-temp",     "--broken",       "--disabled",
        "--type",          "--offset",    "--k-value",     "--b-value",         "--resistance",   "--inputs",
        "--fixed",         "--drift-ms",  "--restart-ms",  "--reset-window-ms", "--delay",        "--split",
        "--split-at",      "--bad-crc",   "--garbage",     "--no-reply",        "--fault-count",  "--help",
        "--tcp-listen",    "--line-time", "--turnaround",  "--count-wakeups",   "--exception",    "--version",
        "--stations",      "--bus",       "--reply-twice", "--noise",           "--settle-to",    "--profile",
        "--ignore-offset", "--seed",      "--stop-bits",   "--rtu-tcp",         "--tcp-segments", "--whole-replies",
        "--control"};
    const QStringList tapOptions{"--tap", "--tap-chunks"};
    // The name must stand between blanks, a comma or the end of a line, so "--stop" is not found
    // inside "--stop-bits". The names go into the pattern unescaped, which holds while they
    // consist of letters and hyphens.
    for (const QString &o : options + tapOptions)
        QVERIFY2(QRegularExpression("(^|\\s)" + o + "(\\s|,|$)", QRegularExpression::MultilineOption)
                     .match(r.out)
                     .hasMatch(),
                 qPrintable(o));
    // Every option the parser knows is in that list.
    const QRegularExpression listed("^\\s+(?:-\\w, )?(--[\\w-]+)", QRegularExpression::MultilineOption);
    // The pattern is tied to the start of a line, so it takes the first long name there, after an
    // optional short one: "  -x, --name" gives "--name". A second long name on the same line is
    // not looked at.
    for (auto it = listed.globalMatch(r.out); it.hasNext();) {
        const QString o = it.next().captured(1);
        QVERIFY2(options.contains(o) || tapOptions.contains(o) || o == "--help-all",
                 qPrintable(o + " is not checked here"));
    }
}

void TestSimCli::printsItsVersion()
{
    const Run r = run({"--version"});
    QCOMPARE(r.exitCode, 0);
    // KD_VERSION is a string literal joined to its neighbours when the test is compiled, so the
    // test and the simulator must be built with the same value.
    QCOMPARE(r.out, QStringLiteral("kd7263-sim " KD_VERSION "\n"));
    QCOMPARE(r.err, QString());
}

void TestSimCli::makesAndRemovesItsLink()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start(), qPrintable(sim.error()));
    QCOMPARE(sim.lines().constFirst(), "LISTENING " + sim.linkPath() + " station=1 baud=9600 parity=N stop=1");
    const QFileInfo link(sim.linkPath());
    QVERIFY(link.isSymLink());
    QVERIFY2(link.symLinkTarget().startsWith("/dev/pts/"), qPrintable(link.symLinkTarget()));
    QVERIFY2(sim.stop(), qPrintable(sim.errorOutput()));
    // Both checks are needed: exists() follows a link and is false for one that dangles, while
    // isSymLink() looks at the link itself. Fresh QFileInfo objects are used because the one above
    // may hold remembered answers.
    QVERIFY(!QFileInfo::exists(sim.linkPath()) && !QFileInfo(sim.linkPath()).isSymLink());
}

// kd7263ctl's --parity even and --stop-bits 2 mean here what they mean there,
// on the command line and in a bus file.
void TestSimCli::takesTheToolsWordsForTheLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("bus");
    QTest::addColumn<QString>("ready");
    QTest::newRow("letters") << QStringList{"--parity", "E", "--stop", "2"} << QByteArray() << " parity=E stop=2";
    // Must give the same ready line as the row of letters above.
    QTest::newRow("words") << QStringList{"--parity", "even", "--stop-bits", "2"} << QByteArray() << " parity=E stop=2";
    QTest::newRow("bus file") << QStringList{} << QByteArray(R"([{"station": 1, "parity": "odd", "stop-bits": 2}])")
                              << " parity=O stop=2";
}

void TestSimCli::takesTheToolsWordsForTheLine()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, bus);
    QFETCH(QString, ready);
    if (!bus.isEmpty()) {
        // Rows with an empty "bus" column skip this. The block closes the file, and so flushes it,
        // before the simulator starts and reads it.
        QFile f(m_dir.filePath(QStringLiteral("bus.json")));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bus) == bus.size());
        args << QStringLiteral("--bus") << f.fileName();
    }
    ModuleSimulator sim;
    QVERIFY2(sim.start(args), qPrintable(sim.error()));
    // Just the end is compared, because the line begins with the link's path, which is not fixed.
    QVERIFY2(sim.lines().constFirst().endsWith(ready), qPrintable(sim.lines().constFirst()));
}

void TestSimCli::replacesAStaleLink()
{
    // The link path is known before start(), which lets the dangling link be put in place first.
    ModuleSimulator sim;
    // A killed run leaves its link dangling.
    QVERIFY(QFile::link("/dev/pts/nonexistent", sim.linkPath()));
    QVERIFY2(sim.start({"--fixed", "--temp", "1=25"}), qPrintable(sim.error()));
    ModbusMaster master(sim.linkPath());
    QVERIFY2(master.isOpen(), qPrintable(master.error()));
    // 25 degrees read as 250 tenths. A failed read returns no value and so does not compare equal.
    QCOMPARE(master.read(0x0028, 1), QVector<uint16_t>{250});
}

void TestSimCli::writesTheLogToAFile()
{
    const QString logFile = m_dir.filePath("sim.log");
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed", "--temp", "1=25", "--log", logFile}), qPrintable(sim.error()));
    {
        ModbusMaster master(sim.linkPath());
        // Register 0x01F4 is added to the reading at 0x0028, in tenths: 250 + 5 = 255, which is
        // the CHANGE line expected below.
        QVERIFY(master.write(0x01F4, 5));
    }
    // The simulator is stopped before its output and its file are read, so no line can still be on
    // its way.
    sim.stop();
    // With --log, standard output keeps just the ready line; the file gets that line too and all
    // that follows.
    QCOMPARE(sim.lines(), QStringList{"LISTENING " + sim.linkPath() + " station=1 baud=9600 parity=N stop=1"});
    QFile f(logFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QStringList logged = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    // The whole list is compared, so the order counts: the request, the register set, the reading
    // that changes with it, then the reply. Any additional log line fails the test.
    QCOMPARE(logged,
             (QStringList{sim.lines().constFirst(), "RX 01 06 01 F4 00 05 09 C7", "SET 0x01F4 = 5 (was 0)",
                          "CHANGE 0x0028 = 255 (was 250)", "TX 01 06 01 F4 00 05 09 C7"}));
}

void TestSimCli::endsCleanlyAfterEveryKindOfRequest()
{
    // Under the sanitizers a leak or a fault on any of these paths shows as
    // a failed exit or as text on standard error.
    ModuleSimulator sim;
    // --fault-count 1 spends the faults on the first reply, so the later requests of this test can
    // count on proper answers.
    QVERIFY2(sim.start({"--restart-ms", "50", "--drift-ms", "5", "--garbage", "FF", "--split", "30", "--delay", "10",
                        "--bad-crc", "--fault-count", "1"}),
             qPrintable(sim.error()));
    {
        ModbusMaster master(sim.linkPath());
        QVERIFY(!master.read(0x0028, 4)); // the faulty reply
        QVERIFY(!sim.waitForLine("^TX ").isEmpty());
        QVERIFY(!sim.waitForLine("^TX ").isEmpty()); // its second part
        // Bytes left from the broken reply would be taken for the start of the next one. This
        // drains them: it gives up after 100 ms with nothing, or after 50 ms of silence once
        // something came.
        master.receive(100, 50);                     // what libmodbus left
        QVERIFY2(master.read(0x0028, 4), qPrintable(master.error()));
        QVERIFY(master.write(0x00DC, QVector<uint16_t>{0x10, 0x11, 0x12, 0x13}));
        QVERIFY(!master.write(0x0028, 1)); // exception
        QVERIFY(!master.readCoil(0));
        // Sent raw because no reply will come, and a libmodbus call would wait for one until its
        // timeout. The CRC is right, so the station number is the reason for the silence.
        QVERIFY(master.send(QByteArray::fromHex("05 03 00 28 00 01 05 86")));
        QVERIFY(!sim.waitForLine("^IGNORED station 5$").isEmpty());
        // The right CRC for this request ends in 04 02; the last byte is changed to 03 to make it
        // fail.
        QVERIFY(master.send(QByteArray::fromHex("01 03 00 28 00 01 04 03")));
        QVERIFY(!sim.waitForLine("^IGNORED Invalid CRC$").isEmpty());
        // The new station number takes effect with the restart, not at once: the next write still
        // goes to station 1 and must be answered. The log then reports station 2.
        QVERIFY(master.write(0x001E, 2));
        QVERIFY(master.write(kd::RestartRegister, kd::RestartWord));
        QVERIFY(!sim.waitForLine("^RESTARTED station=2 ").isEmpty());
    }
    {
        // Opened at 19200 while the module stays at 9600, so the read has to fail. The block
        // closes this master before the next one sets the line back to 9600.
        ModbusMaster faster(sim.linkPath(), 19200, 1, 2);
        QVERIFY(!faster.read(0x0028, 1));
    }
    ModbusMaster master(sim.linkPath(), 9600, 1, 2);
    // The reset request is still answered as station 2; afterwards the module is station 1 again,
    // so this master can no longer reach it and the test goes on by the log alone.
    QVERIFY(master.write(kd::ResetRegister, kd::ResetWord));
    QVERIFY(!sim.waitForLine("^RESET station=1 ").isEmpty());
    QVERIFY(!sim.waitForLine("^DRIFT ").isEmpty());
    QVERIFY2(sim.stop(), qPrintable(sim.errorOutput()));
}

// Makes a main() with a QCoreApplication, so no display is needed. The .moc file is included
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSimCli)
#include "tst_sim_cli.moc"
