// kd7263ctl provision as a process against the module simulator over
// pseudo-terminals, its records in a real SQLite file: checks that pass and
// fail, recipes refused before anything is sent, a module moved to a new
// station and rate through its restart, a batch with --loop, Ctrl-C, and a
// store that is away.

#include "bench.h"
#include "support/simulator.h"

#include <QHostInfo>
#include <QJsonArray>
#include <QRegularExpression>

using namespace kd::records;

namespace {

const QJsonObject OffsetCh1{{"offset", QJsonObject{{"1", -0.5}}}};

QStringList Module(int id, const QStringList &more = {})
{
    return QStringList{"--fixed", "--id", QString::number(id), "--temp", "1=25"} + more;
}

CtlRun Provision(const TestBench &bench, const ModuleSimulator &sim, const QString &recipe,
                 const QStringList &more = {})
{
    return Ctl(QStringList{"provision", recipe, "--records", bench.store()} + more, bench.env({sim.linkPath()}), 60000);
}

std::optional<Record> Only(const TestBench &bench)
{
    const std::vector<Record> all = bench.records();
    if (all.size() != 1) {
        qWarning("%zu records, not one", all.size());
        return std::nullopt;
    }
    return all.front();
}

QStringList Sorted(QStringList list)
{
    list.sort();
    return list;
}

// Requests the simulator had logged by now: each one a finished client had
// answered is there, as the simulator logs it before it replies.
int Requests(ModuleSimulator &sim, const QString &hex)
{
    return int(sim.linesNow().filter(QRegularExpression(QStringLiteral("^RX ") + hex)).size());
}

} // namespace

class TestCtlProvision : public QObject
{
    Q_OBJECT

private slots:
    void checksDecidePassOrFail_data();
    void checksDecidePassOrFail();
    void theRecordHasEveryField();
    void badRecipesSendNothing_data();
    void badRecipesSendNothing();
    void aRecipeSaysWhereEveryProblemIs();
    void aSnapshotIsARecipe();
    void aRoundedSettingIsSaid();
    void newStationAndRateThroughARestart_data();
    void newStationAndRateThroughARestart();
    void loopTakesOneModuleAfterAnother();
    void interruptRecordsTheModuleAsAborted_data();
    void interruptRecordsTheModuleAsAborted();
    void interruptInARestartReadsBackWhereItWent();
    void anAwayStoreSpools();
    void aFailureAfterWritesRecordsWhatTheModuleHolds_data();
    void aFailureAfterWritesRecordsWhatTheModuleHolds();
};

void TestCtlProvision::checksDecidePassOrFail_data()
{
    QTest::addColumn<QStringList>("module");
    QTest::addColumn<QJsonObject>("checks");
    QTest::addColumn<QString>("outcome"); // standard output; the exit status follows
    // The recipe's offset of -0.5 moves channel 1 from 25 to 24.5: the checks see the module as set.
    const auto temperature = [](const char *channel, double expect, double tolerance) {
        return QJsonObject{
            {"temperature", QJsonObject{{channel, QJsonObject{{"expect", expect}, {"tolerance", tolerance}}}}}};
    };
    QTest::newRow("temperature within") << Module(4242) << temperature("1", 24.6, 0.2) << "PASS module 4242";
    QTest::newRow("temperature at the edge") << Module(4242) << temperature("1", 24.0, 0.5) << "PASS module 4242";
    QTest::newRow("temperature outside") << Module(4242) << temperature("1", 25.0, 0.2)
                                         << "FAIL module 4242: temperature CH1 24.5, expected 25.0 ± 0.2";
    // Defaults of the other channels: 24.5, 26.0, 23.5.
    QTest::newRow("every channel") << Module(7) << temperature("all", 25.0, 1.0)
                                   << "FAIL module 7: temperature CH4 23.5, expected 25.0 ± 1.0";
    QTest::newRow("a broken sensor") << Module(7, {"--broken", "2"}) << temperature("2", 24.5, 5)
                                     << "FAIL module 7: temperature CH2 broken, expected 24.5 ± 5.0";
    QTest::newRow("module temperature") << Module(7, {"--module-temp", "31.5"})
                                        << QJsonObject{{"module-temperature", QJsonObject{{"min", 35}, {"max", 60}}}}
                                        << "FAIL module 7: module-temperature 31.5, expected 35.0 to 60.0";
    QTest::newRow("inputs as expected") << Module(
        7,
        {"--inputs", "5"}) << QJsonObject{{"inputs", QJsonObject{{"1", "on"}, {"2", "off"}, {"3", true}, {"4", false}}}}
                                        << "PASS module 7";
    QTest::newRow("an input off") << Module(7, {"--inputs", "5"})
                                  << QJsonObject{{"inputs", QJsonObject{{"1", "on"}, {"2", "on"}}}}
                                  << "FAIL module 7: inputs 2 off, expected on";
    QTest::newRow("two failures") << Module(7, {"--inputs", "0"})
                                  << QJsonObject{{"inputs", QJsonObject{{"all", "on"}, {"2", "off"}}},
                                                 {"temperature",
                                                  QJsonObject{{"1", QJsonObject{{"expect", 30}, {"tolerance", 1}}}}}}
                                  << "FAIL module 7: temperature CH1 24.5, expected 30.0 ± 1.0; inputs 1 off, expected "
                                     "on; inputs 3 off, expected on; inputs 4 off, expected on";
    QTest::newRow("no checks") << Module(9) << QJsonObject{} << "PASS module 9";
}

