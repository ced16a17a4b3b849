#include "permissionmend.h"

namespace kd::client {

// Windows refuses a COM port to nobody by group; a refusal is another
// program holding it, or a policy an administrator set.
QString PermissionMend(const QString &device)
{
    return QStringLiteral("close the program that has %1 open, or ask an administrator to give you access to it")
        .arg(device);
}

} // namespace kd::client
