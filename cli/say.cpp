/*
 * Writes a command's results to standard output and its messages to standard error. Two values are
 * shared by the whole process: the last failure said, and the first error met when flushing. Print
 * and PrintJson flush after each result, so Finished, called last, can turn an Ok into Failed when
 * output was lost.
 */
#include "say.h"

#include "hostsystem.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kd::cli {

void Say(const QString &line)
{
    std::fprintf(stderr, "kd7263ctl: %s\n", MessageBytes(line).constData());
}

namespace {
QString lastFailure;
int outputError = 0; // errno of the first write to standard output that failed

void Flush()
{
    // The first error is kept. EIO stands in for an errno of 0, which would read as no error.
    if (std::fflush(stdout) != 0 && outputError == 0)
        outputError = errno != 0 ? errno : EIO;
}
} // namespace

int Fail(const Failure &f)
{
    lastFailure = f.message;
    Say(f.message);
    return f.status;
}

QString LastFailure()
{
    return lastFailure;
}

int Usage(const QString &message)
{
    return Fail({BadUsage, message});
}

void Print(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    Flush();
}

void PrintJson(const QJsonValue &v, bool indented)
{
    const auto format = indented ? QJsonDocument::Indented : QJsonDocument::Compact;
    // A value that is neither array nor object prints as an empty object.
    const QByteArray text =
        v.isArray() ? QJsonDocument(v.toArray()).toJson(format) : QJsonDocument(v.toObject()).toJson(format);
    std::fputs(text.trimmed().constData(), stdout);
    std::fputc('\n', stdout);
    Flush();
}

bool OutputLost()
{
    return outputError != 0;
}

int Finished(int status)
{
    Flush();
    // A command that failed has said why already.
    if (outputError == 0 || status != Ok)
        return status;
    Say(QStringLiteral("standard output could not be written whole: %1")
            .arg(QString::fromLocal8Bit(std::strerror(outputError))));
    return Failed;
}

} // namespace kd::cli