void TestCtlProvision::checksDecidePassOrFail()
{
    QFETCH(QStringList, module);
    QFETCH(QJsonObject, checks);
    QFETCH(QString, outcome);
    TestBench bench;
    ModuleSimulator sim;
    QVERIFY2(sim.start(module), qPrintable(sim.error()));
    const CtlRun r = Provision(bench, sim, bench.file("recipe.json", {{"settings", OffsetCh1}, {"checks", checks}}));
    const bool pass = outcome.startsWith(QLatin1String("PASS"));
    QVERIFY2(r.exitCode == (pass ? 0 : 1), Said(r));
    QCOMPARE(r.outLines(), QStringList{outcome});
    const std::optional<Record> record = Only(bench);
    QVERIFY(record);
    QCOMPARE(record->result, pass ? Result::Pass : Result::Fail);
    QCOMPARE(record->reason, pass ? QString() : outcome.section(QStringLiteral(": "), 1));
    // One entry per check, each with what it measured.
    int failed = 0;
    for (const QJsonValue &c : record->checks)
        failed += c[QLatin1String("pass")].toBool() ? 0 : 1;
    QCOMPARE(failed, int(record->reason.isEmpty() ? 0 : record->reason.count(QLatin1String("expected"))));
}

void TestCtlProvision::theRecordHasEveryField()
{
    TestBench bench;
    ModuleSimulator sim;
    QVERIFY2(sim.start(Module(4242)), qPrintable(sim.error()));
    const QJsonObject checks{{"temperature", QJsonObject{{"1", QJsonObject{{"expect", 24.5}, {"tolerance", 0.1}}}}},
                             {"samples", 3}};
    const QString recipe = bench.file("recipe.json", {{"settings", OffsetCh1}, {"checks", checks}});
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const CtlRun r = Provision(bench, sim, recipe, {"--operator", "Mei", "--json"});
    QVERIFY2(r.exitCode == 0, Said(r));
    const std::optional<Record> record = Only(bench);
    QVERIFY(record);
    // --json prints the record as kept.
    QCOMPARE(r.json().object(), record->toJson());
    QVERIFY(!record->uuid.isNull());
    QVERIFY(record->time >= before && record->time <= QDateTime::currentDateTimeUtc());
    QCOMPARE(record->host, QHostInfo::localHostName());
    QCOMPARE(record->operatorName, QStringLiteral("Mei"));
    QCOMPARE(record->version, QStringLiteral(KD_VERSION));
    QCOMPARE(record->port, QStringLiteral("COM1")); // the port the user knows, the device behind it
    QCOMPARE(record->device, sim.linkPath());
    QCOMPARE(record->station, 1);
    QVERIFY(record->framing && *record->framing == kd::LineFraming{});
    QCOMPARE(record->rate, 9600);
    QCOMPARE(record->moduleId, 4242);
    const auto ch1 = [](const QJsonObject &o, const char *key) { return o[QLatin1String(key)][QLatin1String("1")]; };
    QCOMPARE(ch1(record->settingsBefore, "offset").toDouble(), 0.0);
    QCOMPARE(ch1(record->settingsAfter, "offset").toDouble(), -0.5);
    QCOMPARE(record->settingsAfter[QLatin1String("station")].toInt(), 1);
    QCOMPARE(ch1(record->readings, "temperature").toDouble(), 24.5);
    QCOMPARE(record->readings[QLatin1String("samples")].toInt(), 3);
    QCOMPARE(record->checks.size(), 1);
    const QJsonObject check = record->checks.at(0).toObject();
    QCOMPARE(check[QLatin1String("name")].toString(), QStringLiteral("temperature CH1"));
    QCOMPARE(check[QLatin1String("measured")].toDouble(), 24.5);
    QCOMPARE(check[QLatin1String("expected")].toString(), QStringLiteral("24.5 ± 0.1"));
    QVERIFY(check[QLatin1String("pass")].toBool());
    QCOMPARE(record->result, Result::Pass);
    QCOMPARE(Requests(sim, QStringLiteral("01 03 00 28 00 04")), 3); // one read of the temperatures per sample

    // The operator defaults to the user.
    const CtlRun again = Provision(bench, sim, recipe);
    QVERIFY2(again.exitCode == 0, Said(again));
    QCOMPARE(bench.records().back().operatorName, QStringLiteral("lineworker"));
}

