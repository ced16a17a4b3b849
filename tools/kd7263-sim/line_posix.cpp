#include "line.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {
namespace {

QString errnoText(int err)
{
    return QString::fromLocal8Bit(strerror(err));
}

// Longest wait for room in the terminal's buffer.
constexpr int WriteWaitMs = 1000;

// A terminal's descriptor, read as soon as it is readable.
class TtyLine : public Line
{
public:
    ~TtyLine() override;
    // hasListener() is false while no program has the tool side open: a
    // reply would only wait in the terminal's buffer for whoever opens it.
    bool write(const QByteArray &bytes) override;

protected:
    explicit TtyLine(int fd);
    void readAll();
    // Called when a read fails with `err` (0: end of file).
    virtual void readFailed(int err) = 0;

    int m_fd;
    QSocketNotifier m_notifier;
};

// A pseudo-terminal of our own; the slave side is linked at `link`.
class PtyLine final : public TtyLine
{
public:
    static std::unique_ptr<PtyLine> create(const QString &link, const tty::Settings &initial, QString &error);
    ~PtyLine() override;

    QString path() const override { return m_link; }
    std::optional<tty::Settings> peerSettings() const override;
    bool adopt(const tty::Settings &) override { return true; }
    bool hasListener() const override;

private:
    PtyLine(int master, int watch, QString link, QString slave);
    void readFailed(int err) override;
    void onOpenOrClose();

    QString m_link;
    QString m_slave;
    // inotify on the tool's side: opens and closes wake us, so no timer has
    // to look for a listener while nobody has the port open.
    int m_watch;
    QSocketNotifier m_watchNotifier;
};

class DeviceLine final : public TtyLine
{
public:
    static std::unique_ptr<DeviceLine> create(const QString &device, const tty::Settings &initial, QString &error);
    ~DeviceLine() override;

    QString path() const override { return m_device; }
    std::optional<tty::Settings> peerSettings() const override { return m_settings; }
    bool adopt(const tty::Settings &s) override;
    bool hasListener() const override { return true; }

private:
    DeviceLine(int fd, QString device, const tty::Settings &s);
    void readFailed(int err) override;

    QString m_device;
    tty::Settings m_settings;
};

} // namespace

std::unique_ptr<Line> Line::createPty(const QString &link, const tty::Settings &initial, QString &error)
{
    return PtyLine::create(link, initial, error);
}

std::unique_ptr<Line> Line::openDevice(const QString &device, const tty::Settings &initial, QString &error)
{
    return DeviceLine::create(device, initial, error);
}

bool Line::hasPseudoTerminals()
{
    return true;
}

TtyLine::TtyLine(int fd) : m_fd(fd), m_notifier(fd, QSocketNotifier::Read)
{
    connect(&m_notifier, &QSocketNotifier::activated, this, &TtyLine::readAll);
}

TtyLine::~TtyLine()
{
    m_notifier.setEnabled(false);
    ::close(m_fd);
}

void TtyLine::readAll()
{
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n > 0) {
            emit received(QByteArray(buf, int(n)));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        readFailed(n == 0 ? 0 : errno);
        return;
    }
}

bool TtyLine::write(const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(m_fd, p, size_t(left));
        if (n > 0) {
            p += n;
            left -= n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd pfd{m_fd, POLLOUT, 0};
            if (poll(&pfd, 1, WriteWaitMs) > 0)
                continue;
            errno = ETIMEDOUT;
        }
        return false;
    }
    return true;
}

// --- pseudo-terminal ---

