/*
 * Tries the store first and falls back to the spool, keeping the store connection open between
 * records.
 */
#include "keeper.h"

namespace kd::records {

Keeper::Keeper(QString store, QString spoolDir, Reached reached)
    : m_where(std::move(store)), m_spool(std::move(spoolDir)), m_reached(std::move(reached))
{
}

Keeper::~Keeper() = default;

bool Keeper::reach(QString *why)
{
    if (!m_store)
        m_store = RecordStore::open(m_where, why);
    // Runs on every call, also for a connection already open; a refusal closes it.
    if (m_store && m_reached && !m_reached(*m_store, why))
        m_store.reset();
    return m_store != nullptr;
}

Kept Keeper::keep(const Record &r)
{
    Kept k;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool wasOpen = m_store != nullptr;
        if (reach(&k.storeWhy) && m_store->write(r, &k.storeWhy)) {
            k.where = Kept::Where::Store;
            k.place = m_store->location();
            return k;
        }
        m_store.reset();
        // Only a connection open beforehand earns the second pass, which starts from a fresh one.
        if (!wasOpen)
            break;
    }
    if (m_spool.keep(r, &k.spoolWhy)) {
        k.where = Kept::Where::Spool;
        k.place = m_spool.dir();
    }
    return k;
}

} // namespace kd::records
