// The built program: without any display it says so and exits non-zero
// instead of aborting; on the offscreen platform it starts with the splash,
// which closes at 2 s, and keeps running on its main window; on a real X
// server (Xvfb), seen from outside, the splash comes first, then the main
// window, and the splash goes while the main window stays.
#include "support/simulator.h"

#include <QDir>
#include <QProcess>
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

private:
    static QString program()
    {
        return QDir(qEnvironmentVariable("KD_BIN_DIR")).filePath(QStringLiteral("app/kd7263-tool"));
    }
};

void TestAppStart::noDisplay()
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *var : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(var));
    p.setProcessEnvironment(env);
    p.start(program(), {});
    QVERIFY2(p.waitForFinished(10000), qPrintable(program()));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit); // no abort signal
    QVERIFY(p.exitCode() != 0);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(err.contains("no display"), qPrintable(err));
    QVERIFY2(err.contains("DISPLAY"), qPrintable(err));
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
    QProcess xvfb;
    // -displayfd 1: Xvfb picks a free display and prints its number.
    xvfb.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"});
    QVERIFY(xvfb.waitForStarted(10000));
    QVERIFY(QTest::qWaitFor([&] { return xvfb.canReadLine(); }, 10000));
    const QString display = ":" + QString::fromLatin1(xvfb.readLine()).trimmed();

    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed"}), qPrintable(sim.error()));
    QTemporaryDir home;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.insert("DISPLAY", display);
    env.insert("XDG_CONFIG_HOME", home.path());
    env.insert("KD7263_PORTS", sim.linkPath());
    p.setProcessEnvironment(env);
    p.start(program(), {});
    QVERIFY(p.waitForStarted(10000));

    const QString splash = QStringLiteral("kd7263-tool"); // untitled: the program's name
    auto mainShown = [](const QStringList &w) { return w.filter(QStringLiteral("KD7263 调试软件")).size() == 1; };
    QStringList windows;
    QVERIFY(QTest::qWaitFor([&] { return (windows = visibleWindows(display)).contains(splash); }, 10000));
    QVERIFY2(!mainShown(windows), qPrintable(windows.join('|')));
    QVERIFY(QTest::qWaitFor([&] { return mainShown(windows = visibleWindows(display)); }, 10000));
    // A search that fails or finds nothing proves nothing: the splash is gone
    // only in a list that still holds the main window.
    QVERIFY(QTest::qWaitFor(
        [&] {
            windows = visibleWindows(display);
            return mainShown(windows) && !windows.contains(splash);
        },
        10000));
    QCOMPARE(p.state(), QProcess::Running);
    p.terminate();
    QVERIFY(p.waitForFinished(10000));
    xvfb.terminate();
    QVERIFY(xvfb.waitForFinished(10000));
}

QTEST_GUILESS_MAIN(TestAppStart)
#include "tst_app_start.moc"
