/*
 * Rules out a missing path and a non-folder by their attributes, then tries to create a probe file
 * and turns the Windows error into an errno value, so callers handle both systems alike.
 */
#include "folderrefusal.h"

#include <QDir>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cerrno>

namespace kd::report {

int FolderRefusal(const QString &folder)
{
    const DWORD attributes = GetFileAttributesW(QDir::toNativeSeparators(folder).toStdWString().c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return ENOTDIR;
    // Whether a file may be made there is known only by making one.
    const std::wstring probe =
        QDir::toNativeSeparators(QDir(folder).filePath(QStringLiteral(".kd7263-write-probe"))).toStdWString();
    // CREATE_NEW leaves a file already bearing this name untouched, and FILE_FLAG_DELETE_ON_CLOSE
    // makes the CloseHandle below remove the probe, so success leaves nothing behind.
    const HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return 0;
    }
    switch (GetLastError()) {
    case ERROR_FILE_EXISTS:
        return 0;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    default:
        return EACCES;
    }
}

} // namespace kd::report
