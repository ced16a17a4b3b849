// The built program: without any display it says so and exits non-zero
// instead of aborting; on the offscreen platform it starts with the splash,
// which closes at 2 s, and keeps running on its main window.
#include "support/simulator.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestAppStart : public QObject
{
    Q_OBJECT
private slots:
    void noDisplay();
    void offscreenRuns_data();
    void offscreenRuns();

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

QTEST_GUILESS_MAIN(TestAppStart)
#include "tst_app_start.moc"
