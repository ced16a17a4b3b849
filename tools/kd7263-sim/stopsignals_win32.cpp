#include "stopsignals.h"

#include <QCoreApplication>
#include <QMetaObject>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace sim {

namespace {

// Windows ends the process once the handler of a closed console returns:
// the event loop is given this long to end first.
constexpr DWORD ClosingGraceMs = 3000;

BOOL WINAPI onControl(DWORD event)
{
    // The handler runs on a thread of its own: the loop is asked to end
    // from its own thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(ClosingGraceMs);
    return TRUE;
}

} // namespace

bool QuitOnStopSignals(QString &error)
{
    if (!SetConsoleCtrlHandler(onControl, TRUE)) {
        error = QStringLiteral("cannot set up Ctrl-C handling: %1").arg(qt_error_string(int(GetLastError())));
        return false;
    }
    return true;
}

} // namespace sim
