// kd7263ctl records as a process on a real store: an SQLite file, and again
// inside a throw-away PostgreSQL cluster (KD_TEST_STORE). Filters, the three
// ways of listing, one record in full, the spool's sync, and where the store
// is when nobody says; faults made real: a full and a read-only file system
// (tmpfs mounts of the test's own), a damaged spool file, a store another
// process is writing, text from outside that would forge lines or formulas,
// a password in the process list.

#include "bench.h"
#include "support/simulator.h"

#include "csvrows.h"
#include "spool.h"

#include <QJsonArray>
#include <QSettings>
#include <QHostInfo>
#include <QSqlError>
#include <QTcpServer>
#include <QScopeGuard>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

using namespace kd::records;

namespace {

const QDateTime T0 = QDateTime::fromString(QStringLiteral("2026-12-01T08:00:00.000Z"), Qt::ISODateWithMs);

Record Sample(int moduleId, Result result, const QDateTime &time, const QString &reason = {})
{
    Record r = Record::begin();
    r.time = time;
    r.operatorName = QStringLiteral("Mei");
    r.version = QStringLiteral("1.0");
    r.port = QStringLiteral("COM1");
    r.device = QStringLiteral("/dev/ttyUSB0");
    r.station = 1;
    r.rate = 19200;
    r.framing = kd::LineFraming{};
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

// A tmpfs mounted for the test, gone with it; mounted() false where the
// test may not mount (not root, a container without the right).
class Tmpfs
{
public:
    Tmpfs(const QString &dir, const QString &options) : m_dir(dir)
    {
        QDir().mkpath(dir);
        m_mounted = run(QStringLiteral("mount"), {"-t", "tmpfs", "-o", options, "tmpfs", dir});
    }
    ~Tmpfs()
    {
        if (m_mounted)
            run(QStringLiteral("umount"), {"-l", m_dir});
    }
    bool mounted() const { return m_mounted; }
    bool readOnly() { return run(QStringLiteral("mount"), {"-o", "remount,ro", m_dir}); }
    // Fills it to the last byte.
    bool fill()
    {
        QFile f(m_dir + QStringLiteral("/fill"));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        const QByteArray block(4096, '\0');
        while (f.write(block) == block.size()) {
        }
        while (f.write(block.left(1)) == 1) {
        }
        return true;
    }

private:
    static bool run(const QString &program, const QStringList &args)
    {
        QProcess p;
        p.start(program, args);
        return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    QString m_dir;
    bool m_mounted = false;
};

QStringList Module(int id)
{
    return {"--fixed", "--id", QString::number(id), "--temp", "1=25"};
}

// A connection of the test's own to the bench's store, as another bench
// or a person with a database client would have; closed when it goes.
class Raw
{
public:
    explicit Raw(const TestBench &bench)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(bench.isServer() ? "QPSQL" : "QSQLITE", Name);
        if (!bench.isServer())
            db.setDatabaseName(bench.store()); // the server's: libpq's PG* defaults
        m_open = db.open();
    }
    ~Raw() { QSqlDatabase::removeDatabase(Name); }
    bool isOpen() const { return m_open; }
    // Runs `statement`; its error, or nothing.
    QString exec(const QString &statement)
    {
        QSqlQuery q(QSqlDatabase::database(Name));
        return q.exec(statement) ? QString() : q.lastError().text() + QStringLiteral(": ") + statement;
    }

private:
    static constexpr char Name[] = "raw";
    bool m_open = false;
};

// The JSON lines of standard error that hold a record.
QList<QJsonObject> RecordsSaid(const QString &err)
{
    QList<QJsonObject> out;
    for (const QString &line : err.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1Char('{')))
            out << QJsonDocument::fromJson(line.toUtf8()).object();
    return out;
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
    // A recipe that writes one setting.
    QString recipe() const
    {
        return m_bench->file("recipe.json", QJsonObject{{"settings", QJsonObject{{"k", QJsonObject{{"all", 1200}}}}}});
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
    void outsideTextIsNeverAFormat();
    void aLongNamePadsOnlyItsOwnRow();
    void whereTheStoreIs_data();
    void whereTheStoreIs();
    void aRecordWithNowhereToGoFailsAndIsShown();
    void damagedSpoolFilesAreNamedAndSetAside();
    void concurrentSyncsCountWhatEachWrote();
    void listingOnAReadOnlyStore();
    void listingWhileAnotherWrites();
    void aStoreThatIsNot_data();
    void aStoreThatIsNot();
    void textFromOutsideIsNeutralised();
    void csvOnATerminalWritesControlsOut();
    void operatorWithControlCharactersRefused_data();
    void operatorWithControlCharactersRefused();
    void showTakesAUniquePrefix();
    void noPasswordInTheProcessList_data();
    void noPasswordInTheProcessList();
    void anExportCutShortFails();
    void aDamagedJsonColumnKeepsTheExportValid();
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
        for (const char *key : {"uuid", "time", "id", "result", "operator", "host"})
            QVERIFY2(row.contains(QLatin1String(key)), key);
        QCOMPARE(row, m_fixture.at(i).toJson());
    }
    // Streamed as it comes: one array, a record a line, so a script may also read it line by line.
    const QStringList lines = r.outLines();
    QCOMPARE(lines.size(), m_fixture.size() + 2);
    QCOMPARE(lines.first(), QStringLiteral("["));
    QCOMPARE(lines.last(), QStringLiteral("]"));
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        QString line = lines.at(i);
        if (line.endsWith(QLatin1Char(',')))
            line.chop(1);
        QCOMPARE(QJsonDocument::fromJson(line.toUtf8()).object(), m_fixture.at(i - 1).toJson());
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
        header.mid(0, 15),
        (QStringList{"uuid", "time", "host", "operator", "version", "port", "device", "station", "id", "baud", "parity",
                     "stop_bits", "data_bits", "result", "reason"}));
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
    Record longName = Sample(13, Result::Pass, T0.addDays(2).addSecs(30));
    longName.operatorName = QStringLiteral("王小明 (night shift)");
    QVERIFY(m_bench->write(longName));
    const CtlRun r = records({"--since", "2026-12-02"});
    QVERIFY2(r.exitCode == 0, Said(r));
    const QStringList lines = r.outLines();
    QCOMPARE(lines.size(), 5);
    QVERIFY2(lines.at(0).contains(
                 QRegularExpression(QStringLiteral("^TIME +UUID +MODULE +RESULT +OPERATOR +HOST +REASON$"))),
             qPrintable(lines.at(0)));
    QVERIFY(lines.at(1).contains(QRegularExpression(
        QStringLiteral("^2026-12-02T08:00:00.000Z  %1 +11  aborted  Mei +\\S+ +interrupted while checking$")
            .arg(m_fixture.at(2).uuid.toString(QUuid::WithoutBraces)))));
    QVERIFY(lines.at(2).contains(QRegularExpression(QStringLiteral("\\b13  pass "))));
    // The host column starts in the same place on every line, a wide name or not.
    const qsizetype fixed = QStringLiteral("2026-12-02T08:00:00.000Z  ").size() + 36 + 2 + 6 + 2 + 7 + 2;
    const auto hostColumn = [&](const QString &line) {
        for (const QString &name : {longName.operatorName, QStringLiteral("OPERATOR"), QStringLiteral("Mei")}) {
            if (line.mid(fixed, name.size()) != name)
                continue;
            const QString rest = line.mid(fixed + name.size());
            const qsizetype spaces = rest.indexOf(QRegularExpression(QStringLiteral("\\S")));
            return fixed + name.size() + name.count(QRegularExpression(QStringLiteral("\\p{Han}"))) + spaces;
        }
        return qsizetype(-1);
    };
    for (const QString &line : lines)
        QCOMPARE(hostColumn(line), hostColumn(lines.at(0)));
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
    QVERIFY2(sync.err.contains(QRegularExpression(QStringLiteral("2 spooled records written to \\S+, 1 there already, "
                                                                 "0 left"))),
             Said(sync));
    QVERIFY(m_bench->spooled().isEmpty());
    QCOMPARE(m_bench->records().size(), size_t(m_fixture.size() + 2));
    const CtlRun again = records({"sync"});
    QVERIFY2(again.exitCode == 0 && again.err.contains(QLatin1String("0 spooled records written")), Said(again));
    QCOMPARE(m_bench->records().size(), size_t(m_fixture.size() + 2));
    QVERIFY2(spool.keep(Sample(23, Result::Pass, T0.addDays(4)), &error), qPrintable(error));
    const CtlRun one = records({"sync"});
    QVERIFY2(one.exitCode == 0 && one.err.contains(QLatin1String("1 spooled record written")), Said(one));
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
    // A store of each kind, each with a record of its own: the listing shows which one it read.
    QDir().mkpath(QFileInfo(b.defaultStore()).absolutePath());
    QMap<QString, QString> uuidOf;
    for (const QString &source :
         {QStringLiteral("option"), QStringLiteral("env"), QStringLiteral("settings"), QStringLiteral("default")}) {
        QString error;
        auto store = RecordStore::open(source == QLatin1String("default") ? b.defaultStore() : file(source), &error);
        QVERIFY2(store, qPrintable(error));
        const Record r = Sample(1, Result::Pass, T0);
        QVERIFY2(store->write(r, &error), qPrintable(error));
        uuidOf[source] = r.uuid.toString(QUuid::WithoutBraces);
    }
    QProcessEnvironment env = b.env();
    QStringList args{"records", "--json"};
    if (given.contains(QLatin1String("option")))
        args << "--records" << file(QStringLiteral("option"));
    if (given.contains(QLatin1String("env")))
        env.insert(QStringLiteral("KD7263_RECORDS"), file(QStringLiteral("env")));
    if (given.contains(QLatin1String("settings"))) {
        QSettings ini(b.configDir() + QStringLiteral("/kd7263ctl.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("records"), file(QStringLiteral("settings")));
    }
    const CtlRun r = Ctl(args, env);
    QVERIFY2(r.exitCode == 0, Said(r));
    const QJsonArray rows = r.json().array();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.at(0)[QLatin1String("uuid")].toString(), uuidOf.value(used));
}

// Store and spool on one full file system: no "kept", exit 1, and the record
// itself on standard error, the last place it can go.
void TestCtlRecords::aRecordWithNowhereToGoFailsAndIsShown()
{
    Tmpfs disk(m_bench->path(QStringLiteral("disk")), QStringLiteral("size=1m"));
    if (!disk.mounted())
        QSKIP("cannot mount a tmpfs here (needs root): the full disk is not tried");
    ModuleSimulator sim;
    QVERIFY2(sim.start(Module(4711)), qPrintable(sim.error()));
    QProcessEnvironment env = m_bench->env({sim.linkPath()});
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_bench->path(QStringLiteral("disk/data")));
    const QString store = m_bench->path(QStringLiteral("disk/records.sqlite"));
    const QString recipeFile = recipe();
    const QStringList provision{"provision", recipeFile, "--records", store};

