/*
 * Holds the size and type rules for small files, apart from any system call. Fits judges what is
 * known before reading, and ReadWhole applies the limit again to the bytes that really arrive.
 */
#include "smallfile.h"
#include "smallfile_system.h"

namespace kd::smallfile {

namespace {
QString Limit()
{
    // The shift gives whole MiB, 1 for the present limit.
    return QStringLiteral("give a regular file of at most %1 MiB").arg(MaxSmallFileBytes >> 20);
}
} // namespace

bool Fits(Kind kind, qint64 size, QString *why)
{
    if (kind != Kind::File) {
        *why = QStringLiteral("%1, not a file: %2")
                   .arg(kind == Kind::Folder     ? QStringLiteral("a folder")
                            : kind == Kind::Fifo ? QStringLiteral("a FIFO")
                                                 : QStringLiteral("a device"),
                        Limit());
        return false;
    }
    if (size > MaxSmallFileBytes) {
        *why = QStringLiteral("%1 bytes is too large: %2").arg(size).arg(Limit());
        return false;
    }
    return true;
}

std::optional<QByteArray> ReadWhole(const std::function<qint64(char *, qint64)> &readSome, QString *why)
{
    // One byte over the limit tells a file that grew since.
    QByteArray data(MaxSmallFileBytes + 1, Qt::Uninitialized);
    qint64 got = 0;
    while (got < data.size()) {
        // Short reads are added up until the end of the file or a full buffer. A negative count
        // ends it without a reason, so `readSome` must have set `why` itself.
        const qint64 n = readSome(data.data() + got, data.size() - got);
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        got += n;
    }
    if (got > MaxSmallFileBytes) {
        *why = QStringLiteral("more than %1 bytes: %2").arg(MaxSmallFileBytes).arg(Limit());
        return std::nullopt;
    }
    data.resize(got);
    return data;
}

} // namespace kd::smallfile
