#include "recordstore.h"
#include "csvrows.h"
#include "settingsstore.h"
#include "sqlitecsv.h"
#include "storefiles.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QSettings>
#include <algorithm>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <QRegularExpression>
#include <QUrlQuery>
#include <atomic>

namespace kd::records {

namespace {

// Each step of the schema, in order; a store at version N has had the first N.
// Written so that SQLite and PostgreSQL take the same statements.
const std::vector<std::vector<const char *>> Migrations = {
    {
        "CREATE TABLE records ("
        " uuid TEXT PRIMARY KEY,"
        " time TEXT NOT NULL,"
        " host TEXT NOT NULL,"
        " operator TEXT NOT NULL,"
        " version TEXT NOT NULL,"
        " port TEXT NOT NULL,"
        " rate INTEGER NOT NULL,"
        " module_id INTEGER,"
        " settings_before TEXT NOT NULL,"
        " settings_after TEXT NOT NULL,"
        " readings TEXT NOT NULL,"
        " checks TEXT NOT NULL,"
        " result TEXT NOT NULL,"
        " reason TEXT NOT NULL)",
        "CREATE INDEX records_time ON records (time)",
        "CREATE INDEX records_module ON records (module_id, time)",
    },
    // Where the module answered, whole: before, only the port and the rate.
    {
        "ALTER TABLE records ADD COLUMN device TEXT",
        "ALTER TABLE records ADD COLUMN station INTEGER",
        "ALTER TABLE records ADD COLUMN parity TEXT",
        "ALTER TABLE records ADD COLUMN stop_bits INTEGER",
        "ALTER TABLE records ADD COLUMN data_bits INTEGER",
    },
    // Calibrations beside provisionings; a row without a kind is a provisioning.
    {
        "ALTER TABLE records ADD COLUMN kind TEXT",
        "ALTER TABLE records ADD COLUMN calibration TEXT",
        "CREATE INDEX records_kind ON records (kind, time)",
    },
    // The laboratory's reference thermometers and calibrators. ("references"
    // is a word of SQL.)
    {
        "CREATE TABLE reference_standards ("
        " id TEXT PRIMARY KEY,"
        " make TEXT NOT NULL,"
        " model TEXT NOT NULL,"
        " serial TEXT NOT NULL,"
        " certificate TEXT NOT NULL,"
        " expanded DOUBLE PRECISION NOT NULL,"
        " k DOUBLE PRECISION NOT NULL,"
        " drift DOUBLE PRECISION,"
        " due TEXT NOT NULL,"
        " added TEXT NOT NULL,"
        " changed TEXT NOT NULL)",
    },
};

// Serialises the schema steps of benches that open one server at once.
constexpr qint64 MigrationLock = 72630001;
constexpr int BusyTimeoutMs = 10000;
constexpr int BusyRetryMs = 5;
constexpr int ConnectTimeoutS = 5;

const char ReferenceColumns[] = "id, make, model, serial, certificate, expanded, k, drift, due, added, changed";

const char Columns[] = "uuid, time, host, operator, version, port, device, station, module_id, rate, parity, "
                       "stop_bits, data_bits, settings_before, settings_after, readings, checks, result, reason, kind, "
                       "calibration";
// The same without the JSON ones, each read as nothing: the most of each row.
const char BriefColumns[] = "uuid, time, host, operator, version, port, device, station, module_id, rate, parity, "
                            "stop_bits, data_bits, NULL, NULL, NULL, NULL, result, reason, kind, NULL";

// A null text binds as NULL; the columns hold an empty text instead.
QString Text(const QString &s)
{
    return s.isNull() ? QStringLiteral("") : s;
}

QString Compact(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QString Compact(const QJsonArray &a)
{
    return QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact));
}

QString Failed(const QString &what, const QSqlError &e)
{
    const QString text = e.databaseText().isEmpty() ? e.text() : e.databaseText();
    return QStringLiteral("%1: %2").arg(what, text.simplified()); // libpq's text runs over lines
}

bool Exec(QSqlDatabase &db, const QString &statement, QString *error)
{
    QSqlQuery q(db);
    if (q.exec(statement))
        return true;
    *error = Failed(QStringLiteral("the record store refused \"%1\"").arg(statement.left(60)), q.lastError());
    return false;
}

// A switch of the journal needs the file to itself, and SQLite answers a
// switch that meets another one under way "locked" at once, without waiting
// its busy timeout (two benches opening a new store together): wait here.
bool ExecWhenFree(QSqlDatabase &db, const QString &statement, QString *error)
{
    QDeadlineTimer deadline(BusyTimeoutMs);
    for (;;) {
        QSqlQuery q(db);
        if (q.exec(statement))
            return true;
        const QString code = q.lastError().nativeErrorCode();
        const bool busy = code == QLatin1String("5") || code == QLatin1String("6"); // SQLITE_BUSY, SQLITE_LOCKED
        if (!busy || deadline.hasExpired()) {
            *error = Failed(QStringLiteral("the record store refused \"%1\"").arg(statement.left(60)), q.lastError());
            return false;
        }
        QThread::msleep(BusyRetryMs);
    }
}

// A store in a folder nobody may write (a read-only mount, say), with no
// write under way.
bool CannotChange(const QFileInfo &file)
{
    return FolderReadOnly(file.absolutePath()) && !QFileInfo::exists(file.absoluteFilePath() + QStringLiteral("-wal"));
}

// The query keys of a URL that hold a secret.
bool IsSecretKey(const QString &key)
{
    return key == QLatin1String("password") || key == QLatin1String("sslpassword");
}

// A value as libpq's connection string takes it: quoted, \ and ' escaped.
QString Quoted(QString value)
{
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

// sslmode values under which libpq never falls back to a plain connection.
bool AsksForTls(const QString &mode)
{
    return mode == QLatin1String("require") || mode == QLatin1String("verify-ca")
        || mode == QLatin1String("verify-full");
}

// The URL's query as connection options for Qt's driver, which hands them to
// libpq with each ';' turned into a space: a value that holds one cannot be
// passed on and is refused. libpq itself refuses an option it does not know.
// Where the client library has no TLS, a mode that needs it is refused here
// with what to do instead.
std::optional<QString> ConnectOptions(const QUrl &url, QString *password, QString *error)
{
    QStringList options;
    bool timeoutGiven = false;
    bool modeGiven = false;
    QString tlsAsked; // a mode that refuses a connection without TLS
    const QList<QPair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    for (const auto &[key, value] : items) {
        static const QRegularExpression keyword(QStringLiteral("^[a-z_]+$"));
        if (!keyword.match(key).hasMatch()) {
            *error = QStringLiteral("\"%1\" in the record store's URL is not a connection option").arg(key);
            return std::nullopt;
        }
        if (key == QLatin1String("password")) {
            *password = value;
            continue;
        }
        if (value.contains(QLatin1Char(';'))) {
            *error = QStringLiteral("the record store's URL option %1 holds a ';', which cannot be passed on to the "
                                    "server's library")
                         .arg(key);
            return std::nullopt;
        }
        if (key == QLatin1String("sslmode")) {
            modeGiven = true;
            tlsAsked = AsksForTls(value) ? value : QString(); // the last one counts, as in libpq
        }
        timeoutGiven = timeoutGiven || key == QLatin1String("connect_timeout");
        options << key + QLatin1Char('=') + Quoted(value);
    }
    if (!timeoutGiven)
        options << QStringLiteral("connect_timeout=%1").arg(ConnectTimeoutS);
    // libpq takes sslmode from its environment when the URL has none.
    const QString envMode = qEnvironmentVariable("PGSSLMODE");
    if (!modeGiven && AsksForTls(envMode))
        tlsAsked = envMode;
    const QString noTls = NoTlsReason();
    if (!tlsAsked.isEmpty() && !noTls.isEmpty()) {
        *error = QStringLiteral("the record store asks for a TLS connection (sslmode=%1), and %2").arg(tlsAsked, noTls);
        return std::nullopt;
    }
    return options.join(QLatin1Char(';'));
}

} // namespace

const std::array<const char *, RowColumns> ColumnNames{
    "uuid",      "time",      "host",            "operator",       "version",  "port",   "device",
    "station",   "id",        "baud",            "parity",         "stop_bits", "data_bits", "settings_before",
    "settings_after", "readings", "checks", "result", "reason", "kind", "calibration"};

bool IsServerUrl(const QString &where)
{
    return where.startsWith(QLatin1String("postgresql://")) || where.startsWith(QLatin1String("postgres://"));
}

bool HoldsPassword(const QString &where)
{
    if (!IsServerUrl(where))
        return false;
    const QUrl url(where);
    if (!url.password().isEmpty())
        return true;
    const QList<QPair<QString, QString>> items = QUrlQuery(url).queryItems();
    return std::any_of(items.begin(), items.end(), [](const auto &item) { return IsSecretKey(item.first); });
}

QString Redacted(const QString &where)
{
    if (!IsServerUrl(where))
        return where;
    QUrl url(where);
    if (!url.isValid())
        return QStringLiteral("a postgresql:// URL that cannot be read"); // it may hold the password anywhere
    if (!url.password().isEmpty())
        url.setPassword(QStringLiteral("***"));
    QUrlQuery query(url);
    QList<QPair<QString, QString>> items = query.queryItems();
    for (auto &item : items)
        if (IsSecretKey(item.first))
            item.second = QStringLiteral("***");
    query.setQueryItems(items);
    url.setQuery(query);
    return url.toString();
}

QString DefaultStoreLocation()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("kd7263/records.sqlite"));
}

