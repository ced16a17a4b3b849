#include "storefiles.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace kd::records {

bool WriteWhole(const QString &path, const QString &temporaryPath, const QByteArray &bytes, QString *error)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = QFile::encodeName(temporaryPath);
    const auto fail = [&](int fd, const char *what) {
        const int e = errno;
        if (fd >= 0)
            ::close(fd);
        ::unlink(temporary.constData());
        *error = QStringLiteral("cannot %1 %2: %3").arg(QLatin1String(what), path, qt_error_string(e));
        return false;
    };
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(fd, "create");
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return fail(fd, "write");
        }
        done += n;
    }
    if (::fsync(fd) != 0)
        return fail(fd, "flush");
    if (::close(fd) != 0)
        return fail(-1, "close");
    if (::rename(temporary.constData(), target.constData()) != 0)
        return fail(-1, "name");
    // The rename itself on the disk too.
    const int folder = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

bool RenameOnly(const QString &from, const QString &to, QString *why)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (why)
        *why = qt_error_string(errno);
    return false;
}

bool ProcessGone(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

bool FolderReadOnly(const QString &folder)
{
    const QByteArray name = QFile::encodeName(folder);
    struct statvfs fs = {};
    if (::statvfs(name.constData(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0) {
        errno = EROFS;
        return true;
    }
    return ::access(name.constData(), W_OK) != 0;
}

QString DriverAdvice(const QString &driver)
{
    return QStringLiteral("install libqt6sql6-%1").arg(driver);
}

QString NoTlsReason()
{
    return {};
}

QString PasswordFile()
{
    return QStringLiteral("~/.pgpass");
}

} // namespace kd::records
