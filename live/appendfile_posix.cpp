/*
 * Appends to a file through one POSIX descriptor, kept in m_handle, where -1 means none is open.
 * open closes any earlier file first, and the destructor closes the last. write, size and
 * replacedAt use the descriptor as it is, so they need a successful open before them.
 */
#include "appendfile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kd {

namespace {
int Fd(intptr_t handle)
{
    return int(handle);
}
} // namespace

AppendFile::~AppendFile()
{
    close();
}

int AppendFile::open(const QString &path, Mode mode)
{
    close();
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == Mode::Replace ? O_TRUNC : O_APPEND);
    const int fd = ::open(QFile::encodeName(path).constData(), flags, 0644);
    if (fd < 0)
        return errno;
    m_handle = fd;
    return 0;
}

void AppendFile::close()
{
    if (m_handle != -1)
        ::close(Fd(m_handle));
    m_handle = -1;
}

int AppendFile::write(const QByteArray &bytes)
{
    const int fd = Fd(m_handle);
    const off_t begin = ::lseek(fd, 0, SEEK_END);
    qint64 done = 0;
    // The system may take only part: if 60 of 100 bytes go out, the next round sends the remaining
    // 40 from offset 60.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Saved before ftruncate can change errno; a return of 0 sets no errno, so EIO stands
            // in.
            const int e = n < 0 ? errno : EIO;
            // Never a half piece: back to where this write began.
            if (begin >= 0 && ::ftruncate(fd, begin) != 0)
                qWarning("cannot cut the file back: %s", strerror(errno));
            return e;
        }
        done += n;
    }
    return 0;
}

qint64 AppendFile::size() const
{
    struct stat st
    {
    };
    return ::fstat(Fd(m_handle), &st) == 0 ? qint64(st.st_size) : -1;
}

bool AppendFile::replacedAt(const QString &path) const
{
    struct stat open
    {
    };
    struct stat named
    {
    };
    if (::fstat(Fd(m_handle), &open) != 0 || open.st_nlink == 0)
        return true;
    // Inode numbers are unique only within one device, so both must match.
    return ::stat(QFile::encodeName(path).constData(), &named) != 0 || named.st_ino != open.st_ino
        || named.st_dev != open.st_dev;
}

QString AppendFile::errorText(int error)
{
    return QString::fromLocal8Bit(strerror(error));
}

} // namespace kd