QString StoreLocation(const QString &given)
{
    if (!given.isEmpty())
        return given;
    const QString env = qEnvironmentVariable(RecordsEnvVar);
    if (!env.isEmpty())
        return env;
    // The system's settings store: an INI file, or on Windows the registry.
    const QString configured =
        OpenSettings(DefaultSettingsStore(QStringLiteral("kd7263ctl")))->value(QLatin1String(RecordsKey)).toString();
    return configured.isEmpty() ? DefaultStoreLocation() : configured;
}

int RecordStore::latestSchema()
{
    return int(Migrations.size());
}

RecordStore::~RecordStore()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

std::unique_ptr<RecordStore> RecordStore::open(const QString &where, QString *error, Access access)
{
    static std::atomic<int> serial{0};
    std::unique_ptr<RecordStore> store(new RecordStore);
    store->m_connection = QStringLiteral("kd7263-records-%1").arg(serial++);
    store->m_location = Redacted(where);
    store->m_server = IsServerUrl(where);
    QSqlDatabase db;
    if (store->m_server) {
        const QUrl url(where, QUrl::StrictMode);
        if (!url.isValid()) {
            *error =
                QStringLiteral("%1 is not a postgresql://user:password@host:port/database URL").arg(store->m_location);
            return nullptr;
        }
        QString password = url.password(QUrl::FullyDecoded);
        const std::optional<QString> options = ConnectOptions(url, &password, error);
        if (!options)
            return nullptr;
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), store->m_connection);
        if (!url.host().isEmpty())
            db.setHostName(url.host());
        if (url.port() > 0)
            db.setPort(url.port());
        if (!url.userName().isEmpty())
            db.setUserName(url.userName(QUrl::FullyDecoded));
        if (!password.isEmpty())
            db.setPassword(password);
        const QString database = url.path(QUrl::FullyDecoded).mid(1);
        if (!database.isEmpty())
            db.setDatabaseName(database);
        db.setConnectOptions(*options);
    } else {
        const QFileInfo file(where);
        if (where == DefaultStoreLocation() && access == Access::Create && !QDir().mkpath(file.absolutePath())) {
            *error = QStringLiteral("cannot make the folder %1 for the record store").arg(file.absolutePath());
            return nullptr;
        }
        if (!file.absoluteDir().exists()) {
            *error = QStringLiteral("no folder %1 for the record store %2").arg(file.absolutePath(), where);
            return nullptr;
        }
        store->m_created = !file.exists();
        if (store->m_created && access != Access::Create) {
            *error = QStringLiteral("no record store %1").arg(where);
            return nullptr;
        }
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), store->m_connection);
        // Benches on one file wait for each other's transaction, not fail; a
        // listing never writes, so it works on a store it may not change.
        QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs);
        if (access == Access::Read)
            options += QStringLiteral(";QSQLITE_OPEN_READONLY");
        if (access == Access::Read && CannotChange(file)) {
            // SQLite reads a WAL store only through a shared-memory file beside
            // it, which it cannot make here; nothing can change the store either.
            options += QStringLiteral(";QSQLITE_OPEN_URI");
            store->m_file.name = QStringLiteral("file:%1?immutable=1")
                                     .arg(QString::fromLatin1(QUrl::toPercentEncoding(file.absoluteFilePath(), "/")));
            store->m_file.uri = true;
        } else {
            store->m_file.name = file.absoluteFilePath();
        }
        store->m_file.busyTimeoutMs = BusyTimeoutMs;
        db.setDatabaseName(store->m_file.name);
        db.setConnectOptions(options);
    }
    if (!db.isValid()) {
        *error = QStringLiteral("no database driver for %1 (%2)")
                     .arg(store->m_location,
                          DriverAdvice(store->m_server ? QStringLiteral("psql") : QStringLiteral("sqlite")));
        return nullptr;
    }
    // A new file that could not be made a store (a full disk) is not left
    // behind empty: the next run would take it for a store and fail on it.
    const QString madeFile = !store->m_server && store->m_created ? QFileInfo(where).absoluteFilePath() : QString();
    const auto abandon = [&store, &madeFile, &db]() -> std::unique_ptr<RecordStore> {
        db.close();
        db = QSqlDatabase(); // the last handle goes with the store's connection
        store.reset();
        if (!madeFile.isEmpty())
            for (const char *suffix : {"", "-wal", "-shm", "-journal"})
                QFile::remove(madeFile + QLatin1String(suffix));
        return nullptr;
    };
    if (!db.open()) {
        *error = Failed(QStringLiteral("cannot open the record store %1").arg(store->m_location), db.lastError());
        return abandon();
    }
    // The server's notices ("already exists, skipping") would reach the user's terminal through libpq.
    if (store->m_server && !Exec(db, QStringLiteral("SET client_min_messages TO WARNING"), error))
        return nullptr;
    if (access == Access::Read) {
        if (store->m_server && !Exec(db, QStringLiteral("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"), error))
            return nullptr;
        if (!store->readSchema(error))
            return nullptr;
        return store;
    }
    if (!store->m_server && !ExecWhenFree(db, QStringLiteral("PRAGMA journal_mode=WAL"), error))
        return abandon();
    if (!store->migrate(error))
        return abandon();
    return store;
}

