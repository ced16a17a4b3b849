#include "accountname.h"

#include <pwd.h>
#include <unistd.h>

namespace kd::records {

AccountName LoggedInAccount()
{
    if (const QString user = qEnvironmentVariable("USER"); !user.isEmpty())
        return {user, QStringLiteral("$USER")};
    if (const passwd *account = ::getpwuid(::geteuid()))
        return {QString::fromLocal8Bit(account->pw_name), QStringLiteral("the account's name")};
    return {};
}

} // namespace kd::records
