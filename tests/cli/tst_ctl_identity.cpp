// One module described alike by every command that prints it as JSON: scan,
// find, snapshot and the records of provision, against the simulator on a
// pseudo-terminal named COM1; records and snapshots kept in the earlier
// shape still list and apply.

#include "bench.h"
#include "support/simulator.h"

#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlQuery>

using namespace kd::records;

namespace {

// Tests prepare a state (a simulated module, a store, a spooled record or a snapshot file), run
// the tool through Ctl() and judge its exit code and parsed output. In the table-driven test a
// function pointer takes the identities out of a command's own layout, and CheckIdentity() holds
// them to one set of keys, types and values. The tests of earlier shapes write old data by hand
// and expect it back under the present names. Where a store is used, its runs get the same path
// from the bench, so a later run reads what an earlier one wrote.
constexpr int TheId = 4242;

// The identities a command printed, from its JSON output.
using Pick = QList<QJsonObject> (*)(const QJsonDocument &);

// Output that is not an array gives an empty list, and an element that is not an object gives an
// empty object, so the caller's count or key checks fail instead of a crash.
QList<QJsonObject> EachRow(const QJsonDocument &d)
{
    QList<QJsonObject> out;
    for (const QJsonValue &v : d.array())
        out << v.toObject();
    return out;
}

// Always one entry: without an "identity" the object is empty, which passes the count but fails
// the type checks in CheckIdentity().
QList<QJsonObject> SnapshotIdentity(const QJsonDocument &d)
{
    return {d.object().value(QLatin1String("identity")).toObject()};
}

// The keys and types every identity has, and the values of this module.
void CheckIdentity(const QJsonObject &o, const QString &device)
{
    // A missing key has the type Undefined, so this one test covers both absence and a wrong type.
    // The QVERIFY2 returns from the lambda only; the remaining keys are still checked.
    const auto is = [&](const char *key, QJsonValue::Type type) {
        QVERIFY2(o.value(QLatin1String(key)).type() == type,
                 qPrintable(QStringLiteral("%1 in %2").arg(QLatin1String(key), QString::fromUtf8(QJsonDocument(o).toJson()))));
    };
    for (const char *key : {"port", "device", "parity"})
        is(key, QJsonValue::String);
    for (const char *key : {"station", "id", "baud", "stop_bits", "data_bits"})
        is(key, QJsonValue::Double);
    // A failed comparison leaves this function, not the test that called it. The test is marked as
    // failed, but the caller goes on.
    QCOMPARE(o.value(QLatin1String("port")).toString(), QStringLiteral("COM1"));
    QCOMPARE(o.value(QLatin1String("device")).toString(), device);
    QCOMPARE(o.value(QLatin1String("station")).toInt(), 1);
    QCOMPARE(o.value(QLatin1String("id")).toInt(), TheId);
    QCOMPARE(o.value(QLatin1String("baud")).toInt(), 9600);
    QCOMPARE(o.value(QLatin1String("parity")).toString(), QStringLiteral("none"));
    QCOMPARE(o.value(QLatin1String("stop_bits")).toInt(), 1);
    QCOMPARE(o.value(QLatin1String("data_bits")).toInt(), 8);
    // One key style: jq reads every key without quoting.
    for (const QString &key : o.keys())
        QVERIFY2(!key.contains(QLatin1Char('-')), qPrintable(key));
}

} // namespace

// There are no fields: what a test needs it makes as locals, so no object passes from one slot to
// the next.
class TestCtlIdentity : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs this with the slot of the same name without "_data" and runs that slot once
    // per row, so the two names must change together.
    void everyCommandDescribesAModuleAlike_data();
    void everyCommandDescribesAModuleAlike();
    void aRecordKeptInTheEarlierShapeListsInTheNew();
    void aSpooledRecordInTheEarlierShapeListsInTheNew();
    void aSnapshotInTheEarlierShapeApplies();
    void aStationListGivesARowForEveryStation();
};