    const CtlRun first = Ctl(provision, env, 60000);
    QVERIFY2(first.exitCode == 0, Said(first));
    QCOMPARE(first.err.count(QLatin1String("made a new record store ")), 1);

    QVERIFY(disk.fill());
    const CtlRun full = Ctl(provision, env, 60000);
    QVERIFY2(full.exitCode == 1, Said(full));
    QCOMPARE(full.out.trimmed(), QStringLiteral("PASS module 4711"));
    QVERIFY2(!full.err.contains(QLatin1String("kept in the spool")), Said(full));
    QVERIFY2(!full.err.contains(QLatin1String("made a new record store")), Said(full));
    QVERIFY2(full.err.contains(QRegularExpression(QStringLiteral("record \\S+ could not be kept: the store: .*; the "
                                                                 "spool: .*No space left on device"))),
             Said(full));
    const QList<QJsonObject> shown = RecordsSaid(full.err);
    QCOMPARE(shown.size(), 1);
    const std::optional<Record> r = Record::fromJson(shown.front());
    QVERIFY(r);
    QCOMPARE(r->moduleId, 4711);
    QCOMPARE(r->result, Result::Pass);
    // Nothing half-written left to be synced as a record later.
    const QDir spool(m_bench->path(QStringLiteral("disk/data/kd7263/spool")));
    QCOMPARE(spool.entryList(QDir::Files | QDir::Hidden), QStringList());
}

