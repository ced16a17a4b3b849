// The built program: without any display it says so and exits non-zero
// instead of aborting; on the offscreen platform it starts and keeps running.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestAppStart : public QObject
{
    Q_OBJECT
private slots:
    void noDisplay();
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

void TestAppStart::offscreenRuns()
{
    QTemporaryDir home;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", home.path());
    env.insert("KD7263_PORTS", home.filePath("no-such-port"));
    p.setProcessEnvironment(env);
    p.start(program(), {});
    QVERIFY(p.waitForStarted(10000));
    // Running: the window (with its no-port message) waits for the user.
    QVERIFY(!p.waitForFinished(1500));
    QCOMPARE(p.state(), QProcess::Running);
    p.terminate();
    QVERIFY(p.waitForFinished(10000));
}

QTEST_GUILESS_MAIN(TestAppStart)
#include "tst_app_start.moc"
