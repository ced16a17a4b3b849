#pragma once
// One serial line, owned: the only code that opens, locks, configures and
// restores a serial device. The window's serial library and kd7263ctl both
// stand on it.
//
// open() takes the device raw and exclusive (flock, which stops every
// cooperating opener, also root; TIOCEXCL, which stops other programs of
// other users) and starts with an empty input queue. close(), and the
// destructor, put the device's own settings back and clear the exclusive
// mode, which otherwise outlives the process on the tty.
//
// Rates with a standard constant are set through it, every other rate as a
// custom rate; what the driver took is read back and checked. Pseudo-
// terminals stand in for serial lines (tests, the module simulator): they have
// no modem lines and no parity, so on a pty slave a refused DTR/RTS or
// parity/data-bits setting counts as done.

#include <QString>
#include <cstdint>
#include <memory>

namespace kd {

// Why a line cannot be used, as a value a caller can switch on.
// What gives a user the serial devices (LineError::Permission); the advice
// of every program quotes it.
constexpr char DialoutCommand[] = "sudo usermod -aG dialout $USER";

enum class LineError {
    None,
    Missing,    // no device at the path (unplugged, mistyped)
    Busy,       // another program holds it
    Permission, // the user may not open it (not in the dialout group)
    NotSerial,  // it opens, but it is no serial line
    Refused,    // the device does not take the rate or framing asked
    Lost,       // it went away while open (unplugged, the other side closed)
    TimedOut,   // a write did not get out in time
    Failed,     // anything else; errorNumber() says what
};

enum class Parity { None, Odd, Even, Mark, Space };

// The line's parity of a framing's parity letter ('N', 'O', 'E').
constexpr Parity ParityOf(char letter)
{
    return letter == 'E' ? Parity::Even : letter == 'O' ? Parity::Odd : Parity::None;
}

struct LineSettings
{
    int32_t rate = 9600;
    Parity parity = Parity::None;
    int dataBits = 8; // 5..8
    int stopBits = 1; // 1 or 2
};

// Whether a PC's serial line sends `stopBits` stop bits after `dataBits`
// data bits. One and a half exist only for 5-bit words: termios has no
// setting for them at all, and Windows' DCB refuses them with 6 to 8 data
// bits. The module's own stop-bits setting of 1.5 is for other masters.
constexpr bool LineSendsStopBits(double stopBits, int dataBits)
{
    return (stopBits == 1 || stopBits == 2) && dataBits >= 5 && dataBits <= 8;
}

enum class ModemLine { Dtr, Rts };

// Waits up to `ms` for `fd` (or `wakeFd`, when not -1) to become readable or
// hang up, through interrupting signals. True when one did.
bool WaitReadable(int fd, int ms, int wakeFd = -1);

class SerialLine
{
public:
    SerialLine();
    ~SerialLine();
    SerialLine(const SerialLine &) = delete;
    SerialLine &operator=(const SerialLine &) = delete;

    // Opens `path` for reading and writing, raw with no flow control, locked
    // and exclusive, input emptied. Something that is no tty still opens
    // (every setting then fails with NotSerial).
    LineError open(const QString &path);
    // Restores the device's settings, clears exclusive mode and lets go.
    void close();
    bool isOpen() const { return m_fd >= 0; }
    QString path() const { return m_path; }
    // The errno behind the last failure, 0 when none.
    int errorNumber() const { return m_errno; }
    bool isPseudoTerminal() const { return m_ptySlave; }

    LineError setLine(const LineSettings &s);
    // hardware: RTS/CTS; obeyXon: stop sending on XOFF; sendXon: send XOFF
    // when the input fills.
    LineError setFlowControl(bool hardware, bool obeyXon, bool sendXon);
    LineError setModemLine(ModemLine line, bool on);
    // The rate in force, from the driver; 0 when it cannot say.
    int32_t rate() const;

    // Writes all of `len` bytes, waiting at most `timeoutMs` for room. The
    // count written; with fewer than `len`, `error` says why (TimedOut, Lost).
    int write(const char *buf, int len, int timeoutMs, LineError *error = nullptr);
    // What has arrived, at once: the count (0 for none), or -1 once the line
    // is lost (the device gone, the other side hung up).
    int read(char *buf, int len);
    // Waits up to `ms` for input (or for `wakeFd` to become readable). True
    // when there is something to read, or the line is lost (read() tells).
    bool waitReadable(int ms, int wakeFd = -1) const;
    // Bytes that wait to be read.
    long bytesWaiting() const;
    // Drops what has arrived and not been read.
    void discardInput();

    // Puts back the settings of every line this process holds and clears
    // their exclusive mode, leaving them open: for a signal handler about to
    // end the process (it is async-signal-safe), which no close() would.
    static void releaseAll();

    // Whether `path` could be opened now, without keeping or changing it:
    // None, Missing, Busy, Permission or Failed.
    static LineError probe(const QString &path);

private:
    struct Saved;
    template <class Edit> LineError changeLine(Edit edit);
    LineError fail(LineError e, int err);

    int m_fd = -1;
    QString m_path;
    bool m_tty = false;
    bool m_ptySlave = false;
    int m_errno = 0;
    std::unique_ptr<Saved> m_saved; // the device's own settings
};

} // namespace kd