// A spool file cut short is named, kept aside (not deleted, not synced again
// unseen), the sound ones are written, and the sync exits 1.
// A %1 to %9 in a store's name, an operator's name or a port's path is
// text: a message that fed it through another arg() would fill it in.
void TestCtlRecords::outsideTextIsNeverAFormat()
{
    const QString marks = QStringLiteral("%1%2%3%4%5%6%7%8%9");
    // The store, named with the marks; a record waiting in the spool for it.
    const QString store = m_bench->isServer()
        ? m_bench->store() + QStringLiteral("?application_name=kd")
            + QString::fromLatin1(QUrl::toPercentEncoding(marks))
        : m_bench->path(QStringLiteral("store ") + marks + QStringLiteral(".sqlite"));
    QString error;
    QVERIFY2(RecordStore::open(store, &error), qPrintable(error));
    Record waiting = Sample(71, Result::Pass, T0.addDays(6));
    waiting.operatorName = QStringLiteral("Mei ") + marks;
    QVERIFY2(Spool(m_bench->spoolDir()).keep(waiting, &error), qPrintable(error));
    const CtlRun sync = Ctl({"records", "sync", "--records", store}, m_bench->env());
    QVERIFY2(sync.exitCode == 0, Said(sync));
    QVERIFY2(sync.err.contains(QStringLiteral("1 spooled record written to ") + store + QStringLiteral(", 0 left")),
             Said(sync));

    // The operator, as listed.
    const CtlRun listed = Ctl({"records", "--records", store, "--id", "71"}, m_bench->env());
    QVERIFY2(listed.exitCode == 0 && listed.outLines().size() == 2, Said(listed));
    QVERIFY2(listed.outLines().at(1).contains(QStringLiteral("  Mei ") + marks + QStringLiteral("  ")), Said(listed));

    // A port's path, in the message of a station that does not answer.
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed"}), qPrintable(sim.error()));
    const QString port = m_bench->path(QStringLiteral("line ") + marks);
    QVERIFY(QFile::link(sim.linkPath(), port));
    const CtlRun read = Ctl({"--port", port, "--station", "9", "read", "temperature"}, m_bench->env());
    QCOMPARE(read.exitCode, 1);
    QVERIFY2(read.err.contains(port + QStringLiteral(" at 9600 baud, 8N1")), Said(read));
}

