// kd7263ctl records as a process on a real store: an SQLite file, and again
// inside a throw-away PostgreSQL cluster (KD_TEST_STORE). Filters, the three
// ways of listing, one record in full, the spool's sync, and where the store
// is when nobody says.

#include "bench.h"

#include "spool.h"

#include <QJsonArray>
#include <QSettings>

using namespace kd::records;

namespace {

const QDateTime T0 = QDateTime::fromString(QStringLiteral("2026-12-01T08:00:00.000Z"), Qt::ISODateWithMs);

Record Sample(int moduleId, Result result, const QDateTime &time, const QString &reason = {})
{
    Record r = Record::begin();
    r.time = time;
    r.operatorName = QStringLiteral("Mei");
    r.version = QStringLiteral("1.0");
    r.port = QStringLiteral("COM1 (/dev/ttyUSB0)");
    r.rate = 19200;
    r.moduleId = moduleId;
    r.settingsBefore = {{"station", 1}};
    r.settingsAfter = {{"station", 7}};
    r.readings = {{"temperature", QJsonObject{{"1", 25.1}}}};
    r.checks = QJsonArray{QJsonObject{{"name", "temperature CH1"}, {"pass", result == Result::Pass}}};
    r.result = result;
    r.reason = reason;
    return r;
}

// The records every listing test starts from, oldest first.
QList<Record> Fixture()
{
    return {Sample(11, Result::Pass, T0),
            Sample(12, Result::Fail, T0.addSecs(3600), QStringLiteral("temperature CH1 26, expected \"25 ± 0.5\"")),
            Sample(11, Result::Aborted, T0.addDays(1), QStringLiteral("interrupted while checking")),
            Sample(13, Result::Pass, T0.addDays(2)), Sample(12, Result::Pass, T0.addDays(2).addSecs(60))};
}

// RFC 4180: fields split at commas outside quotes, "" a quote inside them.
QList<QStringList> ParseCsv(const QString &text)
{
    QList<QStringList> rows{{}};
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted && c == QLatin1Char('"') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
            field += c;
            ++i;
        } else if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (!quoted && c == QLatin1Char(',')) {
            rows.last() << field;
            field.clear();
        } else if (!quoted && c == QLatin1Char('\n')) {
            rows.last() << field;
            field.clear();
            rows << QStringList();
        } else {
            field += c;
        }
    }
    if (rows.last().isEmpty())
        rows.removeLast();
    return rows;
}

} // namespace

class TestCtlRecords : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestBench> m_bench;
    QList<Record> m_fixture;

    CtlRun records(const QStringList &args) const
    {
        return Ctl(QStringList{"records", "--records", m_bench->store()} + args, m_bench->env());
    }

private slots:
    void init()
    {
        m_bench = std::make_unique<TestBench>();
        m_fixture = Fixture();
        for (const Record &r : m_fixture)
            QVERIFY(m_bench->write(r));
    }

    void filters_data();
    void filters();
    void jsonHasEveryField();
    void csvForASpreadsheet();
    void textOneLineEach();
    void showOneInFull();
    void badFiltersAreUsage_data();
    void badFiltersAreUsage();
    void syncWritesEachSpooledRecordOnce();
    void whereTheStoreIs_data();
    void whereTheStoreIs();
};

void TestCtlRecords::filters_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QList<int>>("expected"); // fixture rows, in order
    QTest::newRow("all") << QStringList{} << QList<int>{0, 1, 2, 3, 4};
    QTest::newRow("since a day") << QStringList{"--since", "2026-12-02"} << QList<int>{2, 3, 4};
    QTest::newRow("since a time") << QStringList{"--since", "2026-12-01T09:00"} << QList<int>{1, 2, 3, 4};
    QTest::newRow("since a time with its zone")
        << QStringList{"--since", "2026-12-01T10:00:00+01:00"} << QList<int>{1, 2, 3, 4};
    QTest::newRow("since a time, just after")
        << QStringList{"--since", "2026-12-01T09:00:00.001Z"} << QList<int>{2, 3, 4};
    QTest::newRow("passed") << QStringList{"--result", "pass"} << QList<int>{0, 3, 4};
    QTest::newRow("failed") << QStringList{"--result", "fail"} << QList<int>{1};
    QTest::newRow("aborted") << QStringList{"--result", "aborted"} << QList<int>{2};
    QTest::newRow("one module") << QStringList{"--id", "12"} << QList<int>{1, 4};
    QTest::newRow("everything at once") << QStringList{"--id", "12", "--since", "2026-12-02", "--result", "pass"}
                                        << QList<int>{4};
    QTest::newRow("nothing") << QStringList{"--since", "2027-01-01"} << QList<int>{};
}

