#pragma once
// The Win32 calls of the serial layer, faked: COM devices with a DCB, time
// outs, modem lines and queues, and the registry's serial map. Lives while
// a test needs it and puts the real calls back when it goes. One at a time.

#include "win32calls.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <deque>
#include <string>
#include <utility>

namespace kd {

struct FakeComDevice
{
    std::wstring path; // as CreateFile must be given it: "\\.\COM12"
    DCB dcb{};         // settings in force
    COMMTIMEOUTS timeouts{};
    int openers = 0;
    DWORD lastShareMode = ~DWORD(0);
    QList<DWORD> escapes; // EscapeCommFunction calls, in order
    bool dtr = false, rts = false;
    QByteArray input;   // arrived, not yet read
    QByteArray written; // what the program sent
    int purges = 0;
    // Faults a driver can show.
    bool pulled = false; // the adapter is gone: calls fail with lostError
    DWORD lostError = ERROR_BROKEN_PIPE;
    bool noModemLines = false;  // EscapeCommFunction: ERROR_NOT_SUPPORTED
    bool dropsParity = false;   // takes a DCB but keeps NOPARITY
    DWORD writeRoom = 1u << 20; // bytes a write can still hand over
    bool notSerial = false;     // opens, but GetCommState fails
};

class FakeWin32
{
public:
    FakeWin32();
    ~FakeWin32();
    FakeWin32(const FakeWin32 &) = delete;
    FakeWin32 &operator=(const FakeWin32 &) = delete;

    // A device at \\.\COMn with the driver's own settings (`dcb`).
    FakeComDevice &addPort(int n, const DCB &dcb);
    FakeComDevice &port(int n);

    // Values of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM.
    std::deque<std::pair<std::wstring, std::wstring>> serialComm;
    bool serialCommMissing = false;

    // The tick counter; Sleep moves it.
    DWORD ticks = 1000;
    int sleeps = 0;
    // Each Sleep, after moving the clock: bytes that arrive then.
    std::deque<std::pair<int, QByteArray>> arrivals; // (port, bytes) one per sleep

    static FakeWin32 *current;
    std::deque<FakeComDevice> devices;
    DWORD lastError = 0;
    win32::Calls table{};
};

// A DCB as a driver might leave it: 19200 7E2 with XON/XOFF and CTS flow.
DCB SomeDriverDcb();

} // namespace kd
