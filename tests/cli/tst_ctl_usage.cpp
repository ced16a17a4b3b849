// What kd7263ctl tells a person who types something wrong or looks for help:
// mistyped commands and options with a suggestion, rates and gateway ports
// it refuses, how it counts what find probes, which ports find takes, what a
// dry run says, and the parameter table and examples of --help and the man page.

#include "completion.h"
#include "ctlrun.h"
#include "support/simulator.h"

#include "registermap.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace kd;

namespace {

// A port that is not there: nothing gets opened by mistake.
const QStringList NoPort{QStringLiteral("/tmp/kd7263-usage-no-such-port")};

// The rates a refusal lists, as text and in the order PcBaudRates() gives them, which is the order
// the expected messages need. Entries equal to UnsupportedRate are left out, so the size of this
// list is also the rate count expected of a find without --rate.
QStringList LineRates()
{
    QStringList rates;
    for (int32_t r : PcBaudRates())
        if (r != UnsupportedRate)
            rates << QString::number(r);
    return rates;
}

// The lines of --help from `heading` up to the next blank line.
QStringList HelpSection(const QString &help, const QString &heading)
{
    QStringList lines = help.split(QLatin1Char('\n'));
    // The heading must equal a whole line, colon and all: indexOf on a list compares complete
    // elements. A heading that is not there gives an empty list, over which a caller's loop checks
    // nothing, so several tests verify separately that they got something.
    const qsizetype start = lines.indexOf(heading);
    if (start < 0)
        return {};
    lines = lines.mid(start + 1);
    // A null QString equals an empty one, so this finds the first line with nothing in it. A line
    // holding spaces does not end the section.
    const qsizetype end = lines.indexOf(QString());
    // A section that runs to the end of the text without a blank line is kept whole.
    return end < 0 ? lines : lines.mid(0, end);
}

// The first word of each line of a --help section: option names (both of
// "-v,--verbose") or command names; -h left out, as completion offers --help.
QStringList HelpNames(const QString &help, const QString &heading)
{
    QStringList names;
    for (const QString &line : HelpSection(help, heading)) {
        // For "  -v,--verbose  more words" the trimmed line's first word is "-v,--verbose", which
        // the comma splits into two names. A wrapped description would add its own first word
        // here, so this relies on one line per entry.
        const QStringList first = line.trimmed().section(QLatin1Char(' '), 0, 0).split(QLatin1Char(','));
        for (const QString &n : first)
            if (n != QLatin1String("-h"))
                names << n;
    }
    return names;
}

// Makes two lists comparable when neither order nor repeats matter, as between what completion
// offers and what --help lists.
QStringList Sorted(QStringList l)
{
    l.sort();
    l.removeDuplicates();
    return l;
}

// Refused as bad usage with `says` as the one line, before any port is opened.
void RefusedAsUsage(const QStringList &args, const QString &says)
{
    // NoPort is the whole port list of the run, so a command that wrongly got past its argument
    // checks would meet a missing device and not a real module. A failed QCOMPARE returns from
    // this helper alone, not from the test that called it; the callers therefore do nothing after
    // it.
    const CtlRun r = Ctl(args, NoPort);
    QCOMPARE(r.exitCode, 2);
    // Compared whole, newline included, so an extra line of usage text or a second error fails the
    // test. Standard output must stay empty as well, since a script may be reading it.
    QCOMPARE(r.err, QStringLiteral("kd7263ctl: ") + says + QLatin1Char('\n'));
    QCOMPARE(r.out, QString());
}

} // namespace

// Qt Test runs the private slots, feeding each test the rows of the slot named like it with _data.
// The class has no fields and no set-up slot: a test makes the simulators and temporary files it
// needs itself, so none depends on another having run.
class TestCtlUsage : public QObject
{
    Q_OBJECT

private slots:
    void wrongWordsAreNamed_data();
    void wrongWordsAreNamed();
    void ratesAreThoseOfTheLine_data();
    void ratesAreThoseOfTheLine();
    void stationsOutOfPlace_data();
    void stationsOutOfPlace();
    void gatewayPort_data();
    void gatewayPort();
    void findCountsPortsAndRates_data();
    void findCountsPortsAndRates();
    void globalPortLimitsFind();
    void dryRunSaysNothingWasWritten();
    void portsSaysWhatToDoAboutPermission_data();
    void portsSaysWhatToDoAboutPermission();
    void timesHaveACeiling_data();
    void timesHaveACeiling();
    void filesAreReadWithLimits_data();
    void filesAreReadWithLimits();
    void anEmptyFileSaysSo_data();
    void anEmptyFileSaysSo();
    void helpListsEveryParameter_data();
    void helpListsEveryParameter();
    void helpEndsWithExamples();
    void manPageHasParametersAndExamples();
    void completionKeepsInStepWithTheTool_data();
    void completionKeepsInStepWithTheTool();
    void manPageNamesEveryCommandsOptions();
};

