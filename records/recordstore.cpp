#include "recordstore.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUrl>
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
};

// Serialises the schema steps of benches that open one server at once.
constexpr qint64 MigrationLock = 72630001;
constexpr int BusyTimeoutMs = 10000;
constexpr int ConnectTimeoutS = 5;

const char Columns[] = "uuid, time, host, operator, version, port, rate, module_id, settings_before, "
                       "settings_after, readings, checks, result, reason";
// The same without the JSON ones, each read as nothing: the most of each row.
const char BriefColumns[] = "uuid, time, host, operator, version, port, rate, module_id, NULL, NULL, NULL, NULL, "
                            "result, reason";

// A null text binds as NULL; the columns hold an empty text instead.
QString Text(const QString &s)
{
    return s.isNull() ? QStringLiteral("") : s;
}

bool IsServerUrl(const QString &where)
{
    return where.startsWith(QLatin1String("postgresql://")) || where.startsWith(QLatin1String("postgres://"));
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

} // namespace

QString Redacted(const QString &where)
{
    if (!IsServerUrl(where))
        return where;
    QUrl url(where);
    if (url.password().isEmpty())
        return url.toString();
    url.setPassword(QStringLiteral("***"));
    return url.toString();
}

QString DefaultStoreLocation()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("kd7263/records.sqlite"));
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

std::unique_ptr<RecordStore> RecordStore::open(const QString &where, QString *error)
{
    static std::atomic<int> serial{0};
    std::unique_ptr<RecordStore> store(new RecordStore);
    store->m_connection = QStringLiteral("kd7263-records-%1").arg(serial++);
    store->m_location = Redacted(where);
    store->m_server = IsServerUrl(where);
    QSqlDatabase db;
    if (store->m_server) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), store->m_connection);
        const QUrl url(where);
        if (!url.isValid()) {
            *error =
                QStringLiteral("%1 is not a postgresql://user:password@host:port/database URL").arg(store->m_location);
            return nullptr;
        }
        if (!url.host().isEmpty())
            db.setHostName(url.host());
        if (url.port() > 0)
            db.setPort(url.port());
        if (!url.userName().isEmpty())
            db.setUserName(url.userName());
        if (!url.password().isEmpty())
            db.setPassword(url.password());
        const QString database = url.path().mid(1);
        if (!database.isEmpty())
            db.setDatabaseName(database);
        db.setConnectOptions(QStringLiteral("connect_timeout=%1").arg(ConnectTimeoutS));
    } else {
        const QFileInfo file(where);
        if (!QDir().mkpath(file.absolutePath())) {
            *error = QStringLiteral("cannot make the folder %1 for the record store").arg(file.absolutePath());
            return nullptr;
        }
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), store->m_connection);
        db.setDatabaseName(file.absoluteFilePath());
        // Benches on one file wait for each other's transaction, not fail.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
    }
    if (!db.isValid()) {
        *error = QStringLiteral("no database driver for %1 (install libqt6sql6-%2)")
                     .arg(store->m_location, store->m_server ? QStringLiteral("psql") : QStringLiteral("sqlite"));
        return nullptr;
    }
    if (!db.open()) {
        *error = Failed(QStringLiteral("cannot open the record store %1").arg(store->m_location), db.lastError());
        return nullptr;
    }
    if (!store->m_server && !Exec(db, QStringLiteral("PRAGMA journal_mode=WAL"), error))
        return nullptr;
    // The server's notices ("already exists, skipping") would reach the user's terminal through libpq.
    if (store->m_server && !Exec(db, QStringLiteral("SET client_min_messages TO WARNING"), error))
        return nullptr;
    if (!store->migrate(error))
        return nullptr;
    return store;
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
                     .arg(m_location)
                     .arg(m_schema)
                     .arg(latestSchema());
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

bool RecordStore::write(const Record &r, QString *error)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO records (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                             "ON CONFLICT (uuid) DO NOTHING")
                  .arg(QLatin1String(Columns)));
    q.addBindValue(r.uuid.toString(QUuid::WithoutBraces));
    q.addBindValue(TimeText(r.time));
    q.addBindValue(Text(r.host));
    q.addBindValue(Text(r.operatorName));
    q.addBindValue(Text(r.version));
    q.addBindValue(Text(r.port));
    q.addBindValue(r.rate);
    q.addBindValue(r.moduleId < 0 ? QVariant() : QVariant(r.moduleId));
    q.addBindValue(Compact(r.settingsBefore));
    q.addBindValue(Compact(r.settingsAfter));
    q.addBindValue(Compact(r.readings));
    q.addBindValue(Compact(r.checks));
    q.addBindValue(ResultName(r.result));
    q.addBindValue(Text(r.reason));
    if (q.exec())
        return true;
    *error = Failed(QStringLiteral("cannot write the record to %1").arg(m_location), q.lastError());
    return false;
}

bool RecordStore::visit(const Query &filter, const std::function<void(const Record &)> &each, QString *error)
{
    QStringList where;
    QVariantList values;
    if (filter.uuid) {
        where << QStringLiteral("uuid = ?");
        values << filter.uuid->toString(QUuid::WithoutBraces);
    }
    if (filter.moduleId) {
        where << QStringLiteral("module_id = ?");
        values << *filter.moduleId;
    }
    if (filter.since) {
        where << QStringLiteral("time >= ?");
        values << TimeText(*filter.since);
    }
    if (filter.result) {
        where << QStringLiteral("result = ?");
        values << ResultName(*filter.result);
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT %1 FROM records%2 ORDER BY time, uuid")
                  .arg(QLatin1String(filter.details ? Columns : BriefColumns),
                       where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where.join(QLatin1String(" AND "))));
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec()) {
        *error = Failed(QStringLiteral("cannot read records from %1").arg(m_location), q.lastError());
        return false;
    }
    const auto object = [](const QVariant &v) { return QJsonDocument::fromJson(v.toString().toUtf8()).object(); };
    while (q.next()) {
        Record r;
        r.uuid = QUuid::fromString(q.value(0).toString());
        r.time = QDateTime::fromString(q.value(1).toString(), Qt::ISODateWithMs).toUTC();
        r.host = q.value(2).toString();
        r.operatorName = q.value(3).toString();
        r.version = q.value(4).toString();
        r.port = q.value(5).toString();
        r.rate = q.value(6).toInt();
        r.moduleId = q.value(7).isNull() ? -1 : q.value(7).toInt();
        if (filter.details) {
            r.settingsBefore = object(q.value(8));
            r.settingsAfter = object(q.value(9));
            r.readings = object(q.value(10));
            r.checks = QJsonDocument::fromJson(q.value(11).toString().toUtf8()).array();
        }
        r.result = ResultByName(q.value(12).toString()).value_or(Result::Fail);
        r.reason = q.value(13).toString();
        each(r);
    }
    return true;
}

std::optional<std::vector<Record>> RecordStore::query(const Query &filter, QString *error)
{
    std::vector<Record> out;
    if (!visit(
            filter, [&](const Record &r) { out.push_back(r); }, error))
        return std::nullopt;
    return out;
}

} // namespace kd::records
