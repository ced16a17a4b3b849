// The window program's --help and --version: answered without a display
// (the man page and the package check run them so), while Qt's own
// single-dash options still go on to the window.
#include "support/processrun.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/mount.h>

namespace {
// No display of any kind: whatever needs one cannot hide behind it.
QProcessEnvironment WithoutDisplay()
{
    // Starts from the full system environment, so variables such as the library path still reach
    // the program. Just these three are dropped, which makes a run on a developer's desktop behave
    // like one on a machine without a display. Tests that need a platform put QT_QPA_PLATFORM back
    // into the returned copy.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *var : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(var));
    return env;
}
} // namespace

// Each test runs the built program as a child process and judges it by exit code, stdout and
// stderr. Nothing of the program is linked in, so a crash there shows up as a failed row and does
// not end the test run.
class TestAppOptions : public QObject
{
    Q_OBJECT
private slots:
    void withoutDisplay_data();
    void withoutDisplay();
    void liveOptionsChecked_data();
    void liveOptionsChecked();
    void wordsNotItsOwnRefused_data();
    void wordsNotItsOwnRefused();
    void logFolderRefused_data();
    void logFolderRefused();
    void platformNotThere_data();
    void platformNotThere();
};

void TestAppOptions::withoutDisplay_data()
{
    // The version is escaped so that its dots match dots alone: an escaped 1.2 does not match 1x2.
    const QString version = QStringLiteral("^kd7263-tool %1\\n$").arg(QRegularExpression::escape(KD_VERSION));
    // A dot does not match a newline in these patterns, hence (.|\n)* for any run of lines. The
    // pattern also fixes the order: KD7263_PORTS comes before --version, and --log-hourly comes
    // last. \S* lets the usage line name the program with its folder.
    const QString help =
        QStringLiteral("^Usage: \\S*kd7263-tool \\[options\\]\\n(.|\\n)*KD7263_PORTS(.|\\n)*-v, --version"
                       "(.|\\n)*--live(.|\\n)*--port <COMn\\|PATH\\|URL>(.|\\n)*--baud <N>(.|\\n)*--station <N>"
                       "(.|\\n)*--interval <MS>(.|\\n)*--log <FILE>(.|\\n)*--log-hourly");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stdoutPattern");
    QTest::newRow("--version") << QStringList{"--version"} << 0 << version;
    QTest::newRow("-v") << QStringList{"-v"} << 0 << version;
    QTest::newRow("--help") << QStringList{"--help"} << 0 << help;
    QTest::newRow("-h") << QStringList{"-h"} << 0 << help;
    // Qt's option has to be stepped over without ending the search: --version is still found
    // behind it and answered.
    QTest::newRow("--version after a Qt option") << QStringList{"-reverse", "--version"} << 0 << version;
    // Read letter by letter these would hold v or h; they are Qt's, for the
    // window, which then finds no display.
    QTest::newRow("-reverse") << QStringList{"-reverse"} << 2 << QString("^$");
    // x is the value of -platformtheme, not a word of its own. Were it refused as a stray word,
    // the exit code would be 2 as well, but stderr would lack the "no display" that
    // withoutDisplay() asks for.
    QTest::newRow("-platformtheme") << QStringList{"-platformtheme", "x"} << 2 << QString("^$");
    QTest::newRow("no option") << QStringList{} << 2 << QString("^$");
}

void TestAppOptions::withoutDisplay()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, stdoutPattern);
    // KD_BIN_DIR names the build's output folder and must be set by whoever runs the test; without
    // it the path is looked up from the working directory.
    const QString program = QDir(qEnvironmentVariable("KD_BIN_DIR")).filePath(QStringLiteral("app/kd7263-tool"));
    const ProcessRun r = RunProcess(program, args, WithoutDisplay(), 10000);
    // -1: still running, or ended by a signal.
    QVERIFY2(r.exitCode == exitCode, qPrintable(QString("exit %1; stderr: %2").arg(r.exitCode).arg(r.err)));
    QVERIFY2(QRegularExpression(stdoutPattern).match(r.out).hasMatch(), qPrintable(r.out));
    // Usage errors also exit with 2, so the code alone does not prove that the option went through
    // to the window. The reason on stderr does.
    if (exitCode != 0)
        QVERIFY2(r.err.contains("no display"), qPrintable(r.err));
}

