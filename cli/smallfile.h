#pragma once
// Files a user names (a recipe, a snapshot, a simulator's bus file) are read
// whole, so only a regular file of a bounded size is taken: a device would
// never end, a FIFO would block, a huge file would be taken whole.

#include <QByteArray>
#include <QString>
#include <optional>

namespace kd {

constexpr qint64 MaxSmallFileBytes = qint64(1) << 20;

// The whole of `path`; nullopt with `why` (the reason alone) for
// something that is not a regular file of at most MaxSmallFileBytes, or that
// cannot be read. Never blocks on a FIFO or a device.
std::optional<QByteArray> ReadSmallFile(const QString &path, QString *why);

} // namespace kd