void TestCtlIdentity::everyCommandDescribesAModuleAlike_data()
{
    QTest::addColumn<QStringList>("args");
    // The function pointer travels as void *, a type Qt Test can store in a column without
    // registration. The test must cast it back to Pick, the exact type of both functions.
    QTest::addColumn<void *>("pick");
    QTest::newRow("scan") << QStringList{"--port", "COM1", "scan", "--stations", "1", "--json"}
                          << reinterpret_cast<void *>(&EachRow);
    QTest::newRow("find") << QStringList{"find", "--rate", "9600", "--json"} << reinterpret_cast<void *>(&EachRow);
    // No --json here: the output of snapshot is parsed as JSON without it.
    QTest::newRow("snapshot") << QStringList{"--port", "COM1", "snapshot"}
                              << reinterpret_cast<void *>(&SnapshotIdentity);
    // The null pick selects the branch that needs two runs, provision and then records; args stays
    // unused there.
    QTest::newRow("records") << QStringList{} << static_cast<void *>(nullptr);
}

void TestCtlIdentity::everyCommandDescribesAModuleAlike()
{
    QFETCH(QStringList, args);
    QFETCH(void *, pick);
    TestBench bench;
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed", "--id", QString::number(TheId), "--temp", "1=25"}), qPrintable(sim.error()));
    QList<QJsonObject> identities;
    if (pick) {
        const CtlRun r = Ctl(args, {sim.linkPath()});
        QVERIFY2(r.exitCode == 0, Said(r));
        identities = reinterpret_cast<Pick>(pick)(r.json());
    } else {
        // A record: provision keeps it, records lists it, --json whole.
        const QString recipe = bench.file("recipe.json", QJsonObject{{"settings", QJsonObject{{"offset", QJsonObject{{"1", -0.5}}}}}});
        const CtlRun p = Ctl({"--port", "COM1", "provision", recipe, "--records", bench.store(), "--json"},
                             bench.env({sim.linkPath()}), 60000);
        // The listing below depends on this run, as it is the one that puts a record in the store.
        QVERIFY2(p.exitCode == 0, Said(p));
        // The record is checked twice: here as provision prints it, and at the end as it comes
        // back from the store.
        CheckIdentity(p.json().object(), sim.linkPath());
        const CtlRun r = Ctl({"records", "--json", "--records", bench.store()}, bench.env());
        QVERIFY2(r.exitCode == 0, Said(r));
        identities = EachRow(r.json());
    }
    // Must come before front(), which is undefined on an empty list; a failed QCOMPARE returns
    // from the test first.
    QCOMPARE(identities.size(), 1);
    CheckIdentity(identities.front(), sim.linkPath());
}