void TestCtlUsage::wrongWordsAreNamed_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("says"); // the whole line after "kd7263ctl: "
    // Written out in the order the tool prints it, since the message is compared to the letter. A
    // command added to the tool, or moved in its list, has to be added or moved here too.
    const QString commands = QStringLiteral("ports, find, scan, readdress, read, write, snapshot, apply, watch, "
                                            "restart, reset, provision, monitor, calibrate, records, references");
    QTest::newRow("swapped letters") << QStringList{"raed"} << "unknown command 'raed'; did you mean 'read'?";
    // The arguments after the mistyped word would be valid for write. The fault to name is still
    // the command, not an option that has no known command to belong to.
    QTest::newRow("with its arguments") << QStringList{"wirte", "offset=1", "--channel", "2"}
                                        << "unknown command 'wirte'; did you mean 'write'?";
    // 19200 is the value of --baud, so the first word that can be the command is 'snapshto'.
    QTest::newRow("after options") << QStringList{"--baud", "19200", "snapshto"}
                                   << "unknown command 'snapshto'; did you mean 'snapshot'?";
    // With no command near enough to suggest, the message falls back to the full list.
    QTest::newRow("nothing close") << QStringList{"frobnicate"}
                                   << "unknown command 'frobnicate': give one of " + commands;
    QTest::newRow("no command") << QStringList{}
                                << "missing command: give one of " + commands + " (kd7263ctl --help tells more)";
    // 3 belongs to --station and must not be taken for a command: this counts as no command at
    // all.
    QTest::newRow("options only") << QStringList{"--json", "--station", "3"}
                                  << "missing command: give one of " + commands + " (kd7263ctl --help tells more)";
    QTest::newRow("option") << QStringList{"read", "--chanel", "1"}
                            << "unknown option '--chanel'; did you mean '--channel'?";
    // The option exists but stands in the wrong place, so the message says where it goes and does
    // not call it unknown.
    QTest::newRow("a command's option before it")
        << QStringList{"--records", "/tmp/x.sqlite", "records"}
        << "--records is an option of records: put it after the command (kd7263ctl records --records ...)";
    // The name alone is quoted and matched: "=1" is cut off before the suggestion is looked up.
    QTest::newRow("option=value") << QStringList{"read", "--chanel=1"}
                                  << "unknown option '--chanel'; did you mean '--channel'?";
    QTest::newRow("global option") << QStringList{"--jsno", "read"}
                                   << "unknown option '--jsno'; did you mean '--json'?";
    // Global options are taken after the command too, so the suggestions there have to draw on
    // them as well as on the command's own.
    QTest::newRow("global option after the command")
        << QStringList{"read", "--statoin", "3"} << "unknown option '--statoin'; did you mean '--station'?";
    QTest::newRow("command's own option")
        << QStringList{"apply", "--dryrun", "snap.json"} << "unknown option '--dryrun'; did you mean '--dry-run'?";
    // Without a near match the message points at the help of the command in use, here read, and
    // not at the general one.
    QTest::newRow("option nothing close")
        << QStringList{"read", "--bogus"} << "unknown option '--bogus' (kd7263ctl read --help lists the options)";
    QTest::newRow("short option") << QStringList{"read", "-x"}
                                  << "unknown option '-x' (kd7263ctl read --help lists the options)";
    // --all is a real option of find, as globalPortLimitsFind uses it. Spelling it right does not
    // make watch take it.
    QTest::newRow("option of another command")
        << QStringList{"watch", "--all"} << "unknown option '--all' (kd7263ctl watch --help lists the options)";
    QTest::newRow("stray word") << QStringList{"ports", "extra"} << "ports takes no 'extra'";
    QTest::newRow("command of a command")
        << QStringList{"records", "snyc"} << "unknown command 'snyc'; did you mean 'sync'?";
    // The message ends in "or none" because records also runs without an inner command.
    QTest::newRow("nothing close of a command")
        << QStringList{"records", "everything"} << "unknown command 'everything': give one of show, sync, or none";
    // The suggestion has to come from two levels down: --records is looked up from within records
    // show.
    QTest::newRow("option of a command's command")
        << QStringList{"records", "show", "--recrods", "x"} << "unknown option '--recrods'; did you mean '--records'?";
    QTest::newRow("provision's own option")
        << QStringList{"provision", "line.json", "--lopo"} << "unknown option '--lopo'; did you mean '--loop'?";
    // The message names the full path, "records sync", where a top-level command is named by its
    // one word.
    QTest::newRow("stray word of a command's command")
        << QStringList{"records", "sync", "now"} << "records sync takes no 'now'";
    // What the option parser refuses is said the same way.
    QTest::newRow("not a number") << QStringList{"--timeout", "long", "read"} << "--timeout takes a number, not 'long'";
    // The rates are spelled out in this row and the next, while ratesAreThoseOfTheLine builds its
    // text from PcBaudRates(). A change to that table means editing these two rows by hand.
    QTest::newRow("a rate not a number")
        << QStringList{"--baud", "fast", "read"}
        << "--baud takes one of 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000, "
           "57600, 115200 (bit/s), not 'fast'";
    // --rate takes several values. 9600 is good, so the message quotes just the one that is not.
    QTest::newRow("one of the rates not a number") << QStringList{"find", "--rate", "9600", "fast"}
                                                   << "--rate takes one of 300, 600, 1200, 2400, 4800, 9600, 19200, "
                                                      "38400, 56000, 57600, 115200 (bit/s), not 'fast'";
    QTest::newRow("a command's option not a number")
        << QStringList{"watch", "--interval", "1s"} << "--interval takes a number, not '1s'";
    // A value the tool refuses itself names what was given, as the parser's refusals do.
    QTest::newRow("a value out of range")
        << QStringList{"write", "k=70000", "--channel", "1"} << "k takes a whole number from 0 to 65535, not '70000'";
    // The limits are those of a signed 16-bit word counted in tenths: -32768 gives -3276.8 and
    // 32767 gives 3276.7.
    QTest::newRow("tenths not a number") << QStringList{"write", "offset=warm", "--channel", "1"}
                                         << "offset takes a number from -3276.8 to 3276.7 °C, in tenths, not 'warm'";
    // A setting with named values answers with its names, in the same order as the type row of the
    // --help table.
    QTest::newRow("a name it lacks") << QStringList{"write", "type=PT99", "--channel", "1"}
                                     << "type takes one of PT100, PT1000, K, J, R, S, T, E, B, N, +-100mV, RES, NTC, "
                                        "not 'PT99'";
    QTest::newRow("a parity it lacks") << QStringList{"--parity", "mark", "read"}
                                       << "--parity takes none, odd or even, not 'mark'";
    // No PC line sends one and a half stop bits after 8 data bits: said so, not "takes a number".
    QTest::newRow("one and a half stop bits")
        << QStringList{"--stop-bits", "1.5", "read"}
        << "--stop-bits 1.5: a PC's serial line cannot send one and a half stop bits after 8 data bits; give 1 or 2 "
           "(a module set to 1.5 answers a line at 2)";
    // 3 is a number but not one the option knows, so the text lists the choices. The next row's
    // 'two' is no number at all and gets the parser's wording.
    QTest::newRow("three stop bits") << QStringList{"--stop-bits", "3", "read"} << "--stop-bits takes 1 or 2, not '3'";
    QTest::newRow("stop bits not a number")
        << QStringList{"--stop-bits", "two", "read"} << "--stop-bits takes a number, not 'two'";
    // A parameter's name mistyped, as commands and options are.
    QTest::newRow("a parameter mistyped")
        << QStringList{"read", "temprature"} << "cannot read \"temprature\": did you mean 'temperature'?";
    // id is a valid name, so the message must pick out the second word and leave the first
    // unmentioned.
    QTest::newRow("a parameter among others mistyped")
        << QStringList{"read", "id", "modul-temperature"}
        << "cannot read \"modul-temperature\": did you mean 'module-temperature'?";
    // Nothing is near "voltage", so the names that read takes are listed, with "all" first.
    QTest::newRow("a parameter nowhere near")
        << QStringList{"read", "voltage"}
        << "cannot read \"voltage\": read one of all, temperature, resistance, module-temperature, id, inputs, "
           "offset, k, b, type, enable, station, baud, stop-bits, parity";
    // The argument is quoted as typed, "=1" included, while the suggestion is the bare parameter
    // name.
    QTest::newRow("a written parameter mistyped")
        << QStringList{"write", "ofset=1", "--channel", "1"} << "cannot write \"ofset=1\": did you mean 'offset'?";
    QTest::newRow("a switch given a value") << QStringList{"--json=maybe", "read"} << "--json takes no value";
    // --channel is the last word, so there is nothing left to take as its value.
    QTest::newRow("no value") << QStringList{"read", "temperature", "--channel"}
                              << "--channel needs a value (kd7263ctl read --help tells more)";
    // --reference is given and well formed, which leaves the absent --channel as the one thing to
    // report.
    QTest::newRow("required option missing")
        << QStringList{"calibrate", "--reference", "25"} << "--channel is required (kd7263ctl calibrate --help tells more)";
    QTest::newRow("argument missing") << QStringList{"provision"}
                                      << "provision: recipe is missing (kd7263ctl provision --help tells more)";
    // Both the message and the help it points to carry the inner command, "records show".
    QTest::newRow("argument of a command's command missing")
        << QStringList{"records", "show"} << "records show: uuid is missing (kd7263ctl records show --help tells more)";
}