void TestCtlProvision::badRecipesSendNothing_data()
{
    QTest::addColumn<QByteArray>("recipe");
    QTest::addColumn<QString>("says");
    // Settings that would be fine, so the fault further on is what stops it.
    const QByteArray fine = R"("settings": {"offset": {"1": 1}, "baud": 19200})";
    const auto withCheck = [&](const QByteArray &check) { return "{" + fine + R"(, "checks": )" + check + "}"; };
    QTest::newRow("not JSON") << QByteArray("{ \"settings\"") << "is not a recipe";
    QTest::newRow("unknown parameter") << QByteArray(R"({"settings": {"gain": 1}})")
                                       << R"("gain" is not a setting of the module)";
    QTest::newRow("read-only parameter") << QByteArray(R"({"settings": {"temperature": {"1": 20}}})")
                                         << R"("temperature" is not a setting of the module)";
    QTest::newRow("value out of range") << QByteArray(R"({"settings": {"offset": {"all": 5000}}})")
                                        << "offset takes a number from -3276.8 to 3276.7";
    QTest::newRow("unknown channel") << QByteArray(R"({"settings": {"offset": {"5": 1}}})")
                                     << R"(offset has no "5": give 1 to 4 or "all")";
    QTest::newRow("one value for channels")
        << QByteArray(R"({"settings": {"k": 1000}})") << "k needs one value per channel";
    QTest::newRow("rate the module lacks") << QByteArray(R"({"settings": {"baud": 12345}})") << "baud takes one of";
    QTest::newRow("unknown key") << QByteArray(R"({"setting": {}})")
                                 << R"(unknown key "setting": give settings, factory, checks, identity, readings)";
    QTest::newRow("factory with a setting") << QByteArray(R"({"factory": {"station": 1, "offset": {"1": 0}}})")
                                            << "factory takes station, baud, parity and stop-bits, not offset";
    QTest::newRow("factory station 0") << QByteArray(R"({"factory": {"station": 0}})")
                                       << "factory: station takes a whole number from 1 to 247";
    QTest::newRow("malformed tolerance") << withCheck(R"({"temperature": {"1": {"expect": 25, "tolerance": "half"}}})")
                                         << R"(temperature CH1 needs "tolerance" as a number)";
    QTest::newRow("negative tolerance") << withCheck(R"({"temperature": {"2": {"expect": 25, "tolerance": -1}}})")
                                        << "temperature CH2: tolerance takes a number 0 or more";
    QTest::newRow("no expectation") << withCheck(R"({"temperature": {"1": {"tolerance": 1}}})")
                                    << R"(temperature CH1 needs "expect" as a number)";
    QTest::newRow("unknown key in a check")
        << withCheck(R"({"temperature": {"all": {"expect": 25, "tolerance": 1, "tol": 2}}})")
        << R"(unknown key "tol" in temperature CH1: give expect, tolerance)";
    QTest::newRow("unknown check") << withCheck(R"({"pressure": 1})") << R"(unknown key "pressure" in checks)";
    QTest::newRow("range upside down") << withCheck(R"({"module-temperature": {"min": 50, "max": 10}})")
                                       << "module-temperature needs {\"min\": DEG, \"max\": DEG}, min not above max";
    QTest::newRow("no samples") << withCheck(R"({"samples": 0})") << "samples takes a whole number from 1 to 1000";
    QTest::newRow("input state") << withCheck(R"({"inputs": {"1": "maybe"}})") << R"(inputs 1 takes "on" or "off")";
    QTest::newRow("no such input") << withCheck(R"({"inputs": {"0": "on"}})") << R"(inputs has no "0")";
}

