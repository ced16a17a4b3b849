// kd7263ctl watch and the live view's log of kd7263-tool, each against the
// simulator with a broken and a disabled channel: one header, one set of
// columns, one way of writing values, gaps and status words.

#include "ctlrun.h"
#include "support/livelog.h"
#include "support/simulator.h"

#include <QTemporaryDir>

namespace {

const QStringList SimOptions{"--fixed", "--id", "4660", "--temp", "1=25", "--broken", "2", "--disabled", "4",
                             "--module-temp", "30.5"};

QString ToolProgram()
{
    return QDir(qEnvironmentVariable("KD_BIN_DIR")).filePath(QStringLiteral("app/kd7263-tool"));
}

// The rows after the header.
QStringList Rows(const QStringList &lines)
{
    QStringList rows;
    for (const QString &l : lines)
        if (!l.startsWith(QLatin1Char('#')) && !l.startsWith(QLatin1String("time,")))
            rows << l;
    return rows;
}

// A row without its time: the values and the status.
QString Cells(const QString &row)
{
    return row.section(QLatin1Char(','), 1);
}

} // namespace

class TestCtlWatchLive : public QObject
{
    Q_OBJECT

private slots:
    void watchWritesTheLiveViewsLog();
};

void TestCtlWatchLive::watchWritesTheLiveViewsLog()
{
    if (!QFileInfo(ToolProgram()).isExecutable())
        QFAIL(qPrintable("kd7263-tool is not built: " + ToolProgram()));
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("live.csv"));
    ModuleSimulator sim;
    QVERIFY2(sim.start(SimOptions), qPrintable(sim.error()));
    QStringList logLines;
    {
        QProcessEnvironment env = CtlEnvironment({sim.linkPath()});
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.start(ToolProgram(), {"--live", "--port", "COM1", "--baud", "9600", "--station", "1",
                                   "--interval", "200", "--log", log});
        QVERIFY(QTest::qWaitFor([&] { return Rows(logLines = LinesOf(log)).size() >= 2; }, 30000));
        tool.kill();
        tool.waitForFinished();
    }
    QVERIFY2(sim.start(SimOptions), qPrintable(sim.error()));
    const CtlRun watch = Ctl({"watch", "--port", "COM1", "--count", "2", "--interval", "200"}, {sim.linkPath()});
    QVERIFY2(watch.exitCode == 0, Said(watch));
    const QStringList watchLines = watch.outLines();

    // The same header but for the program and the start time in its first line.
    QVERIFY2(logLines.first().startsWith(QLatin1String("# kd7263-tool ")), qPrintable(logLines.first()));
    QVERIFY2(watchLines.first().startsWith(QLatin1String("# kd7263ctl ")), qPrintable(watchLines.first()));
    // Both know the port by the name given and the device behind it.
    const QStringList header = LiveLogHeader(QStringLiteral("COM1 (%1)").arg(sim.linkPath()), 9600, 4660, 200);
    QCOMPARE(logLines.mid(1, header.size()), header);
    QCOMPARE(watchLines.mid(1, header.size()), header);
    // The same rows: UTC times with ms, an empty cell for what has no value,
    // the status words.
    const QRegularExpression time(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z,"));
    const QString expected = QStringLiteral("25.0,,26.0,,30.5,CH2 broken; CH4 disabled");
    for (const QStringList &lines : {logLines, watchLines}) {
        const QStringList rows = Rows(lines);
        QVERIFY(rows.size() >= 2);
        for (const QString &row : rows) {
            QVERIFY2(time.match(row).hasMatch(), qPrintable(row));
            QCOMPARE(Cells(row), expected);
        }
    }
}

QTEST_GUILESS_MAIN(TestCtlWatchLive)
#include "tst_ctl_watch_live.moc"
