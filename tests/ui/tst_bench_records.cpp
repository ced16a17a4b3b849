// The records window over a real SQLite store: its filters, a record's
// details, the CSV export (the same as kd7263ctl records --csv), a
// certificate, and the day's yield by operator and by failure reason.

#include "cli/ctlrun.h"
#include "csvrows.h"
#include "recordstore.h"
#include "recordswindow.h"

#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

using namespace kd;
using records::Record;

namespace {
// A record with fixed port, station and rate; the tests vary only what the window filters or
// counts by. Fields not set here, the uuid among them, stay as Record::begin() leaves them.
Record Make(const QString &who, int id, records::Result result, const QString &reason, int daysAgo,
            records::Kind kind = records::Kind::Provisioning)
{
    Record r = Record::begin();
    r.time = QDateTime::currentDateTimeUtc().addDays(-daysAgo);
    r.operatorName = who;
    r.version = QStringLiteral("1.0");
    r.port = QStringLiteral("COM1");
    r.device = QStringLiteral("/dev/ttyUSB0");
    r.station = 1;
    r.rate = 9600;
    r.moduleId = id;
    r.result = result;
    r.reason = reason;
    r.kind = kind;
    return r;
}

// Lists are compared by uuid in order, so a wrong sequence fails as well as a missing record.
QStringList Uuids(const std::vector<Record> &rs)
{
    QStringList out;
    for (const Record &r : rs)
        out << r.uuid.toString(QUuid::WithoutBraces);
    return out;
}
} // namespace

// The tests share one store, filled once by initTestCase(), and each opens its own window on it.
// m_kept holds the same records in the store's order, and the expected rows, counts and yields are
// derived from it: a record added or moved there changes the numbers in nearly every test.
class TestBenchRecords : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_store;
    std::vector<Record> m_kept;

    // Refreshes and waits for the end of the query. wait() counts only signals that come while it
    // runs, so this works because finished() arrives through the event loop. It tells that the
    // refresh ended, not that it succeeded.
    bool listed(RecordsWindow &w)
    {
        QSignalSpy done(&w, &RecordsWindow::finished);
        w.refresh();
        return done.wait(20000);
    }