void TestCtlIdentity::aRecordKeptInTheEarlierShapeListsInTheNew()
{
    if (qEnvironmentVariableIsSet("KD_TEST_STORE"))
        QSKIP("the earlier store is made as an SQLite file");
    TestBench bench;
    {
        // The store as the earlier kd7263ctl made it: schema 1, the port as
        // "COM1 (/dev/...)", the rate, the module's ID.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
        db.setDatabaseName(bench.store());
        QVERIFY(db.open());
        // Run one by one, since Qt's SQLite driver takes a single statement per exec(). The tables
        // have to exist before their rows.
        for (const char *statement :
             {"CREATE TABLE kd7263_schema (version INTEGER NOT NULL)", "INSERT INTO kd7263_schema VALUES (1)",
              "CREATE TABLE records (uuid TEXT PRIMARY KEY, time TEXT NOT NULL, host TEXT NOT NULL, operator TEXT "
              "NOT NULL, version TEXT NOT NULL, port TEXT NOT NULL, rate INTEGER NOT NULL, module_id INTEGER, "
              "settings_before TEXT NOT NULL, settings_after TEXT NOT NULL, readings TEXT NOT NULL, checks TEXT NOT "
              "NULL, result TEXT NOT NULL, reason TEXT NOT NULL)",
              "INSERT INTO records VALUES ('3f2b5c1e-8d4a-4f7e-9a61-0c2d7b9e4a10', '2026-12-01T08:00:00.000Z', "
              "'bench', 'Mei', '0.9', 'COM1 (/dev/ttyUSB0)', 19200, 77, '{}', '{}', '{}', '[]', 'pass', '')",
              "INSERT INTO records VALUES ('4f2b5c1e-8d4a-4f7e-9a61-0c2d7b9e4a10', '2026-12-02T08:00:00.000Z', "
              "'bench', 'Mei', '0.9', '/dev/ttyUSB1', 9600, 78, '{}', '{}', '{}', '[]', 'pass', '')"}) {
            QSqlQuery q(db);
            QVERIFY2(q.exec(QLatin1String(statement)), statement);
        }
        db.close();
    }
    // The block above ends the life of the database handle and the queries first; Qt warns of a
    // connection still in use if one is alive at this call.
    QSqlDatabase::removeDatabase(QStringLiteral("old"));
    // A sync brings the store up to date; the listing reads it as it is.
    const CtlRun sync = Ctl({"records", "sync", "--records", bench.store()}, bench.env());
    QVERIFY2(sync.exitCode == 0, Said(sync));
    const CtlRun r = Ctl({"records", "--json", "--records", bench.store()}, bench.env());
    QVERIFY2(r.exitCode == 0, Said(r));
    const QJsonArray rows = r.json().array();
    QCOMPARE(rows.size(), 2);
    // The row ending in "(/dev/ttyUSB0)" has both the earlier time and the lower uuid, and is
    // expected first.
    const QJsonObject named = rows.at(0).toObject(), path = rows.at(1).toObject();
    // The old port text is split: "COM1 (/dev/ttyUSB0)" becomes port "COM1" and device
    // "/dev/ttyUSB0". A bare path such as "/dev/ttyUSB1" has no name to split off and fills both.
    QCOMPARE(named.value("port").toString(), QStringLiteral("COM1"));
    QCOMPARE(named.value("device").toString(), QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(named.value("baud").toInt(), 19200);
    QCOMPARE(named.value("id").toInt(), 77);
    QCOMPARE(path.value("port").toString(), QStringLiteral("/dev/ttyUSB1"));
    QCOMPARE(path.value("device").toString(), QStringLiteral("/dev/ttyUSB1"));
    for (const QJsonObject &o : {named, path}) {
        // The values now stand under "baud" and "id"; the old names must not be printed beside
        // them.
        QVERIFY(!o.contains("rate") && !o.contains("module_id"));
        // What the earlier store did not keep is there, as unknown.
        for (const char *key : {"station", "parity", "stop_bits", "data_bits"})
            QVERIFY2(o.contains(QLatin1String(key)) && o.value(QLatin1String(key)).isNull(), key);
    }
    // The CSV has the same columns.
    const CtlRun csv = Ctl({"records", "--csv", "--records", bench.store()}, bench.env());
    QVERIFY2(csv.exitCode == 0, Said(csv));
    // Only the leading columns are pinned. The comma at the end makes "data_bits" a whole column
    // name, not the start of a longer one.
    QVERIFY2(csv.out.startsWith(QLatin1String("uuid,time,host,operator,version,port,device,station,id,baud,parity,"
                                              "stop_bits,data_bits,")),
             Said(csv));
}

void TestCtlIdentity::aSpooledRecordInTheEarlierShapeListsInTheNew()
{
    TestBench bench;
    QString error;
    // No table is written by hand here, so the spooled file alone has the earlier shape.
    QVERIFY2(RecordStore::open(bench.store(), &error), qPrintable(error));
    // QFile does not create directories, so the spool has to exist before the file is opened.
    QDir().mkpath(bench.spoolDir());
    const QByteArray old =
        R"json({"uuid": "5f2b5c1e-8d4a-4f7e-9a61-0c2d7b9e4a10", "time": "2026-12-03T08:00:00.000Z", "host": "bench",
            "operator": "Mei", "version": "0.9", "port": "COM2 (/dev/ttyUSB2)", "rate": 4800, "module_id": 79,
            "settings_before": {}, "settings_after": {}, "readings": {}, "checks": [], "result": "fail",
            "reason": "no module answered"})json";
    QFile f(bench.spoolDir() + QStringLiteral("/5f2b5c1e-8d4a-4f7e-9a61-0c2d7b9e4a10.json"));
    // Comparing the length catches a short write, which would leave cut-off JSON.
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(old) == old.size());
    // Flushes the buffered bytes, so the sync below finds the whole record.
    f.close();
    const CtlRun sync = Ctl({"records", "sync", "--records", bench.store()}, bench.env());
    QVERIFY2(sync.exitCode == 0, Said(sync));
    const CtlRun r = Ctl({"records", "--json", "--records", bench.store()}, bench.env());
    QVERIFY2(r.exitCode == 0, Said(r));
    // On an empty listing at(0) is Undefined and the object empty, so the comparisons fail without
    // a crash.
    const QJsonObject o = r.json().array().at(0).toObject();
    QCOMPARE(o.value("port").toString(), QStringLiteral("COM2"));
    QCOMPARE(o.value("device").toString(), QStringLiteral("/dev/ttyUSB2"));
    QCOMPARE(o.value("baud").toInt(), 4800);
    QCOMPARE(o.value("id").toInt(), 79);
    // isNull() is false for an absent key, so this demands the key as well as the null.
    QVERIFY(o.value("station").isNull());
}

