/*
 * Does the store's file work on Windows through Win32 calls, whose flags and order decide what a
 * crash or a second process can leave behind. Paths go through Native first, which makes them
 * absolute with backslashes. Reasons come from GetLastError, which has to be read before a further
 * system call replaces it. The functions at the end only return fixed advice for the user.
 */
#include "storefiles.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace kd::records {

namespace {

std::wstring Native(const QString &path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toStdWString();
}

} // namespace

bool WriteWhole(const QString &path, const QString &temporaryPath, const QByteArray &bytes, QString *error)
{
    const std::wstring target = Native(path), temporary = Native(temporaryPath);
    const auto fail = [&](HANDLE h, const char *what) {
        // Read first, since closing and deleting below can overwrite it. The handle is closed
        // before the delete because the file was opened without sharing and could not be removed
        // while open.
        const DWORD e = GetLastError();
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        DeleteFileW(temporary.c_str());
        *error = QStringLiteral("cannot %1 %2: %3").arg(QLatin1String(what), path, qt_error_string(int(e)));
        return false;
    };
    const HANDLE h =
        CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return fail(h, "create");
    for (qsizetype done = 0; done < bytes.size();) {
        DWORD n = 0;
        // WriteFile counts in a DWORD, which a qsizetype can exceed, so the bytes go in pieces of
        // at most 1 MiB: 2,500,000 bytes make two full pieces and one of 402,848. Empty `bytes`
        // skip the loop and give an empty file.
        const DWORD chunk = DWORD(qMin<qsizetype>(bytes.size() - done, 1 << 20));
        if (!WriteFile(h, bytes.constData() + done, chunk, &n, nullptr) || n == 0) {
            // A write that succeeds with nothing written would loop for ever; it counts as a
            // failure, and gets a reason if the system set none.
            if (n == 0 && GetLastError() == ERROR_SUCCESS)
                SetLastError(ERROR_DISK_FULL);
            return fail(h, "write");
        }
        done += qsizetype(n);
    }
    // Flushed before the rename, so that the final name never points at data still only in memory.
    if (!FlushFileBuffers(h))
        return fail(h, "flush");
    if (!CloseHandle(h))
        return fail(INVALID_HANDLE_VALUE, "close");
    // Write-through: the rename is on the disk when the call returns.
    if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(INVALID_HANDLE_VALUE, "name");
    return true;
}

// MOVEFILE_REPLACE_EXISTING is left out too, so an existing `to` makes the call fail and keeps its
// content.
bool RenameOnly(const QString &from, const QString &to, QString *why)
{
    // Without MOVEFILE_COPY_ALLOWED: never a copy that two processes could
    // both make.
    if (MoveFileExW(Native(from).c_str(), Native(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    if (why)
        *why = qt_error_string(int(GetLastError()));
    return false;
}

bool ProcessGone(qint64 pid)
{
    // Cut down to a DWORD, 4294967300 would ask about process 4; numbers out of range answer "not
    // gone" instead.
    if (pid <= 0 || pid > qint64(MAXDWORD))
        return false;
    const HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!h)
        return GetLastError() == ERROR_INVALID_PARAMETER; // no such process
    // An exited process can still be opened while someone holds a handle to it. A wait of 0 ms
    // tells the two apart without blocking.
    const bool exited = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    CloseHandle(h);
    return exited;
}

bool FolderReadOnly(const QString &folder)
{
    const std::wstring name = Native(folder);
    wchar_t root[MAX_PATH] = {};
    DWORD flags = 0;
    if (GetVolumePathNameW(name.c_str(), root, MAX_PATH)
        && GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)
        && (flags & FILE_READ_ONLY_VOLUME)) {
        errno = EROFS;
        return true;
    }
    // A folder this user may not write to: try to make a file in it.
    const std::wstring probe = name + L"\\.kd7263-write-probe";
    const HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EACCES;
        // A probe already there comes from another check under way and shows that the folder takes
        // files; other failures count as not writable.
        return GetLastError() != ERROR_FILE_EXISTS;
    }
    CloseHandle(h);
    return false;
}

QString DriverAdvice(const QString &driver)
{
    if (driver == QLatin1String("psql"))
        return QStringLiteral("reinstall kd7263-tool: qsqlpsql.dll in its sqldrivers folder, or libpq.dll beside "
                              "it, is missing; or keep the records in a file");
    return QStringLiteral("reinstall kd7263-tool: its sqldrivers folder is missing");
}

QString NoTlsReason()
{
    // The MinGW libraries this build is made from have no OpenSSL.
    return QStringLiteral("this Windows build's PostgreSQL client has no TLS: reach the server without it on a "
                          "network you trust, or sync the spool from a Linux bench");
}

QString PasswordFile()
{
    return QStringLiteral("%APPDATA%\\postgresql\\pgpass.conf");
}

} // namespace kd::records