void TestCtlProvision::badRecipesSendNothing()
{
    QFETCH(QByteArray, recipe);
    QFETCH(QString, says);
    TestBench bench;
    ModuleSimulator sim;
    QVERIFY2(sim.start(Module(1)), qPrintable(sim.error()));
    const CtlRun r = Provision(bench, sim, bench.file("recipe.json", recipe));
    QVERIFY2(r.exitCode == 2, Said(r));
    QVERIFY2(r.err.startsWith(QLatin1String("kd7263ctl: ")) && r.err.count(QLatin1Char('\n')) == 1, Said(r));
    QVERIFY2(r.err.contains(says), Said(r));
    QVERIFY2(r.err.contains(bench.path("recipe.json")), Said(r));
    QCOMPARE(r.out, QString());
    QCOMPARE(Requests(sim, QString()), 0);
    QVERIFY(!QFile::exists(bench.store())); // not even the store was opened
}

// Every problem of a recipe is named, each at its line and column; a file
// that is no JSON at the place where it stops being JSON.
void TestCtlProvision::aRecipeSaysWhereEveryProblemIs()
{
    TestBench bench;
    ModuleSimulator sim;
    QVERIFY2(sim.start(Module(1)), qPrintable(sim.error()));
    const QString recipe = bench.file("recipe.json", QByteArray("{\n"
                                                                "  \"settings\": {\"gain\": 1},\n"
                                                                "  \"checks\": {\"samples\": 0, \"pressure\": 1}\n"
                                                                "}\n"));
    const CtlRun r = Provision(bench, sim, recipe);
    QCOMPARE(r.exitCode, 2);
    const QStringList lines = r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    const QString at = QStringLiteral("kd7263ctl: ") + recipe + QLatin1Char(':');
    QVERIFY2(lines.at(0).startsWith(at + QStringLiteral("2:3: \"gain\" is not a setting of the module")), Said(r));
    QVERIFY2(lines.at(1).startsWith(at + QStringLiteral("3:28: unknown key \"pressure\" in checks")), Said(r));
    QCOMPARE(lines.at(2), at + QStringLiteral("3:14: checks: samples takes a whole number from 1 to 1000"));

    const QString broken = bench.file("broken.json", QByteArray("{\n  \"settings\": {\"offset\": {\"1\": 1}\n"));
    const CtlRun b = Provision(bench, sim, broken);
    QCOMPARE(b.exitCode, 2);
    QVERIFY2(b.err.startsWith(QStringLiteral("kd7263ctl: %1:3:1: is not a recipe").arg(broken)), Said(b));
    QCOMPARE(Requests(sim, QString()), 0);
}

void TestCtlProvision::aSnapshotIsARecipe()
{
    TestBench bench;
    ModuleSimulator model, fresh;
    QVERIFY2(model.start(Module(1, {"--type", "2=J", "--offset", "3=1.5", "--k-value", "4=1234", "--disabled", "1"})),
             qPrintable(model.error()));
    QVERIFY2(fresh.start(Module(2)), qPrintable(fresh.error()));
    const CtlRun snapshot = Ctl({"snapshot"}, {model.linkPath()});
    QVERIFY2(snapshot.exitCode == 0, Said(snapshot));
    const CtlRun r = Provision(bench, fresh, bench.file("model.json", snapshot.out.toUtf8()));
    QVERIFY2(r.exitCode == 0, Said(r));
    QCOMPARE(r.outLines(), QStringList{"PASS module 2"});
    QVERIFY2(r.err.contains(QLatin1String("4 of the recipe's 24 settings differ")), Said(r));
    const CtlRun after = Ctl({"snapshot"}, {fresh.linkPath()});
    QCOMPARE(after.json()[QLatin1String("settings")], snapshot.json()[QLatin1String("settings")]);
    QCOMPARE(Only(bench)->settingsAfter, snapshot.json()[QLatin1String("settings")].toObject());
}