bool RecordStore::readSchema(QString *error)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    QSqlQuery current(db);
    if (!current.exec(QStringLiteral("SELECT version FROM kd7263_schema"))) {
        *error = Failed(QStringLiteral("%1 is not a record store of kd7263ctl").arg(m_location), current.lastError());
        return false;
    }
    if (!current.next()) {
        *error = QStringLiteral("%1 is not a record store of kd7263ctl: it has no schema version").arg(m_location);
        return false;
    }
    m_schema = current.value(0).toInt();
    if (m_schema != latestSchema()) {
        *error = QStringLiteral("the record store %1 has schema %2, this program reads %3: %4")
                     .arg(m_location, QString::number(m_schema), QString::number(latestSchema()),
                          m_schema > latestSchema()
                              ? QStringLiteral("update kd7263ctl")
                              : QStringLiteral("a provision, a calibrate, a records sync or a references add "
                                               "upgrades it"));
        return false;
    }
    return true;
}

bool RecordStore::migrate(QString *error)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    // One bench at a time makes or upgrades the schema; the others wait.
    if (!Exec(db, m_server ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"), error))
        return false;
    const auto rollback = [&] {
        QString ignored;
        Exec(db, QStringLiteral("ROLLBACK"), &ignored);
        return false;
    };
    if (m_server) {
        QSqlQuery lock(db);
        lock.prepare(QStringLiteral("SELECT pg_advisory_xact_lock(?)"));
        lock.addBindValue(MigrationLock);
        if (!lock.exec()) {
            *error = Failed(QStringLiteral("cannot lock the record store's schema"), lock.lastError());
            return rollback();
        }
    }
    if (!Exec(db, QStringLiteral("CREATE TABLE IF NOT EXISTS kd7263_schema (version INTEGER NOT NULL)"), error))
        return rollback();
    QSqlQuery current(db);
    if (!current.exec(QStringLiteral("SELECT version FROM kd7263_schema"))) {
        *error = Failed(QStringLiteral("cannot read the record store's schema version"), current.lastError());
        return rollback();
    }
    const bool haveRow = current.next();
    m_schema = haveRow ? current.value(0).toInt() : 0;
    current.finish();
    if (!haveRow && !Exec(db, QStringLiteral("INSERT INTO kd7263_schema (version) VALUES (0)"), error))
        return rollback();
    if (m_schema > latestSchema()) {
        *error = QStringLiteral("the record store %1 has schema %2, newer than this program's %3: update kd7263ctl")
                     .arg(m_location, QString::number(m_schema), QString::number(latestSchema()));
        return rollback();
    }
    for (int v = m_schema; v < latestSchema(); ++v)
        for (const char *statement : Migrations[size_t(v)])
            if (!Exec(db, QString::fromLatin1(statement), error))
                return rollback();
    QSqlQuery set(db);
    set.prepare(QStringLiteral("UPDATE kd7263_schema SET version = ?"));
    set.addBindValue(latestSchema());
    if (!set.exec()) {
        *error = Failed(QStringLiteral("cannot record the schema version"), set.lastError());
        return rollback();
    }
    if (!Exec(db, QStringLiteral("COMMIT"), error))
        return rollback();
    m_schema = latestSchema();
    return true;
}

bool RecordStore::write(const Record &r, QString *error, bool *inserted)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO records (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                             "ON CONFLICT (uuid) DO NOTHING")
                  .arg(QLatin1String(Columns)));
    q.addBindValue(r.uuid.toString(QUuid::WithoutBraces));
    q.addBindValue(TimeText(r.time));
    q.addBindValue(Text(r.host));
    q.addBindValue(Text(r.operatorName));
    q.addBindValue(Text(r.version));
    const auto known = [](int n) { return n < 0 ? QVariant() : QVariant(n); };
    q.addBindValue(Text(r.port));
    q.addBindValue(Text(r.device));
    q.addBindValue(known(r.station));
    q.addBindValue(known(r.moduleId));
    q.addBindValue(r.rate);
    q.addBindValue(r.framing ? QVariant(ParityWord(r.framing->parity)) : QVariant());
    q.addBindValue(r.framing ? QVariant(r.framing->stopBits) : QVariant());
    q.addBindValue(r.framing ? QVariant(r.framing->dataBits) : QVariant());
    q.addBindValue(Compact(r.settingsBefore));
    q.addBindValue(Compact(r.settingsAfter));
    q.addBindValue(Compact(r.readings));
    q.addBindValue(Compact(r.checks));
    q.addBindValue(ResultName(r.result));
    q.addBindValue(Text(r.reason));
    q.addBindValue(KindName(r.kind));
    q.addBindValue(r.kind == Kind::Calibration ? QVariant(Compact(r.calibration)) : QVariant());
    if (q.exec()) {
        if (inserted)
            *inserted = q.numRowsAffected() > 0;
        return true;
    }
    *error = Failed(QStringLiteral("cannot write the record to %1").arg(m_location), q.lastError());
    return false;
}