void TestCtlUsage::wrongWordsAreNamed()
{
    QFETCH(QStringList, args);
    QFETCH(QString, says);
    RefusedAsUsage(args, says);
}

void TestCtlUsage::ratesAreThoseOfTheLine_data()
{
    QTest::addColumn<QStringList>("args"); // the rate follows
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("taken");
    // Three ways a rate reaches the tool: the global --baud given after a command, find's own
    // --rate and scan's own --baud. The option has to be the last word of each list, because the
    // test appends the rate to it and reads the option's name from the end.
    for (const QStringList &args : {QStringList{"ports", "--baud"}, QStringList{"find", "--rate"},
                                    QStringList{"scan", "--stations", "1", "--baud"}}) {
        const QByteArray name = args.join(QLatin1Char(' ')).toUtf8();
        // If the table holds the UnsupportedRate marker itself, its row expects a refusal like
        // that of any other number that is not a rate.
        for (int32_t r : PcBaudRates())
            QTest::addRow("%s %d", name.constData(), r) << args << r << (r != UnsupportedRate);
        // Zero, a negative, a near miss and a number past the top of the list. -9600 begins like
        // an option, yet must be read as the value and quoted back in the refusal.
        for (int r : {0, -9600, 9601, 250000})
            QTest::addRow("%s %d", name.constData(), r) << args << r << false;
    }
}

void TestCtlUsage::ratesAreThoseOfTheLine()
{
    QFETCH(QStringList, args);
    QFETCH(int, rate);
    QFETCH(bool, taken);
    // Read before the next line, where << appends the rate to args itself and would make the rate
    // the last word.
    const QString option = args.last();
    const CtlRun r = Ctl(args << QString::number(rate), NoPort);
    if (taken) {
        // An accepted rate does not mean the command succeeds, as the one port does not exist.
        // What matters is that the exit code is not 2, the one for bad usage.
        QVERIFY2(r.exitCode != 2, Said(r));
        return;
    }
    QCOMPARE(r.exitCode, 2);
    // The first arg() call fills %1 and %2 together, which leaves %3 for the rate. The list comes
    // from the same table as the rows, so a rate added there needs no change here.
    QCOMPARE(r.err,
             QStringLiteral("kd7263ctl: %1 takes one of %2 (bit/s), not '%3'\n")
                 .arg(option, LineRates().join(QStringLiteral(", ")))
                 .arg(rate));
}

void TestCtlUsage::stationsOutOfPlace_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("says"); // the whole line after "kd7263ctl: "
    // The common start of the rows for a malformed --station; each row adds the text it was given.
    const QString station = QStringLiteral("--station takes 1 to 247 (0 reaches every module: reads only), a list "
                                           "such as 1-10,20, or all-found");
    // The range starts inside the limits and ends beyond them: 300 is over 247, so the whole range
    // is refused and not cut short.
    QTest::newRow("beyond 247") << QStringList{"read", "--station", "1-300"} << station + ", not '1-300'";
    QTest::newRow("a word") << QStringList{"read", "--station", "all"} << station + ", not 'all'";
    // "1,2" is a well-formed list. It is refused for the command it is used with, so the message
    // names the commands that do take one.
    QTest::newRow("a list to write") << QStringList{"write", "k=1", "--channel", "1", "--station", "1,2"}
                                     << "--station 1,2: a list or all-found is for read, snapshot, apply and watch";
    QTest::newRow("every one found to restart")
        << QStringList{"restart", "--station", "all-found"}
        << "--station all-found: a list or all-found is for read, snapshot, apply and watch";
    // Station 0 is what spoils this range. --station accepts 0 for reads, but the stations to scan
    // start at 1.
    QTest::newRow("scan's stations") << QStringList{"scan", "--stations", "0-5"}
                                     << "--stations: '0-5' is no station list: stations 1 to 247, as ranges and "
                                        "single ones (1-10,20)";
    // One sentence covers --expect and --turnaround together, so it names both although one was
    // given.
    QTest::newRow("scan expecting less than none")
        << QStringList{"scan", "--expect", "-1"}
        << "--expect takes a number of modules, --turnaround milliseconds, 0 or more";
    // Two rates are the fault here, as the message allows one --baud. The next row asks the same
    // of a serial server, which has its own wording.
    QTest::newRow("scan at two rates through a gateway")
        << QStringList{"--tcp", "127.0.0.1:1", "scan", "--baud", "9600", "19200"}
        << "through a Modbus TCP gateway the rate is its own setting: give one --baud, or none";
    QTest::newRow("scan at two rates through a serial server")
        << QStringList{"--port", "rtu+tcp://127.0.0.1:1", "scan", "--baud", "9600", "19200"}
        << "through a serial server the rate is its own setting: give one --baud, or none";
    // Endpoints as --port names them.
    QTest::newRow("a serial server without its port")
        << QStringList{"read", "--port", "rtu+tcp://127.0.0.1"} << "--port takes rtu+tcp://HOST:PORT";
    // 70000 is over 65535. The row before has no port at all, which is a fault of form and so
    // shows the form instead of the range.
    QTest::newRow("a serial server's port out of range")
        << QStringList{"read", "--port", "rtu+tcp://127.0.0.1:70000"}
        << "--port rtu+tcp://HOST:PORT takes a port from 1 to 65535, not '70000'";
    // A port without a host is refused, although leaving out the port is allowed, as the optional
    // part of the message shows.
    QTest::newRow("a gateway without a host")
        << QStringList{"read", "--port", "tcp://:502"} << "--port takes tcp://HOST or tcp://HOST:PORT";
    QTest::newRow("a scheme there is not")
        << QStringList{"read", "--port", "udp://127.0.0.1:502"}
        << "--port takes COMn, a device path, tcp://HOST[:PORT] (a Modbus TCP gateway) or rtu+tcp://HOST:PORT (a "
           "serial server), not 'udp://127.0.0.1:502'";
    QTest::newRow("both --port and --tcp")
        << QStringList{"read", "--port", "COM1", "--tcp", "127.0.0.1"} << "give --port or --tcp, not both";
    QTest::newRow("a monitor on a serial server")
        << QStringList{"monitor", "--port", "rtu+tcp://127.0.0.1:4001"}
        << "monitor listens to a serial tap only: a serial server passes on only what is asked through it, so "
           "another master's traffic never reaches rtu+tcp://127.0.0.1:4001";
    // Unlike scan, which may be given one --baud through a gateway, find refuses even a single
    // --rate there.
    QTest::newRow("find trying rates through a gateway")
        << QStringList{"find", "--port", "tcp://127.0.0.1", "--rate", "9600"}
        << "through a Modbus TCP gateway the rate and framing are its own setting: find tries none, so give no "
           "--rate or --all-framings";
}