void TestCtlProvision::aRoundedSettingIsSaid()
{
    TestBench bench;
    ModuleSimulator sim;
    QVERIFY2(sim.start(Module(12)), qPrintable(sim.error()));
    const QJsonObject offsets{{"offset", QJsonObject{{"1", 1.55}, {"2", 0.5}}}};
    const CtlRun r = Provision(bench, sim, bench.file("recipe.json", {{"settings", offsets}}));
    QVERIFY2(r.exitCode == 0, Said(r));
    QVERIFY2(r.errLines().contains(QStringLiteral("kd7263ctl: offset CH1: 1.55 → 1.6 (the module keeps tenths)")),
             Said(r));
    QCOMPARE(r.err.count(QLatin1String("keeps tenths")), 1); // CH2 is held as written
    const std::optional<Record> record = Only(bench);
    QVERIFY(record);
    QCOMPARE(record->settingsAfter[QLatin1String("offset")][QLatin1String("1")].toDouble(), 1.6);
}

void TestCtlProvision::newStationAndRateThroughARestart_data()
{
    QTest::addColumn<QStringList>("module");
    QTest::addColumn<QJsonObject>("factory"); // empty: none in the recipe
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("foundAt");
    QTest::newRow("at the command line's settings")
        << Module(301) << QJsonObject{} << QStringList{} << "station 1 at 9600 8N1";
    QTest::newRow("at the recipe's factory settings")
        << Module(302, {"--station", "5", "--baud", "38400"})
        << QJsonObject{{"station", 5}, {"baud", 38400}, {"parity", "NONE"}, {"stop-bits", "1.0"}} << QStringList{}
        << "station 5 at 38400 8N1";
    QTest::newRow("looked for on its port") << Module(303, {"--station", "3", "--baud", "57600"}) << QJsonObject{}
                                            << QStringList{"--port", "COM1"} << "station 3 at 57600 8N1";
}

void TestCtlProvision::newStationAndRateThroughARestart()
{
    QFETCH(QStringList, module);
    QFETCH(QJsonObject, factory);
    QFETCH(QStringList, options);
    QFETCH(QString, foundAt);
    TestBench bench;
    ModuleSimulator sim;
    QVERIFY2(sim.start(module), qPrintable(sim.error()));
    QJsonObject settings = OffsetCh1;
    settings["station"] = 7;
    settings["baud"] = 19200;
    settings["stop-bits"] = "2.0";
    QJsonObject recipe{
        {"settings", settings},
        {"checks",
         QJsonObject{{"temperature", QJsonObject{{"1", QJsonObject{{"expect", 24.5}, {"tolerance", 0.1}}}}}}}};
    if (!factory.isEmpty())
        recipe["factory"] = factory;
    const CtlRun r = Provision(bench, sim, bench.file("recipe.json", recipe), options);
    QVERIFY2(r.exitCode == 0, Said(r));
    QVERIFY2(r.outLines().size() == 1 && r.outLines().at(0).startsWith(QLatin1String("PASS module 30")), Said(r));
    QVERIFY2(r.err.contains(QStringLiteral("finding the module: %1 answers").arg(foundAt)), Said(r));
    // Each step said as it happened, in order.
    const QStringList steps{"finding the module: ",
                            "reading its settings: ",
                            "applying settings: offset CH1",
                            "applying communication settings: station: ",
                            "restarting: waiting",
                            "restarting: back at station 7 at 19200 8N2",
                            "verifying: ",
                            "checking: temperature CH1 24.5"};
    qsizetype at = 0;
    for (const QString &step : steps) {
        at = r.err.indexOf(QLatin1String("kd7263ctl: ") + step, at);
        QVERIFY2(at >= 0, qPrintable(step + QLatin1Char('\n') + r.err));
    }
    QVERIFY(!sim.waitForLine(QStringLiteral("^RESTARTED station=7 baud=19200 parity=N stop=2$")).isEmpty());
    const std::optional<Record> record = Only(bench);
    QVERIFY(record);
    QCOMPARE(record->rate, 19200);
    QCOMPARE(record->settingsAfter[QLatin1String("station")].toInt(), 7);
    QCOMPARE(record->settingsAfter[QLatin1String("baud")].toInt(), 19200);
    QCOMPARE(record->settingsAfter[QLatin1String("stop_bits")].toDouble(), 2.0);
    QCOMPARE(record->settingsBefore[QLatin1String("station")].toInt(), foundAt.section(QLatin1Char(' '), 1, 1).toInt());
    // The module answers where the recipe put it, and nowhere else.
    const CtlRun read =
        Ctl({"read", "station", "baud", "--json", "--station", "7", "--baud", "19200", "--stop-bits", "2"},
            {sim.linkPath()});
    QVERIFY2(read.exitCode == 0, Said(read));
    QCOMPARE(read.json().object(), (QJsonObject{{"station", 7}, {"baud", 19200}}));
    QCOMPARE(Ctl({"read", "id", "--station", "0"}, {sim.linkPath()}).exitCode, 1);
}

