/*
 * Answers the host questions for POSIX systems through the stream's file descriptor, the locale's
 * encoding and /proc.
 */
#include "hostsystem.h"

#include <QFile>

#include <sys/ioctl.h>
#include <unistd.h>

namespace kd::cli {

namespace {
int Fd(Stream s)
{
    return s == Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
}
} // namespace

bool IsTerminal(Stream s)
{
    return ::isatty(Fd(s)) == 1;
}

int TerminalColumns(Stream s)
{
    // A terminal can report zero columns without an error, so that case falls back to 80 as well.
    winsize size{};
    return ioctl(Fd(s), TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

void PrepareStreams() {}

QByteArray MessageBytes(const QString &text)
{
    return text.toLocal8Bit();
}

const char *DrawingPlatform()
{
    return "offscreen";
}

QString ProgramFile()
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

} // namespace kd::cli
