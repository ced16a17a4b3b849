#pragma once
// The Win32 calls the serial line and the port list make, as a table of
// function pointers: the real ones by default, a test's fakes instead (what
// Wine cannot show on a pseudo-terminal: exclusive open, DTR/RTS, parity).

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace kd::win32 {

struct Calls
{
    HANDLE(WINAPI *createFile)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
    BOOL(WINAPI *closeHandle)(HANDLE);
    BOOL(WINAPI *getCommState)(HANDLE, LPDCB);
    BOOL(WINAPI *setCommState)(HANDLE, LPDCB);
    BOOL(WINAPI *getCommTimeouts)(HANDLE, LPCOMMTIMEOUTS);
    BOOL(WINAPI *setCommTimeouts)(HANDLE, LPCOMMTIMEOUTS);
    BOOL(WINAPI *setupComm)(HANDLE, DWORD, DWORD);
    BOOL(WINAPI *escapeCommFunction)(HANDLE, DWORD);
    BOOL(WINAPI *clearCommError)(HANDLE, LPDWORD, LPCOMSTAT);
    BOOL(WINAPI *purgeComm)(HANDLE, DWORD);
    BOOL(WINAPI *readFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL(WINAPI *writeFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
    DWORD(WINAPI *getLastError)();
    void(WINAPI *sleep)(DWORD);
    DWORD(WINAPI *getTickCount)();
    LSTATUS(WINAPI *regOpenKeyEx)(HKEY, LPCWSTR, DWORD, REGSAM, PHKEY);
    LSTATUS(WINAPI *regEnumValue)(HKEY, DWORD, LPWSTR, LPDWORD, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
    LSTATUS(WINAPI *regCloseKey)(HKEY);
};

// The table in use.
const Calls &calls();
// Puts `table` in use (nullptr: the real calls again); for tests.
void setCalls(const Calls *table);
// The real calls.
const Calls &systemCalls();

} // namespace kd::win32
