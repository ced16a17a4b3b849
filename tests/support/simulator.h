#pragma once
// The module simulator (tools/kd7263-sim) for a test: a virtual module on a
// fresh pseudo-terminal whose tool side is linked in a private temporary
// folder (no ':' in the path, so it can go into KD7263_PORTS). Its log lines
// are collected; the formats are in tools/kd7263-sim/README.md.
//
//   ModuleSimulator sim;
//   QVERIFY2(sim.start({"--fixed", "--temp", "1=25"}), qPrintable(sim.error()));
//   // the code under test opens sim.linkPath()
//   QVERIFY(!sim.waitForLine("^RX 01 03 00 28 00 01 04 02$").isEmpty());
//   QVERIFY(!sim.waitForLine("^TX ").isEmpty());
//
// waitForLine() looks only at lines after the last one it matched, so a test
// can follow the simulator step by step; skip() moves past everything logged
// so far. Waiting runs the event loop, so timers of the code under test run.
// The simulator is stopped (SIGTERM, so it removes its link) when the object
// goes, and it dies with the test process if that crashes.

#include <QDebug>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <sys/prctl.h>

class ModuleSimulator
{
public:
    ModuleSimulator() = default;
    ~ModuleSimulator() { stop(); }
    ModuleSimulator(const ModuleSimulator &) = delete;
    ModuleSimulator &operator=(const ModuleSimulator &) = delete;

    // The built simulator; kd_add_qtest sets KD_BIN_DIR.
    static QString program()
    {
        return QDir(qEnvironmentVariable("KD_BIN_DIR")).filePath(QStringLiteral("tools/kd7263-sim/kd7263-sim"));
    }

    // The path the code under test opens (the module's line).
    QString linkPath() const { return m_dir.filePath(QStringLiteral("module")); }
    // Why start() failed, with what the simulator wrote to standard error.
    QString error() const { return m_error; }
    bool isRunning() const { return m_proc.state() != QProcess::NotRunning; }

    // Starts the simulator with `options` added to --link and waits for its
    // (first) ready line. With --device or --tcp-listen among the options
    // there is no link unless they name one. A running simulator is stopped
    // first; the log starts afresh.
    bool start(const QStringList &options = {}, int timeoutMs = 10000)
    {
        stop();
        m_lines.clear();
        m_partial.clear();
        m_stderr.clear();
        m_next = 0;
        m_error.clear();
        if (!m_dir.isValid())
            return fail(QStringLiteral("no temporary folder: ") + m_dir.errorString());
        m_proc.setProgram(program());
        const bool noLink = options.contains(QStringLiteral("--device"))
            || options.contains(QStringLiteral("--tcp-listen")) || options.contains(QStringLiteral("--rtu-tcp"));
        m_proc.setArguments((noLink ? QStringList() : QStringList{QStringLiteral("--link"), linkPath()}) + options);
        m_proc.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_proc.start();
        if (!m_proc.waitForStarted(timeoutMs))
            return fail(QStringLiteral("cannot run %1: %2").arg(program(), m_proc.errorString()));
        if (waitForLine(QStringLiteral("^LISTENING "), timeoutMs).isEmpty())
            return fail(QStringLiteral("no ready line"));
        return true;
    }

    // Ends the simulator (SIGTERM, then SIGKILL after 5 s). Its log stays.
    // True when it ended by itself with exit code 0 and nothing on standard
    // error (under the sanitizers: no leak, no fault).
    bool stop()
    {
        if (isRunning()) {
            m_proc.terminate();
            if (!m_proc.waitForFinished(5000)) {
                m_proc.kill();
                m_proc.waitForFinished(5000);
            }
        }
        collect();
        return m_proc.exitStatus() == QProcess::NormalExit && m_proc.exitCode() == 0 && m_stderr.isEmpty();
    }

    QProcess &process() { return m_proc; }

    // Where the Modbus TCP gateway listens ("127.0.0.1:40123", the port the
    // system gave for port 0), from its ready line; empty when none comes.
    QString tcpAddress(int timeoutMs = 5000)
    {
        return readyAddress(QStringLiteral("^LISTENING ([^/\\s]+:\\d+) "), timeoutMs);
    }
    // Where it serves RTU over TCP, as a serial server would
    // ("rtu+tcp://127.0.0.1:40123", the form kd7263ctl's --port takes).
    QString rtuTcpAddress(int timeoutMs = 5000)
    {
        return readyAddress(QStringLiteral("^LISTENING (rtu\\+tcp://\\S+:\\d+) "), timeoutMs);
    }

