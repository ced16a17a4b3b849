/*
 * Hands out the Win32 call table through one atomic pointer, so a swap takes effect at the next
 * calls().
 */
#include "win32calls.h"

#include <atomic>

namespace kd::win32 {

namespace {

// Filled by position: the order must match the fields of Calls.
const Calls SystemTable = {
    ::CreateFileW,     ::CloseHandle,   ::GetCommState,       ::SetCommState,   ::GetCommTimeouts,
    ::SetCommTimeouts, ::SetupComm,     ::EscapeCommFunction, ::ClearCommError, ::PurgeComm,
    ::ReadFile,        ::WriteFile,     ::GetLastError,       ::Sleep,          ::GetTickCount,
    ::RegOpenKeyExW,   ::RegEnumValueW, ::RegCloseKey,
};

std::atomic<const Calls *> Current{&SystemTable};

} // namespace

const Calls &systemCalls()
{
    return SystemTable;
}

const Calls &calls()
{
    return *Current.load();
}

void setCalls(const Calls *table)
{
    // Only the pointer is kept, so `table` must outlive its use.
    Current.store(table ? table : &SystemTable);
}

} // namespace kd::win32
