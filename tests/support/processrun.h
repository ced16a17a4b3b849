#pragma once
// Runs a program to its end, as a script would, and keeps its exit status
// and both outputs; the one process runner of the tests.
//
//   const ProcessRun r = RunProcess(program, {"--help"});
//   QCOMPARE(r.exitCode, 0);
//
// A program still running after `timeoutMs` is killed: exitCode stays -1 and
// err says "still running". A crash gives exitCode -1 as well.

#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

struct ProcessRun
{
    int exitCode = -1;
    QString out; // with MergedOutput: both outputs, as they came
    QString err;

    QJsonDocument json() const { return QJsonDocument::fromJson(out.toUtf8()); }
    QStringList outLines() const { return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    QStringList errLines() const { return err.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

enum class Output { Separate, Merged };

inline ProcessRun RunProcess(const QString &program, const QStringList &args,
                             const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
                             int timeoutMs = 20000, Output output = Output::Separate)
{
    QProcess p;
    p.setProcessEnvironment(env);
    if (output == Output::Merged)
        p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    ProcessRun r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QStringLiteral("still running");
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}
