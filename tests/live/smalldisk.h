#pragma once
// A full disk made real: a small tmpfs mounted over a temporary folder
// (needs root and a kernel that lets the test mount), filled to the last byte
// by a file that can be removed again to free the space. Linux only: on
// other systems (the Windows build under Wine) it never mounts, and the tests
// that need it skip.

#include <QDir>
#include <QTemporaryDir>

#ifndef __linux__
class SmallDisk
{
public:
    bool mounted() const { return false; }
    QString filePath(const QString &name) const { return QDir(m_dir.path()).filePath(name); }
    bool fill() { return false; }
    void free() {}

private:
    QTemporaryDir m_dir;
};
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

class SmallDisk
{
public:
    SmallDisk() { m_mounted = ::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", 0, "size=64k") == 0; }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool mounted() const { return m_mounted; }
    QString filePath(const QString &name) const { return QDir(m_dir.path()).filePath(name); }

    // Takes every free byte; true when the disk then said it is full.
    bool fill()
    {
        const int fd = ::open(QFile::encodeName(filePath(Filler)).constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd < 0)
            return false;
        static const char block[4096] = {};
        size_t size = sizeof block;
        int error = 0;
        while (size > 0) {
            if (::write(fd, block, size) < 0) {
                error = errno;
                size /= 2;
            }
        }
        ::close(fd);
        return error == ENOSPC;
    }
    void free() { QFile::remove(filePath(Filler)); }

private:
    static constexpr const char *Filler = "filler";
    QTemporaryDir m_dir;
    bool m_mounted = false;
};
#endif
