#pragma once
// What a user does about a serial device the system refuses them: the
// system's own terms (groups and modes on POSIX systems), one file per system.

#include <QString>

namespace kd::client {

QString PermissionMend(const QString &device);

} // namespace kd::client
