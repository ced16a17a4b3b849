// kd7263ctl provision with its records on a real PostgreSQL server, a
// throw-away cluster that the test command starts around this program:
// two benches writing at once, and the server going away in the middle of a
// batch and coming back.

#include "bench.h"
#include "support/simulator.h"

#include <QJsonArray>
#include <algorithm>

using namespace kd::records;

namespace {

// A regular expression, anchored to the start of a line of the program's error output; the batch
// test waits for it before it types.
const QString Prompt = QStringLiteral("^kd7263ctl: connect the next module and press Enter");

// The id given here is the one the tests look for later in the PASS lines and in the stored
// records.
QStringList Module(int id)
{
    return {"--fixed", "--id", QString::number(id)};
}

// Stops or starts the test's cluster.
bool Cluster(const QString &action)
{
    // The cluster's name is fixed and its version comes from PGVERSION, so the surrounding test
    // command has to set that variable.
    QProcess p;
    p.start(QStringLiteral("pg_ctlcluster"), {qEnvironmentVariable("PGVERSION"), QStringLiteral("regress"), action});
    // The order matters: exit status and exit code mean something only once the process has
    // finished. A timeout after 60 s, a crash and a non-zero code all count as failure.
    const bool done = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!done)
        qWarning("pg_ctlcluster %s: %s", qPrintable(action), p.readAllStandardError().constData());
    return done;
}

// Sorted, so that a comparison doesn't depend on which record was stored first. Duplicates stay
// in: a record written twice shows up as an extra id.
std::vector<int> ModuleIds(const std::vector<Record> &records)
{
    std::vector<int> ids;
    for (const Record &r : records)
        ids.push_back(r.moduleId);
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

class TestCtlProvisionPg : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A failure here makes Qt Test skip the test functions, so none of them runs against
        // another kind of store.
        QVERIFY2(TestBench().isServer(), "run inside the test cluster: KD_TEST_STORE=postgresql:// pg-virtualenv.sh");
    }
    void twoBenchesAtOnce();
    void theServerAwayInTheMiddleOfABatch();
    void urlOptionsReachTheServer_data();
    void urlOptionsReachTheServer();
};

void TestCtlProvisionPg::twoBenchesAtOnce()
{
    TestBench bench; // the server's tables dropped: the two benches make the schema together
    ModuleSimulator first, second;
    QVERIFY2(first.start(Module(701)), qPrintable(first.error()));
    QVERIFY2(second.start(Module(702)), qPrintable(second.error()));
    const QString recipe = bench.file("recipe.json", {{"settings", QJsonObject{{"k", QJsonObject{{"all", 1200}}}}}});
    // Both programs are started before either is waited for, so that their runs can overlap. Each
    // gets its own simulator's link but the same store.
    Running a({"provision", recipe, "--records", bench.store()}, bench.env({first.linkPath()}));
    Running b({"provision", recipe, "--records", bench.store()}, bench.env({second.linkPath()}));
    QVERIFY2(a.finish(60000), a.said());
    QVERIFY2(b.finish(60000), b.said());
    QVERIFY2(a.exitCode() == 0 && a.lines() == QStringList{"PASS module 701"}, a.said());
    QVERIFY2(b.exitCode() == 0 && b.lines() == QStringList{"PASS module 702"}, b.said());
    const std::vector<Record> all = bench.records();
    QCOMPARE(ModuleIds(all), (std::vector<int>{701, 702}));
    // The recipe sets "all" and never names "4", so finding 1200 under "4" shows that the value
    // was spread to the single entries.
    for (const Record &r : all)
        QCOMPARE(r.settingsAfter[QLatin1String("k")][QLatin1String("4")].toInt(), 1200);
}