void TestCtlRecords::aLongNamePadsOnlyItsOwnRow()
{
    Record long_ = Sample(72, Result::Pass, T0.addDays(6));
    long_.operatorName = QString(120 * 1024, QLatin1Char('M'));
    QVERIFY(m_bench->write(long_));
    const CtlRun r = records({});
    QVERIFY2(r.exitCode == 0, Said(r));
    const QStringList rows = r.outLines();
    QCOMPARE(rows.size(), m_fixture.size() + 2);
    for (const QString &row : rows) {
        if (row.contains(long_.operatorName)) // the name itself, whole
            continue;
        QVERIFY2(row.size() < 200, qPrintable(row.left(300)));
    }
    QCOMPARE(rows.filter(long_.operatorName).size(), 1);
    // Short names still line up under the heading.
    const qsizetype host = rows.at(0).indexOf(QLatin1String("HOST"));
    QCOMPARE(rows.at(1).indexOf(m_fixture.at(0).host), host);
}

void TestCtlRecords::damagedSpoolFilesAreNamedAndSetAside()
{
    Spool spool(m_bench->spoolDir());
    QString error;
    const Record sound = Sample(31, Result::Pass, T0.addDays(5)), cut = Sample(32, Result::Pass, T0.addDays(5));
    for (const Record &r : {sound, cut})
        QVERIFY2(spool.keep(r, &error), qPrintable(error));
    const QString cutFile = m_bench->spoolDir() + QLatin1Char('/') + cut.uuid.toString(QUuid::WithoutBraces) + ".json";
    QVERIFY(QFile::resize(cutFile, QFileInfo(cutFile).size() / 2));
    const QByteArray halfRecord = [&] {
        QFile f(cutFile);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    const CtlRun sync = records({"sync"});
    QCOMPARE(sync.exitCode, 1);
    QVERIFY2(sync.err.contains(QStringLiteral("a spool file cannot be read: %1: not JSON").arg(cutFile)), Said(sync));
    QVERIFY2(sync.err.contains(QLatin1String("1 spooled record written to ")), Said(sync));
    QVERIFY2(sync.err.contains(QLatin1String("1 damaged file moved aside to ")), Said(sync));
    const QString aside = spool.damagedDir() + QLatin1Char('/') + QFileInfo(cutFile).fileName();
    QFile kept(aside);
    QVERIFY2(kept.open(QIODevice::ReadOnly), qPrintable(aside));
    QCOMPARE(kept.readAll(), halfRecord);
    QVERIFY(m_bench->spooled().isEmpty());
    Query q;
    q.moduleId = 31;
    QCOMPARE(m_bench->records(q).size(), size_t(1));

    // Set aside, it is not met again.
    const CtlRun again = records({"sync"});
    QVERIFY2(again.exitCode == 0 && !again.err.contains(QLatin1String("cannot be read")), Said(again));
}

// Two syncs at once: each record written by one of them, counted once.
void TestCtlRecords::concurrentSyncsCountWhatEachWrote()
{
    Spool spool(m_bench->spoolDir());
    QString error;
    constexpr int Waiting = 60;
    for (int i = 0; i < Waiting; ++i)
        QVERIFY2(spool.keep(Sample(500 + i, Result::Pass, T0.addDays(6).addSecs(i)), &error), qPrintable(error));
    Running a({"records", "sync", "--records", m_bench->store()}, m_bench->env());
    Running b({"records", "sync", "--records", m_bench->store()}, m_bench->env());
    QVERIFY2(a.finish(60000) && a.exitCode() == 0, a.said());
    QVERIFY2(b.finish(60000) && b.exitCode() == 0, b.said());
    int total = 0;
    for (Running *r : {&a, &b}) {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("(\\d+) spooled records? written to \\S+(, (\\d+) there already)?"))
                .match(r->err());
        QVERIFY2(m.hasMatch(), r->said());
        QCOMPARE(m.captured(3).toInt(), 0);
        total += m.captured(1).toInt();
    }
    QCOMPARE(total, Waiting);
    QVERIFY(m_bench->spooled().isEmpty());
    QCOMPARE(m_bench->records().size(), size_t(m_fixture.size() + Waiting));
}

