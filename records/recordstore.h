#pragma once
// Where provisioning records live: an SQLite file on the bench, or a
// PostgreSQL server that many benches share, behind one interface. The store
// makes its schema and upgrades it in order through a version table; writing
// a record is idempotent by its UUID, so a record written twice (from the
// spool, say) is still one record. Every statement binds its values.

#include "record.h"
#include "reference.h"

#include <QString>
#include <QVariant>
#include <array>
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
    std::optional<Kind> kind;
    // Settings, readings and checks too; a listing that shows none of them
    // leaves them out and runs faster.
    bool details = true;
};

// A row as the store holds it, in the order of a record's JSON: uuid, time,
// host, operator, version, the module's identity (port, device, station, id,
// baud, parity, stop_bits, data_bits; the framing and station null in a row
// kept before they were), settings_before, settings_after, readings, checks
// (those four as compact JSON text), result, reason, kind (provisioning for
// a row kept before rows had kinds), calibration (compact JSON text, or null).
constexpr int RowColumns = 21;
using Row = std::array<QVariant, RowColumns>;
enum Column {
    Uuid,
    Time,
    Host,
    Operator,
    Version,
    Port,
    Device,
    Station,
    ModuleId,
    Rate,
    Parity,
    StopBits,
    DataBits,
    SettingsBefore,
    SettingsAfter,
    Readings,
    Checks,
    ResultColumn,
    Reason,
    KindColumn,
    CalibrationColumn
};
// The names of the columns, as in a record's JSON.
extern const std::array<const char *, RowColumns> ColumnNames;

struct CsvLines;

// How an SQLite store's file is opened, always read-only for an export: a
// path, or a file: URI (`uri`), and how long to wait for another bench's
// transaction.
struct SqliteFile
{
    QString name;
    bool uri = false;
    int busyTimeoutMs = 0;
};

class RecordStore
{
public:
    enum class Access {
        Read,   // listing: opened read-only, never changed; the store must exist
        Write,  // the store must exist; its schema is brought up to date
        Create, // the same, made when it does not exist
    };

    ~RecordStore();
    RecordStore(const RecordStore &) = delete;
    RecordStore &operator=(const RecordStore &) = delete;

    // `where`: a file path (SQLite; in a folder that exists, but for the
    // bench's own store, whose folder is made) or a
    // postgresql://user:password@host:port/database?option=value URL, every
    // libpq connection option in its query passed on; parts left out come
    // from libpq's own defaults (PGHOST, PGPASSWORD, ~/.pgpass, ...).
    static std::unique_ptr<RecordStore> open(const QString &where, QString *error, Access access = Access::Create);

    // Where the store is, fit to show: a URL's password left out.
    QString location() const { return m_location; }
    bool isServer() const { return m_server; }
    int schemaVersion() const { return m_schema; }
    // True when this open made the store.
    bool created() const { return m_created; }

    // True once the record is in the store, also when it was already there.
    // `inserted`: false when it was there already.
    bool write(const Record &r, QString *error, bool *inserted = nullptr);
    // Records that fit, oldest first; nullopt with `error` when the store fails.
    std::optional<std::vector<Record>> query(const Query &q, QString *error);
    // The same, one at a time, none kept: for listings of any length.
    bool visit(const Query &q, const std::function<void(const Record &)> &each, QString *error);
    // The rows as the store holds them, nothing parsed: for exports. Without
    // details the four JSON columns are null.
    bool visitRows(const Query &q, const std::function<void(const Row &)> &each, QString *error);
    // The same rows as CSV lines (AppendCsvRow's), for exports of any
    // length: from an SQLite file straight from its bytes.
    bool writeCsv(const Query &q, const CsvLines &lines, QString *error);
    // The UUIDs that begin with `prefix` (lower-case hex and dashes), at most `limit`.
    std::optional<QStringList> uuidsStartingWith(const QString &prefix, int limit, QString *error);

    // The laboratory's register of reference standards.
    enum class Put { Added, Replaced, Exists, OtherCase };
    // Registers `r` (its added and changed times are the store's): a new
    // identifier is Added; one there already is Replaced when `replace`
    // (keeping when it was added), else left as it was (Exists). One that
    // differs only in case from one registered is refused (OtherCase), also
    // with `replace`: REF-07 and ref-07 are one instrument to a laboratory.
    // nullopt with `error` when `r` is not fit (ReferenceProblem) or the
    // store fails.
    std::optional<Put> putReference(const Reference &r, bool replace, QString *error);
    // The reference with this identifier (exactly as registered). nullopt
    // with `error` empty when there is none, with `error` when the store fails.
    std::optional<Reference> reference(const QString &id, QString *error);
    // The registered identifier that differs from `id` only in case, if any:
    // what a user who typed `id` most likely meant. `error` as above.
    std::optional<QString> referenceIdLike(const QString &id, QString *error);
    // Every registered reference, by identifier: what a calibration may
    // choose from. Fine on a store opened for reading (Access::Read); each
    // one's expiredOn(QDate::currentDate()) tells whether it is past its due
    // date, which a calibration refuses unless the operator allows it (and
    // the record says so). nullopt with `error` when the store fails.
    std::optional<std::vector<Reference>> references(QString *error);

    // The schema this program makes.
    static int latestSchema();

private:
    RecordStore() = default;
    bool migrate(QString *error);
    bool readSchema(QString *error);
    // The statement that reads the rows `q` asks for, its values in `values`.
    static QString selectRows(const Query &q, QVariantList *values);

    QString m_connection; // the QSqlDatabase connection's name
    QString m_location;
    bool m_server = false;
    int m_schema = 0;
    bool m_created = false;
    SqliteFile m_file; // of an SQLite store: how it was opened
};

// A record from a row.
Record RecordOf(const Row &row);

// A store location fit to show: the password of a URL left out, wherever it
// is (user info, ?password=, ?sslpassword=).
QString Redacted(const QString &where);

// True when `where` is a postgresql:// URL, not a file.
bool IsServerUrl(const QString &where);
// True when `where` is a postgresql:// URL that holds a password.
bool HoldsPassword(const QString &where);

// The bench's own store: $XDG_DATA_HOME/kd7263/records.sqlite.
QString DefaultStoreLocation();

constexpr char RecordsEnvVar[] = "KD7263_RECORDS";
// The key of kd7263ctl's settings file (~/.config/kd7263ctl.ini) that names
// the store; the window keeps its records there too.
constexpr char RecordsKey[] = "records";

// Where records go: `given` (kd7263ctl --records), else $KD7263_RECORDS,
// else the settings file's "records", else the bench's own SQLite file.
QString StoreLocation(const QString &given = {});

} // namespace kd::records
