#include "quitonsignal.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <windows.h>

namespace kd {

namespace {

// Runs on a thread of the system's: the quit is queued to the event loop.
BOOL WINAPI OnConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    return TRUE;
}

} // namespace

void QuitOnSignal()
{
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

} // namespace kd
