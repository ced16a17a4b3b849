#include "platformstart.h"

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

bool DesktopNamed()
{
    return true;
}

} // namespace kd