    // Every log line so far.
    QStringList lines()
    {
        collect();
        return m_lines;
    }

    // Every line the simulator had written by now, the pipe read to its
    // end; nothing is waited for. What it logs before it replies (RX,
    // COLLISION) is all there once a client has its reply.
    QStringList linesNow()
    {
        while (m_proc.state() == QProcess::Running && m_proc.waitForReadyRead(0)) {
        }
        collect();
        return m_lines;
    }

    // Waits until `enough` holds for the lines so far, for what the
    // simulator logs after a reply (TX, SET) or without one (a silent
    // station): an upper bound, never a fixed wait. The lines then.
    QStringList waitForLines(const std::function<bool(const QStringList &)> &enough, int timeoutMs = 10000)
    {
        (void)QTest::qWaitFor([&] { return enough(linesNow()) || !isRunning(); }, timeoutMs);
        return linesNow();
    }
    // Waits until `n` lines from `from` on match `pattern`; the lines from
    // `from` on then.
    QStringList waitForCount(const QString &pattern, int n, qsizetype from = 0, int timeoutMs = 10000)
    {
        const QRegularExpression re(pattern);
        return waitForLines([&](const QStringList &l) { return l.mid(from).filter(re).size() >= n; }, timeoutMs)
            .mid(from);
    }

    // The first line after the last match that matches `pattern` (a regular
    // expression); empty when none comes within `timeoutMs`.
    QString waitForLine(const QString &pattern, int timeoutMs = 5000)
    {
        const QRegularExpression re(pattern);
        Q_ASSERT_X(re.isValid(), "ModuleSimulator::waitForLine", qPrintable(re.errorString()));
        QString found;
        const auto look = [&] {
            collect();
            for (; m_next < m_lines.size(); ++m_next) {
                if (re.match(m_lines.at(m_next)).hasMatch()) {
                    found = m_lines.at(m_next++);
                    return true;
                }
            }
            return !isRunning();
        };
        (void)QTest::qWaitFor(look, timeoutMs);
        if (found.isEmpty())
            qWarning().noquote() << "ModuleSimulator: no line matching" << pattern
                                 << "\n--- log ---\n" + m_lines.join(QLatin1Char('\n')) + "\n--- stderr ---\n"
                    + QString::fromLocal8Bit(m_stderr);
        return found;
    }

    // Later waits see only lines logged after this call.
    void skip()
    {
        collect();
        m_next = m_lines.size();
    }

    // What the simulator wrote to standard error so far.
    QString errorOutput()
    {
        collect();
        return QString::fromLocal8Bit(m_stderr);
    }

private:
    QString readyAddress(const QString &pattern, int timeoutMs)
    {
        const QRegularExpression ready(pattern);
        QString found;
        (void)QTest::qWaitFor(
            [&] {
                for (const QString &line : lines())
                    if (const auto m = ready.match(line); m.hasMatch())
                        found = m.captured(1);
                return !found.isEmpty() || !isRunning();
            },
            timeoutMs);
        return found;
    }

    void collect()
    {
        if (!m_proc.isOpen())
            return;
        m_partial += m_proc.readAllStandardOutput();
        m_stderr += m_proc.readAllStandardError();
        qsizetype nl;
        while ((nl = m_partial.indexOf('\n')) >= 0) {
            m_lines << QString::fromUtf8(m_partial.left(nl));
            m_partial.remove(0, nl + 1);
        }
    }

    bool fail(const QString &why)
    {
        stop();
        collect();
        m_error = why + QStringLiteral("; stderr: ") + QString::fromLocal8Bit(m_stderr).trimmed();
        return false;
    }

    QTemporaryDir m_dir;
    QProcess m_proc;
    QStringList m_lines;
    QByteArray m_partial;
    QByteArray m_stderr;
    qsizetype m_next = 0; // first line that waitForLine looks at
    QString m_error;
};
