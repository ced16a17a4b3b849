#pragma once
// Between smallfile.cpp and the file of the system it runs on.

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace kd::smallfile {

enum class Kind { File, Folder, Fifo, Device };

// Refuses, with the reason in `why`, what is not a regular file or is too
// large to be a small file.
bool Fits(Kind kind, qint64 size, QString *why);
// Reads the whole of an open file through `readSome` (the count read, 0 at
// its end, -1 when it failed: it then says why itself), refusing one that
// grew beyond the limit since it was looked at.
std::optional<QByteArray> ReadWhole(const std::function<qint64(char *, qint64)> &readSome, QString *why);

} // namespace kd::smallfile