void TestCtlRecords::filters()
{
    QFETCH(QStringList, args);
    QFETCH(QList<int>, expected);
    const CtlRun r = records(args + QStringList{"--json"});
    QVERIFY2(r.exitCode == 0, Said(r));
    QStringList got, want;
    for (const QJsonValue &v : r.json().array())
        got << v[QLatin1String("uuid")].toString();
    for (int i : expected)
        want << m_fixture.at(i).uuid.toString(QUuid::WithoutBraces);
    QCOMPARE(got, want);
}

void TestCtlRecords::jsonHasEveryField()
{
    const CtlRun r = records({"--json"});
    QVERIFY2(r.exitCode == 0, Said(r));
    const QJsonArray rows = r.json().array();
    QCOMPARE(rows.size(), m_fixture.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QJsonObject row = rows.at(i).toObject();
        for (const char *key : {"uuid", "time", "module_id", "result", "operator", "host"})
            QVERIFY2(row.contains(QLatin1String(key)), key);
        QCOMPARE(row, m_fixture.at(i).toJson());
    }
}

void TestCtlRecords::csvForASpreadsheet()
{
    const CtlRun r = records({"--csv", "--result", "fail"});
    QVERIFY2(r.exitCode == 0, Said(r));
    const QList<QStringList> rows = ParseCsv(r.out);
    QCOMPARE(rows.size(), 2);
    const QStringList header = rows.at(0);
    QCOMPARE(
        header.mid(0, 10),
        (QStringList{"uuid", "time", "host", "operator", "version", "port", "rate", "module_id", "result", "reason"}));
    QCOMPARE(rows.at(1).size(), header.size());
    // Every column is the record's own, the JSON ones as compact JSON.
    const QJsonObject expected = m_fixture.at(1).toJson();
    for (qsizetype c = 0; c < header.size(); ++c) {
        const QJsonValue v = expected.value(header.at(c));
        const QString field = rows.at(1).at(c);
        if (v.isObject())
            QCOMPARE(QJsonDocument::fromJson(field.toUtf8()).object(), v.toObject());
        else if (v.isArray())
            QCOMPARE(QJsonDocument::fromJson(field.toUtf8()).array(), v.toArray());
        else if (v.isDouble())
            QCOMPARE(field.toInt(), v.toInt());
        else
            QCOMPARE(field, v.toString());
    }
    // The reason's comma and quotes come through quoted.
    QVERIFY2(r.out.contains(QStringLiteral(R"(,"temperature CH1 26, expected ""25 ± 0.5""",)")), qPrintable(r.out));
}

void TestCtlRecords::textOneLineEach()
{
    const CtlRun r = records({"--since", "2026-12-02"});
    QVERIFY2(r.exitCode == 0, Said(r));
    const QStringList lines = r.outLines();
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.at(0).contains(QRegularExpression(
        QStringLiteral("^2026-12-02T08:00:00.000Z  %1\\s+11  aborted  Mei  \\S+  interrupted while checking$")
            .arg(m_fixture.at(2).uuid.toString(QUuid::WithoutBraces)))));
    QVERIFY(lines.at(1).contains(QStringLiteral("13  pass")));
}

void TestCtlRecords::showOneInFull()
{
    const Record &r = m_fixture.at(1);
    const CtlRun shown = records({"show", r.uuid.toString(QUuid::WithoutBraces)});
    QVERIFY2(shown.exitCode == 0, Said(shown));
    QCOMPARE(shown.json().object(), r.toJson());
    const QString stranger = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const CtlRun missing = records({"show", stranger});
    QCOMPARE(missing.exitCode, 1);
    QVERIFY2(missing.err.startsWith(QStringLiteral("kd7263ctl: no record %1 in ").arg(stranger)), Said(missing));
    QCOMPARE(missing.out, QString());
}

void TestCtlRecords::badFiltersAreUsage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("says");
    QTest::newRow("date") << QStringList{"--since", "yesterday"} << "--since takes a date";
    QTest::newRow("result") << QStringList{"--result", "passed"} << "--result takes pass, fail or aborted";
    QTest::newRow("id") << QStringList{"--id", "70000"} << "--id takes a module ID, 0 to 65535";
    QTest::newRow("two formats") << QStringList{"--json", "--csv"} << "give --json or --csv, not both";
    QTest::newRow("uuid") << QStringList{"show", "42"} << "records show takes a record's UUID";
    QTest::newRow("mistyped command") << QStringList{"shwo"} << "unknown command 'shwo'; did you mean 'show'?";
}

void TestCtlRecords::badFiltersAreUsage()
{
    QFETCH(QStringList, args);
    QFETCH(QString, says);
    const CtlRun r = records(args);
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.err.count(QLatin1Char('\n')), 1);
    QVERIFY2(r.err.startsWith(QLatin1String("kd7263ctl: ") + says), Said(r));
    QCOMPARE(r.out, QString());
}

void TestCtlRecords::syncWritesEachSpooledRecordOnce()
{
    Spool spool(m_bench->spoolDir());
    QString error;
    const QList<Record> waiting{Sample(21, Result::Pass, T0.addDays(3)), Sample(22, Result::Fail, T0.addDays(3)),
                                m_fixture.at(0)}; // this one reached the store after all
    for (const Record &r : waiting)
        QVERIFY2(spool.keep(r, &error), qPrintable(error));
    const CtlRun sync = records({"sync"});
    QVERIFY2(sync.exitCode == 0, Said(sync));
    QVERIFY2(sync.err.contains(QLatin1String("3 spooled records written to ")), Said(sync));
    QVERIFY(m_bench->spooled().isEmpty());
    QCOMPARE(m_bench->records().size(), size_t(m_fixture.size() + 2));
    const CtlRun again = records({"sync"});
    QVERIFY2(again.exitCode == 0 && again.err.contains(QLatin1String("0 spooled records written")), Said(again));
    QCOMPARE(m_bench->records().size(), size_t(m_fixture.size() + 2));
}

void TestCtlRecords::whereTheStoreIs_data()
{
    QTest::addColumn<QStringList>("given"); // of option, env, settings
    QTest::addColumn<QString>("used");      // the one of them, or "default"
    QTest::newRow("option first") << QStringList{"option", "env", "settings"} << "option";
    QTest::newRow("then the environment") << QStringList{"env", "settings"} << "env";
    QTest::newRow("then the settings file") << QStringList{"settings"} << "settings";
    QTest::newRow("else the bench's own") << QStringList{} << "default";
}

void TestCtlRecords::whereTheStoreIs()
{
    QFETCH(QStringList, given);
    QFETCH(QString, used);
    const TestBench &b = *m_bench;
    const auto file = [&](const QString &source) { return b.path(source + QStringLiteral(".sqlite")); };
    QProcessEnvironment env = b.env();
    QStringList args{"records"};
    if (given.contains(QLatin1String("option")))
        args << "--records" << file(QStringLiteral("option"));
    if (given.contains(QLatin1String("env")))
        env.insert(QStringLiteral("KD7263_RECORDS"), file(QStringLiteral("env")));
    if (given.contains(QLatin1String("settings"))) {
        QSettings ini(b.configDir() + QStringLiteral("/kd7263ctl.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("records"), file(QStringLiteral("settings")));
    }
    const CtlRun r = Ctl(args, env);
    QVERIFY2(r.exitCode == 0 && r.out.isEmpty(), Said(r));
    const QString expected = used == QLatin1String("default") ? b.defaultStore() : file(used);
    for (const QString &candidate : {file(QStringLiteral("option")), file(QStringLiteral("env")),
                                     file(QStringLiteral("settings")), b.defaultStore()})
        QVERIFY2(QFile::exists(candidate) == (candidate == expected), qPrintable(candidate));
}

QTEST_GUILESS_MAIN(TestCtlRecords)
#include "tst_ctl_records.moc"
