#pragma once
// A file that grows by whole pieces (a log's rows, a capture's records): each
// write lands whole at its end or not at all, the file cut back to where it
// was should the disk fill. One file per system (appendfile_posix.cpp,
// appendfile_win32.cpp); errors are the C library's numbers (errno), on
// every system.

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace kd {

class AppendFile
{
public:
    enum class Mode { Replace, Append };

    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile &) = delete;
    AppendFile &operator=(const AppendFile &) = delete;

    // Opens `path` for writing, made if missing: emptied (Replace) or kept
    // (Append). 0, or the error number.
    int open(const QString &path, Mode mode);
    void close();
    bool isOpen() const { return m_handle != -1; }

    // Writes all of `bytes` at the end: 0, or the error number (never 0),
    // the file as long as it was before.
    int write(const QByteArray &bytes);
    // The file's length now; -1 when the system cannot say.
    qint64 size() const;
    // Whether the file open is no longer the one `path` names: removed, or
    // another put in its place.
    bool replacedAt(const QString &path) const;

    // The system's words for an error number.
    static QString errorText(int error);

private:
    intptr_t m_handle = -1; // a descriptor, or a handle
};

} // namespace kd