void TestCtlProvision::loopTakesOneModuleAfterAnother()
{
    TestBench bench;
    ModuleSimulator sim;
    QVERIFY2(sim.start(Module(1001)), qPrintable(sim.error()));
    const QJsonObject checks{{"temperature", QJsonObject{{"1", QJsonObject{{"expect", 24.5}, {"tolerance", 0.2}}}}}};
    const QString recipe = bench.file("recipe.json", {{"settings", OffsetCh1}, {"checks", checks}});
    Running loop({"provision", recipe, "--loop", "--records", bench.store()}, bench.env({sim.linkPath()}));
    const QString prompt = QStringLiteral("^kd7263ctl: connect the next module and press Enter");
    QVERIFY2(loop.waitForErr(prompt), loop.said());
    loop.type("");
    QVERIFY2(loop.waitFor([](const QStringList &l) { return l.size() == 1; }, 30000), loop.said());
    QCOMPARE(loop.lines().at(0), QStringLiteral("PASS module 1001"));
    QVERIFY2(loop.waitForErr(QStringLiteral("^kd7263ctl: 1 passed, 0 failed; last: module 1001, PASS$")), loop.said());
    QVERIFY2(loop.waitForErr(prompt), loop.said());

    // Enter with the same module still connected: it is not done again.
    loop.type("");
    QVERIFY2(loop.waitForErr(QStringLiteral("module ID 1001 is the module just done: swap it for the next one$")),
             loop.said());
    QVERIFY2(loop.waitForErr(prompt), loop.said());
    QCOMPARE(loop.lines().size(), 1);

    // The next module, a warmer one: it fails.
    QVERIFY2(sim.start(Module(1002, {"--temp", "1=27"})), qPrintable(sim.error()));
    loop.type("");
    QVERIFY2(loop.waitFor([](const QStringList &l) { return l.size() == 2; }, 30000), loop.said());
    QCOMPARE(loop.lines().at(1), QStringLiteral("FAIL module 1002: temperature CH1 26.5, expected 24.5 ± 0.2"));
    QVERIFY2(loop.waitForErr(QStringLiteral("^kd7263ctl: 1 passed, 1 failed; last: module 1002, FAIL$")), loop.said());
    QVERIFY2(loop.waitForErr(prompt), loop.said());

    // End of input ends the batch.
    loop.endInput();
    QVERIFY2(loop.finish(), loop.said());
    QCOMPARE(loop.exitCode(), 1);
    QVERIFY2(loop.errLines().last() == QLatin1String("kd7263ctl: done: 1 passed, 1 failed"), loop.said());
    const std::vector<Record> all = bench.records();
    QCOMPARE(all.size(), size_t(2));
    QCOMPARE(all.at(0).moduleId, 1001);
    QCOMPARE(all.at(0).result, Result::Pass);
    QCOMPARE(all.at(1).moduleId, 1002);
    QCOMPARE(all.at(1).result, Result::Fail);
}

void TestCtlProvision::interruptRecordsTheModuleAsAborted_data()
{
    QTest::addColumn<bool>("loop");
    QTest::newRow("one module") << false;
    QTest::newRow("a batch") << true;
}

