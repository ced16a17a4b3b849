#include "appendfile.h"

#include <QDir>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cerrno>
#include <cstring>

namespace kd {

namespace {
HANDLE Handle(intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

// The C library's number for the system's last error, as the other systems
// give it and the callers word it (a full disk, a refusal, a missing folder).
int LastError()
{
    switch (GetLastError()) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
        return ENOENT;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
        return EINVAL;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    default:
        return EIO;
    }
}
} // namespace

AppendFile::~AppendFile()
{
    close();
}

int AppendFile::open(const QString &path, Mode mode)
{
    close();
    // No FILE_SHARE_DELETE: while it is written nobody removes or renames
    // it, so the file written is always the one at its name.
    const HANDLE h = CreateFileW(QDir::toNativeSeparators(path).toStdWString().c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 mode == Mode::Replace ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return LastError();
    m_handle = reinterpret_cast<intptr_t>(h);
    return 0;
}

void AppendFile::close()
{
    if (m_handle != -1)
        CloseHandle(Handle(m_handle));
    m_handle = -1;
}

int AppendFile::write(const QByteArray &bytes)
{
    const HANDLE h = Handle(m_handle);
    LARGE_INTEGER begin{};
    if (!SetFilePointerEx(h, LARGE_INTEGER{}, &begin, FILE_END))
        return LastError();
    qint64 done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        const BOOL ok = WriteFile(h, bytes.constData() + done, DWORD(bytes.size() - done), &n, nullptr);
        if (!ok || n == 0) {
            const int e = ok ? EIO : LastError();
            // Never a half piece: back to where this write began.
            if (!SetFilePointerEx(h, begin, nullptr, FILE_BEGIN) || !SetEndOfFile(h))
                qWarning("cannot cut the file back: error %lu", GetLastError());
            return e;
        }
        done += n;
    }
    return 0;
}

qint64 AppendFile::size() const
{
    LARGE_INTEGER size{};
    return GetFileSizeEx(Handle(m_handle), &size) ? qint64(size.QuadPart) : -1;
}

bool AppendFile::replacedAt(const QString &) const
{
    // Opened without FILE_SHARE_DELETE, it cannot be removed or replaced.
    return false;
}

QString AppendFile::errorText(int error)
{
    return QString::fromLocal8Bit(strerror(error));
}

} // namespace kd