// Bad live-view choices are refused before any window, with what is wrong.
void TestAppOptions::liveOptionsChecked_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    // COM1 exists in the environment that liveOptionsChecked() sets up, so the missing --live is
    // the one thing wrong here.
    QTest::newRow("a port without --live") << QStringList{"--port", "COM1"} << "--port goes with --live";
    QTest::newRow("a log without --live") << QStringList{"--log", "x.csv"} << "--log goes with --live";
    // The name is given in lower case and reported as COM2. The "1 port here" counts the single
    // entry of KD7263_PORTS, so this text changes if that variable gets a second port.
    QTest::newRow("no such port") << QStringList{"--live", "--port", "com2"}
                                  << "--port: there is no COM2 (1 port here)";
    QTest::newRow("no such device") << QStringList{"--live", "--port", "/no/such/tty"}
                                    << "--port: no device at /no/such/tty";
    // The port number is required for rtu+tcp, while the next row's message shows it as optional
    // for tcp.
    QTest::newRow("a serial server without its port")
        << QStringList{"--live", "--port", "rtu+tcp://127.0.0.1"} << "--port takes rtu+tcp://HOST:PORT";
    QTest::newRow("a scheme there is not") << QStringList{"--live", "--port", "udp://127.0.0.1:1"}
                                           << "--port takes COMn, a device path, tcp://HOST[:PORT] (a Modbus TCP "
                                              "gateway) or rtu+tcp://HOST:PORT (a serial server), not "
                                              "'udp://127.0.0.1:1'";
    // The window's open refuses these rates; the check says so in its words,
    // in the window's language.
    QTest::newRow("a rate the window does not open, English")
        << QStringList{"--live", "--baud", "56000", "--lang", "en"}
        << "--baud 56000: This tool does not support 56000 baud; choose another rate";
    // --lang changes the reason but not the "--baud 56000: " before it. The literal is read as
    // UTF-8, so this file has to stay in that encoding.
    QTest::newRow("a rate the window does not open, Chinese")
        << QStringList{"--live", "--baud", "56000", "--lang", "zh"}
        << "--baud 56000: 本软件不支持56000波特率, 请选择其他波特率";
    QTest::newRow("the rate the tool does not run")
        << QStringList{"--live", "--baud", "43000", "--lang", "en"}
        << "--baud 43000: This tool does not support 43000 baud; choose another rate";
    QTest::newRow("a rate the window does not list")
        << QStringList{"--live", "--baud", "50", "--lang", "en"}
        << "--baud 50: This tool does not support 50 baud; choose another rate";
    // A word that is no number gets its own message, before any question of which rates are
    // supported.
    QTest::newRow("not a rate") << QStringList{"--live", "--baud", "fast"}
                                << "--baud takes a rate in bit/s, not 'fast'";
    // 248 is the first value past the upper limit; 0 is inside the range.
    QTest::newRow("station over 247") << QStringList{"--live", "--station", "248"}
                                      << "--station takes a whole number from 0 to 247, not '248'";
    // 99 and, in the next row, 60001 lie one step outside the limits of 100 and 60000, so a limit
    // moved by one or made exclusive in the message shows up here.
    QTest::newRow("interval too short") << QStringList{"--live", "--interval", "99"}
                                        << "--interval takes a whole number from 100 to 60000 ms, not '99'";
    QTest::newRow("interval too long") << QStringList{"--live", "--interval", "60001"}
                                       << "--interval takes a whole number from 100 to 60000 ms, not '60001'";
    QTest::newRow("hourly without a log") << QStringList{"--live", "--log-hourly"} << "--log-hourly goes with --log";
}

void TestAppOptions::liveOptionsChecked()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    QProcessEnvironment env = WithoutDisplay();
    env.insert("KD7263_PORTS", "/dev/null"); // COM1 only
    const ProcessRun r = RunProcess(
        QDir(qEnvironmentVariable("KD_BIN_DIR")).filePath(QStringLiteral("app/kd7263-tool")), args, env, 10000);
    QCOMPARE(r.exitCode, 2);
    // The whole of stderr is compared, so one extra line, such as a Qt warning, fails the row too.
    QCOMPARE(r.err, "kd7263-tool: " + error + "\n");
    QCOMPARE(r.out, QString());
}

// A mistyped option or a stray word is refused rather than opening the
// window as if it had not been given; Qt's own options are not.
void TestAppOptions::wordsNotItsOwnRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    const QString help = QStringLiteral(" (kd7263-tool --help lists the options)");
    QTest::newRow("unknown option") << QStringList{"--bogus"} << "unknown option '--bogus'" + help;
    // The option is named without its value: --intervall=500 is reported as '--intervall'.
    QTest::newRow("mistyped, with its value")
        << QStringList{"--live", "--intervall=500"} << "unknown option '--intervall'" + help;
    // -lang is accepted with one dash and takes en as its value, so the refusal must name -x and
    // neither of the words before it.
    QTest::newRow("single dash") << QStringList{"-lang", "en", "-x"} << "unknown option '-x'" + help;
    // The check has to know which of Qt's options take a value: -style takes fusion, -reverse
    // takes none, and the word after them is still examined.
    QTest::newRow("after Qt's own") << QStringList{"-style", "fusion", "-reverse", "--bogus"}
                                    << "unknown option '--bogus'" + help;
    QTest::newRow("stray word") << QStringList{"-style", "fusion", "COM1"} << "kd7263-tool takes no 'COM1'" + help;
}

