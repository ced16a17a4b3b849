#include "heldlines.h"
#include "rates.h"
#include "serialline.h"
#include "wake.h"
#include "win32calls.h"

// A COM port through the Win32 communications calls. Share mode 0 makes the
// open exclusive; every field of the DCB is set and the result read back;
// reads are polled (timeouts MAXDWORD/0/0 return at once), since an event
// wait on the port does not work everywhere (Wine on a pseudo-terminal).

namespace kd {

namespace {

// A path the user typed as "COM12" is opened through the device namespace,
// which COM10 and above need.
std::wstring DevicePath(const QString &path)
{
    QString p = path;
    if (!p.startsWith(QLatin1String("\\\\.\\")) && p.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        p.prepend(QLatin1String("\\\\.\\"));
    return p.toStdWString();
}

LineError CauseOfOpen(DWORD err)
{
    switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
        return LineError::Missing;
    // A COM port another program holds answers "access denied".
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        return LineError::Busy;
    default:
        return LineError::Failed;
    }
}

// The errors of a device that went away while open: a pulled USB adapter,
// the other side of a pipe gone.
bool IsLost(DWORD err)
{
    switch (err) {
    case ERROR_BROKEN_PIPE:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_INVALID_HANDLE:
    case ERROR_ACCESS_DENIED:
    case ERROR_DEVICE_REMOVED:
        return true;
    default:
        return false;
    }
}

// Bytes of the driver's queues.
constexpr DWORD InQueueBytes = 4096, OutQueueBytes = 4096;
constexpr BYTE XonChar = 0x11, XoffChar = 0x13;

// Raw 8N1 with no flow control, DTR and RTS raised: the state every line
// starts from, every field named so nothing of an earlier user is kept.
void MakeRaw(DCB &d)
{
    d.DCBlength = sizeof(DCB);
    d.ByteSize = 8;
    d.Parity = NOPARITY;
    d.StopBits = ONESTOPBIT;
    d.fBinary = TRUE;
    d.fParity = FALSE;
    d.fOutxCtsFlow = FALSE;
    d.fOutxDsrFlow = FALSE;
    d.fDtrControl = DTR_CONTROL_ENABLE;
    d.fDsrSensitivity = FALSE;
    d.fTXContinueOnXoff = TRUE;
    d.fOutX = FALSE;
    d.fInX = FALSE;
    d.fErrorChar = FALSE;
    d.fNull = FALSE;
    d.fRtsControl = RTS_CONTROL_ENABLE;
    d.fAbortOnError = FALSE;
    d.XonLim = WORD(InQueueBytes / 4);
    d.XoffLim = WORD(InQueueBytes / 4);
    d.XonChar = char(XonChar);
    d.XoffChar = char(XoffChar);
    d.ErrorChar = 0;
    d.EofChar = 0;
    d.EvtChar = 0;
}

// What must read back as asked.
bool ReadsBackAsAsked(const DCB &want, const DCB &got)
{
    return want.BaudRate == got.BaudRate && want.ByteSize == got.ByteSize && want.Parity == got.Parity
        && want.StopBits == got.StopBits && want.fParity == got.fParity && want.fOutxCtsFlow == got.fOutxCtsFlow
        && want.fRtsControl == got.fRtsControl && want.fOutX == got.fOutX && want.fInX == got.fInX;
}

// A port this process holds, as releaseAll() puts it back.
struct HeldPort
{
    HANDLE handle = INVALID_HANDLE_VALUE;
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
};
HeldLines<HeldPort> Held;

HANDLE Handle(int fd)
{
    return reinterpret_cast<HANDLE>(intptr_t(fd));
}

HANDLE OpenExclusive(const QString &path, DWORD *err)
{
    const win32::Calls &w = win32::calls();
    const std::wstring name = DevicePath(path);
    // Share mode 0: no other opener while we hold it.
    HANDLE h = w.createFile(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        *err = w.getLastError();
    return h;
}

} // namespace

struct SerialLine::Saved
{
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
    int slot = -1;                       // in Held
    DWORD writeTimeoutMs = MAXDWORD - 1; // in force, so it is set only on change
};

void SerialLine::releaseAll()
{
    const win32::Calls &w = win32::calls();
    Held.forEachHeld([&w](HeldPort h) {
        w.setCommState(h.handle, &h.dcb);
        w.setCommTimeouts(h.handle, &h.timeouts);
    });
}

SerialLine::SerialLine() = default;

SerialLine::~SerialLine()
{
    close();
}

LineError SerialLine::fail(LineError e, int err)
{
    m_errno = err;
    return e;
}

LineError SerialLine::probe(const QString &path)
{
    DWORD err = 0;
    const HANDLE h = OpenExclusive(path, &err);
    if (h == INVALID_HANDLE_VALUE)
        return CauseOfOpen(err);
    win32::calls().closeHandle(h);
    return LineError::None;
}

LineError SerialLine::open(const QString &path)
{
    close();
    m_errno = 0;
    DWORD err = 0;
    const HANDLE h = OpenExclusive(path, &err);
    if (h == INVALID_HANDLE_VALUE)
        return fail(CauseOfOpen(err), int(err));
    const win32::Calls &w = win32::calls();
    // A handle fits in an int: only its low 32 bits count (Windows shares
    // handles with 32-bit programs).
    m_fd = int(reinterpret_cast<intptr_t>(h));
    m_path = path;
    m_ptySlave = false;
    m_saved = std::make_unique<Saved>();
    m_tty = w.getCommState(h, &m_saved->dcb) && w.getCommTimeouts(h, &m_saved->timeouts);
    if (m_tty) {
        m_saved->slot = Held.hold({h, m_saved->dcb, m_saved->timeouts});
        w.setupComm(h, InQueueBytes, OutQueueBytes);
        // Reads return at once with what has arrived; writes get their
        // timeout per call.
        COMMTIMEOUTS t{};
        t.ReadIntervalTimeout = MAXDWORD;
        w.setCommTimeouts(h, &t);
        m_saved->writeTimeoutMs = 0;
        changeLine([](DCB &d) { MakeRaw(d); });
        discardInput();
    }
    return LineError::None;
}

void SerialLine::close()
{
    if (m_fd < 0)
        return;
    const win32::Calls &w = win32::calls();
    const HANDLE h = Handle(m_fd);
    if (m_tty) {
        w.setCommState(h, &m_saved->dcb);
        w.setCommTimeouts(h, &m_saved->timeouts);
        Held.letGo(m_saved->slot);
    }
    w.closeHandle(h);
    m_fd = -1;
    m_tty = m_ptySlave = false;
    m_saved.reset();
}

template <class Edit> LineError SerialLine::changeLine(Edit edit)
{
    if (m_fd < 0)
        return fail(LineError::Failed, int(ERROR_INVALID_HANDLE));
    if (!m_tty)
        return fail(LineError::NotSerial, int(ERROR_INVALID_FUNCTION));
    const win32::Calls &w = win32::calls();
    const HANDLE h = Handle(m_fd);
    DCB before{};
    before.DCBlength = sizeof(DCB);
    if (!w.getCommState(h, &before)) {
        const DWORD err = w.getLastError();
        return fail(IsLost(err) ? LineError::Lost : LineError::NotSerial, int(err));
    }
    DCB want = before;
    edit(want);
    if (!w.setCommState(h, &want)) {
        const DWORD err = w.getLastError();
        return fail(IsLost(err) ? LineError::Lost : LineError::Refused, int(err));
    }
    DCB got{};
    got.DCBlength = sizeof(DCB);
    if (!w.getCommState(h, &got)) {
        const DWORD err = w.getLastError();
        return fail(IsLost(err) ? LineError::Lost : LineError::Failed, int(err));
    }
    if (ReadsBackAsAsked(want, got))
        return LineError::None;
    w.setCommState(h, &before);
    return fail(LineError::Refused, int(ERROR_INVALID_PARAMETER));
}

LineError SerialLine::setLine(const LineSettings &s)
{
    if (!PcLineTakes(s.rate) || !LineSendsStopBits(s.stopBits, s.dataBits))
        return fail(LineError::Refused, int(ERROR_INVALID_PARAMETER));
    BYTE parity = NOPARITY;
    switch (s.parity) {
    case Parity::None:
        break;
    case Parity::Odd:
        parity = ODDPARITY;
        break;
    case Parity::Even:
        parity = EVENPARITY;
        break;
    case Parity::Mark:
        parity = MARKPARITY;
        break;
    case Parity::Space:
        parity = SPACEPARITY;
        break;
    }
    return changeLine([&](DCB &d) {
        const bool cts = d.fOutxCtsFlow, outX = d.fOutX, inX = d.fInX;
        MakeRaw(d);
        // Flow control is set apart and kept.
        d.fOutxCtsFlow = cts;
        d.fRtsControl = cts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
        d.fOutX = outX;
        d.fInX = inX;
        d.BaudRate = DWORD(s.rate);
        d.ByteSize = BYTE(s.dataBits);
        d.Parity = parity;
        d.fParity = parity != NOPARITY;
        d.StopBits = s.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    });
}

LineError SerialLine::setFlowControl(bool hardware, bool obeyXon, bool sendXon)
{
    return changeLine([&](DCB &d) {
        d.fOutxCtsFlow = hardware;
        d.fRtsControl = hardware ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
        d.fOutX = obeyXon;
        d.fInX = sendXon;
    });
}

LineError SerialLine::setModemLine(ModemLine line, bool on)
{
    if (m_fd < 0)
        return fail(LineError::Failed, int(ERROR_INVALID_HANDLE));
    const win32::Calls &w = win32::calls();
    const DWORD f = line == ModemLine::Dtr ? (on ? SETDTR : CLRDTR) : (on ? SETRTS : CLRRTS);
    if (w.escapeCommFunction(Handle(m_fd), f))
        return LineError::None;
    const DWORD err = w.getLastError();
    // A port with no modem lines (a virtual one) refuses; as on a pty, that
    // is no fault of the caller's.
    if (err == ERROR_NOT_SUPPORTED)
        return LineError::None;
    return fail(IsLost(err) ? LineError::Lost : LineError::NotSerial, int(err));
}

int32_t SerialLine::rate() const
{
    DCB d{};
    d.DCBlength = sizeof(DCB);
    if (m_fd < 0 || !m_tty || !win32::calls().getCommState(Handle(m_fd), &d))
        return 0;
    return int32_t(d.BaudRate);
}

int SerialLine::write(const char *buf, int len, int timeoutMs, LineError *error)
{
    LineError dummy = LineError::None;
    LineError &e = error ? *error : dummy;
    e = LineError::None;
    if (m_fd < 0) {
        e = LineError::Failed;
        return 0;
    }
    const win32::Calls &w = win32::calls();
    const HANDLE h = Handle(m_fd);
    const DWORD ms = DWORD(timeoutMs < 0 ? 0 : timeoutMs);
    if (m_tty && m_saved->writeTimeoutMs != ms) {
        COMMTIMEOUTS t{};
        t.ReadIntervalTimeout = MAXDWORD;
        // 0 would mean "wait for ever": the shortest wait instead.
        t.WriteTotalTimeoutConstant = ms ? ms : 1;
        if (w.setCommTimeouts(h, &t))
            m_saved->writeTimeoutMs = ms;
    }
    int done = 0;
    while (done < len) {
        DWORD n = 0;
        if (!w.writeFile(h, buf + done, DWORD(len - done), &n, nullptr)) {
            const DWORD err = w.getLastError();
            m_errno = int(err);
            e = IsLost(err) ? LineError::Lost : LineError::Failed;
            return done;
        }
        if (n == 0) {
            e = LineError::TimedOut;
            return done;
        }
        done += int(n);
    }
    return done;
}

int SerialLine::read(char *buf, int len)
{
    if (m_fd < 0 || len <= 0 || !buf)
        return 0;
    const win32::Calls &w = win32::calls();
    DWORD n = 0;
    if (w.readFile(Handle(m_fd), buf, DWORD(len), &n, nullptr))
        return int(n);
    const DWORD err = w.getLastError();
    if (IsLost(err)) {
        m_errno = int(err);
        return -1;
    }
    // A line error (framing, overrun) stops the port until it is cleared.
    DWORD errors = 0;
    w.clearCommError(Handle(m_fd), &errors, nullptr);
    return 0;
}

bool SerialLine::waitReadable(int ms, int wakeFd) const
{
    if (m_fd < 0)
        return false;
    const win32::Calls &w = win32::calls();
    const DWORD start = w.getTickCount(), wait = DWORD(ms < 0 ? 0 : ms);
    for (;;) {
        DWORD errors = 0;
        COMSTAT st{};
        if (!w.clearCommError(Handle(m_fd), &errors, &st))
            return true; // lost: read() says so
        if (st.cbInQue > 0 || IsRaised(wakeFd))
            return true;
        if (DWORD(w.getTickCount() - start) >= wait)
            return false;
        w.sleep(1);
    }
}

long SerialLine::bytesWaiting() const
{
    DWORD errors = 0;
    COMSTAT st{};
    if (m_fd < 0 || !m_tty || !win32::calls().clearCommError(Handle(m_fd), &errors, &st))
        return 0;
    return long(st.cbInQue);
}

void SerialLine::discardInput()
{
    if (m_fd >= 0)
        win32::calls().purgeComm(Handle(m_fd), PURGE_RXABORT | PURGE_RXCLEAR);
}

} // namespace kd
