/*
 * Takes the operator's name from USER, and when that is unset or empty looks up the effective user
 * id in the account database.
 */
#include "accountname.h"

#include <pwd.h>
#include <unistd.h>

namespace kd::records {

QString AccountVariable()
{
    return QStringLiteral("$USER");
}

AccountName LoggedInAccount()
{
    if (const QString user = qEnvironmentVariable("USER"); !user.isEmpty())
        return {user, AccountVariable()};
    if (const passwd *account = ::getpwuid(::geteuid()))
        return {QString::fromLocal8Bit(account->pw_name), QStringLiteral("the account's name")};
    return {};
}

} // namespace kd::records
