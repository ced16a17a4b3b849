/*
 * Reads a small file on POSIX systems. ReadSmallFile checks the path, opens it, checks the open
 * descriptor again and lets ReadWhole pull the bytes through a read callback.
 */
#include "smallfile.h"
#include "smallfile_system.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kd {

namespace {
using smallfile::Kind;

Kind KindOf(const struct stat &st)
{
    return S_ISREG(st.st_mode) ? Kind::File
        : S_ISDIR(st.st_mode)  ? Kind::Folder
        : S_ISFIFO(st.st_mode) ? Kind::Fifo
                               : Kind::Device;
}

bool Fits(const struct stat &st, QString *why)
{
    return smallfile::Fits(KindOf(st), qint64(st.st_size), why);
}
} // namespace

std::optional<QByteArray> ReadSmallFile(const QString &path, QString *why)
{
    const QByteArray name = QFile::encodeName(path);
    // Reads errno, so it must run right after the call that failed.
    const auto failed = [&] {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    };
    // Looked at before it is opened: opening a device may act on it.
    struct stat st
    {
    };
    if (::stat(name.constData(), &st) != 0)
        return failed();
    if (!Fits(st, why))
        return std::nullopt;
    // Not blocking, should a FIFO have taken its place meanwhile.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return failed();
    std::optional<QByteArray> data;
    // The descriptor is judged anew, as the path may name something else since the first look.
    // From here on failures do not return early, so that the descriptor is closed.
    const bool ok = ::fstat(fd, &st) == 0;
    if (!ok)
        failed();
    if (ok && Fits(st, why))
        data = smallfile::ReadWhole(
            [&](char *into, qint64 room) -> qint64 {
                for (;;) {
                    const ssize_t n = ::read(fd, into, size_t(room));
                    // A read interrupted by a signal is simply tried again.
                    if (n < 0 && errno == EINTR)
                        continue;
                    // Sets the reason here, because ReadWhole gives none for a negative count.
                    if (n < 0)
                        failed();
                    return n;
                }
            },
            why);
    ::close(fd);
    return data;
}

} // namespace kd