void TestCtlUsage::stationsOutOfPlace()
{
    QFETCH(QStringList, args);
    QFETCH(QString, says);
    RefusedAsUsage(args, says);
}

void TestCtlUsage::gatewayPort_data()
{
    QTest::addColumn<QString>("tcp");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    // The common start of the refusals for a bad port; each row adds the text after the colon, in
    // quotes.
    const QString range = QStringLiteral("--tcp HOST:PORT takes a port from 1 to 65535, not ");
    QTest::newRow("too big") << "127.0.0.1:99999" << 2 << range + "'99999'";
    QTest::newRow("one over") << "127.0.0.1:65536" << 2 << range + "'65536'";
    QTest::newRow("zero") << "127.0.0.1:0" << 2 << range + "'0'";
    QTest::newRow("negative") << "127.0.0.1:-1" << 2 << range + "'-1'";
    QTest::newRow("name") << "127.0.0.1:modbus" << 2 << range + "'modbus'";
    // A colon with nothing after it is a mistake and gets the quoted empty text. Only leaving out
    // the colon too selects the default port, as the last row shows.
    QTest::newRow("empty") << "127.0.0.1:" << 2 << range + "''";
    QTest::newRow("no host") << ":502" << 2 << "--tcp takes HOST or HOST:PORT";
    // Taken: nobody listens there, so the line fails, naming where it went.
    QTest::newRow("lowest") << "127.0.0.1:1" << 1 << "cannot reach tcp://127.0.0.1:1 ";
    // The address in the message shows the default port, 502. This row and the one before need
    // nothing on this machine to be listening on ports 502 and 1.
    QTest::newRow("host alone") << "127.0.0.1" << 1 << "cannot reach tcp://127.0.0.1:502 ";
}

void TestCtlUsage::gatewayPort()
{
    QFETCH(QString, tcp);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    // The arguments for read are complete and valid, so what decides the outcome is the --tcp
    // value. The 300 ms timeout is there for the rows that get as far as trying to connect.
    const CtlRun r = Ctl({"read", "k", "--channel", "1", "--timeout", "300", "--tcp", tcp});
    QCOMPARE(r.exitCode, exitCode);
    // Only the start is compared, as a failed connection goes on to say why, in words this test
    // does not fix. Exit code 1 stands for such a failure and 2 for a refused argument.
    QVERIFY2(r.err.startsWith(QStringLiteral("kd7263ctl: ") + says), Said(r));
}

void TestCtlUsage::findCountsPortsAndRates_data()
{
    QTest::addColumn<int>("ports");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("says");
    // The expected number is taken from LineRates(), so it leaves out the unsupported entries and
    // follows the table when that changes.
    QTest::newRow("1 port, every rate") << 1 << QStringList{}
                                        << QStringLiteral("probing 1 port at %1 rates, 8N1").arg(LineRates().size());
    QTest::newRow("2 ports, 1 rate") << 2 << QStringList{"--rate", "9600"} << "probing 2 ports at 1 rate, 8N1";
    // Also the row for --all-framings, which replaces "8N1" in the line by "every framing".
    QTest::newRow("3 ports, 2 rates") << 3 << QStringList{"--rate", "9600", "300", "--all-framings"}
                                      << "probing 3 ports at 2 rates, every framing";
}

void TestCtlUsage::findCountsPortsAndRates()
{
    QFETCH(int, ports);
    QFETCH(QStringList, args);
    QFETCH(QString, says);
    QStringList missing;
    // Paths that do not exist are enough: the line counts the ports that find was given, not those
    // it could open. The run then ends with 1, having found nothing.
    for (int i = 0; i < ports; ++i)
        missing << QStringLiteral("/tmp/kd7263-usage-missing-%1").arg(i);
    const CtlRun r = Ctl(QStringList{"find"} + args, missing);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.startsWith(QStringLiteral("kd7263ctl: ") + says + QLatin1Char('\n')), Said(r));
    // Guards against a lazy plural such as "port(s)": the rows cover both one and several.
    QVERIFY2(!r.err.contains(QLatin1String("(s)")), Said(r));
}