void TestCtlProvision::interruptRecordsTheModuleAsAborted()
{
    QFETCH(bool, loop);
    TestBench bench;
    ModuleSimulator sim;
    QVERIFY2(sim.start(Module(55)), qPrintable(sim.error()));
    const QString recipe =
        bench.file("recipe.json", {{"settings", OffsetCh1}, {"checks", QJsonObject{{"settle-ms", 600000}}}});
    QStringList args{"provision", recipe, "--records", bench.store()};
    if (loop)
        args << "--loop";
    Running run(args, bench.env({sim.linkPath()}));
    if (loop) {
        QVERIFY2(run.waitForErr(QStringLiteral("press Enter")), run.said());
        run.type("");
    }
    QVERIFY2(run.waitForErr(QStringLiteral("^kd7263ctl: checking: settling for 600000 ms$")), run.said());
    QVERIFY2(run.interrupt(), run.said());
    QCOMPARE(run.exitCode(), 1);
    QCOMPARE(run.lines(), QStringList{"ABORTED module 55: interrupted while checking"});
    if (loop)
        QVERIFY2(run.errLines().last() == QLatin1String("kd7263ctl: done: 0 passed, 0 failed, 1 aborted"), run.said());
    const std::optional<Record> record = Only(bench);
    QVERIFY(record);
    QCOMPARE(record->result, Result::Aborted);
    QCOMPARE(record->reason, QStringLiteral("interrupted while checking"));
    QCOMPARE(record->moduleId, 55);
    // What was done before the interrupt is in the record.
    QCOMPARE(record->settingsAfter[QLatin1String("offset")][QLatin1String("1")].toDouble(), -0.5);
}

void TestCtlProvision::aFailureAfterWritesRecordsWhatTheModuleHolds_data()
{
    QTest::addColumn<bool>("lineLost");
    QTest::newRow("interrupted between writes") << false;
    QTest::newRow("the line lost between writes") << true;
}

// Stopped after some writes, the record says what the module now holds,
// read back from it, or names the settings that could not be read.
void TestCtlProvision::aFailureAfterWritesRecordsWhatTheModuleHolds()
{
    QFETCH(bool, lineLost);
    TestBench bench;
    ModuleSimulator sim;
    // Each reply late, so the test acts while the writes go on.
    QVERIFY2(sim.start(Module(66, {"--delay", "300"})), qPrintable(sim.error()));
    const QJsonObject settings{{"offset", QJsonObject{{"1", -0.5}}},
                               {"k", QJsonObject{{"2", 1234}}},
                               {"b", QJsonObject{{"3", 77}}},
                               {"enable", QJsonObject{{"4", "off"}}}};
    const QString recipe = bench.file("recipe.json", {{"settings", settings}});
    Running run({"--timeout", "2000", "provision", recipe, "--records", bench.store()},
                bench.env({sim.linkPath()}));
    QVERIFY2(run.waitForErr(QStringLiteral("^kd7263ctl: applying settings: ")), run.said());
    if (lineLost) {
        sim.stop();
        QVERIFY2(run.finish(), run.said());
    } else {
        QVERIFY2(run.interrupt(), run.said());
    }
    QCOMPARE(run.exitCode(), 1);
    const std::optional<Record> record = Only(bench);
    QVERIFY(record);
    QCOMPARE(record->result, lineLost ? Result::Fail : Result::Aborted);
    const QStringList names = record->settingsBefore.keys();
    QVERIFY(names.contains(QLatin1String("offset")));
    if (lineLost) {
        QCOMPARE(record->settingsAfter.keys(), QStringList{"not_read"});
        QStringList unread;
        for (const QJsonValue &v : record->settingsAfter[QLatin1String("not_read")].toArray())
            unread << v.toString();
        QCOMPARE(Sorted(unread), Sorted(names));
        return;
    }
    QVERIFY2(run.err().contains(QLatin1String("reading back: the module's settings are in the record")), run.said());
    // What a read of the module says now.
    const CtlRun now = Ctl(QStringList{"--timeout", "2000", "read", "--json"} + names, bench.env({sim.linkPath()}));
    QVERIFY2(now.exitCode == 0, Said(now));
    QCOMPARE(record->settingsAfter, now.json().object());
    QCOMPARE(record->settingsAfter[QLatin1String("offset")][QLatin1String("1")].toDouble(), -0.5);
}