void TestAppOptions::wordsNotItsOwnRefused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    // Gives Qt an existing runtime folder; without one it may print a warning to stderr, which is
    // compared in full below. The folder lasts until the function returns, so it outlives the run.
    QTemporaryDir runtime;
    QProcessEnvironment env = WithoutDisplay();
    // With a platform that can start, exit code 2 cannot come from a missing display; it has to
    // come from the words themselves.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    const ProcessRun r = RunProcess(
        QDir(qEnvironmentVariable("KD_BIN_DIR")).filePath(QStringLiteral("app/kd7263-tool")), args, env, 10000);
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.err, "kd7263-tool: " + error + "\n");
}

// A log whose folder cannot be made or written is refused at start, with the
// system's reason, before any window.
void TestAppOptions::logFolderRefused_data()
{
    // %1 stands for the temporary folder. One arg() call fills both places in the first row: with
    // /tmp/t it reads "cannot make the folder /tmp/t/file/kd7263: /tmp/t/file is not a folder".
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("says");
    QTest::newRow("a file on the way") << "file"
                                       << "cannot make the folder %1/file/kd7263: %1/file is not a folder";
    QTest::newRow("a read-only disk") << "read-only"
                                      << "cannot make the folder %1/kd7263: Read-only file system";
    // The folder is there, on a read-only disk: the disk's reason, not the
    // user's lack of a right.
    QTest::newRow("a folder on a read-only disk") << "read-only folder"
                                                  << "cannot write in the folder %1: Read-only file system";
}

void TestAppOptions::logFolderRefused()
{
    QFETCH(QString, fault);
    QFETCH(QString, says);
    QTemporaryDir dir;
    // Kept in a variable because the guard below needs the same bytes again when it unmounts.
    const QByteArray where = QFile::encodeName(dir.path());
    QString base = dir.path();
    // A plain file stands where the path needs a folder. The other two faults fall through to the
    // mount, which lays an empty read-only tmpfs over the temporary folder.
    if (fault == QLatin1String("file")) {
        QFile f(dir.filePath("file"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        base = dir.filePath("file");
    } else if (::mount("tmpfs", where.constData(), "tmpfs", MS_RDONLY, "size=64k") != 0) {
        // Leaves the function before the guard exists, which is right because nothing was mounted.
        // The "file" row never comes here and runs without root.
        QSKIP("cannot mount a tmpfs here (needs root)");
    }
    // Declared after dir, so it runs before dir is destroyed: the tmpfs is gone when QTemporaryDir
    // removes its folder. It also runs when a comparison below fails and returns early. The "file"
    // row has mounted nothing and is left alone.
    const auto unmount = qScopeGuard([&] {
        if (fault.startsWith(QLatin1String("read-only")))
            ::umount2(where.constData(), MNT_DETACH);
    });
    // "read-only folder" puts the log straight into the folder that exists, so writing is what
    // fails. The other rows name a kd7263 folder that is not there, so making it fails first.
    const QString log =
        fault == QLatin1String("read-only folder") ? base + "/station.csv" : base + "/kd7263/station.csv";
    QProcessEnvironment env = WithoutDisplay();
    env.insert("KD7263_PORTS", "/dev/null");
    const ProcessRun r =
        RunProcess(QDir(qEnvironmentVariable("KD_BIN_DIR")).filePath(QStringLiteral("app/kd7263-tool")),
                   {"--live", "--log", log}, env, 10000);
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.err, "kd7263-tool: --log: " + says.arg(dir.path()) + "\n");
}

// A platform Qt cannot start is a usage error that names it, not Qt's abort.
void TestAppOptions::platformNotThere_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("platform");
    QTest::newRow("-platform junk") << QStringList{"-platform", "junk"} << QString() << "junk";
    // offscreen would start, so the error must name nope: the command line wins over the
    // environment.
    QTest::newRow("over the environment's") << QStringList{"-platform", "nope"} << "offscreen"
                                            << "nope";
    QTest::newRow("from the environment") << QStringList{} << "junk2"
                                          << "junk2";
}

void TestAppOptions::platformNotThere()
{
    QFETCH(QStringList, args);
    QFETCH(QString, environment);
    QFETCH(QString, platform);
    QTemporaryDir runtime;
    QProcessEnvironment env = WithoutDisplay();
    // An empty column leaves the variable unset rather than set to an empty string.
    if (!environment.isEmpty())
        env.insert("QT_QPA_PLATFORM", environment);
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    const ProcessRun r = RunProcess(
        QDir(qEnvironmentVariable("KD_BIN_DIR")).filePath(QStringLiteral("app/kd7263-tool")), args, env, 10000);
    QVERIFY2(r.exitCode == 2, qPrintable(QString("exit %1; stderr: %2").arg(r.exitCode).arg(r.err)));
    // Only the start is compared, because the list after "Qt has: " depends on the plugins
    // installed. The next check asks for offscreen in it, the platform wordsNotItsOwnRefused()
    // runs on.
    QVERIFY2(r.err.startsWith("kd7263-tool: the window cannot open on the platform '" + platform + "' (Qt has: "),
             qPrintable(r.err));
    QVERIFY2(r.err.contains("offscreen"), qPrintable(r.err));
}

QTEST_GUILESS_MAIN(TestAppOptions)
#include "tst_app_options.moc"