void TestCtlUsage::globalPortLimitsFind()
{
    // One module on each port, at the same rate but with different station numbers, so the station
    // in a result tells which port answered.
    ModuleSimulator one, two;
    QVERIFY2(one.start({"--baud", "19200", "--station", "3"}), qPrintable(one.error()));
    QVERIFY2(two.start({"--baud", "19200", "--station", "4"}), qPrintable(two.error()));
    // The order matters: the first path becomes COM1 and the second COM2, so asking for COM2 must
    // find station 4.
    const QStringList ports{one.linkPath(), two.linkPath()};
    // Held to the one rate both simulators use, which also fixes the "at 1 rate" checked below.
    const QStringList scan{"find", "--all", "--json", "--rate", "19200"};

    const CtlRun global = Ctl(QStringList{"--port", "COM2"} + scan, ports);
    QVERIFY2(global.exitCode == 0, Said(global));
    QJsonArray found = global.json().array();
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.at(0)[QLatin1String("port")].toString(), QStringLiteral("COM2"));
    QCOMPARE(found.at(0)[QLatin1String("station")].toInt(), 4);
    QVERIFY2(global.err.contains(QLatin1String("probing 1 port at 1 rate")), Said(global));
    // No request line in the first simulator's log: its port was left alone, not merely dropped
    // from the result. This has to come before the next run, which does ask that module.
    QVERIFY(one.lines().filter(QRegularExpression(QStringLiteral("^RX "))).isEmpty());

    // find's own --port names the ports to scan, whatever the global one says.
    const CtlRun own = Ctl(QStringList{"--port", "COM2"} + scan + QStringList{"--port", "COM1"}, ports);
    QVERIFY2(own.exitCode == 0, Said(own));
    found = own.json().array();
    QCOMPARE(found.size(), 1);
    // Station 3 sits on COM1, so the later --port won over the global COM2 and was not added to
    // it.
    QCOMPARE(found.at(0)[QLatin1String("station")].toInt(), 3);

    // Without either, every port.
    const CtlRun every = Ctl(scan, ports);
    QVERIFY2(every.exitCode == 0, Said(every));
    QCOMPARE(every.json().array().size(), 2);
}

void TestCtlUsage::portsSaysWhatToDoAboutPermission_data()
{
    QTest::addColumn<QString>("group");    // of the device
    QTest::addColumn<int>("mode");         // of the device
    QTest::addColumn<bool>("userInGroup"); // dialout
    QTest::addColumn<QString>("mend");
    // The group may open this device, but the user is not in it: joining is the cure, and a new
    // login makes it take effect.
    QTest::newRow("not in dialout") << "dialout" << 0660 << false
                                    << "add yourself to the dialout group (sudo usermod -aG dialout $USER), then log "
                                       "in again";
    // The user is already in dialout and is refused all the same, since mode 0600 gives the group
    // nothing. Advice to join a group would be useless, so the expected text names the mode and
    // the group and turns to a udev rule.
    QTest::newRow("in dialout, the device root's only")
        << "root" << 0600 << true
        << "the device is root's only (mode 0600, group root), so no group helps: have a udev rule give it to the "
           "dialout group with mode 0660, or use it as root";
}

// What `ports` tells a user the device refuses, by who owns it: run as a
// user of our own, as root opens anything.
void TestCtlUsage::portsSaysWhatToDoAboutPermission()
{
    QFETCH(QString, group);
    QFETCH(int, mode);
    QFETCH(bool, userInGroup);
    QFETCH(QString, mend);
    // Both useradd and giving a file to root need root. Other users skip the test and do not fail
    // it.
    if (::geteuid() != 0)
        QSKIP("needs root, to make a user and a device of another's");
    // The process number keeps two runs at the same time from making the same user. The remainder
    // holds it to five digits: process 1234567 gives kdports34567.
    const QString user = QStringLiteral("kdports%1").arg(::getpid() % 100000);
    // No home directory and no group of the user's own, so there is less to clean up; a real
    // shell, because su runs the command through it.
    QStringList add{"-M", "-N", "-s", "/bin/sh"};
    if (userInGroup)
        add << "-G" << "dialout";
    // execute() gives a negative number when the program cannot be started, so a missing useradd
    // is skipped just like one that fails.
    if (QProcess::execute(QStringLiteral("useradd"), add << user) != 0)
        QSKIP("useradd does not run here");
    // Set up only once the user exists. It runs however the test ends, including the early return
    // of a failed check, so no account is left behind.
    const auto removeUser = qScopeGuard([&] { QProcess::execute(QStringLiteral("userdel"), {user}); });
    QTemporaryDir dir;
    // QTemporaryDir makes a directory for its owner alone. Unless others may enter it, the test
    // user could not even reach the file, and the refusal would not come from the file's own mode
    // and group.
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                  | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                  | QFileDevice::ExeOther));
    const QString device = dir.filePath(QStringLiteral("ttyX"));
    // An ordinary file does for the device: the permission check being tested depends on owner,
    // group and mode.
    QFile f(device);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QCOMPARE(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("root:") + group, device}), 0);
    QVERIFY(::chmod(QFile::encodeName(device).constData(), mode_t(mode)) == 0);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Passed in the environment, which su keeps when called without "-", so the tool run as the
    // other user sees this one device as its port list.
    env.insert(QStringLiteral("KD7263_PORTS"), device);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("su"), {user, "-c", CtlProgram() + QStringLiteral(" ports --json")});
    QVERIFY(p.waitForFinished(20000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QJsonArray rows = QJsonDocument::fromJson(out.toUtf8()).array();
    // One row for the one port. On failure both output streams are shown, since su or the shell
    // may be what went wrong.
    QVERIFY2(rows.size() == 1, qPrintable(out + QString::fromUtf8(p.readAllStandardError())));
    QCOMPARE(rows.at(0)[QLatin1String("state")].toString(), QStringLiteral("no permission"));
    QCOMPARE(rows.at(0)[QLatin1String("mend")].toString(), mend);
}

void TestCtlUsage::timesHaveACeiling_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("says");
    QTest::newRow("find --turnaround") << QStringList{"find", "--turnaround", "999999999"}
                                       << "--turnaround takes a whole number from 0 to 10000 ms, not '999999999'";
    // One over the limit, so this row pins the ceiling itself where the row before tests a wild
    // number.
    QTest::newRow("scan --turnaround") << QStringList{"scan", "--turnaround", "10001"}
                                       << "--turnaround takes a whole number from 0 to 10000 ms, not '10001'";
    // There is no recipe.json here: the option has to be refused before the tool tries to read the
    // file.
    QTest::newRow("provision --turnaround") << QStringList{"provision", "recipe.json", "--turnaround", "20000"}
                                            << "--turnaround takes a whole number from 0 to 10000 ms, not '20000'";
    QTest::newRow("--timeout") << QStringList{"--timeout", "60001", "read"}
                               << "--timeout takes a whole number from 0 to 60000 ms, not '60001'";
    QTest::newRow("--retries") << QStringList{"--retries", "1000", "read"}
                               << "--retries takes a whole number from 0 to 100, not '1000'";
    // 24 x 60 x 60 x 1000 = 86400000 ms is one day, and this is one more. Unlike the others, this
    // range starts at 1: an interval of 0 is not allowed.
    QTest::newRow("watch --interval") << QStringList{"watch", "--interval", "86400001"}
                                      << "--interval takes a whole number from 1 to 86400000 ms, not '86400001'";
}