void TestCtlProvisionPg::theServerAwayInTheMiddleOfABatch()
{
    TestBench bench;
    ModuleSimulator sim;
    QVERIFY2(sim.start(Module(601)), qPrintable(sim.error()));
    const QString recipe = bench.file("recipe.json", {{"settings", QJsonObject{{"offset", QJsonObject{{"2", 0.3}}}}}});
    Running loop({"provision", recipe, "--loop", "--records", bench.store()}, bench.env({sim.linkPath()}));
    QVERIFY2(loop.waitForErr(Prompt), loop.said());
    loop.type("");
    // Stopping the server before this message could send record 601 to the spool too, and the
    // count of two further down would be wrong.
    QVERIFY2(loop.waitForErr(QStringLiteral("^kd7263ctl: record \\S+ written to postgresql://")), loop.said());

    // The server goes away; it comes back whatever happens to the test.
    QVERIFY(Cluster(QStringLiteral("stop")));
    // A failing QVERIFY2 returns from the function at once; the destructor still runs then and
    // restarts the cluster for the tests that follow.
    struct Back
    {
        bool done = false;
        ~Back()
        {
            if (!done)
                Cluster(QStringLiteral("start"));
        }
    } back;
    // The same simulator is started again under a new id while the program keeps running. Waiting
    // for the prompt first keeps the swap out of a module's provisioning.
    for (int id : {602, 603}) {
        QVERIFY2(loop.waitForErr(Prompt), loop.said());
        QVERIFY2(sim.start(Module(id)), qPrintable(sim.error()));
        loop.type("");
        QVERIFY2(loop.waitForErr(QStringLiteral("^kd7263ctl: the record store is away \\(.*\\): record \\S+ kept in "
                                                "the spool ")),
                 loop.said());
    }
    loop.endInput();
    QVERIFY2(loop.finish(), loop.said());
    // An unreachable store doesn't fail the batch: the modules passed, and records 602 and 603
    // wait in the spool.
    QCOMPARE(loop.exitCode(), 0);
    QCOMPARE(loop.lines(), (QStringList{"PASS module 601", "PASS module 602", "PASS module 603"}));
    QCOMPARE(bench.spooled().size(), 2);

    QVERIFY(Cluster(QStringLiteral("start")));
    // Set only after a successful start, so if that start fails the destructor tries once more.
    back.done = true;
    const CtlRun sync = Ctl({"records", "sync", "--records", bench.store()}, bench.env());
    QVERIFY2(sync.exitCode == 0, Said(sync));
    QVERIFY2(sync.err.contains(QLatin1String("2 spooled records written to postgresql://")), Said(sync));
    QVERIFY(bench.spooled().isEmpty());
    // 601 was written directly before the stop, 602 and 603 came through the spool.
    QCOMPARE(ModuleIds(bench.records()), (std::vector<int>{601, 602, 603}));
    // Again: nothing waits, nothing is written twice.
    const CtlRun again = Ctl({"records", "sync", "--records", bench.store()}, bench.env());
    QVERIFY2(again.exitCode == 0 && again.err.contains(QLatin1String("0 spooled records written")), Said(again));
    QCOMPARE(ModuleIds(bench.records()), (std::vector<int>{601, 602, 603}));
}

// Options in the URL's query go to libpq as they are: TLS asked of a
// server without it is refused, as psql refuses it, never quietly dropped.
void TestCtlProvisionPg::urlOptionsReachTheServer_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    QTest::newRow("TLS required") << "sslmode=require" << 1 << "SSL";
    QTest::newRow("TLS verified, no root certificate")
        << "sslmode=verify-full&sslrootcert=/nonexistent/root.crt" << 1 << "root.crt";
    QTest::newRow("TLS off") << "sslmode=disable" << 0 << "";
    // Decoded, the value is "-c search_path=elsewhere": the server then looks for tables in
    // another schema, and the error has to name kd7263_schema.
    QTest::newRow("server options") << "options=-c%20search_path%3Delsewhere" << 1 << "kd7263_schema";
    QTest::newRow("name and timeout") << "application_name=bench%207&connect_timeout=3" << 0 << "";
    QTest::newRow("unknown option") << "sslmod=disable" << 1 << "invalid connection option \"sslmod\"";
}

void TestCtlProvisionPg::urlOptionsReachTheServer()
{
    QFETCH(QString, query);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    TestBench bench;
    // Stored without the query under test, so the record is there whatever the options do to the
    // listing.
    Record r = Record::begin();
    r.moduleId = 808;
    QVERIFY(bench.write(r));
    // The URL names no host or database; libpq takes what is left out from its environment
    // variables or defaults.
    const CtlRun listed =
        Ctl({"records", "--json", "--records", QStringLiteral("postgresql://?") + query}, bench.env());
    QVERIFY2(listed.exitCode == exitCode, Said(listed));
    QVERIFY2(listed.err.contains(says), Said(listed));
    if (exitCode == 0)
        QCOMPARE(listed.json().array().at(0)[QLatin1String("id")].toInt(), 808);
}

QTEST_GUILESS_MAIN(TestCtlProvisionPg)
#include "tst_ctl_provision_pg.moc"
