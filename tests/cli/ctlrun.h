#pragma once
// Runs the built kd7263ctl as a process, as a script would, and keeps its
// exit status and both outputs. KD7263_PORTS is set for it when given, so
// COMn means the test's own devices.

#include "support/processrun.h"

#include <QDir>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>

#include <csignal>
#include <functional>

using CtlRun = ProcessRun;

inline QString CtlProgram()
{
    return QDir(qEnvironmentVariable("KD_BIN_DIR")).filePath(QStringLiteral("cli/kd7263ctl"));
}

// The test's own environment, with KD7263_PORTS set when `ports` are given.
inline QProcessEnvironment CtlEnvironment(const QStringList &ports = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!ports.isEmpty())
        env.insert(QStringLiteral("KD7263_PORTS"), ports.join(QLatin1Char(':')));
    return env;
}

inline CtlRun Ctl(const QStringList &args, const QProcessEnvironment &env, int timeoutMs = 20000)
{
    return RunProcess(CtlProgram(), args, env, timeoutMs);
}

inline CtlRun Ctl(const QStringList &args, const QStringList &ports = {}, int timeoutMs = 20000)
{
    return Ctl(args, CtlEnvironment(ports), timeoutMs);
}

// kd7263ctl running beside the test, its outputs read as they come.
class Running
{
public:
    Running(const QStringList &args, const QProcessEnvironment &env)
    {
        m_p.setProcessEnvironment(env);
        m_p.start(CtlProgram(), args);
    }
    Running(const QStringList &args, const QStringList &ports) : Running(args, CtlEnvironment(ports)) {}
    ~Running()
    {
        if (m_p.state() != QProcess::NotRunning) {
            m_p.kill();
            m_p.waitForFinished();
        }
    }
    // Waits until `enough` holds for the lines printed so far.
    bool waitFor(const std::function<bool(const QStringList &)> &enough, int timeoutMs = 10000)
    {
        return QTest::qWaitFor(
            [&] {
                collect(20);
                return enough(lines());
            },
            timeoutMs);
    }
    // Waits for a line on standard error that matches `pattern`, after the
    // last one this found.
    bool waitForErr(const QString &pattern, int timeoutMs = 20000)
    {
        const QRegularExpression re(pattern);
        return QTest::qWaitFor(
            [&] {
                collect(20);
                const QStringList said = errLines();
                for (; m_nextErr < said.size(); ++m_nextErr)
                    if (re.match(said.at(m_nextErr)).hasMatch()) {
                        ++m_nextErr;
                        return true;
                    }
                return false;
            },
            timeoutMs);
    }
    // Types a line on its standard input.
    void type(const QByteArray &line) { m_p.write(line + '\n'); }
    // Ends its standard input (Ctrl-D).
    void endInput() { m_p.closeWriteChannel(); }
    // Interrupts it as Ctrl-C does (or with `sig`) and waits for its end.
    bool interrupt(int sig = SIGINT)
    {
        ::kill(pid_t(m_p.processId()), sig);
        return finish();
    }
    // Waits for its end; true when it exited by itself.
    bool finish(int timeoutMs = 20000)
    {
        const bool ended = m_p.waitForFinished(timeoutMs);
        collect(0);
        return ended && m_p.exitStatus() == QProcess::NormalExit;
    }
    QStringList lines() const { return QString::fromUtf8(m_out).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    QStringList errLines() const { return QString::fromUtf8(m_err).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    int exitCode() const { return m_p.exitCode(); }
    QString err()
    {
        collect(0);
        return QString::fromUtf8(m_err);
    }
    // For QVERIFY2.
    QByteArray said() { return ("--- stdout ---\n" + m_out + "--- stderr ---\n" + err().toUtf8()); }

private:
    void collect(int waitMs)
    {
        if (waitMs > 0)
            m_p.waitForReadyRead(waitMs);
        m_out += m_p.readAllStandardOutput();
        m_err += m_p.readAllStandardError();
    }

    QProcess m_p;
    QByteArray m_out;
    QByteArray m_err;
    qsizetype m_nextErr = 0;
};

// For QVERIFY2: what the tool said.
inline QByteArray Said(const CtlRun &r)
{
    return QStringLiteral("exit %1\n--- stdout ---\n%2--- stderr ---\n%3").arg(r.exitCode).arg(r.out, r.err).toUtf8();
}
