#pragma once
// Keeping a record where it is safe: in the store, else in the spool,
// complete on disk until a sync takes it there, else nowhere, and why. Every
// program that keeps records goes through this one order.

#include "record.h"
#include "recordstore.h"
#include "spool.h"

#include <QString>
#include <functional>
#include <memory>

namespace kd::records {

struct Kept
{
    enum class Where { Store, Spool, Nowhere };
    Where where = Where::Nowhere;
    QString place;    // the store (its password left out) or the spool folder
    QString storeWhy; // why not the store
    QString spoolWhy; // with Nowhere, why not the spool either
};

class Keeper
{
public:
    // Hears the store each time it is reached, before a record goes to it;
    // false (with why) makes it count as away.
    using Reached = std::function<bool(RecordStore &store, QString *why)>;
    Keeper(QString store, QString spoolDir, Reached reached = {});
    ~Keeper();
    Keeper(const Keeper &) = delete;
    Keeper &operator=(const Keeper &) = delete;

    // Connects unless connected; false, with why, when the store is away.
    bool reach(QString *why);
    // The store; else the spool. A connection that worked before and fails
    // now (a server that dropped it) is made afresh once; a new one that
    // fails is not tried again, so a store away costs one wait.
    Kept keep(const Record &r);
    Spool &spool() { return m_spool; }

private:
    QString m_where;
    Spool m_spool;
    Reached m_reached;
    std::unique_ptr<RecordStore> m_store;
};

} // namespace kd::records
