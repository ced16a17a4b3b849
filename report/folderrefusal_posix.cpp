/*
 * Asks access() for write permission alone; a missing folder gives ENOENT, for example.
 */
#include "folderrefusal.h"

#include <QFile>

#include <cerrno>
#include <unistd.h>

namespace kd::report {

int FolderRefusal(const QString &folder)
{
    return ::access(QFile::encodeName(folder).constData(), W_OK) != 0 ? errno : 0;
}

} // namespace kd::report