Record RecordOf(const Row &row)
{
    const auto object = [](const QVariant &v) { return QJsonDocument::fromJson(v.toString().toUtf8()).object(); };
    Record r;
    r.uuid = QUuid::fromString(row[Uuid].toString());
    r.time = QDateTime::fromString(row[Time].toString(), Qt::ISODateWithMs).toUTC();
    r.host = row[Host].toString();
    r.operatorName = row[Operator].toString();
    r.version = row[Version].toString();
    const auto known = [](const QVariant &v) { return v.isNull() ? -1 : v.toInt(); };
    r.port = row[Port].toString();
    r.device = row[Device].toString();
    r.station = known(row[Station]);
    r.rate = row[Rate].toInt();
    if (!row[Parity].isNull())
        r.framing = LineFraming{ParityFromText(row[Parity].toString()), row[StopBits].toInt(), row[DataBits].toInt()};
    r.moduleId = known(row[ModuleId]);
    r.settingsBefore = object(row[SettingsBefore]);
    r.settingsAfter = object(row[SettingsAfter]);
    r.readings = object(row[Readings]);
    r.checks = QJsonDocument::fromJson(row[Checks].toString().toUtf8()).array();
    r.result = ResultByName(row[ResultColumn].toString()).value_or(Result::Fail);
    r.reason = row[Reason].toString();
    r.kind = KindByName(row[KindColumn].toString()).value_or(Kind::Provisioning);
    r.calibration = object(row[CalibrationColumn]);
    return r;
}