// A mistyped time is refused with its range, before any port is opened.
void TestCtlUsage::timesHaveACeiling()
{
    QFETCH(QStringList, args);
    QFETCH(QString, says);
    RefusedAsUsage(args, says);
}

void TestCtlUsage::anEmptyFileSaysSo_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("says"); // after the file's path
    // Two contents for each command: no bytes at all, and nothing but blanks and newlines, which
    // counts as empty too.
    for (const auto &[name, content] :
         {std::pair{"nothing", QByteArray()}, std::pair{"blank lines", QByteArray("\n \n")}}) {
        QTest::addRow("apply, %s", name) << "apply" << content
                                         << " is empty: it holds no snapshot (kd7263ctl snapshot > FILE makes one)";
        QTest::addRow("provision, %s", name)
            << "provision" << content << " is empty: it holds no recipe (a JSON object; a snapshot is one)";
    }
}

// A snapshot that failed leaves an empty file behind: taking it back says so,
// before any port is opened.
void TestCtlUsage::anEmptyFileSaysSo()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, content);
    QFETCH(QString, says);
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("module.json")));
    // write() returns the number of bytes written, so the comparison also holds for the row with
    // no content, where both sides are 0.
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(content) == content.size());
    // Closed first, so that the buffered bytes are in the file when the tool reads it.
    f.close();
    // The message starts with the path, so a person who gave several files on the way here knows
    // which one is empty.
    RefusedAsUsage({command, f.fileName()}, f.fileName() + says);
}

void TestCtlUsage::filesAreReadWithLimits_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("kind");
    // Two commands by three kinds make six rows.
    for (const char *command : {"provision", "apply"})
        for (const char *kind : {"device", "fifo", "2 MiB"})
            QTest::addRow("%s %s", command, kind) << QString::fromLatin1(command) << QString::fromLatin1(kind);
}

// A recipe or a snapshot is a regular file of at most 1 MiB: a device, a
// FIFO nobody writes to, or a larger file is refused at once, and says so.
void TestCtlUsage::filesAreReadWithLimits()
{
    QFETCH(QString, command);
    QFETCH(QString, kind);
    QTemporaryDir dir;
    // The path for the "device" kind. /dev/zero never ends, so a tool that read to the end of its
    // input would not come back.
    QString path = QStringLiteral("/dev/zero");
    if (kind == QLatin1String("fifo")) {
        path = dir.filePath(QStringLiteral("fifo"));
        // Opening a FIFO for reading normally waits until someone opens it for writing, and nobody
        // does here. The tool has to find out what the path is without being caught in that wait.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("2 MiB")) {
        path = dir.filePath(QStringLiteral("big.json"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A JSON object all the same, so only its size is wrong.
        const QByteArray big = "{\"settings\": {}, \"pad\": \"" + QByteArray(2 << 20, 'x') + "\"}";
        // 2 << 20 is 2097152 padding bytes, twice the 1048576 allowed. The size is compared so
        // that a short write on a full disk is not mistaken for a passing case.
        QCOMPARE(f.write(big), big.size());
    }
    // The deadline only bounds the wait: a tool that blocks never exits.
    const CtlRun r = Ctl({command, path}, NoPort, 5000);
    QVERIFY2(r.exitCode == 2, Said(r));
    // Checked in two pieces, as the reason between them differs by kind: the start names the path
    // and the end says what to give instead.
    QVERIFY2(r.err.contains(QStringLiteral("cannot read %1: ").arg(path))
                 && r.err.contains(QLatin1String("give a regular file of at most 1 MiB")),
             Said(r));
}

void TestCtlUsage::dryRunSaysNothingWasWritten()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed"}), qPrintable(sim.error()));
    // The snapshot comes from the same simulator it is applied to later, so whatever is changed in
    // it is the one difference.
    const CtlRun snap = Ctl({"snapshot"}, {sim.linkPath()});
    QVERIFY2(snap.exitCode == 0, Said(snap));
    QJsonObject doc = snap.json().object();
    // The Qt JSON classes hand out copies. A change to k reaches the document only by putting k
    // back into settings and settings back into doc, as done below.
    QJsonObject settings = doc.value("settings").toObject();
    QJsonObject k = settings.value("k").toObject();
    // Channel 2, which the simulator starts at 1000: hence the single line "k CH2: 1000 -> 4321"
    // expected below.
    k["2"] = 4321;
    settings["k"] = k;
    doc["settings"] = settings;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("wanted.json"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(doc).toJson());
    f.close();

    const CtlRun dry = Ctl({"apply", file, "--dry-run"}, {sim.linkPath()});
    QVERIFY2(dry.exitCode == 0, Said(dry));
    // One line for the whole snapshot: settings that already match are not listed. The notice goes
    // to standard error, which leaves this output to the list of changes.
    QCOMPARE(dry.out, QStringLiteral("k CH2: 1000 -> 4321\n"));
    QCOMPARE(dry.err, QStringLiteral("kd7263ctl: dry run: nothing was written\n"));
    const CtlRun json = Ctl({"apply", file, "--dry-run", "--json"}, {sim.linkPath()});
    QVERIFY2(json.exitCode == 0, Said(json));
    QCOMPARE(json.json().object().value("dry_run"), QJsonValue(true));
    QCOMPARE(json.json().object().value("changes").toArray().size(), 1);
    // The simulator logged no setting after two dry runs, so the claim that nothing was written
    // holds on the module's side too. It has to be checked before the real apply below.
    QVERIFY(sim.lines().filter(QRegularExpression(QStringLiteral("^SET "))).isEmpty());

    // Applied for real, it says no such thing.
    const CtlRun wet = Ctl({"apply", file}, {sim.linkPath()});
    QVERIFY2(wet.exitCode == 0 && !wet.err.contains(QLatin1String("dry run")), Said(wet));
    // The proof that the earlier silence meant something: the same file without --dry-run does set
    // the register for k of channel 2. The log line may arrive a little after the tool exits, so
    // it is waited for.
    QVERIFY(!sim.waitForLine(QStringLiteral("^SET 0x0605 = 4321")).isEmpty());
}

void TestCtlUsage::helpListsEveryParameter_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("row"); // what follows the name
    QTest::newRow("temperature") << "temperature"
                                 << "read only, per channel, °C";
    QTest::newRow("resistance") << "resistance"
                                << "read only, per channel, Ω";
    QTest::newRow("id") << "id"
                        << "read only, module";
    QTest::newRow("offset") << "offset"
                            << "read/write, per channel, °C, [-3276.8 to 3276.7]";
    // The range runs from the lowest signed to the highest unsigned 16-bit number, so a value may
    // be given in either reading.
    QTest::newRow("b") << "b"
                       << "read/write, per channel, [-32768 to 65535]";
    QTest::newRow("type") << "type"
                          << "read/write, per channel, one of PT100, PT1000, K, J, R, S, T, E, B, N, +-100mV, RES, NTC";
    QTest::newRow("enable") << "enable"
                            << "read/write, per channel, one of off, on";
    QTest::newRow("station") << "station"
                             << "read/write, module, [1 to 247]; after a restart";
    // This is the module's list, which starts at 1200, while the PC's rates in the messages above
    // start at 300. The two must not be merged.
    QTest::newRow("baud") << "baud"
                          << "read/write, module, bit/s, one of 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, "
                             "115200; after a restart";
    QTest::newRow("parity") << "parity"
                            << "read/write, module, one of none, odd, even; after a restart";
    // 1.5 is a setting the module can hold, although the tool's own --stop-bits refuses it for the
    // PC's line.
    QTest::newRow("stop-bits") << "stop-bits"
                               << "read/write, module, one of 1, 1.5, 2; after a restart";
}