std::unique_ptr<PtyLine> PtyLine::create(const QString &link, const tty::Settings &initial, QString &error)
{
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        error = QStringLiteral("cannot create a pseudo-terminal: ") + errnoText(errno);
        return nullptr;
    }
    const QString slaveName = QString::fromLocal8Bit(ttyname(slave));
    // Raw from the start: a tool that opens without setting up the line must
    // not see our replies echoed back or translated.
    const bool raw = tty::setRaw(slave, initial);
    const int rawErr = errno;
    ::close(slave); // the tool's side; we only keep the master
    if (!raw) {
        ::close(master);
        error = QStringLiteral("cannot set up the pseudo-terminal: ") + errnoText(rawErr);
        return nullptr;
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    const QByteArray target = QFile::encodeName(slaveName);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, target.constData(), IN_OPEN | IN_CLOSE) < 0) {
        error = QStringLiteral("cannot watch the pseudo-terminal: ") + errnoText(errno);
        if (watch >= 0)
            ::close(watch);
        ::close(master);
        return nullptr;
    }

    const QByteArray where = QFile::encodeName(link);
    int rc = symlink(target.constData(), where.constData());
    if (rc != 0 && errno == EEXIST) {
        // A link left by an earlier run that was killed is replaced; anything
        // else at that path is not ours to remove.
        struct stat st
        {
        };
        if (lstat(where.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
            ::unlink(where.constData());
            rc = symlink(target.constData(), where.constData());
        } else {
            errno = EEXIST;
        }
    }
    if (rc != 0) {
        error = QStringLiteral("cannot create the link %1: %2").arg(link, errnoText(errno));
        ::close(watch);
        ::close(master);
        return nullptr;
    }
    return std::unique_ptr<PtyLine>(new PtyLine(master, watch, QFileInfo(link).absoluteFilePath(), slaveName));
}

PtyLine::PtyLine(int master, int watch, QString link, QString slave)
      : TtyLine(master), m_link(std::move(link)), m_slave(std::move(slave)), m_watch(watch),
        m_watchNotifier(watch, QSocketNotifier::Read)
{
    // Nobody has the tool side open yet; the master would report a hang-up
    // until somebody does.
    m_notifier.setEnabled(hasListener());
    connect(&m_watchNotifier, &QSocketNotifier::activated, this, &PtyLine::onOpenOrClose);
}

void PtyLine::onOpenOrClose()
{
    char events[4096];
    while (::read(m_watch, events, sizeof events) > 0) {
    }
    if (hasListener())
        m_notifier.setEnabled(true);
    // A tool may open, write and close before we look; what it wrote can
    // still be read.
    readAll();
}

PtyLine::~PtyLine()
{
    m_watchNotifier.setEnabled(false);
    ::close(m_watch);
    // Only our own link: another simulator may have taken the path since.
    if (QFile::symLinkTarget(m_link) == m_slave)
        QFile::remove(m_link);
}

std::optional<tty::Settings> PtyLine::peerSettings() const
{
    tty::Settings s;
    if (!tty::get(m_fd, s))
        return std::nullopt;
    return s;
}

bool PtyLine::hasListener() const
{
    pollfd pfd{m_fd, POLLIN, 0};
    return poll(&pfd, 1, 0) >= 0 && !(pfd.revents & POLLHUP);
}

void PtyLine::readFailed(int err)
{
    // EIO: nobody has the slave side open (the tool closes and reopens it
    // often). The master then stays readable, so stop listening until the
    // watch sees the next open.
    if (err == EIO || err == 0) {
        m_notifier.setEnabled(false);
        return;
    }
    emit failed(QStringLiteral("read from the pseudo-terminal: ") + errnoText(err));
}

// --- real device ---

std::unique_ptr<DeviceLine> DeviceLine::create(const QString &device, const tty::Settings &initial, QString &error)
{
    const QByteArray name = QFile::encodeName(device);
    const int fd = ::open(name.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = QStringLiteral("cannot open %1: %2").arg(device, errnoText(errno));
        return nullptr;
    }
    QString why;
    if (!isatty(fd))
        why = QStringLiteral("not a serial device");
    else if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        why = QStringLiteral("in use by another program");
    else if (!tty::setRaw(fd, initial))
        why = QStringLiteral("cannot set the line: ") + errnoText(errno);
    if (!why.isEmpty()) {
        ::close(fd);
        error = QStringLiteral("cannot use %1: %2").arg(device, why);
        return nullptr;
    }
    return std::unique_ptr<DeviceLine>(new DeviceLine(fd, device, initial));
}

DeviceLine::DeviceLine(int fd, QString device, const tty::Settings &s)
      : TtyLine(fd), m_device(std::move(device)), m_settings(s)
{}

DeviceLine::~DeviceLine() = default;

bool DeviceLine::adopt(const tty::Settings &s)
{
    if (!tty::setRaw(m_fd, s))
        return false;
    m_settings = s;
    return true;
}

void DeviceLine::readFailed(int err)
{
    m_notifier.setEnabled(false);
    emit failed(
        QStringLiteral("%1 is gone: %2").arg(m_device, err == 0 ? QStringLiteral("end of file") : errnoText(err)));
}

} // namespace sim
