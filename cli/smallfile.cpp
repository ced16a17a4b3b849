#include "smallfile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kd {

namespace {
std::nullopt_t Refuse(const QString &what, QString *why)
{
    *why = what;
    return std::nullopt;
}

QString Limit()
{
    return QStringLiteral("give a regular file of at most %1 MiB").arg(MaxSmallFileBytes >> 20);
}

// Refuses what is not a regular file or is too large.
bool Fits(const struct stat &st, QString *why)
{
    if (!S_ISREG(st.st_mode)) {
        Refuse(QStringLiteral("%1, not a file: %2")
                   .arg(S_ISDIR(st.st_mode)    ? QStringLiteral("a folder")
                            : S_ISFIFO(st.st_mode) ? QStringLiteral("a FIFO")
                                                   : QStringLiteral("a device"),
                        Limit()),
               why);
        return false;
    }
    if (st.st_size > MaxSmallFileBytes) {
        Refuse(QStringLiteral("%1 bytes is too large: %2").arg(st.st_size).arg(Limit()), why);
        return false;
    }
    return true;
}
} // namespace

std::optional<QByteArray> ReadSmallFile(const QString &path, QString *why)
{
    const QByteArray name = QFile::encodeName(path);
    const auto failed = [&] { return Refuse(QString::fromLocal8Bit(std::strerror(errno)), why); };
    // Looked at before it is opened: opening a device may act on it.
    struct stat st {};
    if (::stat(name.constData(), &st) != 0)
        return failed();
    if (!Fits(st, why))
        return std::nullopt;
    // Not blocking, should a FIFO have taken its place meanwhile.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return failed();
    QByteArray data;
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok)
        failed();
    ok = ok && Fits(st, why);
    if (ok) {
        // One byte over the limit tells a file that grew since.
        data.resize(MaxSmallFileBytes + 1);
        qint64 got = 0;
        while (got < data.size()) {
            const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                ok = false;
                failed();
                break;
            }
            if (n == 0)
                break;
            got += n;
        }
        data.resize(got);
        if (ok && got > MaxSmallFileBytes) {
            ok = false;
            Refuse(QStringLiteral("more than %1 bytes: %2").arg(MaxSmallFileBytes).arg(Limit()), why);
        }
    }
    ::close(fd);
    if (!ok)
        return std::nullopt;
    return data;
}

} // namespace kd
