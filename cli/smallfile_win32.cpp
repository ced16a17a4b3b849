#include "smallfile.h"
#include "smallfile_system.h"

#include <QFileInfo>
#include <QRegularExpression>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace kd {

namespace {
using smallfile::Kind;

QString LastError()
{
    return qt_error_string(int(GetLastError()));
}

// A name Windows takes for a device whatever folder it stands in (CON,
// NUL, COM1, ...), or a path into the device namespace: opening one may
// act on it, so it is refused by its name.
bool NamesDevice(const QString &path)
{
    const QString native = QString(path).replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (native.startsWith(QLatin1String("\\\\.\\")) || native.startsWith(QLatin1String("\\\\?\\")))
        return true;
    static const QRegularExpression reserved(QStringLiteral("^(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9])(\\..*)?$"),
                                             QRegularExpression::CaseInsensitiveOption);
    return reserved.match(QFileInfo(native).fileName().trimmed()).hasMatch();
}

Kind KindOf(HANDLE h)
{
    switch (GetFileType(h)) {
    case FILE_TYPE_DISK:
        return Kind::File;
    case FILE_TYPE_PIPE:
        return Kind::Fifo;
    default:
        return Kind::Device;
    }
}
} // namespace

std::optional<QByteArray> ReadSmallFile(const QString &path, QString *why)
{
    const auto failed = [&] {
        *why = LastError();
        return std::nullopt;
    };
    if (NamesDevice(path)) {
        smallfile::Fits(Kind::Device, 0, why);
        return std::nullopt;
    }
    const std::wstring name =
        QFileInfo(path).absoluteFilePath().replace(QLatin1Char('/'), QLatin1Char('\\')).toStdWString();
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &attributes))
        return failed();
    if (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        smallfile::Fits(Kind::Folder, 0, why);
        return std::nullopt;
    }
    const qint64 size = (qint64(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
    if (!smallfile::Fits(Kind::File, size, why))
        return std::nullopt;
    const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return failed();
    LARGE_INTEGER now{};
    std::optional<QByteArray> data;
    const bool ok = GetFileSizeEx(h, &now) != 0;
    if (!ok)
        failed();
    if (ok && smallfile::Fits(KindOf(h), qint64(now.QuadPart), why))
        data = smallfile::ReadWhole(
            [&](char *into, qint64 room) -> qint64 {
                DWORD n = 0;
                if (ReadFile(h, into, DWORD(room), &n, nullptr))
                    return qint64(n);
                failed();
                return -1;
            },
            why);
    CloseHandle(h);
    return data;
}

} // namespace kd
