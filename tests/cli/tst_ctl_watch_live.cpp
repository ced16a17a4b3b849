// kd7263ctl watch and the live view's log of kd7263-tool, each against the
// simulator with a broken and a disabled channel: one header, one set of
// columns, one way of writing values, gaps and status words.

#include "ctlrun.h"
#include "support/livelog.h"
#include "support/simulator.h"

#include <QDateTime>
#include <QRegularExpression>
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

// kd7263-tool's live log on COM1 (`link`), or on the endpoint `port`
// names, until it has two rows.
QStringList ToolLog(const QString &link, int rate, int intervalMs, const QString &port = QStringLiteral("COM1"))
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("live.csv"));
    QProcessEnvironment env = CtlEnvironment({link});
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), dir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.start(ToolProgram(),
               {"--live", "--port", port, "--baud", QString::number(rate), "--station", "1", "--interval",
                QString::number(intervalMs), "--log", log});
    QStringList lines;
    (void)QTest::qWaitFor([&] { return Rows(lines = LinesOf(log)).size() >= 2; }, 30000); // the caller counts the rows
    tool.kill();
    tool.waitForFinished();
    return lines;
}

QString IntervalLine(const QStringList &lines)
{
    return lines.filter(QRegularExpression(QStringLiteral("^# interval: "))).value(0);
}

} // namespace

class TestCtlWatchLive : public QObject
{
    Q_OBJECT

private slots:
    void watchWritesTheLiveViewsLog();
    void bothRaiseAnIntervalTheLineCannotKeep();
    void theWindowLogsThroughASerialServer();
};

void TestCtlWatchLive::watchWritesTheLiveViewsLog()
{
    if (!QFileInfo(ToolProgram()).isExecutable())
        QFAIL(qPrintable("kd7263-tool is not built: " + ToolProgram()));
    ModuleSimulator sim;
    QVERIFY2(sim.start(SimOptions), qPrintable(sim.error()));
    const QStringList logLines = ToolLog(sim.linkPath(), 9600, 200);
    QVERIFY(Rows(logLines).size() >= 2);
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

// At 1200 bit/s a sample's two reads take longer than 200 ms: both programs
// sample at the line's pace and their headers say it. Both pace by what
// they measured of the module's answers (LinePace), from the first reads
// on: kd7263ctl's header is written after the module's identity was read.
void TestCtlWatchLive::bothRaiseAnIntervalTheLineCannotKeep()
{
    if (!QFileInfo(ToolProgram()).isExecutable())
        QFAIL(qPrintable("kd7263-tool is not built: " + ToolProgram()));
    ModuleSimulator sim;
    QVERIFY2(sim.start(SimOptions + QStringList{"--baud", "1200"}), qPrintable(sim.error()));
    const QString toolSays = IntervalLine(ToolLog(sim.linkPath(), 1200, 200));
    QVERIFY2(sim.start(SimOptions + QStringList{"--baud", "1200"}), qPrintable(sim.error()));
    const CtlRun watch =
        Ctl({"watch", "--port", "COM1", "--baud", "1200", "--count", "2", "--interval", "200"}, {sim.linkPath()});
    QVERIFY2(watch.exitCode == 0, Said(watch));
    const QString watchSays = IntervalLine(watch.outLines());
    const int ms = watchSays.section(QLatin1Char(' '), 2, 2).toInt();
    const int toolMs = toolSays.section(QLatin1Char(' '), 2, 2).toInt();
    // More than the four temperatures' and the module temperature's frames
    // on the wire: 8 + 13 and 8 + 7 bytes of 10 bits.
    QVERIFY2(ms > 36 * 10 * 1000 / 1200, qPrintable(watchSays));
    QVERIFY2(toolMs > 36 * 10 * 1000 / 1200, qPrintable(toolSays));
    // Raised in whole steps of 10 ms, as the window raises its own.
    QCOMPARE(ms % 10, 0);
    // Measured, not assumed: the usual turnaround and host margin (30 ms a
    // read) would make it 500 ms; a pseudo-terminal answers at once, so
    // nothing beyond the wire is measured unless this program was held up
    // for longer than a reply's 200 ms on the wire.
    QVERIFY2(ms < 500, qPrintable(watchSays));
    // Said where the user sees it: the header's figure first; a change of
    // the measured pace later is said again, each time the same way.
    const QStringList said = watch.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(!said.isEmpty(), qPrintable(watch.err));
    const QString raised = QStringLiteral(
        "kd7263ctl: --interval 200 ms is shorter than a row's reads take at 1200 bit/s: a row every %1 ms");
    QCOMPARE(said.first(), raised.arg(ms));
    int lastMs = ms;
    for (const QString &line : said.mid(1)) {
        lastMs = line.section(QLatin1Char(' '), -2, -2).toInt();
        QCOMPARE(line, raised.arg(lastMs));
    }
    // The rows are that far apart: each starts when its time comes.
    const QStringList rows = Rows(watch.outLines());
    QCOMPARE(rows.size(), 2);
    const auto at = [](const QString &row) {
        return QDateTime::fromString(row.section(QLatin1Char(','), 0, 0), Qt::ISODateWithMs).toMSecsSinceEpoch();
    };
    QVERIFY2(at(rows[1]) - at(rows[0]) >= lastMs - 1, qPrintable(rows.join(QLatin1Char('\n'))));
}

// kd7263-tool --live --port rtu+tcp://...: the window's own command line
// takes the endpoint forms kd7263ctl takes.
void TestCtlWatchLive::theWindowLogsThroughASerialServer()
{
    if (!QFileInfo(ToolProgram()).isExecutable())
        QFAIL(qPrintable("kd7263-tool is not built: " + ToolProgram()));
    ModuleSimulator sim;
    QVERIFY2(
        sim.start(SimOptions + QStringList{"--link", sim.linkPath(), "--rtu-tcp", "127.0.0.1:0", "--tcp-segments"}),
        qPrintable(sim.error()));
    const QString endpoint = sim.rtuTcpAddress();
    const QStringList lines = ToolLog(QString(), 9600, 1000, endpoint);
    const QStringList rows = Rows(lines);
    QVERIFY2(rows.size() >= 2, qPrintable(lines.join('\n')));
    QVERIFY2(lines.contains(QStringLiteral("# port: ") + endpoint + QStringLiteral(" (串口服务器)")),
             qPrintable(lines.join('\n')));
    QVERIFY2(lines.contains(QStringLiteral("# rate: the far end's own setting")), qPrintable(lines.join('\n')));
    // The same values as the window logs over the serial line.
    const QStringList overLine = Rows(ToolLog(sim.linkPath(), 9600, 1000));
    QVERIFY(!overLine.isEmpty());
    for (const QString &r : rows)
        QCOMPARE(Cells(r), Cells(overLine.first()));
}

QTEST_GUILESS_MAIN(TestCtlWatchLive)
#include "tst_ctl_watch_live.moc"
