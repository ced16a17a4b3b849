/*
 * Plays the Win32 serial and registry calls from memory. Constructing a FakeWin32 hands a table of
 * these functions to win32::setCalls, and destroying it passes null there. The functions get no
 * object, so they reach their state through FakeWin32::current and may run only while a FakeWin32
 * lives. A handle stands for a device's place in the list; calls look the device up by it and
 * change a record that tests can also read and set. Device calls leave their failure in lastError,
 * while the registry calls return theirs.
 */
#include "fakewin32.h"

#include <cstring>

namespace kd {

FakeWin32 *FakeWin32::current = nullptr;

namespace {

// Added to a device's index to make its handle, so the first device's handle is not null: index 2
// gives 0x102.
constexpr uintptr_t HandleBase = 0x100;

FakeWin32 &F()
{
    return *FakeWin32::current;
}

FakeComDevice *DeviceOf(HANDLE h)
{
    const uintptr_t i = reinterpret_cast<uintptr_t>(h);
    // The lower bound is tested first, because the unsigned subtraction would wrap for a null
    // handle. INVALID_HANDLE_VALUE passes that test and fails the second.
    if (i < HandleBase || i - HandleBase >= F().devices.size())
        return nullptr;
    FakeComDevice &d = F().devices[i - HandleBase];
    // A closed handle still leads to its device, so the open count decides whether it is valid.
    return d.openers > 0 ? &d : nullptr;
}

BOOL Fail(DWORD err)
{
    F().lastError = err;
    return FALSE;
}

// A call on a device: its handle must be open and the adapter present.
FakeComDevice *Usable(HANDLE h)
{
    FakeComDevice *d = DeviceOf(h);
    if (!d) {
        Fail(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Tested after the handle, so a closed handle gives ERROR_INVALID_HANDLE even when the adapter
    // is gone.
    if (d->pulled) {
        Fail(d->lostError);
        return nullptr;
    }
    return d;
}

HANDLE WINAPI CreateFileF(LPCWSTR name, DWORD, DWORD share, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)
{
    for (size_t i = 0; i < F().devices.size(); ++i) {
        FakeComDevice &d = F().devices[i];
        // Device names, as Windows takes them, in any case.
        if (_wcsicmp(d.path.c_str(), name) != 0)
            continue;
        // Kept before the refusals below, so a failed open records its share mode too.
        d.lastShareMode = share;
        if (d.pulled) {
            Fail(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        // A COM port has one opener; the second is denied.
        if (d.openers > 0) {
            Fail(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        ++d.openers;
        // The index keeps naming this device because addPort only appends.
        return reinterpret_cast<HANDLE>(HandleBase + i);
    }
    Fail(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

BOOL WINAPI CloseHandleF(HANDLE h)
{
    // Looked up without the adapter test, so the handle of a pulled device can still be closed.
    FakeComDevice *d = DeviceOf(h);
    if (!d)
        return Fail(ERROR_INVALID_HANDLE);
    --d->openers;
    return TRUE;
}

BOOL WINAPI GetCommStateF(HANDLE h, LPDCB dcb)
{
    FakeComDevice *d = Usable(h);
    if (!d)
        return FALSE;
    if (d->notSerial)
        return Fail(ERROR_INVALID_FUNCTION);
    *dcb = d->dcb;
    return TRUE;
}

BOOL WINAPI SetCommStateF(HANDLE h, LPDCB dcb)
{
    FakeComDevice *d = Usable(h);
    if (!d)
        return FALSE;
    if (d->notSerial || dcb->DCBlength != sizeof(DCB))
        return Fail(ERROR_INVALID_PARAMETER);
    d->dcb = *dcb;
    // The call still succeeds; only reading the state back shows it. EVENPARITY set here comes
    // back as NOPARITY.
    if (d->dropsParity) {
        d->dcb.Parity = NOPARITY;
        d->dcb.fParity = FALSE;
    }
    // The DCB's control modes drive the lines.
    d->dtr = dcb->fDtrControl == DTR_CONTROL_ENABLE;
    // Any other control mode leaves the line low: with RTS_CONTROL_HANDSHAKE, rts becomes false.
    d->rts = dcb->fRtsControl == RTS_CONTROL_ENABLE;
    return TRUE;
}

BOOL WINAPI GetCommTimeoutsF(HANDLE h, LPCOMMTIMEOUTS t)
{
    FakeComDevice *d = Usable(h);
    if (!d)
        return FALSE;
    *t = d->timeouts;
    return TRUE;
}

BOOL WINAPI SetCommTimeoutsF(HANDLE h, LPCOMMTIMEOUTS t)
{
    FakeComDevice *d = Usable(h);
    if (!d)
        return FALSE;
    d->timeouts = *t;
    return TRUE;
}

BOOL WINAPI SetupCommF(HANDLE h, DWORD, DWORD)
{
    return Usable(h) ? TRUE : FALSE;
}

BOOL WINAPI EscapeCommFunctionF(HANDLE h, DWORD f)
{
    FakeComDevice *d = Usable(h);
    if (!d)
        return FALSE;
    if (d->noModemLines)
        return Fail(ERROR_NOT_SUPPORTED);
    // Recorded before the code is checked, so an unknown one is listed as well, but a call refused
    // by noModemLines is not.
    d->escapes << f;
    if (f == SETDTR || f == CLRDTR)
        d->dtr = f == SETDTR;
    else if (f == SETRTS || f == CLRRTS)
        d->rts = f == SETRTS;
    else
        return Fail(ERROR_INVALID_PARAMETER);
    return TRUE;
}

BOOL WINAPI ClearCommErrorF(HANDLE h, LPDWORD errors, LPCOMSTAT st)
{
    FakeComDevice *d = Usable(h);
    if (!d)
        return FALSE;
    if (errors)
        *errors = 0;
    if (st) {
        *st = COMSTAT{};
        st->cbInQue = DWORD(d->input.size());
    }
    return TRUE;
}

BOOL WINAPI PurgeCommF(HANDLE h, DWORD what)
{
    FakeComDevice *d = Usable(h);
    if (!d)
        return FALSE;
    if (what & PURGE_RXCLEAR)
        d->input.clear();
    // Counts every purge that reaches the device, even one that leaves the input alone.
    ++d->purges;
    return TRUE;
}

BOOL WINAPI ReadFileF(HANDLE h, LPVOID buf, DWORD len, LPDWORD got, LPOVERLAPPED)
{
    *got = 0;
    FakeComDevice *d = Usable(h);
    if (!d)
        return FALSE;
    // Only polled reads are modelled: a time out that would wait is a fault
    // of the caller's.
    if (d->timeouts.ReadIntervalTimeout != MAXDWORD || d->timeouts.ReadTotalTimeoutConstant
        || d->timeouts.ReadTotalTimeoutMultiplier)
        return Fail(ERROR_INVALID_PARAMETER);
    // With 10 bytes waiting and room for 4, it hands over 4 and keeps 6. An empty queue is a
    // success with 0 bytes.
    const DWORD n = qMin<DWORD>(len, DWORD(d->input.size()));
    std::memcpy(buf, d->input.constData(), n);
    d->input.remove(0, qsizetype(n));
    *got = n;
    return TRUE;
}

BOOL WINAPI WriteFileF(HANDLE h, LPCVOID buf, DWORD len, LPDWORD put, LPOVERLAPPED)
{
    *put = 0;
    FakeComDevice *d = Usable(h);
    if (!d)
        return FALSE;
    // A short write succeeds: with room for 3, a write of 8 puts 3, and the next puts 0 until a
    // test raises writeRoom.
    const DWORD n = qMin(len, d->writeRoom);
    d->written.append(static_cast<const char *>(buf), qsizetype(n));
    d->writeRoom -= n;
    *put = n;
    return TRUE;
}

DWORD WINAPI GetLastErrorF()
{
    return F().lastError;
}

void WINAPI SleepF(DWORD ms)
{
    F().ticks += ms;
    ++F().sleeps;
    if (!F().arrivals.empty()) {
        // Copied, not referenced, since the entry is removed before its bytes are used. One entry
        // arrives per sleep, however long the sleep is.
        const auto [n, bytes] = F().arrivals.front();
        F().arrivals.pop_front();
        F().port(n).input.append(bytes);
    }
}

DWORD WINAPI GetTickCountF()
{
    return F().ticks;
}

const HKEY SerialCommKey = reinterpret_cast<HKEY>(uintptr_t(0x5eca));

LSTATUS WINAPI RegOpenKeyExF(HKEY root, LPCWSTR sub, DWORD, REGSAM, PHKEY out)
{
    if (root != HKEY_LOCAL_MACHINE || std::wstring(sub) != L"HARDWARE\\DEVICEMAP\\SERIALCOMM" || F().serialCommMissing)
        return ERROR_FILE_NOT_FOUND;
    *out = SerialCommKey;
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegEnumValueF(HKEY key, DWORD i, LPWSTR name, LPDWORD nameLen, LPDWORD, LPDWORD type, LPBYTE data,
                             LPDWORD dataBytes)
{
    if (key != SerialCommKey)
        return ERROR_INVALID_HANDLE;
    if (i >= F().serialComm.size())
        return ERROR_NO_MORE_ITEMS;
    const auto &[n, v] = F().serialComm[i];
    // The name's room is counted in characters, the data's in bytes, both with the terminator:
    // "COM12" needs 12 bytes.
    if (n.size() + 1 > *nameLen || (v.size() + 1) * sizeof(wchar_t) > *dataBytes)
        return ERROR_MORE_DATA;
    std::memcpy(name, n.c_str(), (n.size() + 1) * sizeof(wchar_t));
    *nameLen = DWORD(n.size());
    // Stored with its terminator, as the registry keeps REG_SZ.
    std::memcpy(data, v.c_str(), (v.size() + 1) * sizeof(wchar_t));
    *dataBytes = DWORD((v.size() + 1) * sizeof(wchar_t));
    *type = REG_SZ;
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCloseKeyF(HKEY key)
{
    return key == SerialCommKey ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

} // namespace

FakeWin32::FakeWin32()
{
    // Filled by position, so the order must match the fields of win32::Calls. Swapping
    // GetCommTimeoutsF and SetCommTimeoutsF would still compile, as their signatures are the same.
    table = {CreateFileF,      CloseHandleF,  GetCommStateF,       SetCommStateF,   GetCommTimeoutsF,
             SetCommTimeoutsF, SetupCommF,    EscapeCommFunctionF, ClearCommErrorF, PurgeCommF,
             ReadFileF,        WriteFileF,    GetLastErrorF,       SleepF,          GetTickCountF,
             RegOpenKeyExF,    RegEnumValueF, RegCloseKeyF};
    current = this;
    win32::setCalls(&table);
}

FakeWin32::~FakeWin32()
{
    // Taken back before current is cleared, so no faked call finds it null.
    win32::setCalls(nullptr);
    current = nullptr;
}

FakeComDevice &FakeWin32::addPort(int n, const DCB &dcb)
{
    FakeComDevice d;
    d.path = QStringLiteral("\\\\.\\COM%1").arg(n).toStdWString();
    d.dcb = dcb;
    d.timeouts.ReadTotalTimeoutConstant = 500; // a driver's own, to be restored
    devices.push_back(d);
    // Growing a deque at its end leaves references valid, so one returned earlier survives further
    // addPort calls.
    return devices.back();
}

FakeComDevice &FakeWin32::port(int n)
{
    const std::wstring path = QStringLiteral("\\\\.\\COM%1").arg(n).toStdWString();
    for (FakeComDevice &d : devices)
        if (d.path == path)
            return d;
    return devices.at(devices.size()); // no such port: a test's own fault
}

DCB SomeDriverDcb()
{
    DCB d{};
    d.DCBlength = sizeof(DCB);
    d.BaudRate = 19200;
    d.ByteSize = 7;
    d.Parity = EVENPARITY;
    d.fParity = TRUE;
    d.StopBits = TWOSTOPBITS;
    d.fOutX = TRUE;
    d.fInX = TRUE;
    d.fOutxCtsFlow = TRUE;
    d.fRtsControl = RTS_CONTROL_HANDSHAKE;
    d.fDtrControl = DTR_CONTROL_DISABLE;
    // The fake only stores these flags: ReadFileF neither drops null bytes nor replaces any.
    d.fAbortOnError = TRUE;
    d.fErrorChar = TRUE;
    d.ErrorChar = '?';
    d.fNull = TRUE;
    d.EofChar = 0x1a;
    return d;
}

} // namespace kd