// A listing never writes: it works on a store on a read-only mount.
void TestCtlRecords::listingOnAReadOnlyStore()
{
    Tmpfs disk(m_bench->path(QStringLiteral("ro")), QStringLiteral("size=4m"));
    if (!disk.mounted())
        QSKIP("cannot mount a tmpfs here (needs root): the read-only store is not tried");
    const QString store = m_bench->path(QStringLiteral("ro/records.sqlite"));
    {
        QString error;
        auto s = RecordStore::open(store, &error);
        QVERIFY2(s, qPrintable(error));
        for (const Record &r : m_fixture)
            QVERIFY2(s->write(r, &error), qPrintable(error));
    }
    QVERIFY(disk.readOnly());
    for (const QStringList &how : {QStringList{"--json"}, QStringList{}, QStringList{"--csv"}}) {
        const CtlRun r = Ctl(QStringList{"records", "--records", store} + how, m_bench->env());
        QVERIFY2(r.exitCode == 0, Said(r));
        if (how.contains(QLatin1String("--json")))
            QCOMPARE(r.json().array().size(), m_fixture.size());
        else
            QCOMPARE(r.outLines().size(), m_fixture.size() + 1);
    }
    const CtlRun shown = Ctl(
        {"records", "--records", store, "show", m_fixture.at(1).uuid.toString(QUuid::WithoutBraces)}, m_bench->env());
    QVERIFY2(shown.exitCode == 0, Said(shown));
    QCOMPARE(shown.json().object(), m_fixture.at(1).toJson());
}

// Another bench in the middle of a write: the listing shows what is committed.
void TestCtlRecords::listingWhileAnotherWrites()
{
    Raw writer(*m_bench);
    QVERIFY(writer.isOpen());
    QCOMPARE(writer.exec(m_bench->isServer() ? "BEGIN" : "BEGIN IMMEDIATE"), QString());
    QCOMPARE(
        writer.exec("INSERT INTO records SELECT 'in-flight', time, host, operator, version, port, rate, module_id, "
                    "settings_before, settings_after, readings, checks, result, reason, device, station, parity, "
                    "stop_bits, data_bits, kind, calibration FROM records LIMIT 1"),
        QString());
    const CtlRun r = records({"--json"});
    QVERIFY2(r.exitCode == 0, Said(r));
    QCOMPARE(r.json().array().size(), m_fixture.size());
    const CtlRun csv = records({"--csv"});
    QVERIFY2(csv.exitCode == 0, Said(csv));
    const QList<QStringList> rows = ParseCsv(csv.out);
    QCOMPARE(rows.size(), m_fixture.size() + 1);
    QVERIFY(!csv.out.contains(QLatin1String("in-flight")));
    QCOMPARE(writer.exec("ROLLBACK"), QString());
}

