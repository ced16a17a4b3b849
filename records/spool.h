#pragma once
// Records that could not reach their store wait here, one JSON file each,
// named by UUID, until a sync writes them; the store's idempotent write makes
// a record synced twice still one record. A file is complete on disk before
// it takes its name (written, every write checked, fsync'd, renamed), and a
// sync claims each file by renaming it before writing it, so that two syncs
// at once never both count one record.

#include "record.h"
#include "recordstore.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace kd::records {

class Spool
{
public:
    explicit Spool(QString dir);

    QString dir() const { return m_dir; }
    // Where damaged files are moved aside.
    QString damagedDir() const;
    // Keeps the record, complete on disk, or says why not (and keeps nothing).
    bool keep(const Record &r, QString *error);
    // What waits and can be read, oldest first.
    std::vector<Record> pending() const;
    // How many files wait, readable or not, taken by a sync or not.
    int waiting() const;

    struct Synced
    {
        int written = 0; // now in the store by this sync, gone from the spool
        int already = 0; // were in the store already, gone from the spool
        int left = 0;    // still waiting
        QString error;   // why the rest is left, when some is
        // Files that could not be read or parsed: each "FILE: why, moved to PATH".
        QStringList damaged;
    };
    // Writes every waiting record to `store`, oldest first; stops at the
    // first the store refuses. Damaged files are moved aside and named.
    Synced sync(RecordStore &store);

private:
    QString fileOf(const QUuid &uuid) const;
    QString m_dir;
};

// The bench's spool: $XDG_DATA_HOME/kd7263/spool.
QString DefaultSpoolDir();

} // namespace kd::records