private slots:
    void initTestCase()
    {
        m_store = m_dir.filePath(QStringLiteral("records.sqlite"));
        QString why;
        auto store = records::RecordStore::open(m_store, &why, records::RecordStore::Access::Create);
        QVERIFY2(store, qPrintable(why));
        // Position 0 is the only record not from today, 1 the only failure, 4 the only calibration
        // and the only aborted run.
        m_kept = {Make("wang", 1001, records::Result::Pass, {}, 3),
                  Make("wang", 1002, records::Result::Fail, "offset read back differs", 0),
                  Make("li", 1003, records::Result::Pass, {}, 0), Make("wang", 1004, records::Result::Pass, {}, 0),
                  Make("li", 1005, records::Result::Aborted, "no reply", 0, records::Kind::Calibration)};
        // A second apart, so the store's order (oldest first) is theirs.
        for (size_t i = 0; i < m_kept.size(); ++i) {
            // The times run from 10 to 6 seconds before the moment they were made, so none lies in
            // the future.
            m_kept[i].time = m_kept[i].time.addSecs(qint64(i) - 10);
            QVERIFY2(store->write(m_kept[i], &why), qPrintable(why));
        }
    }

    void filters_data()
    {
        // Kind and result travel as plain numbers; filters() turns a negative one into "no
        // filter".
        QTest::addColumn<int>("kind"); // -1: any
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("module");
        QTest::addColumn<bool>("today");
        QTest::addColumn<QList<int>>("expected"); // positions in m_kept
        QTest::newRow("all") << -1 << -1 << ""
                             << "" << false << QList<int>{0, 1, 2, 3, 4};
        QTest::newRow("failed") << -1 << int(records::Result::Fail) << ""
                                << "" << false << QList<int>{1};
        QTest::newRow("calibration") << int(records::Kind::Calibration) << -1 << ""
                                     << "" << false << QList<int>{4};
        // The records say "li": upper and lower case are not told apart.
        QTest::newRow("operator") << -1 << -1 << "LI"
                                  << "" << false << QList<int>{2, 4};
        QTest::newRow("module") << -1 << -1 << ""
                                << "1003" << false << QList<int>{2};
        QTest::newRow("today") << -1 << -1 << ""
                               << "" << true << QList<int>{1, 2, 3, 4};
        // All filters must hold at once. Of wang's three records, 0 is too old and 1 failed, which
        // leaves 3.
        QTest::newRow("passed by wang today")
            << int(records::Kind::Provisioning) << int(records::Result::Pass) << "wang"
            << "" << true << QList<int>{3};
    }
    void filters()
    {
        QFETCH(int, kind);
        QFETCH(int, result);
        QFETCH(QString, who);
        QFETCH(QString, module);
        QFETCH(bool, today);
        QFETCH(QList<int>, expected);
        RecordsWindow w(m_store, {}, nullptr);
        w.setKind(kind < 0 ? std::nullopt : std::optional(records::Kind(kind)));
        w.setResult(result < 0 ? std::nullopt : std::optional(records::Result(result)));
        w.setOperator(who);
        w.setModule(module);
        // The limit is a local date, while the records carry UTC times.
        w.setSince(today ? std::optional(QDate::currentDate()) : std::nullopt);
        QVERIFY(listed(w));
        std::vector<Record> want;
        for (int i : expected)
            want.push_back(m_kept[size_t(i)]);
        QCOMPARE(Uuids(w.listed()), Uuids(want));
        // The table is checked apart from listed(), since the two could differ.
        QCOMPARE(w.findChild<QTableWidget *>("recordsTable")->rowCount(), int(want.size()));
    }

    void aModuleThatIsNoNumberIsSaid()
    {
        RecordsWindow w(m_store, {}, nullptr);
        w.setModule(QStringLiteral("12a"));
        w.refresh();
        // Not busy right after refresh() means that no query is under way, so the test doesn't
        // wait for finished() through listed().
        QVERIFY(!w.busy());
        QVERIFY2(w.status().contains(QStringLiteral("'12a'")), qPrintable(w.status()));
    }

    void detailsCsvAndCertificate()
    {
        QTemporaryDir out;
        RecordsWindow w(m_store, {}, nullptr);
        QVERIFY(listed(w));
        // Without filters the rows follow m_kept, so row 1 is the failed record. A row past the
        // end gives an empty text.
        QVERIFY(w.details(1).contains(m_kept[1].uuid.toString(QUuid::WithoutBraces)));
        QVERIFY(w.details(1).contains(QStringLiteral("offset read back differs")));
        QVERIFY(w.details(99).isEmpty());

        const QString csv = out.filePath(QStringLiteral("records.csv"));
        QVERIFY2(w.exportCsv(csv), qPrintable(w.status()));
        QFile f(csv);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray mine = f.readAll();
        QVERIFY(mine.startsWith(records::CsvHeading() + '\n'));
        // One heading and five records make six line ends, the last line's included; no field here
        // contains a line break.
        QCOMPARE(mine.count('\n'), qsizetype(1 + m_kept.size()));
        // The same as kd7263ctl writes from the same store.
        QProcessEnvironment env = CtlEnvironment();
        // Points the command line tool at this test's store instead of its usual one.
        env.insert(QStringLiteral("KD7263_RECORDS"), m_store);
        const CtlRun ctl = Ctl({"records", "--csv"}, env);
        QCOMPARE(ctl.exitCode, 0);
        // Compared as a whole, so order, quoting and line ends must agree between the two writers.
        QCOMPARE(mine, ctl.out.toUtf8());

        const QString pdf = out.filePath(QStringLiteral("cert.pdf"));
        QVERIFY2(w.writeCertificate(1, pdf), qPrintable(w.status()));
        QFile p(pdf);
        QVERIFY(p.open(QIODevice::ReadOnly));
        // Only the file's signature is checked, not what the certificate says.
        QVERIFY(p.read(5) == "%PDF-");
        // Row -1, as when nothing is selected, must be refused.
        QVERIFY(!w.writeCertificate(-1, pdf));
        // A folder that is not there: said, nothing claimed.
        QVERIFY(!w.exportCsv(QStringLiteral("/nonexistent-folder/x.csv")));
        QVERIFY2(w.status().contains(QStringLiteral("/nonexistent-folder/x.csv")), qPrintable(w.status()));
    }

    void dayYieldByOperatorAndReason()
    {
        RecordsWindow w(m_store, {}, nullptr);
        w.setOperator(QStringLiteral("nobody")); // the yield ignores the filters
        QVERIFY(listed(w));
        // The filter really did empty the list, so the counts below can't come from the listed
        // rows.
        QVERIFY(w.listed().empty());
        const records::Yield &y = w.dayYield();
        // Today's records are 1 to 4, the calibration and the aborted run included; 2 and 3
        // passed.
        QCOMPARE(y.total, 4);
        QCOMPARE(y.passed, 2);
        QCOMPARE(y.byOperator.size(), size_t(2));
        QCOMPARE(y.byOperator[0].operatorName, QStringLiteral("li"));
        QCOMPARE(y.byOperator[0].total, 2);
        QCOMPARE(y.byOperator[0].passed, 1);
        QCOMPARE(y.byOperator[1].operatorName, QStringLiteral("wang"));
        QCOMPARE(y.byOperator[1].total, 2); // the one of three days ago is not today's
        QCOMPARE(y.byOperator[1].passed, 1);
        // "offset read back differs" and "no reply": an aborted run's reason counts like a failed
        // one's.
        QCOMPARE(y.byReason.size(), size_t(2));
        auto *reasons = w.findChild<QTableWidget *>("recordsYieldReasons");
        QCOMPARE(reasons->rowCount(), 2);
        auto *operators = w.findChild<QTableWidget *>("recordsYieldOperators");
        // Row 0 is li, with one of two passed: 1 / 2 = 50.0 %.
        QCOMPARE(operators->item(0, 3)->text(), QStringLiteral("50.0 %"));
    }

    void aStoreThatIsNotThereIsSaid()
    {
        // The folder "none" is never made, so there is no store to open. The refresh must still
        // end with finished(), with an empty list and the reason in the status.
        RecordsWindow w(m_dir.filePath(QStringLiteral("none/records.sqlite")), {}, nullptr);
        QVERIFY(listed(w));
        QVERIFY(w.listed().empty());
        // The Chinese text says that the record store is not available. It is matched as it stands
        // because this test installs no translation.
        QVERIFY2(w.status().contains(QStringLiteral("记录存储不可用")), qPrintable(w.status()));
    }
};

// The windows are widgets and need a QApplication, which this macro makes.
QTEST_MAIN(TestBenchRecords)
#include "tst_bench_records.moc"