QString RecordStore::selectRows(const Query &filter, QVariantList *values)
{
    QStringList where;
    if (filter.uuid) {
        where << QStringLiteral("uuid = ?");
        *values << filter.uuid->toString(QUuid::WithoutBraces);
    }
    if (filter.moduleId) {
        where << QStringLiteral("module_id = ?");
        *values << *filter.moduleId;
    }
    if (filter.since) {
        where << QStringLiteral("time >= ?");
        *values << TimeText(*filter.since);
    }
    if (filter.result) {
        where << QStringLiteral("result = ?");
        *values << ResultName(*filter.result);
    }
    if (filter.kind) {
        where << (*filter.kind == Kind::Provisioning ? QStringLiteral("(kind = ? OR kind IS NULL)")
                                                    : QStringLiteral("kind = ?"));
        *values << KindName(*filter.kind);
    }
    return QStringLiteral("SELECT %1 FROM records%2 ORDER BY time, uuid")
        .arg(QLatin1String(filter.details ? Columns : BriefColumns),
             where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where.join(QLatin1String(" AND ")));
}

bool RecordStore::visitRows(const Query &filter, const std::function<void(const Row &)> &each, QString *error)
{
    QVariantList values;
    const QString select = selectRows(filter, &values);
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    QSqlQuery q(db);
    q.setForwardOnly(true); // rows as they come, none kept
    q.prepare(select);
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec()) {
        *error = Failed(QStringLiteral("cannot read records from %1").arg(m_location), q.lastError());
        return false;
    }
    Row row;
    while (q.next()) {
        for (int c = 0; c < RowColumns; ++c)
            row[size_t(c)] = q.value(c);
        if (row[Device].isNull()) { // kept before the device was
            QString port, device;
            SplitStoredPort(row[Port].toString(), &port, &device);
            row[Port] = port;
            row[Device] = device;
        }
        if (row[KindColumn].isNull())
            row[KindColumn] = KindName(Kind::Provisioning);
        each(row);
    }
    if (q.lastError().isValid()) {
        *error = Failed(QStringLiteral("cannot read records from %1").arg(m_location), q.lastError());
        return false;
    }
    return true;
}

