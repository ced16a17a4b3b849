// The built program: without any display it says so and exits non-zero
// instead of aborting; on the offscreen platform it starts with the splash,
// which closes at 2 s, and keeps running on its main window; on a real X
// server (Xvfb), seen from outside, the splash comes first, then the main
// window, and the splash goes while the main window stays. With --live it
// opens the live view at once and logs from the first sample on.
#include "support/livelog.h"
#include "support/processrun.h"
#include "support/simulator.h"
#include "support/xvfb.h"

#include <QDateTime>
#include <QDir>
#include <QProcess>

#include <csignal>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class TestAppStart : public QObject
{
    Q_OBJECT
private slots:
    void noDisplay();
    void offscreenRuns_data();
    void offscreenRuns();
    void splashGivesWayToTheMainWindow();
    void liveStartsLoggingAtOnce();
    void liveEndsOnSignal_data();
    void liveEndsOnSignal();

private:
    static QString program()
    {
        return QDir(qEnvironmentVariable("KD_BIN_DIR")).filePath(QStringLiteral("app/kd7263-tool"));
    }
};

void TestAppStart::noDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *var : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(var));
    const ProcessRun r = RunProcess(program(), {}, env, 10000);
    QVERIFY2(r.exitCode > 0, qPrintable(r.err)); // neither an abort signal nor still running
    QVERIFY2(r.err.contains("no display"), qPrintable(r.err));
    QVERIFY2(r.err.contains("DISPLAY"), qPrintable(r.err));
}

void TestAppStart::offscreenRuns_data()
{
    QTest::addColumn<bool>("withModule");
    QTest::newRow("no port: the load's message waits") << false;
    QTest::newRow("the simulator as COM1") << true;
}

void TestAppStart::offscreenRuns()
{
    QFETCH(bool, withModule);
    ModuleSimulator sim;
    if (withModule)
        QVERIFY2(sim.start({"--fixed"}), qPrintable(sim.error()));
    QTemporaryDir home;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", home.path());
    env.insert("KD7263_PORTS", withModule ? sim.linkPath() : home.filePath("no-such-port"));
    p.setProcessEnvironment(env);
    p.start(program(), {});
    QVERIFY(p.waitForStarted(10000));
    // The splash alone would end the program when it closes at 2 s; the main
    // window that it had shown at 1.5 s keeps it running.
    QVERIFY2(!p.waitForFinished(3000), qPrintable(QString::fromLocal8Bit(p.readAllStandardError())));
    QCOMPARE(p.state(), QProcess::Running);
    p.terminate();
    QVERIFY(p.waitForFinished(10000));
}

namespace {
// Titles of the program's windows that are mapped on `display`.
QStringList visibleWindows(const QString &display)
{
    QProcess x;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    x.setProcessEnvironment(env);
    x.start("xdotool", {"search", "--onlyvisible", "--classname", "kd7263-tool", "getwindowname", "%@"});
    if (!x.waitForFinished(5000))
        return {};
    return QString::fromUtf8(x.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}
} // namespace

void TestAppStart::splashGivesWayToTheMainWindow()
{
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty())
        QFAIL("Xvfb and xdotool are needed (scripts/install-deps.sh installs them)");
    Xvfb xvfb;
    QVERIFY(xvfb.start());
    const QString display = xvfb.display();

    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed"}), qPrintable(sim.error()));
    QTemporaryDir home;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.insert("DISPLAY", display);
    env.insert("XDG_CONFIG_HOME", home.path());
    env.insert("KD7263_PORTS", sim.linkPath());
    // The program reports each window's mapping as it happens: a splash of
    // two seconds is not missed by a poll on a busy machine.
    env.insert("KD7263_REPORT_WINDOWS", "1");
    p.setProcessEnvironment(env);
    p.start(program(), {});
    QVERIFY(p.waitForStarted(10000));

    QString err;
    QStringList events;
    const QStringList order{"window shown kd::frmSplash", "window shown kd::frmMain", "window hidden kd::frmSplash"};
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     err += QString::fromUtf8(p.readAllStandardError());
                     // Whole lines only: a report may still be on its way.
                     events = err.left(err.lastIndexOf('\n') + 1)
                                  .split('\n', Qt::SkipEmptyParts)
                                  .filter(QRegularExpression("^window "));
                     return events.size() >= order.size();
                 },
                 15000),
             qPrintable(err));
    QCOMPARE(events, order);
    // Seen from outside as well: the main window stays, the splash is gone.
    const QString splash = QStringLiteral("kd7263-tool"); // untitled: the program's name
    QStringList windows;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     windows = visibleWindows(display);
                     return windows.filter(QStringLiteral("KD7263 调试软件")).size() == 1;
                 },
                 10000),
             qPrintable(windows.join('|')));
    QVERIFY2(!windows.contains(splash), qPrintable(windows.join('|')));
    QCOMPARE(p.state(), QProcess::Running);
    p.terminate();
    QVERIFY(p.waitForFinished(10000));
    QVERIFY(xvfb.stop());
}

