#include "hostsystem.h"

#include <QDir>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>
#include <vector>

namespace kd::cli {

namespace {
HANDLE Handle(Stream s)
{
    return GetStdHandle(s == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}
} // namespace

bool IsTerminal(Stream s)
{
    // Only a console has a mode; a file or a pipe has none.
    DWORD mode = 0;
    return GetConsoleMode(Handle(s), &mode) != 0;
}

int TerminalColumns(Stream s)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(Handle(s), &info))
        return 80;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? columns : 80;
}

namespace {
// The console's own settings, put back when the program ends: the console
// outlives it.
UINT consoleCodePage = 0;
DWORD consoleModes[2] = {};
bool modeChanged[2] = {};

void RestoreConsole()
{
    if (consoleCodePage != 0)
        SetConsoleOutputCP(consoleCodePage);
    for (const Stream s : {Stream::Out, Stream::Err})
        if (modeChanged[int(s)])
            SetConsoleMode(Handle(s), consoleModes[int(s)]);
}
} // namespace

void PrepareStreams()
{
    bool changed = false;
    const UINT page = GetConsoleOutputCP();
    if (page != 0 && page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        consoleCodePage = page;
        changed = true;
    }
    // The progress bar and the monitor's status line rewrite their line with
    // terminal escapes, which a console takes once asked (Windows 10 on).
    for (const Stream s : {Stream::Out, Stream::Err}) {
        DWORD mode = 0;
        if (GetConsoleMode(Handle(s), &mode) && !(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING)
            && SetConsoleMode(Handle(s), mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
            consoleModes[int(s)] = mode;
            modeChanged[int(s)] = true;
            changed = true;
        }
    }
    if (changed)
        std::atexit(RestoreConsole);
}

QByteArray MessageBytes(const QString &text)
{
    return text.toUtf8();
}

const char *DrawingPlatform()
{
    // Qt's offscreen platform has no font database on Windows.
    return "windows";
}

QString ProgramFile()
{
    // Paths longer than MAX_PATH exist; the buffer grows until it fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (n == 0)
            return {};
        if (n < buffer.size())
            return QDir::fromNativeSeparators(QString::fromWCharArray(buffer.data(), int(n)));
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace kd::cli
