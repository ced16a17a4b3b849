#pragma once
// Where provisioning records live: an SQLite file on the bench, or a
// PostgreSQL server that many benches share, behind one interface. The store
// makes its schema and upgrades it in order through a version table; writing
// a record is idempotent by its UUID, so a record written twice (from the
// spool, say) is still one record. Every statement binds its values.

#include "record.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kd::records {

struct Query
{
    std::optional<int> moduleId;
    std::optional<QDateTime> since;
    std::optional<Result> result;
    std::optional<QUuid> uuid;
    // Settings, readings and checks too; a listing that shows none of them
    // leaves them out and runs faster.
    bool details = true;
};

class RecordStore
{
public:
    ~RecordStore();
    RecordStore(const RecordStore &) = delete;
    RecordStore &operator=(const RecordStore &) = delete;

    // `where`: a file path (SQLite, made with its folder when missing) or a
    // postgresql://user:password@host:port/database URL; parts left out come
    // from libpq's own defaults (PGHOST, PGPASSWORD, ~/.pgpass, ...).
    static std::unique_ptr<RecordStore> open(const QString &where, QString *error);

    // Where the store is, fit to show: a URL's password left out.
    QString location() const { return m_location; }
    bool isServer() const { return m_server; }
    int schemaVersion() const { return m_schema; }

    // True once the record is in the store, also when it was already there.
    bool write(const Record &r, QString *error);
    // Records that fit, oldest first; nullopt with `error` when the store fails.
    std::optional<std::vector<Record>> query(const Query &q, QString *error);
    // The same, one at a time, none kept: for listings of any length.
    bool visit(const Query &q, const std::function<void(const Record &)> &each, QString *error);

    // The schema this program makes.
    static int latestSchema();

private:
    RecordStore() = default;
    bool migrate(QString *error);

    QString m_connection; // the QSqlDatabase connection's name
    QString m_location;
    bool m_server = false;
    int m_schema = 0;
};

// A store location fit to show: the password of a URL left out.
QString Redacted(const QString &where);

// The bench's own store: $XDG_DATA_HOME/kd7263/records.sqlite.
QString DefaultStoreLocation();

} // namespace kd::records