void TestAppStart::liveStartsLoggingAtOnce()
{
    if (!Xvfb::installed() || QStandardPaths::findExecutable("xdotool").isEmpty())
        QFAIL("Xvfb and xdotool are needed (scripts/install-deps.sh installs them)");
    Xvfb xvfb;
    QVERIFY(xvfb.start());
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed", "--temp", "2=-12.5", "--id", "4660"}), qPrintable(sim.error()));
    QTemporaryDir home;
    const QString log = home.filePath("station.csv");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.insert("DISPLAY", xvfb.display());
    env.insert("XDG_CONFIG_HOME", home.path());
    env.insert("KD7263_PORTS", ""); // no port but the one named
    p.setProcessEnvironment(env);
    p.start(
        program(),
        {"--live", "--port", sim.linkPath(), "--baud", "9600", "--station", "1", "--interval", "100", "--log", log});
    QVERIFY(p.waitForStarted(10000));

    QStringList lines;
    const auto read = [&] {
        QFile f(log);
        lines = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split('\n') : QStringList();
        return lines.size() > 8 + 5;
    };
    // A failure's message is built on success too: what it reads of stderr
    // is kept, or a raise said at start would be lost to the check below.
    QByteArray err;
    QVERIFY2(QTest::qWaitFor(read, 15000), qPrintable(lines.join('\n') + (err += p.readAllStandardError())));
    QCOMPARE(p.state(), QProcess::Running);
    // The asked 100 ms is kept at 9600 where the line, as measured, allows it;
    // a raise (a slow turn on a busy machine) is said on stderr.
    const QStringList header = LiveLogHeader("COM1 (" + sim.linkPath() + ")", 9600, 4660, 100);
    int intervalMs = 0;
    for (int i = 0; i < header.size(); ++i) {
        if (header[i].startsWith(QLatin1String("# interval: ")))
            intervalMs = lines[i + 1].section(' ', 2, 2).toInt();
        else
            QCOMPARE(lines[i + 1], header[i]);
    }
    QVERIFY2(intervalMs >= 100, qPrintable(lines.join('\n')));
    // Logging began with no click, and the rows follow from the time the log
    // began, in order. How soon the first sample comes after the start is
    // the scheduler's on a busy machine; the pace is tested on a fake clock.
    const QRegularExpression from("^# kd7263-tool " KD_VERSION ", live samples from (\\S+)$");
    const QRegularExpressionMatch started = from.match(lines[0]);
    QVERIFY2(started.hasMatch(), qPrintable(lines[0]));
    QDateTime previous = QDateTime::fromString(started.captured(1), Qt::ISODateWithMs);
    QVERIFY(previous.isValid());
    for (int i = 8; i < lines.size() - 1; ++i) {
        const QDateTime at = QDateTime::fromString(lines[i].section(',', 0, 0), Qt::ISODateWithMs);
        QVERIFY2(at.isValid() && previous.msecsTo(at) >= 0, qPrintable(lines[i - 1] + " / " + lines[i]));
        previous = at;
        QCOMPARE(lines[i].section(',', 1), QStringLiteral("25.0,-12.5,26.0,23.5,31.5,ok"));
    }
    // The live view is on the screen beside the main window.
    QVERIFY(
        QTest::qWaitFor([&] { return visibleWindows(xvfb.display()).contains(QStringLiteral("实时曲线")); }, 10000));
    p.terminate();
    QVERIFY(p.waitForFinished(10000));
    const QString said = QString::fromUtf8(err + p.readAllStandardError());
    if (intervalMs > 100)
        QVERIFY2(
            said.contains(
                QStringLiteral("kd7263-tool: sampling every %1 ms: the line cannot keep 100 ms\n").arg(intervalMs)),
            qPrintable(said));
    // Each row went to disk whole.
    QFile f(log);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().endsWith(",ok\n"));
}

// The monitoring station's command, its log's folder not made yet: the
// folder is made and said; Ctrl-C (also when started from a script in the
// background, which leaves SIGINT ignored), kill and a hang-up end it as its
// close does, the log's last row whole.
void TestAppStart::liveEndsOnSignal_data()
{
    QTest::addColumn<int>("sig");
    QTest::addColumn<bool>("interruptIgnored");
    QTest::newRow("INT") << int(SIGINT) << false;
    QTest::newRow("INT, started in the background") << int(SIGINT) << true;
    QTest::newRow("TERM") << int(SIGTERM) << false;
    QTest::newRow("HUP") << int(SIGHUP) << false;
}

void TestAppStart::liveEndsOnSignal()
{
    QFETCH(int, sig);
    QFETCH(bool, interruptIgnored);
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed", "--id", "4660"}), qPrintable(sim.error()));
    QTemporaryDir home;
    const QString log = home.filePath("kd7263/station.csv");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", home.path());
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.insert("KD7263_PORTS", "");
    env.insert("HOME", home.path());
    p.setProcessEnvironment(env);
    if (interruptIgnored)
        p.setChildProcessModifier([] { ::signal(SIGINT, SIG_IGN); });
    p.start(program(),
            {"--live", "--port", sim.linkPath(), "--baud", "9600", "--station", "1", "--interval", "100", "--log",
             "~/kd7263/station.csv"}); // as the monitoring station's desktop entry has it
    QVERIFY(p.waitForStarted(10000));
    QStringList lines;
    const auto read = [&] {
        QFile f(log);
        lines = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split('\n') : QStringList();
        return lines.size() > 8 + 2;
    };
    QByteArray said;
    QVERIFY2(QTest::qWaitFor(read, 15000), qPrintable(lines.join('\n') + (said += p.readAllStandardError())));
    ::kill(pid_t(p.processId()), sig);
    QVERIFY2(p.waitForFinished(10000), "still running after the signal");
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    said += p.readAllStandardError();
    QVERIFY2(
        said.contains("kd7263-tool: made the folder " + QFile::encodeName(home.filePath("kd7263")) + " for the log\n"),
        said.constData());
    QFile f(log);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray all = f.readAll();
    QVERIFY2(all.endsWith(",ok\n"), all.right(300).constData());
}

QTEST_GUILESS_MAIN(TestAppStart)
#include "tst_app_start.moc"