bool RecordStore::writeCsv(const Query &filter, const CsvLines &lines, QString *error)
{
    if (!m_server) {
        QVariantList values;
        const QString select = selectRows(filter, &values);
        QString why;
        if (SqliteCsvRows(m_file, select, values, lines, &why))
            return true;
        *error = QStringLiteral("cannot read records from %1: %2").arg(m_location, why);
        return false;
    }
    return visitRows(
        filter,
        [&](const Row &row) {
            AppendCsvRow(lines.out, row, lines.shown);
            lines.out += '\n';
            lines.lineDone();
        },
        error);
}

bool RecordStore::visit(const Query &filter, const std::function<void(const Record &)> &each, QString *error)
{
    return visitRows(
        filter, [&](const Row &row) { each(RecordOf(row)); }, error);
}

std::optional<QStringList> RecordStore::uuidsStartingWith(const QString &prefix, int limit, QString *error)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // Hex and dashes only: nothing in it that LIKE would take as a pattern.
    q.prepare(QStringLiteral("SELECT uuid FROM records WHERE uuid LIKE ? ORDER BY uuid LIMIT %1").arg(limit));
    q.addBindValue(prefix + QLatin1Char('%'));
    if (!q.exec()) {
        *error = Failed(QStringLiteral("cannot read records from %1").arg(m_location), q.lastError());
        return std::nullopt;
    }
    QStringList out;
    while (q.next())
        out << q.value(0).toString();
    return out;
}

std::optional<std::vector<Record>> RecordStore::query(const Query &filter, QString *error)
{
    std::vector<Record> out;
    if (!visit(
            filter, [&](const Record &r) { out.push_back(r); }, error))
        return std::nullopt;
    return out;
}

namespace {

Reference ReferenceOf(const QSqlQuery &q)
{
    const auto time = [](const QVariant &v) { return QDateTime::fromString(v.toString(), Qt::ISODateWithMs).toUTC(); };
    Reference r;
    r.id = q.value(0).toString();
    r.make = q.value(1).toString();
    r.model = q.value(2).toString();
    r.serial = q.value(3).toString();
    r.certificate = q.value(4).toString();
    r.expanded = q.value(5).toDouble();
    r.k = q.value(6).toDouble();
    if (!q.value(7).isNull())
        r.drift = q.value(7).toDouble();
    r.due = QDate::fromString(q.value(8).toString(), Qt::ISODate);
    r.added = time(q.value(9));
    r.changed = time(q.value(10));
    return r;
}

} // namespace

