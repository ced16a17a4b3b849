// The record store against a real database: an SQLite file by default, or the
// server that KD_TEST_STORE names (the test command runs this again inside a
// throw-away PostgreSQL cluster).

#include "record.h"
#include "recordstore.h"
#include "keeper.h"
#include "spool.h"
#include "csvrows.h"
#include "live/smalldisk.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QByteArrayView>
#include <QTest>
#include <thread>

using namespace kd::records;

namespace {

Record sample(int moduleId, Result result, const QDateTime &time)
{
    Record r = Record::begin();
    r.time = time;
    r.operatorName = QStringLiteral("Mei");
    r.version = QStringLiteral("1.0");
    r.port = QStringLiteral("COM1 (/dev/ttyUSB0)");
    r.rate = 9600;
    r.moduleId = moduleId;
    r.settingsBefore = {{QStringLiteral("station"), 1}, {QStringLiteral("baud"), 9600}};
    r.settingsAfter = {{QStringLiteral("station"), 7}, {QStringLiteral("baud"), 19200}};
    r.readings = {{QStringLiteral("temperature"), QJsonObject{{QStringLiteral("1"), 25.1}}}};
    r.checks = QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("temperature CH1")},
                                      {QStringLiteral("measured"), 25.1},
                                      {QStringLiteral("expected"), QStringLiteral("25.0 ± 0.5")},
                                      {QStringLiteral("pass"), result == Result::Pass}}};
    r.result = result;
    r.reason = result == Result::Pass ? QString() : QStringLiteral("temperature CH1 out of range");
    return r;
}

Reference ref07()
{
    Reference r;
    r.id = QStringLiteral("REF-07");
    r.make = QStringLiteral("Hartmann");
    r.model = QStringLiteral("T-900");
    r.serial = QStringLiteral("A1234");
    r.certificate = QStringLiteral("DKD-2291/26");
    r.expanded = 0.015;
    r.k = 2.0;
    r.drift = 0.005;
    r.due = QDate(2027, 6, 30);
    return r;
}

const QDateTime T0 = QDateTime::fromString(QStringLiteral("2026-12-01T08:00:00.000Z"), Qt::ISODateWithMs);

} // namespace

class TestRecords : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_where;
    int m_run = 0;

    std::unique_ptr<RecordStore> open()
    {
        QString error;
        auto store = RecordStore::open(m_where, &error);
        if (!store)
            qWarning("%s", qPrintable(error));
        return store;
    }
    // A connection of the test's own, beside the store's.
    QSqlDatabase raw()
    {
        const bool server = m_where.startsWith(QLatin1String("postgres"));
        QSqlDatabase db = QSqlDatabase::addDatabase(server ? "QPSQL" : "QSQLITE", "raw");
        if (!server)
            db.setDatabaseName(m_where); // the server's: libpq's PG* defaults
        return db;
    }
    void rawExec(const QString &statement)
    {
        {
            QSqlDatabase db = raw();
            QVERIFY(db.open());
            QVERIFY2(QSqlQuery(db).exec(statement), qPrintable(statement));
            db.close();
        }
        QSqlDatabase::removeDatabase("raw");
    }
    bool isServer() const { return m_where.startsWith(QLatin1String("postgres")); }

    // An export's lines, and how many times it said a line was done.
    static std::optional<QByteArray> csvOf(RecordStore &store, const Query &q, int *done = nullptr)
    {
        QByteArray out;
        int lines = 0;
        QString error;
        if (!store.writeCsv(q, CsvLines{out, [&lines] { ++lines; }, {}}, &error)) {
            qWarning("%s", qPrintable(error));
            return std::nullopt;
        }
        if (done)
            *done = lines;
        return out;
    }
    // The same through the rows as Qt's driver reads them: what the export
    // of every store has written from the start.
    static QByteArray rowsAsCsv(RecordStore &store, const Query &q)
    {
        QByteArray out;
        QString error;
        const bool ok = store.visitRows(
            q,
            [&](const Row &row) {
                AppendCsvRow(out, row);
                out += '\n';
            },
            &error);
        return ok ? out : QByteArray("failed: ") + error.toUtf8();
    }

