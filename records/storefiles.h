#pragma once
// The few file operations the store and the spool need beyond Qt's: a write
// that is whole or nothing and on the disk when it returns, a rename that
// never replaces or copies, whether a process still runs, whether a folder
// can be written; and where the database drivers come from. One file per system (posixstorefiles.cpp,
// win32storefiles.cpp).

#include <QByteArray>
#include <QString>

namespace kd::records {

// Writes `bytes` to `path` whole or not at all: into `temporary` beside it,
// every write checked, flushed to the disk, then renamed into place. On
// failure `error` says what could not be done to `path`, and why.
bool WriteWhole(const QString &path, const QString &temporary, const QByteArray &bytes, QString *error);

// Renames `from` to `to` in one step; false when `from` is gone (another
// process took it) or `to` cannot be made, with the system's reason in `why`.
bool RenameOnly(const QString &from, const QString &to, QString *why = nullptr);

// True once no process with this number runs.
bool ProcessGone(qint64 pid);

// A folder on a read-only volume, or one this user may not write to; errno
// then says which (EROFS for the volume).
bool FolderReadOnly(const QString &folder);

// What a user does to get the Qt database driver a store needs ("psql",
// "sqlite") where it is missing.
QString DriverAdvice(const QString &driver);

// Empty where the server's client library makes TLS connections; otherwise
// why it cannot and what to do instead.
QString NoTlsReason();

// Where libpq looks for a server's password, as a user would write it.
QString PasswordFile();

} // namespace kd::records