void TestCtlRecords::aStoreThatIsNot_data()
{
    QTest::addColumn<QStringList>("args"); // STORE stands for the path
    QTest::addColumn<QString>("store");
    QTest::addColumn<QString>("says");
    const QString missing = QStringLiteral("mistyped.sqlite"), noFolder = QStringLiteral("no/such/folder/r.sqlite");
    QTest::newRow("list, no file") << QStringList{"records"} << missing << "no record store ";
    QTest::newRow("show, no file") << QStringList{"records", "show", "3f2b5c1e"} << missing << "no record store ";
    QTest::newRow("sync, no file") << QStringList{"records", "sync"} << missing << "no record store ";
    QTest::newRow("list, no folder") << QStringList{"records"} << noFolder << "no folder ";
    QTest::newRow("provision, no folder") << QStringList{"provision", "RECIPE"} << noFolder << "no folder ";
}

void TestCtlRecords::aStoreThatIsNot()
{
    QFETCH(QStringList, args);
    QFETCH(QString, store);
    QFETCH(QString, says);
    const QString recipeFile = recipe();
    args.replaceInStrings(QStringLiteral("RECIPE"), recipeFile);
    const CtlRun r =
        Ctl(args + QStringList{"--records", m_bench->path(store)}, m_bench->env({m_bench->path("nothing")}));
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.startsWith(QLatin1String("kd7263ctl: ") + says + m_bench->path(QString())), Said(r));
    QVERIFY2(!QFile::exists(m_bench->path(store)), qPrintable(store));
    QCOMPARE(r.out, QString());
}

// An old record whose operator would forge a line and move the cursor, and a
// reason a spreadsheet would run: shown escaped, and a text in the CSV.
void TestCtlRecords::textFromOutsideIsNeutralised()
{
    Record forged = Sample(99, Result::Pass, T0.addDays(9), QStringLiteral("=HYPERLINK(\"http://x\")"));
    forged.operatorName = QStringLiteral("Mei\n2026-12-10T08:00:00.000Z  fake\x1b[2J\u009b31m");
    QVERIFY(m_bench->write(forged));
    const CtlRun text = records({"--id", "99"});
    QVERIFY2(text.exitCode == 0, Said(text));
    QCOMPARE(text.outLines().size(), 2);
    QVERIFY2(text.out.contains(QLatin1String("Mei\\n2026-12-10T08:00:00.000Z  fake\\x1B[2J\\x9B31m")),
             qPrintable(text.out));
    QVERIFY(!text.out.contains(QChar(0x1b)) && !text.out.contains(QChar(0x9b)));

    const CtlRun shown = records({"show", forged.uuid.toString(QUuid::WithoutBraces)});
    QVERIFY2(shown.exitCode == 0, Said(shown));
    QVERIFY(!shown.out.contains(QChar(0x1b)) && !shown.out.contains(QChar(0x9b)));
    QCOMPARE(shown.json().object()[QLatin1String("operator")].toString(), forged.operatorName);
    const CtlRun json = records({"--id", "99", "--json"});
    QVERIFY(!json.out.contains(QChar(0x9b)));
    QCOMPARE(json.json().array().at(0).toObject(), forged.toJson());

    const CtlRun csv = records({"--id", "99", "--csv"});
    QVERIFY2(csv.exitCode == 0, Said(csv));
    const QList<QStringList> rows = ParseCsv(csv.out);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(1).at(rows.at(0).indexOf("reason")), QStringLiteral("'=HYPERLINK(\"http://x\")"));
    QCOMPARE(rows.at(1).at(rows.at(0).indexOf("operator")), forged.operatorName); // data, as it is, in a cell
}