// The store away (here a server nobody runs, its password in the URL): the
// result is still shown, the record waits in the spool, and the next
// provision with the store back writes it first.
// Ctrl-C while the module restarts to its new station and rate: the
// record holds what it holds, read where the restart sent it.
void TestCtlProvision::interruptInARestartReadsBackWhereItWent()
{
    TestBench bench;
    ModuleSimulator sim;
    // Silent for a while after its restart, so the interrupt comes in the wait for it.
    QVERIFY2(sim.start(Module(56, {"--restart-ms", "2500"})), qPrintable(sim.error()));
    QJsonObject settings = OffsetCh1;
    settings["station"] = 7;
    settings["baud"] = 19200;
    Running run({"provision", bench.file("recipe.json", {{"settings", settings}}), "--records", bench.store()},
                bench.env({sim.linkPath()}));
    QVERIFY2(
        run.waitForErr(QStringLiteral("^kd7263ctl: restarting: waiting up to 5 s for it at station 7 at 19200 8N1$")),
        run.said());
    QVERIFY2(run.interrupt(), run.said());
    QCOMPARE(run.exitCode(), 1);
    QCOMPARE(run.lines(), QStringList{"ABORTED module 56: interrupted while restarting"});
    const std::optional<Record> record = Only(bench);
    QVERIFY(record);
    QCOMPARE(record->result, Result::Aborted);
    const QJsonObject after = record->settingsAfter;
    QVERIFY2(!after.contains(QLatin1String("not_read")), QJsonDocument(after).toJson().constData());
    QCOMPARE(after[QLatin1String("station")].toInt(), 7);
    QCOMPARE(after[QLatin1String("baud")].toInt(), 19200);
    QCOMPARE(after[QLatin1String("offset")][QLatin1String("1")].toDouble(), -0.5);
    QCOMPARE(after[QLatin1String("read_at")].toString(), QStringLiteral("station 7 at 19200 8N1"));
}

void TestCtlProvision::anAwayStoreSpools()
{
    TestBench bench;
    ModuleSimulator sim;
    QVERIFY2(sim.start(Module(88)), qPrintable(sim.error()));
    const QString recipe = bench.file("recipe.json", {{"settings", OffsetCh1}});
    const QString away = QStringLiteral("postgresql://bench:s3cret@127.0.0.1:1/records");
    const CtlRun spooled = Ctl({"provision", recipe, "--json", "--records", away}, bench.env({sim.linkPath()}), 60000);
    QVERIFY2(spooled.exitCode == 0, Said(spooled));
    const QString uuid = spooled.json()[QLatin1String("uuid")].toString();
    QVERIFY2(!uuid.isEmpty(), Said(spooled));
    QCOMPARE(bench.spooled(), QStringList{uuid + QStringLiteral(".json")});
    QVERIFY2(spooled.err.contains(QStringLiteral("record %1 kept in the spool %2").arg(uuid, bench.spoolDir())),
             Said(spooled));
    QVERIFY2(spooled.err.contains(QLatin1String("postgresql://bench:***@127.0.0.1:1/records")), Said(spooled));
    for (const QString &line : spooled.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        QVERIFY2(line.startsWith(QLatin1String("kd7263ctl: ")),
                 Said(spooled)); // one line each, whatever the server said
    QFile file(QDir(bench.spoolDir()).filePath(uuid + QStringLiteral(".json")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    for (const QByteArray &text : {spooled.out.toUtf8(), spooled.err.toUtf8(), file.readAll()})
        QVERIFY2(!text.contains("s3cret"), text.constData());

    const CtlRun next = Provision(bench, sim, recipe);
    QVERIFY2(next.exitCode == 0, Said(next));
    QVERIFY2(next.err.contains(QLatin1String("1 spooled record written to")), Said(next));
    QVERIFY(bench.spooled().isEmpty());
    const std::vector<Record> all = bench.records();
    QCOMPARE(all.size(), size_t(2));
    QCOMPARE(all.at(0).uuid, QUuid::fromString(uuid));
    QCOMPARE(all.at(0).toJson(), spooled.json().object());
}

QTEST_GUILESS_MAIN(TestCtlProvision)
#include "tst_ctl_provision.moc"