void TestCtlUsage::helpListsEveryParameter()
{
    QFETCH(QString, name);
    QFETCH(QString, row);
    // One row per parameter of the map, in its order; the commands are the tool's own.
    QStringList names;
    // Built from the register map, so a new parameter is expected in the table without an edit
    // here. Its exact wording is checked only if it also gets a row in the data above.
    for (const ParamInfo &i : RegisterMap())
        if (i.kind != Kind::Command)
            names << QString::fromLatin1(i.name);
    // The name must be followed by a space, so "b" does not match the row of "baud". The padding
    // after the name is skipped and the rest is captured.
    const QRegularExpression line(QStringLiteral("^  %1 +(.*)$").arg(QRegularExpression::escape(name)));
    // The same table has to appear in the general help and in that of the two commands that take a
    // parameter.
    for (const QStringList &args :
         {QStringList{"--help"}, QStringList{"read", "--help"}, QStringList{"write", "--help"}}) {
        const CtlRun r = Ctl(args);
        QCOMPARE(r.exitCode, 0);
        const QStringList table = HelpSection(r.out, QStringLiteral("Parameters (PARAM of read and write):"));
        // Equal lengths rule out an extra or a missing row, and the loop then checks the names one
        // by one in map order. The length has to be checked first, as the loop uses one index for
        // both lists.
        QCOMPARE(table.size(), names.size());
        for (qsizetype i = 0; i < table.size(); ++i)
            QVERIFY2(table.at(i).startsWith(QStringLiteral("  ") + names.at(i) + QLatin1Char(' ')),
                     qPrintable(table.at(i)));
        const QStringList rows = table.filter(line);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(line.match(rows.first()).captured(1), row);
    }
}

void TestCtlUsage::helpEndsWithExamples()
{
    const CtlRun r = Ctl({"--help"});
    QCOMPARE(r.exitCode, 0);
    // help2man puts everything after this heading into EXAMPLES: it comes last.
    const QStringList examples = HelpSection(r.out, QStringLiteral("Examples:"));
    // Without the heading the list would be empty and this check would pass, since any text ends
    // with an empty one. The patterns below then fail, as they find no example.
    QVERIFY2(r.out.trimmed().endsWith(examples.join(QLatin1Char('\n')).trimmed()), qPrintable(r.out));
    // Regular expressions, not plain words: "write .*--channel" asks for an example of write that
    // also shows the option.
    const QStringList wanted{"read", "write .*--channel", "snapshot > ", "apply .*--dry-run", "find", "watch"};
    // The optional group lets global options with a value stand before the command, as in
    // "kd7263ctl --station 3 read".
    for (const QString &w : wanted)
        QVERIFY2(
            !examples.filter(QRegularExpression(QStringLiteral("^  kd7263ctl (--\\S+ \\S+ )*%1").arg(w))).isEmpty(),
            qPrintable(w));
    // Each has a few words of what it does.
    for (const QString &e : examples)
        QVERIFY2(QRegularExpression(QStringLiteral("^  kd7263ctl .*\\S  +\\w")).match(e).hasMatch(), qPrintable(e));
}

void TestCtlUsage::manPageHasParametersAndExamples()
{
#ifndef KD_MAN_PAGES
    // QSKIP leaves the function at run time, but the lines below are compiled all the same, so
    // KD_CTL_MAN_PAGE must be defined in either build.
    QSKIP("built without help2man: no man page");
#endif
    QProcess gzip;
    // The page is built compressed; -dc unpacks it to standard output and leaves the file as it
    // is.
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc"), QStringLiteral(KD_CTL_MAN_PAGE)});
    QVERIFY(gzip.waitForFinished(10000));
    QCOMPARE(gzip.exitCode(), 0);
    const QString page = QString::fromUtf8(gzip.readAllStandardOutput());
    QVERIFY2(page.contains(QLatin1String(".SS \"Parameters (PARAM of read and write):\"")), qPrintable(page));
    QVERIFY2(page.contains(QLatin1String("\n.SH EXAMPLES\n")), qPrintable(page));
    // Units as they are, not as a C locale mangles them.
    QVERIFY2(page.contains(QStringLiteral("per channel, °C, [\\-3276.8 to 3276.7]")), qPrintable(page));
    QVERIFY2(page.contains(QStringLiteral("per channel, Ω")), qPrintable(page));
    // The examples must follow the text on exit status. Had that text been swept into EXAMPLES, it
    // would come after the heading.
    QVERIFY2(page.indexOf(QLatin1String(".SH EXAMPLES")) > page.indexOf(QLatin1String("Exit status")),
             qPrintable(page));
    // The provisioning commands and where their records go.
    for (const char *word : {"provision", "records", "KD7263_RECORDS", "kd7263ctl.ini", "records sync"})
        QVERIFY2(page.contains(QLatin1String(word)), word);
    // Sections of their own, in a man page's order: the recipe as provision
    // --help tells it, the environment, the files.
    const qsizetype recipe = page.indexOf(QLatin1String("\n.SH \"RECIPE FORMAT\"\n")),
                    environment = page.indexOf(QLatin1String("\n.SH ENVIRONMENT\n")),
                    files = page.indexOf(QLatin1String("\n.SH FILES\n")),
                    examples = page.indexOf(QLatin1String("\n.SH EXAMPLES\n"));
    // indexOf gives -1 for a missing section, and the chain catches that in any place: each
    // position must be greater than the one before, and the first greater than 0.
    QVERIFY2(recipe > 0 && environment > recipe && files > environment && examples > files, qPrintable(page));
    // From one heading to the next, so a word that appears elsewhere in the page does not count
    // for this section.
    const QString recipeText = page.mid(recipe, environment - recipe);
    for (const char *word : {"settings", "factory", "checks", "\"settle-ms\": 500"})
        QVERIFY2(recipeText.contains(QLatin1String(word)), word);
    for (const char *word : {"KD7263_PORTS", "KD7263_RECORDS"})
        QVERIFY2(page.mid(environment, files - environment).contains(QLatin1String(word)), word);
    QVERIFY2(page.mid(files, examples - files).contains(QLatin1String("records.sqlite")), qPrintable(page));
}

