/*
 * Finds the logged-in Windows account's name and pairs it with its source, trying the USERNAME
 * variable before GetUserNameW; the result is empty when neither gives a name.
 */
#include "accountname.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace kd::records {

QString AccountVariable()
{
    return QStringLiteral("%USERNAME%");
}

AccountName LoggedInAccount()
{
    if (const QString user = qEnvironmentVariable("USERNAME"); !user.isEmpty())
        return {user, AccountVariable()};
    // 256 characters is the longest account name Windows allows.
    wchar_t buf[257];
    DWORD size = DWORD(std::size(buf));
    // The returned size counts the closing null, so 1 means an empty name.
    if (GetUserNameW(buf, &size) && size > 1)
        return {QString::fromWCharArray(buf, int(size) - 1), QStringLiteral("the account's name")};
    return {};
}

} // namespace kd::records
