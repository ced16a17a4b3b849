#pragma once
// Runs the built kd7263ctl as a process, as a script would, and keeps its
// exit status and both outputs. KD7263_PORTS is set for it when given, so
// COMn means the test's own devices.

#include <QDir>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

struct CtlRun
{
    int exitCode = -1;
    QString out;
    QString err;

    QJsonDocument json() const { return QJsonDocument::fromJson(out.toUtf8()); }
    QStringList outLines() const { return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

inline QString CtlProgram()
{
    return QDir(qEnvironmentVariable("KD_BIN_DIR")).filePath(QStringLiteral("cli/kd7263ctl"));
}

inline CtlRun Ctl(const QStringList &args, const QStringList &ports = {}, int timeoutMs = 20000)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!ports.isEmpty())
        env.insert(QStringLiteral("KD7263_PORTS"), ports.join(QLatin1Char(':')));
    p.setProcessEnvironment(env);
    p.start(CtlProgram(), args);
    CtlRun r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("still running");
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// For QVERIFY2: what the tool said.
inline QByteArray Said(const CtlRun &r)
{
    return QStringLiteral("exit %1\n--- stdout ---\n%2--- stderr ---\n%3").arg(r.exitCode).arg(r.out, r.err).toUtf8();
}
