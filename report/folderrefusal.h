#pragma once
// Why the system would refuse a new file in a folder, as an error number
// (errno): 0 when it would not. One file per system (folderrefusal_posix.cpp,
// folderrefusal_win32.cpp).

#include <QString>

namespace kd::report {

int FolderRefusal(const QString &folder);

} // namespace kd::report