std::optional<RecordStore::Put> RecordStore::putReference(const Reference &given, bool replace, QString *error)
{
    if (const std::optional<QString> problem = ReferenceProblem(given)) {
        *error = *problem;
        return std::nullopt;
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    QString why;
    const std::optional<Reference> before = reference(given.id, &why);
    if (!why.isEmpty()) {
        *error = why;
        return std::nullopt;
    }
    if (before && !replace)
        return Put::Exists;
    if (!before) {
        const std::optional<QString> like = referenceIdLike(given.id, &why);
        if (!why.isEmpty()) {
            *error = why;
            return std::nullopt;
        }
        if (like)
            return Put::OtherCase;
    }
    const QString now = TimeText(QDateTime::currentDateTimeUtc());
    QSqlQuery q(db);
    // One statement either way: a bench adding the same identifier at the
    // same moment meets the key, not a half-written row.
    q.prepare(QStringLiteral("INSERT INTO reference_standards (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                             "ON CONFLICT (id) DO %2")
                  .arg(QLatin1String(ReferenceColumns),
                       replace ? QStringLiteral("UPDATE SET make = excluded.make, model = excluded.model, "
                                                "serial = excluded.serial, certificate = excluded.certificate, "
                                                "expanded = excluded.expanded, k = excluded.k, "
                                                "drift = excluded.drift, due = excluded.due, "
                                                "changed = excluded.changed")
                               : QStringLiteral("NOTHING")));
    q.addBindValue(given.id);
    q.addBindValue(given.make);
    q.addBindValue(given.model);
    q.addBindValue(given.serial);
    q.addBindValue(given.certificate);
    q.addBindValue(given.expanded);
    q.addBindValue(given.k);
    q.addBindValue(given.drift ? QVariant(*given.drift) : QVariant(QMetaType::fromType<double>()));
    q.addBindValue(given.due.toString(Qt::ISODate));
    q.addBindValue(now);
    q.addBindValue(now);
    if (!q.exec()) {
        *error = Failed(QStringLiteral("cannot write the reference %1 to %2").arg(given.id, m_location), q.lastError());
        return std::nullopt;
    }
    if (!replace && q.numRowsAffected() == 0)
        return Put::Exists; // added by another bench since the look
    return before ? Put::Replaced : Put::Added;
}

std::optional<Reference> RecordStore::reference(const QString &id, QString *error)
{
    error->clear();
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT %1 FROM reference_standards WHERE id = ?").arg(QLatin1String(ReferenceColumns)));
    q.addBindValue(id);
    if (!q.exec()) {
        *error = Failed(QStringLiteral("cannot read the references of %1").arg(m_location), q.lastError());
        return std::nullopt;
    }
    if (!q.next())
        return std::nullopt;
    return ReferenceOf(q);
}

std::optional<QString> RecordStore::referenceIdLike(const QString &id, QString *error)
{
    error->clear();
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // Compared here, not by SQL's lower(), which knows only ASCII in SQLite
    // and the server's locale in PostgreSQL; a register is a few dozen rows.
    if (!q.exec(QStringLiteral("SELECT id FROM reference_standards ORDER BY id"))) {
        *error = Failed(QStringLiteral("cannot read the references of %1").arg(m_location), q.lastError());
        return std::nullopt;
    }
    while (q.next()) {
        const QString found = q.value(0).toString();
        if (found.compare(id, Qt::CaseInsensitive) == 0)
            return found;
    }
    return std::nullopt;
}

std::optional<std::vector<Reference>> RecordStore::references(QString *error)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(
            QStringLiteral("SELECT %1 FROM reference_standards ORDER BY id").arg(QLatin1String(ReferenceColumns)))) {
        *error = Failed(QStringLiteral("cannot read the references of %1").arg(m_location), q.lastError());
        return std::nullopt;
    }
    std::vector<Reference> out;
    while (q.next())
        out.push_back(ReferenceOf(q));
    if (q.lastError().isValid()) {
        *error = Failed(QStringLiteral("cannot read the references of %1").arg(m_location), q.lastError());
        return std::nullopt;
    }
    return out;
}

} // namespace kd::records
