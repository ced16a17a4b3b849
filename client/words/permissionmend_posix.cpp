#include "permissionmend.h"

#include "serialline.h"

#include <QFile>
#include <algorithm>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kd::client {

// Why `device` is refused to this user, from its owner, group and mode: the
// group to join, a login to renew, or a device no group may use.
QString PermissionMend(const QString &device)
{
    // The window's advice, with the group the device really has.
    const auto join = [](const QString &group) {
        return QStringLiteral("add yourself to the %1 group (%2), then log in again")
            .arg(group, QString::fromLatin1(DialoutCommand).replace(QStringLiteral("dialout"), group));
    };
    struct stat st
    {
    };
    if (device.isEmpty() || ::stat(QFile::encodeName(device).constData(), &st) != 0)
        return join(QStringLiteral("dialout"));
    const group *g = ::getgrgid(st.st_gid);
    const QString groupName = g ? QString::fromLocal8Bit(g->gr_name) : QString::number(st.st_gid);
    const passwd *owner = ::getpwuid(st.st_uid);
    const QString ownerName = owner ? QString::fromLocal8Bit(owner->pw_name) : QString::number(st.st_uid);
    const bool groupMay = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    std::vector<gid_t> mine(size_t(std::max(0, ::getgroups(0, nullptr))));
    mine.resize(size_t(std::max(0, ::getgroups(int(mine.size()), mine.data()))));
    const bool inGroup = ::getegid() == st.st_gid || std::find(mine.begin(), mine.end(), st.st_gid) != mine.end();
    if (groupMay && !inGroup && st.st_gid != 0) {
        // A member since this login began gets the group at the next.
        const passwd *me = ::getpwuid(::geteuid());
        for (char **m = g ? g->gr_mem : nullptr; m && *m && me; ++m)
            if (std::strcmp(*m, me->pw_name) == 0)
                return QStringLiteral("you are in the %1 group, but this login is not yet: log in again")
                    .arg(groupName);
        return join(groupName);
    }
    return QStringLiteral("the device is %1's only (mode %2, group %3), so no group helps: have a udev rule give "
                          "it to the dialout group with mode 0660, or use it as %1")
        .arg(ownerName, QStringLiteral("%1").arg(st.st_mode & 0777, 4, 8, QLatin1Char('0')), groupName);
}

} // namespace kd::client