void TestCtlUsage::completionKeepsInStepWithTheTool_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::newRow("none") << QStringList{};
    // The rows come from the tool's own --help, so a new command is tested without being added
    // here. records alone gives the rows "records", "records show" and "records sync".
    for (const QString &c : HelpNames(Ctl({"--help"}, NoPort).out, QStringLiteral("Subcommands:"))) {
        QTest::newRow(qPrintable(c)) << QStringList{c};
        for (const QString &inner : HelpNames(Ctl({c, "--help"}, NoPort).out, QStringLiteral("Subcommands:")))
            QTest::newRow(qPrintable(c + QLatin1Char(' ') + inner)) << QStringList{c, inner};
    }
}

// The script keeps its own lists of commands and options: it offers every
// one that the tool's --help names, and none that the tool would refuse.
void TestCtlUsage::completionKeepsInStepWithTheTool()
{
    QFETCH(QStringList, command);
    // The global options start the list of what is taken, as they may follow any command.
    const QStringList global = HelpNames(Ctl({"--help"}, NoPort).out, QStringLiteral("Options:"));
    QStringList own, taken = global;
    // Goes down the command path one word at a time. For {"records", "show"} it reads the help of
    // records, then of records show: own ends up as the last one's options, while taken collects
    // those of both.
    for (qsizetype depth = 1; depth <= command.size(); ++depth) {
        const QString help = Ctl(command.mid(0, depth) + QStringList{"--help"}, NoPort).out;
        own = HelpNames(help, QStringLiteral("Options:"));
        // An empty list would let the comparison below pass without comparing anything.
        QVERIFY2(!own.isEmpty(), qPrintable(help));
        taken += own; // a command takes its parents' options too
    }
    // Without a command the loop above did not run, and the options to offer are the global ones.
    if (command.isEmpty())
        own = global;
    // The last word is the one being completed: a lone dash asks for options. They are compared in
    // two directions with two lists: everything in own must be offered, while an offer may be
    // anything in taken.
    QStringList offered = Completions(command + QStringList{"-"});
    for (const QString &o : own)
        QVERIFY2(offered.contains(o), qPrintable(o + QStringLiteral(" not offered")));
    for (const QString &o : offered)
        QVERIFY2(taken.contains(o), qPrintable(o + QStringLiteral(" offered, but not taken")));
    const QStringList commands =
        HelpNames(Ctl(command + QStringList{"--help"}, NoPort).out, QStringLiteral("Subcommands:"));
    // A command without inner commands has nothing more to compare.
    if (commands.isEmpty())
        return;
    // An empty last word means that nothing has been typed yet. Options may be offered there as
    // well, so they are removed before the commands are compared.
    offered = Completions(command + QStringList{QString()});
    offered.removeIf([](const QString &w) { return w.startsWith(QLatin1Char('-')); });
    QCOMPARE(Sorted(offered), Sorted(commands));
}

// The man page comes from --help alone: each command's options are there too.
void TestCtlUsage::manPageNamesEveryCommandsOptions()
{
    const CtlRun help = Ctl({"--help"});
    QCOMPARE(help.exitCode, 0);
    // One row for each command, its name followed by its options. These rows are compared with
    // each command's own help and then with the page.
    const QStringList rows =
        HelpSection(help.out, QStringLiteral("Command options (kd7263ctl COMMAND --help tells more):"));
#ifndef KD_MAN_PAGES
    QSKIP("built without help2man: no man page");
#endif
    QProcess gzip;
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc"), QStringLiteral(KD_CTL_MAN_PAGE)});
    QVERIFY(gzip.waitForFinished(10000));
    // As text: no fonts, no escapes.
    const QString page = QString::fromUtf8(gzip.readAllStandardOutput())
                             .remove(QLatin1String("\\fB"))
                             .remove(QLatin1String("\\fR"))
                             .remove(QLatin1Char('\\'));
    QStringList commands;
    for (const QString &row : rows) {
        const QString command = row.trimmed().section(QLatin1Char(' '), 0, 0);
        commands << command;
        // Every option the command has, as its own --help lists it.
        const CtlRun own = Ctl({command, "--help"});
        // The multiline option makes ^ match at each line of the help and not just at its start.
        // Two spaces and a long name are what count, so a line that starts with a short name such
        // as -h is passed over.
        const QRegularExpression option(QStringLiteral("^  (--[\\w-]+)"), QRegularExpression::MultilineOption);
        for (auto it = option.globalMatch(own.out); it.hasNext();) {
            const QString name = it.next().captured(1);
            // --help belongs to every command and may be missing from the rows, where it would say
            // nothing new.
            QVERIFY2(name == QLatin1String("--help") || row.contains(name),
                     qPrintable(command + QLatin1Char(' ') + name));
        }
        // The rest of the row without the padding that lines up the columns, as the page holds the
        // bare text.
        const QString options = row.trimmed().section(QLatin1Char(' '), 1).trimmed();
        // .TP makes a tagged paragraph: the command on the line after it, its options on the next.
        // The newline at the end means the options must match to the last one.
        QVERIFY2(page.contains(QStringLiteral(".TP\n%1\n%2\n").arg(command, options)), qPrintable(row));
    }
    // Had the heading not been found, rows would be empty and the loop would have checked nothing.
    // These names make sure that it ran.
    for (const char *command : {"find", "scan", "readdress", "read", "write", "apply", "watch"})
        QVERIFY2(commands.contains(QLatin1String(command)), command);
    QVERIFY2(page.contains(QLatin1String("all-found")), qPrintable(page));
}

// Runs the tests on a QCoreApplication, so no display is needed. The .moc file below has to be
// included because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCtlUsage)
#include "tst_ctl_usage.moc"
