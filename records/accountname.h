#pragma once
// Who is logged in, as a record's operator by default: the name the
// system's environment gives ($USER, %USERNAME% on Windows), else the
// account's own name; empty when neither says. One file per system
// (posixaccountname.cpp, win32accountname.cpp).

#include <QString>

namespace kd::records {

struct AccountName
{
    QString name;
    QString from; // "$USER", "%USERNAME%" or "the account's name"
};

AccountName LoggedInAccount();
// The environment's name for it, as a user writes it ("$USER", "%USERNAME%").
QString AccountVariable();

} // namespace kd::records
