#include "say.h"


#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace kd::cli {

void Say(const QString &line)
{
    std::fprintf(stderr, "kd7263ctl: %s\n", qPrintable(line));
}

namespace {
QString lastFailure;
}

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
    std::fflush(stdout);
}

void PrintJson(const QJsonValue &v, bool indented)
{
    const auto format = indented ? QJsonDocument::Indented : QJsonDocument::Compact;
    const QByteArray text =
        v.isArray() ? QJsonDocument(v.toArray()).toJson(format) : QJsonDocument(v.toObject()).toJson(format);
    std::fputs(text.trimmed().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString Counted(qsizetype n, const char *noun)
{
    return QStringLiteral("%1 %2%3").arg(n).arg(QLatin1String(noun), n == 1 ? QString() : QStringLiteral("s"));
}

} // namespace kd::cli