void TestCtlIdentity::aSnapshotInTheEarlierShapeApplies()
{
    TestBench bench;
    ModuleSimulator sim;
    // The old snapshot below spells this ID out as 4242, so a change of TheId has to be made there
    // too.
    QVERIFY2(sim.start({"--fixed", "--id", QString::number(TheId)}), qPrintable(sim.error()));
    // Written by the earlier kd7263ctl: kebab-case keys, stop bits as "1.0",
    // parity in capitals, an identity of the ID alone.
    const QString file = bench.file(
        "old.json",
        QByteArray(R"({"identity": {"id": 4242},
                       "settings": {"station": 1, "baud": 9600, "parity": "NONE", "stop-bits": "1.0", "offset": {"1": -0.5}},
                       "readings": {"module-temperature": 25}})"));
    const CtlRun r = Ctl({"--port", "COM1", "apply", file, "--json"}, {sim.linkPath()});
    QVERIFY2(r.exitCode == 0, Said(r));
    // The count also tests how old values are read: if "NONE" or "1.0" were taken as different
    // from the module's "none" and 1, they would be listed as changes too.
    const QJsonArray changes = r.json().object().value("changes").toArray();
    QCOMPARE(changes.size(), 1); // only the offset of CH1 differs
    QCOMPARE(changes.at(0)["parameter"].toString(), QStringLiteral("offset"));
    QVERIFY(r.json().object().value("verified").toBool());
    // And the snapshot of today applies as well, with nothing left to change.
    const CtlRun snap = Ctl({"--port", "COM1", "snapshot"}, {sim.linkPath()});
    QVERIFY2(snap.exitCode == 0, Said(snap));
    const QJsonObject settings = snap.json().object().value("settings").toObject();
    // The old file had the string "1.0"; a JSON number is wanted now.
    QVERIFY(settings.value("stop_bits").isDouble());
    QCOMPARE(settings.value("parity").toString(), QStringLiteral("none"));
    const CtlRun again =
        Ctl({"--port", "COM1", "apply", bench.file("new.json", snap.json().object()), "--json"}, {sim.linkPath()});
    QVERIFY2(again.exitCode == 0, Said(again));
    // The same simulator still runs with the offset of -0.5 applied above, and the snapshot was
    // taken after that, so file and module agree.
    QVERIFY(again.json().object().value("changes").toArray().isEmpty());
}

void TestCtlIdentity::aStationListGivesARowForEveryStation()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed", "--id", QString::number(TheId)}), qPrintable(sim.error()));
    // Nobody answers as station 5; the short timeout without retries keeps that wait brief.
    const CtlRun r = Ctl({"--port", "COM1", "--timeout", "100", "--retries", "0", "snapshot", "--station", "1,5"},
                         {sim.linkPath()});
    // One silent station makes the whole run fail, yet the output must still hold the result of
    // the other.
    QCOMPARE(r.exitCode, 1);
    const QJsonObject all = r.json().object();
    // With a list the top level is keyed by station number, where the snapshot of a single station
    // has "identity" directly.
    QCOMPARE(all.keys(), (QStringList{"1", "5"}));
    QCOMPARE(all.value("1")["identity"]["id"].toInt(), TheId);
    QCOMPARE(all.value("1")["identity"]["station"].toInt(), 1);
    QVERIFY2(all.value("5")["error"].toString().contains(QLatin1String("5")), Said(r));
    // A station that failed has no identity at all, not one with empty or null values.
    QVERIFY(!all.value("5").toObject().contains("identity"));
}

// Needs only a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestCtlIdentity)
#include "tst_ctl_identity.moc"
