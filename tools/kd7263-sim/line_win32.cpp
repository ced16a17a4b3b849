/*
 * Runs the simulator's serial line on a COM port and turns down requests for a pseudo-terminal.
 * openDevice opens the port and applies the first settings, then hands the open line to a ComLine,
 * which polls it by timer and emits what arrives as received signals. Later settings go through
 * adopt, replies through write. Reading and writing share the one kd::SerialLine, and a failed
 * read ends the polling with a failed signal.
 */
#include "line.h"

#include "serialline.h"

#include <QTimer>

#include <cerrno>

namespace sim {
namespace {

// A COM port gives no notice of arriving bytes that works everywhere (under
// Wine overlapped waits never complete): it is read this often, well within
// the shortest silence between frames (about 1.8 ms at 19200 and above).
constexpr int PollMs = 1;
// Longest wait for a write to get out.
constexpr int WriteWaitMs = 1000;

kd::LineSettings LineOf(const tty::Settings &s)
{
    kd::LineSettings l;
    l.rate = s.rate;
    // Code 1 is odd and 2 even; any other value, 0 included, gives no parity.
    l.parity = s.parity == 1 ? kd::Parity::Odd : s.parity == 2 ? kd::Parity::Even : kd::Parity::None;
    l.dataBits = 8;
    l.stopBits = s.twoStopBits ? 2 : 1;
    return l;
}

QString Reason(const kd::SerialLine &line, kd::LineError e)
{
    switch (e) {
    case kd::LineError::Missing:
        return QStringLiteral("no such port");
    case kd::LineError::Busy:
        return QStringLiteral("in use by another program");
    case kd::LineError::Permission:
        return QStringLiteral("access denied");
    case kd::LineError::NotSerial:
        return QStringLiteral("not a serial device");
    case kd::LineError::Refused:
        return QStringLiteral("the port does not take these settings");
    case kd::LineError::Lost:
        return QStringLiteral("the port is gone");
    default:
        // Errors without a wording here take the system's text for the line's own error number, so
        // the line must still exist when this is called.
        return qt_error_string(line.errorNumber()).trimmed();
    }
}

class ComLine final : public Line
{
public:
    ComLine(std::unique_ptr<kd::SerialLine> line, const tty::Settings &s) : m_line(std::move(line)), m_settings(s)
    {
        m_poll.setTimerType(Qt::PreciseTimer);
        m_poll.setInterval(PollMs);
        connect(&m_poll, &QTimer::timeout, this, &ComLine::readAll);
        m_poll.start();
    }

    QString path() const override { return m_line->path(); }
    std::optional<tty::Settings> peerSettings() const override { return m_settings; }
    bool adopt(const tty::Settings &s) override
    {
        // The port is set first: when it refuses, m_settings stays as it was and peerSettings goes
        // on reporting the former values.
        if (m_line->setLine(LineOf(s)) != kd::LineError::None) {
            errno = EINVAL;
            return false;
        }
        m_settings = s;
        return true;
    }
    bool hasListener() const override { return m_line->isOpen(); }
    bool write(const QByteArray &bytes) override
    {
        kd::LineError e = kd::LineError::None;
        const int n = m_line->write(bytes.constData(), int(bytes.size()), WriteWaitMs, &e);
        // A partial write is a failure too; errno tells a timeout from other errors.
        if (n == bytes.size())
            return true;
        errno = e == kd::LineError::TimedOut ? ETIMEDOUT : EIO;
        return false;
    }

private:
    void readAll()
    {
        char buf[512];
        // Empties the port on each tick, up to 512 bytes per signal, until a read returns 0 or
        // fails.
        for (;;) {
            const int n = m_line->read(buf, int(sizeof buf));
            if (n > 0) {
                emit received(QByteArray(buf, n));
                continue;
            }
            if (n < 0) {
                // Stopping before the signal keeps the loss from being reported again on the next
                // tick.
                m_poll.stop();
                emit failed(QStringLiteral("%1 is gone: %2").arg(path(), Reason(*m_line, kd::LineError::Lost)));
            }
            return;
        }
    }

    std::unique_ptr<kd::SerialLine> m_line;
    tty::Settings m_settings;
    QTimer m_poll;
};

} // namespace

std::unique_ptr<Line> Line::createPty(const QString &, const tty::Settings &, QString &error)
{
    error = QStringLiteral("this system has no pseudo-terminals: give --device COMn, --tcp-listen HOST:PORT or "
                           "--rtu-tcp HOST:PORT");
    return nullptr;
}

std::unique_ptr<Line> Line::openDevice(const QString &device, const tty::Settings &initial, QString &error)
{
    auto line = std::make_unique<kd::SerialLine>();
    kd::LineError e = line->open(device);
    if (e == kd::LineError::None)
        e = line->setLine(LineOf(initial));
    if (e != kd::LineError::None) {
        error = QStringLiteral("cannot use %1: %2").arg(device, Reason(*line, e));
        return nullptr;
    }
    return std::make_unique<ComLine>(std::move(line), initial);
}

bool Line::hasPseudoTerminals()
{
    return false;
}

} // namespace sim
