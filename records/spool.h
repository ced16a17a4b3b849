#pragma once
// Records that could not reach their store wait here, one JSON file each,
// named by UUID, until a sync writes them; the store's idempotent write makes
// a record synced twice still one record.

#include "record.h"
#include "recordstore.h"

#include <QString>
#include <vector>

namespace kd::records {

class Spool
{
public:
    explicit Spool(QString dir);

    QString dir() const { return m_dir; }
    // Keeps the record (written whole or not at all).
    bool keep(const Record &r, QString *error);
    // What waits, oldest first.
    std::vector<Record> pending() const;

    struct Synced
    {
        int written = 0; // now in the store, gone from the spool
        int left = 0;    // still waiting
        QString error;   // why the rest is left, when some is
    };
    // Writes every waiting record to `store`, oldest first; stops at the
    // first the store refuses.
    Synced sync(RecordStore &store);

private:
    QString fileOf(const QUuid &uuid) const;
    QString m_dir;
};

// The bench's spool: $XDG_DATA_HOME/kd7263/spool.
QString DefaultSpoolDir();

} // namespace kd::records