// The CSV on a terminal: a text's control characters written out, as the
// listing for people writes them, so that nothing moves the cursor.
void TestCtlRecords::csvOnATerminalWritesControlsOut()
{
    Record forged = Sample(98, Result::Fail, T0.addDays(9), QStringLiteral("a, \"b\""));
    forged.operatorName = QStringLiteral("王\n\x1b[2J\u009b31m");
    QVERIFY(m_bench->write(forged));
    int master = -1, slave = -1;
    QVERIFY(::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0);
    const auto closeBoth = qScopeGuard([&] {
        ::close(master);
        if (slave >= 0)
            ::close(slave);
    });
    termios raw{};
    QVERIFY(::tcgetattr(slave, &raw) == 0);
    ::cfmakeraw(&raw); // the bytes as written: no "\r\n" for "\n"
    QVERIFY(::tcsetattr(slave, TCSANOW, &raw) == 0);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    QProcess p;
    p.setProcessEnvironment(m_bench->env());
    p.setChildProcessModifier([slave] { ::dup2(slave, STDOUT_FILENO); });
    p.start(CtlProgram(), {"records", "--records", m_bench->store(), "--id", "98", "--csv"});
    QVERIFY(p.waitForStarted(10000));
    ::close(slave);
    slave = -1;
    QByteArray seen;
    const auto read = [&] {
        char buf[4096];
        for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;)
            seen.append(buf, n);
    };
    QVERIFY2(QTest::qWaitFor([&] { return read(), p.state() == QProcess::NotRunning; }, 20000), seen.constData());
    read();
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    QVERIFY2(seen.startsWith(CsvHeading() + '\n'), seen.constData());
    QVERIFY2(seen.contains(",王\\n\\x1B[2J\\x9B31m,"), seen.constData());
    QVERIFY2(seen.contains(",fail,\"a, \"\"b\"\"\","), seen.constData());
    QVERIFY(!seen.contains('\x1b') && !seen.contains("\xc2\x9b"));
    QCOMPARE(seen.count('\n'), 2);
}

void TestCtlRecords::operatorWithControlCharactersRefused_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("fromUser"); // the name in $USER, else in --operator
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("says");
    const QString option = QStringLiteral("kd7263ctl: --operator takes a name without control characters");
    const QString user = QStringLiteral("kd7263ctl: the operator's name from $USER has control characters");
    for (const char *command : {"provision", "calibrate"}) {
        QTest::addRow("%s --operator newline", command) << command << false << "Mei\nPASS module 1" << option;
        QTest::addRow("%s --operator escape", command) << command << false << "Mei\x1b[2J" << option;
        QTest::addRow("%s $USER newline", command) << command << true << "Mei\nPASS module 1" << user;
        QTest::addRow("%s $USER escape", command) << command << true << "Mei\x1b[2J" << user;
    }
}

void TestCtlRecords::operatorWithControlCharactersRefused()
{
    QFETCH(QString, command);
    QFETCH(bool, fromUser);
    QFETCH(QString, name);
    QFETCH(QString, says);
    QStringList args = command == QLatin1String("provision")
        ? QStringList{"provision", recipe()}
        : QStringList{"calibrate", "--channel", "1", "--reference", "25"};
    args << "--records" << m_bench->store();
    QProcessEnvironment env = m_bench->env();
    if (fromUser)
        env.insert(QStringLiteral("USER"), name);
    else
        args << "--operator" << name;
    const CtlRun r = Ctl(args, env);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.startsWith(says), Said(r));
    QCOMPARE(r.err.count(QLatin1Char('\n')), 1);
    QVERIFY(!r.err.contains(QChar(0x1b)));
    // Refused before a store is touched: nothing recorded.
    QCOMPARE(qsizetype(m_bench->records().size()), m_fixture.size());
}

void TestCtlRecords::showTakesAUniquePrefix()
{
    Record a = Sample(41, Result::Pass, T0.addDays(7)), b = Sample(42, Result::Pass, T0.addDays(7));
    a.uuid = QUuid::fromString(QStringLiteral("abcdef01-0000-4000-8000-000000000001"));
    b.uuid = QUuid::fromString(QStringLiteral("abcdef01-0000-4000-8000-000000000002"));
    QVERIFY(m_bench->write(a) && m_bench->write(b));
    const CtlRun unique = records({"show", "ABCDEF01-0000-4000-8000-0000000000"});
    QCOMPARE(unique.exitCode, 1);
    QVERIFY2(unique.err.contains(QLatin1String("more than one record begins with abcdef01-0000-4000-8000-0000000000")),
             Said(unique));
    const CtlRun one = records({"show", "abcdef01-0000-4000-8000-000000000002"});
    QVERIFY2(one.exitCode == 0, Said(one));
    QCOMPARE(one.json().object()[QLatin1String("id")].toInt(), 42);
    const QString first = m_fixture.at(3).uuid.toString(QUuid::WithoutBraces);
    const CtlRun prefix = records({"show", first.left(8)});
    QVERIFY2(prefix.exitCode == 0, Said(prefix));
    QCOMPARE(prefix.json().object(), m_fixture.at(3).toJson());
    const CtlRun none = records({"show", "0123456789"});
    QCOMPARE(none.exitCode, 1);
    QVERIFY2(none.err.startsWith(QLatin1String("kd7263ctl: no record 0123456789 in ")), Said(none));
}

