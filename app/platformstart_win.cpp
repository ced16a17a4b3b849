#include "platformstart.h"

#include <QFileInfo>

#include <cstdio>

#include <windows.h>

namespace kd {

namespace {
bool Usable(DWORD which)
{
    const HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}
} // namespace

void UseParentConsole()
{
    // Streams handed down (a pipe, a file, Wine's terminal) stay as given.
    if (Usable(STD_OUTPUT_HANDLE) || Usable(STD_ERROR_HANDLE))
        return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    (void)!std::freopen("CONOUT$", "w", stdout);
    (void)!std::freopen("CONOUT$", "w", stderr);
}

bool DeviceThere(const QString &device)
{
    // A device of the Win32 namespace is there when Windows names it.
    const QString prefix = QStringLiteral("\\\\.\\");
    if (!device.startsWith(prefix))
        return QFileInfo::exists(device);
    const std::wstring name = device.mid(prefix.size()).toStdWString();
    wchar_t target[512];
    return QueryDosDeviceW(name.c_str(), target, DWORD(std::size(target))) != 0;
}

bool DesktopNamed()
{
    return true;
}

} // namespace kd