private slots:
    void init()
    {
        const QString server = qEnvironmentVariable("KD_TEST_STORE");
        if (server.isEmpty()) {
            m_where = m_dir.filePath(QStringLiteral("run%1/records.sqlite").arg(++m_run));
            QDir().mkpath(QFileInfo(m_where).absolutePath()); // a store is made in a folder that exists
            return;
        }
        // One server for every test: each starts with no tables at all.
        ++m_run;
        m_where = server;
        rawExec(QStringLiteral("DROP TABLE IF EXISTS records"));
        rawExec(QStringLiteral("DROP TABLE IF EXISTS kd7263_schema"));
        rawExec(QStringLiteral("DROP TABLE IF EXISTS reference_standards"));
    }

    // A full disk: the store cannot be made, and no empty file is left for
    // the next run to take for one.
    void aStoreThatCannotBeMadeLeavesNoFile()
    {
        if (m_where.startsWith(QLatin1String("postgres")))
            QSKIP("a file store's case");
        SmallDisk disk;
        if (!disk.mounted())
            QSKIP("cannot mount a small tmpfs here (needs root)");
        QVERIFY(disk.fill());
        const QString path = disk.filePath(QStringLiteral("records.sqlite"));
        QString error;
        QVERIFY(!RecordStore::open(path, &error));
        QVERIFY2(!error.isEmpty(), "no reason given");
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files), QStringList{"filler"});
        // The next try meets the same full disk, not an empty file that is no store.
        QString again;
        QVERIFY(!RecordStore::open(path, &again));
        QCOMPARE(again, error);
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files), QStringList{"filler"});
    }

    void csvCells_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("cell");
        QTest::newRow("plain") << "Mei" << QByteArray("Mei");
        QTest::newRow("empty") << "" << QByteArray("");
        QTest::newRow("comma") << "a,b" << QByteArray("\"a,b\"");
        QTest::newRow("quotes") << "say \"25\" \"now\"" << QByteArray("\"say \"\"25\"\" \"\"now\"\"\"");
        QTest::newRow("only a quote") << "\"" << QByteArray("\"\"\"\"");
        QTest::newRow("newline") << "a\nb" << QByteArray("\"a\nb\"");
        QTest::newRow("carriage return") << "a\rb" << QByteArray("\"a\rb\"");
        QTest::newRow("formula") << "=1+2" << QByteArray("'=1+2");
        QTest::newRow("formula with a comma") << "=SUM(1,2)" << QByteArray("\"'=SUM(1,2)\"");
        QTest::newRow("minus") << "-0.5" << QByteArray("'-0.5");
        QTest::newRow("a tab first") << "\tx" << QByteArray("'\tx");
        QTest::newRow("not UTF-16 only") << "25 ℃, 温度" << QByteArray("\"25 ℃, 温度\"");
        QTest::newRow("a NUL first") << QString(QChar(0)) + "x" << QByteArray("\0x", 2);
    }
    // One cell as the export writes it: bytes as they are, quotes doubled,
    // quoted where a comma or a line end would cut it, a formula made text.
    void csvCells()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, cell);
        QByteArray out("x,");
        AppendCsvCell(out, text);
        QCOMPARE(out, QByteArray("x,") + cell);
    }

    // The export's cells: text from outside as a spreadsheet must read it,
    // in every store the same as the rows give it.
    void csvExport_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("cell");
        QTest::newRow("plain") << "Mei" << QByteArray("Mei");
        QTest::newRow("empty") << "" << QByteArray("");
        QTest::newRow("quotes") << "say \"25\"" << QByteArray("\"say \"\"25\"\"\"");
        QTest::newRow("comma") << "Wang, Mei" << QByteArray("\"Wang, Mei\"");
        QTest::newRow("newline") << "line 1\nline 2" << QByteArray("\"line 1\nline 2\"");
        QTest::newRow("carriage return") << "a\r\nb" << QByteArray("\"a\r\nb\"");
        QTest::newRow("Chinese") << "王工 温度 ℃" << QByteArray("王工 温度 ℃");
        QTest::newRow("Chinese and a comma") << "王工, 温度" << QByteArray("\"王工, 温度\"");
        QTest::newRow("formula") << "=HYPERLINK(\"x\")" << QByteArray("\"'=HYPERLINK(\"\"x\"\")\"");
        QTest::newRow("minus first") << "-5" << QByteArray("'-5");
    }
    void csvExport()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, cell);
        auto store = open();
        QVERIFY(store);
        Record r = sample(21, Result::Fail, T0);
        r.operatorName = text;
        r.reason = text;
        r.host = QStringLiteral("bench-1");
        QString error;
        QVERIFY2(store->write(r, &error), qPrintable(error));
        int lines = 0;
        const std::optional<QByteArray> csv = csvOf(*store, Query{}, &lines);
        QVERIFY(csv);
        QCOMPARE(lines, 1);
        QCOMPARE(*csv, rowsAsCsv(*store, Query{}));
        const QByteArray expected = r.uuid.toString(QUuid::WithoutBraces).toUtf8()
            + ",2026-12-01T08:00:00.000Z,bench-1," + cell + ",1.0,COM1 (/dev/ttyUSB0),,,21,9600,,,,fail," + cell
            + ",\"{\"\"baud\"\":9600,\"\"station\"\":1}\"";
        QVERIFY2(csv->startsWith(expected), csv->constData());
        QVERIFY2(csv->endsWith(",provisioning,\n"), csv->constData()); // no calibration: an empty cell
    }

    // Rows the export meets that this program did not write so: one kept
    // before the device, the station and the kind were (nulls), values
    // changed by hand into other types, bytes that are not UTF-8. Each
    // comes out as the rows give it; the filters bind their values.
    void csvExportOfRowsAsFound()
    {
        auto store = open();
        QVERIFY(store);
        QString error;
        const Record now = sample(5, Result::Pass, T0.addSecs(60));
        QVERIFY2(store->write(now, &error), qPrintable(error));
        rawExec(QStringLiteral("INSERT INTO records (uuid, time, host, operator, version, port, rate, module_id, "
                               "settings_before, settings_after, readings, checks, result, reason) VALUES "
                               "('00000000-0000-4000-8000-000000000001', '2026-12-01T08:00:00.000Z', 'old', 'Li', "
                               "'0.9', 'COM2 (/dev/ttyS1)', 4800, NULL, '{}', '{}', '{}', '[]', 'fail', 'x, \"y\"')"));
        if (!isServer()) {
            // SQLite keeps whatever type it is given.
            rawExec(QStringLiteral("INSERT INTO records (uuid, time, host, operator, version, port, rate, "
                                   "module_id, station, settings_before, settings_after, readings, checks, result, "
                                   "reason, device) VALUES ('00000000-0000-4000-8000-000000000002', "
                                   "'2026-12-01T08:00:30.000Z', 42, CAST(X'4D65FF69' AS TEXT), 2.5, X'41', '9600', "
                                   "'7', 3.7, '{}', '{}', '{}', '[]', 'pass', '', '/dev/ttyS2')"));
        }
        const std::optional<QByteArray> csv = csvOf(*store, Query{});
        QVERIFY(csv);
        QCOMPARE(*csv, rowsAsCsv(*store, Query{}));
        const QList<QByteArray> lines = csv->split('\n');
        QCOMPARE(lines.size(), isServer() ? 3 : 4); // the last one empty
        QVERIFY2(lines.at(0).startsWith("00000000-0000-4000-8000-000000000001,2026-12-01T08:00:00.000Z,old,Li,0.9,"
                                        "COM2,/dev/ttyS1,,,4800,,,,fail,\"x, \"\"y\"\"\",{},{},{},[],provisioning,"),
                 lines.at(0).constData());
        if (!isServer()) {
            QVERIFY2(QByteArrayView(lines.at(1)).isValidUtf8(), lines.at(1).constData());
            QVERIFY2(lines.at(1).startsWith("00000000-0000-4000-8000-000000000002,2026-12-01T08:00:30.000Z,42,Me"),
                     lines.at(1).constData());
        }

        Query q;
        q.moduleId = 5;
        q.since = T0.addSecs(1);
        q.result = Result::Pass;
        q.kind = Kind::Provisioning;
        const std::optional<QByteArray> one = csvOf(*store, q);
        QVERIFY(one);
        QVERIFY2(one->startsWith(now.uuid.toString(QUuid::WithoutBraces).toUtf8() + ','), one->constData());
        QCOMPARE(one->count('\n'), 1);
        q.kind = Kind::Calibration;
        QCOMPARE(csvOf(*store, q), std::optional<QByteArray>(QByteArray()));
    }

    // A file whose name holds what a URI would take apart, with spaces and
    // Chinese in its folder: the export reads that file and no other.
    void csvExportOfAStoreWithAnOddName()
    {
        if (isServer())
            QSKIP("a server has no file name");
        const QString folder = m_dir.filePath(QStringLiteral("记录 %1 #a=1%20").arg(m_run));
        QVERIFY(QDir().mkpath(folder));
        const QString where = folder + QStringLiteral("/store #mode=memory&x=%41.sqlite");
        QString error;
        const Record r = sample(31, Result::Pass, T0);
        {
            auto store = RecordStore::open(where, &error);
            QVERIFY2(store, qPrintable(error));
            QVERIFY2(store->write(r, &error), qPrintable(error));
        }
        auto reader = RecordStore::open(where, &error, RecordStore::Access::Read);
        QVERIFY2(reader, qPrintable(error));
        const std::optional<QByteArray> csv = csvOf(*reader, Query{});
        QVERIFY(csv);
        QVERIFY2(csv->startsWith(r.uuid.toString(QUuid::WithoutBraces).toUtf8() + ','), csv->constData());
        QCOMPARE(csv->count('\n'), 1);
        // No other file was made of a part of its name.
        for (const QString &f : QDir(folder).entryList(QDir::Files))
            QVERIFY2(f.startsWith(QFileInfo(where).fileName()), qPrintable(f));
    }

    void csvExportOfAnEmptyStore()
    {
        auto store = open();
        QVERIFY(store);
        int lines = -1;
        QCOMPARE(csvOf(*store, Query{}, &lines), std::optional<QByteArray>(QByteArray()));
        QCOMPARE(lines, 0);
    }

    // Another bench in the middle of a write: the export has what is
    // committed, and does not wait for the rest.
    void csvExportWhileAnotherWrites()
    {
        auto store = open();
        QVERIFY(store);
        QString error;
        const Record kept = sample(8, Result::Pass, T0);
        QVERIFY2(store->write(kept, &error), qPrintable(error));
        {
            QSqlDatabase db = raw();
            QVERIFY(db.open());
            QSqlQuery writer(db);
            QVERIFY(writer.exec(isServer() ? "BEGIN" : "BEGIN IMMEDIATE"));
            QVERIFY(writer.exec("INSERT INTO records SELECT 'in-flight', time, host, operator, version, port, rate, "
                                "module_id, settings_before, settings_after, readings, checks, result, reason, device, "
                                "station, parity, stop_bits, data_bits, kind, calibration FROM records"));
            auto reader = RecordStore::open(m_where, &error, RecordStore::Access::Read);
            QVERIFY2(reader, qPrintable(error));
            const std::optional<QByteArray> csv = csvOf(*reader, Query{});
            QVERIFY(csv);
            QCOMPARE(csv->count('\n'), 1);
            QVERIFY2(csv->startsWith(kept.uuid.toString(QUuid::WithoutBraces).toUtf8()), csv->constData());
            QVERIFY(writer.exec("COMMIT"));
            QCOMPARE(csvOf(*reader, Query{})->count('\n'), 2);
            db.close();
        }
        QSqlDatabase::removeDatabase("raw");
    }

    void roundTrip()
    {
        auto store = open();
        QVERIFY(store);
        QCOMPARE(store->schemaVersion(), RecordStore::latestSchema());
        const Record r = sample(4660, Result::Fail, T0);
        QString error;
        QVERIFY2(store->write(r, &error), qPrintable(error));
        Query q;
        q.uuid = r.uuid;
        const auto got = store->query(q, &error);
        QVERIFY2(got, qPrintable(error));
        QCOMPARE(got->size(), size_t(1));
        QCOMPARE(got->front().toJson(), r.toJson());

        // A brief listing: every field but the settings, readings and checks.
        q.details = false;
        std::vector<Record> brief;
        QVERIFY2(store->visit(
                     q, [&](const Record &b) { brief.push_back(b); }, &error),
                 qPrintable(error));
        QCOMPARE(brief.size(), size_t(1));
        Record expected = r;
        expected.settingsBefore = expected.settingsAfter = expected.readings = {};
        expected.checks = {};
        QCOMPARE(brief.front().toJson(), expected.toJson());
    }

    // Written twice (a spool synced after the first write went through): one.
    void writeIsIdempotent()
    {
        auto store = open();
        QVERIFY(store);
        const Record r = sample(17, Result::Pass, T0);
        QString error;
        QVERIFY2(store->write(r, &error), qPrintable(error));
        QVERIFY2(store->write(r, &error), qPrintable(error));
        Query q;
        q.uuid = r.uuid;
        QCOMPARE(store->query(q, &error)->size(), size_t(1));
    }

    void filters()
    {
        auto store = open();
        QVERIFY(store);
        QString error;
        const QList<Record> all{sample(1, Result::Pass, T0), sample(2, Result::Fail, T0.addSecs(60)),
                                sample(1, Result::Aborted, T0.addSecs(120)), sample(1, Result::Pass, T0.addDays(1))};
        for (const Record &r : all)
            QVERIFY2(store->write(r, &error), qPrintable(error));
        const auto uuids = [&](const Query &q) {
            QStringList out;
            const std::vector<Record> found = store->query(q, &error).value_or(std::vector<Record>{});
            for (const Record &r : found)
                for (int i = 0; i < all.size(); ++i)
                    if (all[i].uuid == r.uuid)
                        out << QString::number(i);
            return out.join(',');
        };
        QCOMPARE(uuids(Query{}), QStringLiteral("0,1,2,3")); // oldest first
        Query q;
        q.since = T0;
        QCOMPARE(uuids(q), QStringLiteral("0,1,2,3"));
        q.moduleId = 1;
        QCOMPARE(uuids(q), QStringLiteral("0,2,3"));
        q.result = Result::Pass;
        QCOMPARE(uuids(q), QStringLiteral("0,3"));
        q.since = T0.addSecs(1);
        QCOMPARE(uuids(q), QStringLiteral("3"));
        Query failed;
        failed.since = T0;
        failed.result = Result::Fail;
        QCOMPARE(uuids(failed), QStringLiteral("1"));
    }

    // A second program opening the store finds the schema made; a store made
    // by a newer program is refused rather than written wrongly.
    void schemaVersions()
    {
        QString error;
        {
            auto first = open();
            QVERIFY(first);
            QVERIFY(first->write(sample(5, Result::Pass, T0), &error));
        }
        auto second = open();
        QVERIFY(second);
        QCOMPARE(second->schemaVersion(), RecordStore::latestSchema());
        Query q;
        q.moduleId = 5;
        QVERIFY(!second->query(q, &error)->empty());
        second.reset();

        rawExec(QStringLiteral("UPDATE kd7263_schema SET version = 99"));
        QVERIFY(!RecordStore::open(m_where, &error));
        QVERIFY2(error.contains(QLatin1String("newer")), qPrintable(error));
    }

    // A store made before records had kinds is brought up to date; its
    // records are provisionings, and calibrations are kept and found beside them.
    void calibrationsBesideProvisionings()
    {
        QString error;
        const Record old = sample(8, Result::Pass, T0);
        {
            auto store = open();
            QVERIFY(store);
            QVERIFY2(store->write(old, &error), qPrintable(error));
        }
        rawExec(QStringLiteral("DROP TABLE reference_standards"));
        rawExec(QStringLiteral("DROP INDEX records_kind"));
        rawExec(QStringLiteral("ALTER TABLE records DROP COLUMN calibration"));
        rawExec(QStringLiteral("ALTER TABLE records DROP COLUMN kind"));
        rawExec(QStringLiteral("UPDATE kd7263_schema SET version = 2"));

        auto store = open();
        QVERIFY(store);
        QCOMPARE(store->schemaVersion(), RecordStore::latestSchema());
        Record cal = sample(8, Result::Fail, T0.addSecs(60));
        cal.kind = Kind::Calibration;
        cal.settingsBefore = cal.settingsAfter = cal.readings = {};
        cal.checks = {};
        cal.calibration = QJsonDocument::fromJson(R"({"tolerance": 0.1, "band": 0.1, "settle_s": 60,
            "max_correction": 5.0, "channels": [{"channel": 1, "sensor_type": "PT100", "reference": 25.0,
            "before": {"mean": 24.3, "sd": 0.04, "samples": 600, "offset": 0.0}, "correction": 0.7,
            "offset_written": null, "after": null, "result": "fail", "reason": "refused"}]})")
                              .object();
        QVERIFY2(store->write(cal, &error), qPrintable(error));

        const auto kinds = [&](std::optional<Kind> kind) {
            Query q;
            q.kind = kind;
            QStringList out;
            for (const Record &r : store->query(q, &error).value_or(std::vector<Record>{}))
                out << KindName(r.kind) + QLatin1Char(':') + r.uuid.toString();
            return out;
        };
        const QString oldRow = QStringLiteral("provisioning:") + old.uuid.toString();
        const QString calRow = QStringLiteral("calibration:") + cal.uuid.toString();
        QCOMPARE(kinds(std::nullopt), (QStringList{oldRow, calRow}));
        QCOMPARE(kinds(Kind::Provisioning), QStringList{oldRow});
        QCOMPARE(kinds(Kind::Calibration), QStringList{calRow});

        Query q;
        q.uuid = cal.uuid;
        const auto got = store->query(q, &error);
        QVERIFY2(got && got->size() == 1, qPrintable(error));
        QCOMPARE(got->front().toJson(), cal.toJson());
        QCOMPARE(got->front().toJson()[QLatin1String("calibration")].toObject(), cal.calibration);
        // A record's JSON without a kind, as kept before, reads as a provisioning.
        QJsonObject earlier = old.toJson();
        earlier.remove(QStringLiteral("kind"));
        earlier.remove(QStringLiteral("calibration"));
        QCOMPARE(Record::fromJson(earlier)->kind, Kind::Provisioning);
        earlier[QStringLiteral("kind")] = QStringLiteral("repair");
        QVERIFY(!Record::fromJson(earlier));
    }

    // A store the program of the previous schema made and filled (its DDL as
    // it shipped) opens, gains the register of references and keeps every
    // record as it was.
    void aPreviousSchemaStoreGainsTheRegister()
    {
        QFile fixture(QStringLiteral(KD_RECORDS_FIXTURES "/schema3.sql"));
        QVERIFY2(fixture.open(QIODevice::ReadOnly), qPrintable(fixture.fileName()));
        QString sql;
        for (const QString &line : QString::fromUtf8(fixture.readAll()).split(QLatin1Char('\n')))
            if (!line.startsWith(QLatin1String("--")))
                sql += line + QLatin1Char('\n');
        for (const QString &statement : sql.split(QLatin1Char(';'), Qt::SkipEmptyParts))
            if (!statement.trimmed().isEmpty())
                rawExec(statement.trimmed());

        // A listing does not change a store: it says what upgrades it.
        QString error;
        QVERIFY(!RecordStore::open(m_where, &error, RecordStore::Access::Read));
        QVERIFY2(error.contains(QLatin1String("has schema 3")) && error.contains(QLatin1String("references add")),
                 qPrintable(error));

        auto store = open();
        QVERIFY(store);
        QCOMPARE(store->schemaVersion(), RecordStore::latestSchema());
        const auto all = store->query(Query{}, &error);
        QVERIFY2(all, qPrintable(error));
        QCOMPARE(all->size(), size_t(3));
        const Record &oldest = all->at(0), &provisioned = all->at(1), &calibrated = all->at(2);
        QCOMPARE(oldest.uuid, QUuid::fromString(QStringLiteral("0b6a3c52-8d1e-4f57-9a43-2f1d6e0c7a01")));
        QCOMPARE(oldest.time, QDateTime::fromString(QStringLiteral("2026-11-30T09:15:02.118Z"), Qt::ISODateWithMs));
        QCOMPARE(oldest.port, QStringLiteral("COM1"));
        QCOMPARE(oldest.device, QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(oldest.moduleId, 4711);
        QCOMPARE(oldest.kind, Kind::Provisioning);
        QCOMPARE(oldest.checks.size(), 1);
        QCOMPARE(oldest.checks.at(0)[QLatin1String("expected")].toString(), QStringLiteral("25.0 ± 0.5"));
        QCOMPARE(oldest.readings[QLatin1String("temperature")][QLatin1String("1")].toDouble(), 25.1);
        QCOMPARE(provisioned.result, Result::Fail);
        QCOMPARE(provisioned.reason, QStringLiteral("temperature CH2 out of range"));
        QCOMPARE(provisioned.station, 3);
        QCOMPARE(provisioned.rate, 19200);
        QCOMPARE(calibrated.kind, Kind::Calibration);
        QCOMPARE(calibrated.operatorName, QStringLiteral("Mei"));
        QCOMPARE(calibrated.calibration[QLatin1String("reference_standard")][QLatin1String("certificate")].toString(),
                 QStringLiteral("C-2291"));

        const auto none = store->references(&error);
        QVERIFY2(none && none->empty(), qPrintable(error));
        QCOMPARE(store->putReference(ref07(), false, &error), RecordStore::Put::Added);
        store.reset();
        // Opened again, nothing is done twice, and a listing reads it all.
        auto reader = RecordStore::open(m_where, &error, RecordStore::Access::Read);
        QVERIFY2(reader, qPrintable(error));
        QCOMPARE(reader->query(Query{}, &error)->size(), size_t(3));
        const auto refs = reader->references(&error);
        QVERIFY2(refs && refs->size() == 1, qPrintable(error));
        QCOMPARE(refs->front().certificate, QStringLiteral("DKD-2291/26"));
    }

    // A reference is one row by its identifier: added once, refused again
    // unless replaced, which keeps when it was added; every value comes back
    // as it went in.
    void referencesRegister()
    {
        auto store = open();
        QVERIFY(store);
        QString error;
        const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
        QCOMPARE(store->putReference(ref07(), false, &error), RecordStore::Put::Added);
        Reference other = ref07();
        other.id = QStringLiteral("O'Brien;--1"); // a value, never SQL
        other.drift.reset();
        other.k = 1.96;
        other.expanded = 0.1234567891;
        QCOMPARE(store->putReference(other, false, &error), RecordStore::Put::Added);

        auto got = store->reference(QStringLiteral("REF-07"), &error);
        QVERIFY2(got, qPrintable(error));
        QCOMPARE(got->make, QStringLiteral("Hartmann"));
        QCOMPARE(got->model, QStringLiteral("T-900"));
        QCOMPARE(got->serial, QStringLiteral("A1234"));
        QCOMPARE(got->certificate, QStringLiteral("DKD-2291/26"));
        QCOMPARE(got->expanded, 0.015);
        QCOMPARE(got->k, 2.0);
        QCOMPARE(got->drift, std::optional<double>(0.005));
        QCOMPARE(got->due, QDate(2027, 6, 30));
        QVERIFY(got->added >= before && got->added <= QDateTime::currentDateTimeUtc());
        QCOMPARE(got->changed, got->added);
        const QDateTime added = got->added;

        got = store->reference(other.id, &error);
        QVERIFY2(got, qPrintable(error));
        QCOMPARE(got->drift, std::optional<double>());
        QCOMPARE(got->k, 1.96);
        QCOMPARE(got->expanded, 0.1234567891);

        // Looked up exactly as registered; another case of it is not another
        // reference: refused, also as a replacement, and named as the one meant.
        QVERIFY(!store->reference(QStringLiteral("ref-07"), &error));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(store->referenceIdLike(QStringLiteral("ref-07"), &error), std::optional<QString>("REF-07"));
        QCOMPARE(store->referenceIdLike(QStringLiteral("REF-08"), &error), std::optional<QString>());
        Reference lower = ref07();
        lower.id = QStringLiteral("ref-07");
        QCOMPARE(store->putReference(lower, false, &error), RecordStore::Put::OtherCase);
        QCOMPARE(store->putReference(lower, true, &error), RecordStore::Put::OtherCase);
        Reference umlaut = ref07();
        umlaut.id = QStringLiteral("Kalibrator-Ä");
        QCOMPARE(store->putReference(umlaut, false, &error), RecordStore::Put::Added);
        umlaut.id = QStringLiteral("KALIBRATOR-ä");
        QCOMPARE(store->putReference(umlaut, false, &error), RecordStore::Put::OtherCase);

        Reference renewed = ref07();
        renewed.certificate = QStringLiteral("DKD-3310/27");
        renewed.due = QDate(2028, 6, 30);
        renewed.drift.reset();
        QCOMPARE(store->putReference(renewed, false, &error), RecordStore::Put::Exists);
        QCOMPARE(store->reference(QStringLiteral("REF-07"), &error)->certificate, QStringLiteral("DKD-2291/26"));
        QTest::qWait(2); // the change is later than the addition
        QCOMPARE(store->putReference(renewed, true, &error), RecordStore::Put::Replaced);
        got = store->reference(QStringLiteral("REF-07"), &error);
        QVERIFY2(got, qPrintable(error));
        QCOMPARE(got->certificate, QStringLiteral("DKD-3310/27"));
        QCOMPARE(got->due, QDate(2028, 6, 30));
        QCOMPARE(got->drift, std::optional<double>());
        QCOMPARE(got->added, added);
        QVERIFY(got->changed > added);
        // Replacing one that is not there adds it.
        Reference fresh = ref07();
        fresh.id = QStringLiteral("CAL-1");
        QCOMPARE(store->putReference(fresh, true, &error), RecordStore::Put::Added);

        const auto all = store->references(&error);
        QVERIFY2(all, qPrintable(error));
        QStringList ids;
        for (const Reference &r : *all)
            ids << r.id;
        QCOMPARE(ids, (QStringList{"CAL-1", "Kalibrator-Ä", "O'Brien;--1", "REF-07"}));
        QVERIFY(!all->back().expiredOn(QDate(2028, 6, 30)));
        QVERIFY(all->back().expiredOn(QDate(2028, 7, 1)));
    }

    void unfitReferencesAreRefused_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("said");
        QTest::newRow("no identifier") << 0 << ""
                                       << "identifier";
        QTest::newRow("a space in it") << 0 << "REF 07"
                                       << "identifier";
        QTest::newRow("a newline in it") << 0 << "REF\n07"
                                         << "identifier";
        QTest::newRow("overlong identifier") << 0 << QString(65, QLatin1Char('R')) << "identifier";
        QTest::newRow("no make") << 1 << " "
                                 << "make";
        QTest::newRow("an escape in the model") << 2 << "T\x1B[2J"
                                                << "model";
        QTest::newRow("no serial") << 3 << ""
                                   << "serial";
        QTest::newRow("no certificate") << 4 << ""
                                        << "certificate";
        QTest::newRow("U of 0") << 5 << "0"
                                << "uncertainty";
        QTest::newRow("U not a number") << 5 << "nan"
                                        << "uncertainty";
        QTest::newRow("k below 0") << 6 << "-2"
                                   << "factor";
        QTest::newRow("drift below 0") << 7 << "-0.01"
                                       << "drift";
        QTest::newRow("no due date") << 8 << ""
                                     << "due date";
    }
    // Nothing unfit reaches the register, and the reason names the field.
    void unfitReferencesAreRefused()
    {
        QFETCH(int, field);
        QFETCH(QString, value);
        QFETCH(QString, said);
        Reference r = ref07();
        QString *const texts[] = {&r.id, &r.make, &r.model, &r.serial, &r.certificate};
        if (field <= 4)
            *texts[field] = value;
        else if (field == 5)
            r.expanded = value.toDouble();
        else if (field == 6)
            r.k = value.toDouble();
        else if (field == 7)
            r.drift = value.toDouble();
        else
            r.due = QDate::fromString(value, Qt::ISODate);
        auto store = open();
        QVERIFY(store);
        QString error;
        QVERIFY(!store->putReference(r, false, &error));
        QVERIFY2(error.contains(said), qPrintable(error));
        const auto all = store->references(&error);
        QVERIFY2(all && all->empty(), qPrintable(error));
    }

    // Benches writing at once lose nothing.
    void concurrentWriters()
    {
#ifdef Q_OS_WIN
        // Threads that used a Qt regular expression (the PostgreSQL driver
        // reads the server's version with one as it connects) and end at the
        // same time crash in MinGW's thread-exit cleanup: the per-thread
        // storage goes before the destructor of Qt's thread_local that lives
        // in it. Measured under Wine: 4 writers, 2 runs in 5; 4 threads that
        // only match a pattern, 9 in 10. One such thread at a time is sound
        // (recordsKeptOnThreadsOneAfterAnother), as the programs keep records.
        if (m_where.startsWith(QLatin1String("postgres")))
            QSKIP("threads that used a Qt regular expression and end at once crash in MinGW's thread-exit cleanup");
#endif
        constexpr int Writers = 4, Each = 25;
        std::vector<std::thread> threads;
        const QString where = m_where;
        QList<QUuid> written[Writers];
        QStringList errors[Writers];
        for (int w = 0; w < Writers; ++w)
            threads.emplace_back([&, w] {
                QString error;
                auto store = RecordStore::open(where, &error);
                if (!store) {
                    errors[w] << error;
                    return;
                }
                for (int i = 0; i < Each; ++i) {
                    const Record r = sample(1000 + w, Result::Pass, T0.addMSecs(i));
                    if (store->write(r, &error))
                        written[w] << r.uuid;
                    else
                        errors[w] << error;
                }
            });
        for (std::thread &t : threads)
            t.join();
        QStringList failures;
        for (const QStringList &e : errors)
            failures += e;
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
        auto store = open();
        QVERIFY(store);
        QString error;
        for (int w = 0; w < Writers; ++w) {
            Query q;
            q.moduleId = 1000 + w;
            QCOMPARE(store->query(q, &error)->size(), size_t(Each));
        }
    }

    // As the window keeps them: each record on a thread of its own that
    // opens the store, writes and ends before the next begins.
    void recordsKeptOnThreadsOneAfterAnother()
    {
        const QString where = m_where;
        for (int i = 0; i < 3; ++i) {
            QString error;
            bool written = false;
            std::thread keeper([&] {
                auto store = RecordStore::open(where, &error);
                written = store && store->write(sample(1100, Result::Pass, T0.addSecs(i)), &error);
            });
            keeper.join();
            QVERIFY2(written, qPrintable(error));
        }
        QString error;
        Query q;
        q.moduleId = 1100;
        QCOMPARE(open()->query(q, &error)->size(), size_t(3));
    }

    // A mode that needs TLS is refused at once where the client library has
    // none (Windows), saying what to do; elsewhere it goes on to libpq. The
    // last sslmode counts, and libpq's environment when the URL has none.
    void tlsModes_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("envMode");
        QTest::addColumn<QString>("asked");
        QTest::newRow("require") << "sslmode=require"
                                 << ""
                                 << "require";
        QTest::newRow("verify-full") << "sslmode=verify-full&sslrootcert=ca.crt"
                                     << ""
                                     << "verify-full";
        QTest::newRow("verify-ca from the environment") << ""
                                                        << "verify-ca"
                                                        << "verify-ca";
        QTest::newRow("the URL over the environment") << "sslmode=prefer"
                                                      << "require"
                                                      << "";
        QTest::newRow("the last one counts") << "sslmode=require&sslmode=disable"
                                             << ""
                                             << "";
        QTest::newRow("prefer") << "sslmode=prefer"
                                << ""
                                << "";
    }
    void tlsModes()
    {
        QFETCH(QString, query);
        QFETCH(QString, envMode);
        QFETCH(QString, asked);
        const QByteArray before = qgetenv("PGSSLMODE");
        const bool hadBefore = qEnvironmentVariableIsSet("PGSSLMODE");
        if (envMode.isEmpty())
            qunsetenv("PGSSLMODE");
        else
            qputenv("PGSSLMODE", envMode.toUtf8());
        const QString url = QStringLiteral("postgresql://bench:s3cret@127.0.0.1:1/records")
            + (query.isEmpty() ? QString() : QLatin1Char('?') + query);
        QString error;
        const bool opened = bool(RecordStore::open(url, &error));
        if (hadBefore)
            qputenv("PGSSLMODE", before);
        else
            qunsetenv("PGSSLMODE");
        QVERIFY(!opened); // nothing listens on port 1
        QVERIFY2(!error.contains(QLatin1String("s3cret")), qPrintable(error));
        const QString refusal = QStringLiteral("asks for a TLS connection (sslmode=%1)").arg(asked);
#ifdef Q_OS_WIN
        const bool refusedHere = !asked.isEmpty();
#else
        const bool refusedHere = false;
#endif
        QVERIFY2(error.contains(refusal) == refusedHere, qPrintable(error));
        if (refusedHere)
            QVERIFY2(error.contains(QLatin1String("sync the spool from a Linux bench")), qPrintable(error));
        else
            QVERIFY2(error.contains(QLatin1String("cannot open the record store")), qPrintable(error));
    }

    // The store away: records wait in the spool; a sync writes each once,
    // also a record that had reached the store already.
    void spoolSync()
    {
        Spool spool(m_dir.filePath(QStringLiteral("spool%1").arg(m_run)));
        QString error;
        const Record a = sample(31, Result::Pass, T0), b = sample(31, Result::Fail, T0.addSecs(5)),
                     c = sample(31, Result::Aborted, T0.addSecs(9));
        for (const Record &r : {a, b, c})
            QVERIFY2(spool.keep(r, &error), qPrintable(error));
        QCOMPARE(spool.pending().size(), size_t(3));
        QCOMPARE(spool.pending().front().toJson(), a.toJson());
        auto store = open();
        QVERIFY(store);
        QVERIFY(store->write(b, &error));
        const Spool::Synced s = spool.sync(*store);
        QCOMPARE(s.written, 2);
        QCOMPARE(s.already, 1); // b
        QCOMPARE(s.left, 0);
        QVERIFY(s.damaged.isEmpty());
        QVERIFY(spool.pending().empty());
        QCOMPARE(spool.sync(*store).written, 0);
        // A writer killed mid-write leaves a hidden part: gone after an hour,
        // a younger one (a write in progress) left alone.
        const QString old = spool.dir() + QStringLiteral("/.dead.json.part"),
                      young = spool.dir() + QStringLiteral("/.busy.json.part");
        for (const QString &part : {old, young}) {
            QFile f(part);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("{\"uuid\":") > 0);
        }
        {
            QFile f(old);
            QVERIFY(f.open(QIODevice::ReadWrite)
                    && f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-2 * 3600),
                                     QFileDevice::FileModificationTime));
        }
        const Spool::Synced after = spool.sync(*store);
        QCOMPARE(after.written + after.left, 0);
        QVERIFY(after.damaged.isEmpty());
        QVERIFY(!QFile::exists(old));
        QVERIFY(QFile::exists(young));
        Query q;
        q.moduleId = 31;
        QCOMPARE(store->query(q, &error)->size(), size_t(3));
    }

    // The keeper's order. A server that drops the connection between two
    // records gets the second through a new one, not the spool; a store
    // that cannot be reached sends it to the spool.
    void keeperReconnectsOnceThenSpools()
    {
        const QString spoolDir = m_dir.filePath(QStringLiteral("keeper%1").arg(m_run));
        Keeper keeper(m_where, spoolDir);
        const Record a = sample(41, Result::Pass, T0), b = sample(41, Result::Pass, T0.addSecs(60));
        Kept k = keeper.keep(a);
        QVERIFY2(k.where == Kept::Where::Store, qPrintable(k.storeWhy));
        if (m_where.startsWith(QLatin1String("postgres"))) {
            rawExec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                   "WHERE datname = current_database() AND pid <> pg_backend_pid()"));
            k = keeper.keep(b);
            QVERIFY2(k.where == Kept::Where::Store, qPrintable(k.storeWhy));
            QCOMPARE(Spool(spoolDir).waiting(), 0);
            QString error;
            Query q;
            q.moduleId = 41;
            QCOMPARE(open()->query(q, &error)->size(), size_t(2));
        }
        Keeper away(QStringLiteral("postgresql://bench@127.0.0.1:1/records"), spoolDir);
        k = away.keep(sample(42, Result::Fail, T0));
        QCOMPARE(k.where, Kept::Where::Spool);
        QCOMPARE(k.place, spoolDir);
        QVERIFY(!k.storeWhy.isEmpty());
        QCOMPARE(Spool(spoolDir).pending().at(0).moduleId, 42);
    }

    void unreachableServerSaysWhereWithoutItsPassword()
    {
        QString error;
        QVERIFY(!RecordStore::open(QStringLiteral("postgresql://bench:s3cret@127.0.0.1:1/records"), &error));
        QVERIFY2(error.contains(QLatin1String("postgresql://bench:***@127.0.0.1:1/records")), qPrintable(error));
        QVERIFY2(!error.contains(QLatin1String("s3cret")), qPrintable(error));
        QCOMPARE(Redacted(QStringLiteral("postgresql://u:pw@h:5432/db")),
                 QStringLiteral("postgresql://u:***@h:5432/db"));
        QCOMPARE(Redacted(QStringLiteral("/var/lib/x.sqlite")), QStringLiteral("/var/lib/x.sqlite"));
        // A password in the query, also the client key's, is hidden as well.
        QCOMPARE(Redacted(QStringLiteral("postgresql://u@h/db?sslmode=require&password=pw&sslpassword=k")),
                 QStringLiteral("postgresql://u@h/db?sslmode=require&password=***&sslpassword=***"));
        QVERIFY(!RecordStore::open(QStringLiteral("postgresql://bench@127.0.0.1:1/records?password=s3cret"), &error));
        QVERIFY2(error.contains(QLatin1String("?password=***")), qPrintable(error));
        QVERIFY2(!error.contains(QLatin1String("s3cret")), qPrintable(error));
        // An option Qt's driver cannot pass on, and one libpq does not know, are refused by name.
        QVERIFY(!RecordStore::open(QStringLiteral("postgresql://h/db?options=-c%20a%3D1;b"), &error));
        QVERIFY2(error.contains(QLatin1String("option options holds a ';'")), qPrintable(error));
        QVERIFY(!RecordStore::open(QStringLiteral("postgresql://127.0.0.1:1/db?sslmdoe=require"), &error));
        // libpq names the option it does not know; where no PostgreSQL driver
        // is built (Windows), the error says so and what to do instead.
        if (QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
            QVERIFY2(error.contains(QLatin1String("\"sslmdoe\"")), qPrintable(error));
        else
            QVERIFY2(error.contains(QLatin1String("no database driver for postgresql://127.0.0.1:1/db")),
                     qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