void TestCtlRecords::noPasswordInTheProcessList_data()
{
    QTest::addColumn<QStringList>("args"); // PORT stands for the listening port
    QTest::newRow("user info") << QStringList{"records", "--records", "postgresql://bench:s3cret@127.0.0.1:PORT/db"};
    QTest::newRow("query, one word") << QStringList{
        "records", "--records=postgresql://bench@127.0.0.1:PORT/db?password=s3cret&connect_timeout=30"};
    QTest::newRow("short password, provision")
        << QStringList{"provision", "RECIPE", "--records", "postgres://b:s3cret@127.0.0.1:PORT/d"};
}

// A server that takes the connection and never answers keeps kd7263ctl
// waiting while the test reads what every user of the machine can.
void TestCtlRecords::noPasswordInTheProcessList()
{
    QFETCH(QStringList, args);
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    args.replaceInStrings(QStringLiteral("PORT"), QString::number(silent.serverPort()));
    args.replaceInStrings(QStringLiteral("RECIPE"), recipe());
    QProcess p;
    p.setProcessEnvironment(m_bench->env({m_bench->path("nothing")}));
    p.start(CtlProgram(), args);
    QVERIFY(p.waitForStarted());
    QVERIFY2(silent.waitForNewConnection(20000), "kd7263ctl never came to the server");
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(p.processId()));
    QVERIFY(cmdline.open(QIODevice::ReadOnly));
    const QByteArray seen = cmdline.readAll();
    QVERIFY2(!seen.contains("s3cret"), seen.constData());
    QVERIFY2(seen.contains("127.0.0.1"), seen.constData());
    p.kill();
    p.waitForFinished();
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(err.contains(QLatin1String("~/.pgpass or PGPASSWORD")), qPrintable(err));
    QVERIFY2(!err.contains(QLatin1String("s3cret")), qPrintable(err));
}

// An export to a full disk (/dev/full) must not end as if it were whole.
void TestCtlRecords::anExportCutShortFails()
{
    for (const QString &how : {QStringLiteral("--csv"), QStringLiteral("--json"), QStringLiteral("--result=pass")}) {
        QProcess p;
        p.setProcessEnvironment(m_bench->env());
        p.setStandardOutputFile(QStringLiteral("/dev/full"));
        p.start(CtlProgram(), {"records", "--records", m_bench->store(), how});
        QVERIFY(p.waitForFinished(20000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(p.exitCode() == 1, qPrintable(err));
        QVERIFY2(err.contains(QLatin1String("the listing could not be written whole: No space left on device")),
                 qPrintable(err));
    }
}

// The JSON columns go out as stored; one damaged by hand must not break the export.
void TestCtlRecords::aDamagedJsonColumnKeepsTheExportValid()
{
    {
        Raw mender(*m_bench);
        QVERIFY(mender.isOpen());
        QCOMPARE(mender.exec("UPDATE records SET settings_after = '{\"station\": 7, \"k\":', checks = '[1 2]' "
                             "WHERE module_id = 13"),
                 QString());
    }
    const CtlRun r = records({"--json"});
    QVERIFY2(r.exitCode == 0, Said(r));
    QJsonParseError error;
    const QJsonArray rows = QJsonDocument::fromJson(r.out.toUtf8(), &error).array();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QCOMPARE(rows.size(), m_fixture.size());
    QCOMPARE(rows.at(3)[QLatin1String("settings_after")].toObject(), QJsonObject());
    QCOMPARE(rows.at(3)[QLatin1String("checks")].toArray(), QJsonArray());
    QCOMPARE(rows.at(3)[QLatin1String("settings_before")].toObject(), m_fixture.at(3).settingsBefore);
}

QTEST_GUILESS_MAIN(TestCtlRecords)
#include "tst_ctl_records.moc"
