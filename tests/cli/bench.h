#pragma once
// A bench of the test's own for kd7263ctl's records: its data (store and
// spool) and settings folders in a temporary folder, and the record store it
// writes to: an SQLite file, or the server that KD_TEST_STORE names (libpq
// takes the rest from PGHOST and the like), emptied for each test.

#include "ctlrun.h"

#include "record.h"
#include "recordstore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <memory>
#include <vector>

class TestBench
{
public:
    TestBench()
    {
        const QString server = qEnvironmentVariable("KD_TEST_STORE");
        m_store = server.isEmpty() ? m_dir.filePath(QStringLiteral("records.sqlite")) : server;
        if (!server.isEmpty())
            dropTables();
    }

    bool isServer() const { return m_store.startsWith(QLatin1String("postgres")); }
    QString store() const { return m_store; }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString dataDir() const { return path(QStringLiteral("data")); }
    QString configDir() const { return path(QStringLiteral("config")); }
    QString spoolDir() const { return dataDir() + QStringLiteral("/kd7263/spool"); }
    QString defaultStore() const { return dataDir() + QStringLiteral("/kd7263/records.sqlite"); }

    // The environment of a run: this bench's folders, no store named but by
    // the test, a known operator, UTC.
    QProcessEnvironment env(const QStringList &ports = {}) const
    {
        QProcessEnvironment e = CtlEnvironment(ports);
        e.insert(QStringLiteral("XDG_DATA_HOME"), dataDir());
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir());
        e.insert(QStringLiteral("USER"), QStringLiteral("lineworker"));
        e.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
        e.remove(QStringLiteral("KD7263_RECORDS"));
        return e;
    }

    // Writes `o` to a file of this bench; its path.
    QString file(const QString &name, const QJsonObject &o) const { return file(name, QJsonDocument(o).toJson()); }
    QString file(const QString &name, const QByteArray &bytes) const
    {
        QFile f(path(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qWarning("cannot write %s", qPrintable(f.fileName()));
        return f.fileName();
    }

    // What the store holds, oldest first.
    std::vector<kd::records::Record> records(const kd::records::Query &q = {}) const
    {
        QString error;
        const std::unique_ptr<kd::records::RecordStore> s = kd::records::RecordStore::open(m_store, &error);
        const auto found = s ? s->query(q, &error) : std::nullopt;
        if (!found)
            qWarning("%s", qPrintable(error));
        return found.value_or(std::vector<kd::records::Record>{});
    }
    bool write(const kd::records::Record &r) const
    {
        QString error;
        const std::unique_ptr<kd::records::RecordStore> s = kd::records::RecordStore::open(m_store, &error);
        if (s && s->write(r, &error))
            return true;
        qWarning("%s", qPrintable(error));
        return false;
    }

    // The files waiting in the spool.
    QStringList spooled() const
    {
        return QDir(spoolDir()).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    }

private:
    void dropTables()
    {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("bench"));
            if (db.open())
                for (const char *statement :
                     {"SET client_min_messages TO WARNING", "DROP TABLE IF EXISTS records",
                      "DROP TABLE IF EXISTS kd7263_schema", "DROP TABLE IF EXISTS reference_standards"})
                    QSqlQuery(db).exec(QLatin1String(statement));
            else
                qWarning("cannot reach the test server");
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("bench"));
    }

    QTemporaryDir m_dir;
    QString m_store;
};
