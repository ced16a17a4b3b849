// What kd7263ctl says when an exchange fails: one line that names the line
// and what went wrong, for every outcome the request cycle gives.

#include "linkwords.h"

#include <QTest>

using namespace kd::client;

// Runs a table of exchange outcomes through FailureText, each row pairing an outcome with a
// fragment its message must contain. The failure's place and station are the same for every row,
// so only the outcome varies.
class TestLinkWords : public QObject
{
    Q_OBJECT
private slots:
    void everyFailureNamesTheLine_data();
    void everyFailureNamesTheLine();
};

void TestLinkWords::everyFailureNamesTheLine_data()
{
    // Carried as an int, which QTest's table stores without a metatype declaration, and cast back
    // to Outcome in the test.
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("says");
    QTest::newRow("no reply") << int(Outcome::TimedOut) << "no answer from station 7";
    QTest::newRow("damaged") << int(Outcome::Damaged) << "damaged reply (bad CRC) from station 7";
    QTest::newRow("unrelated") << int(Outcome::Unrelated) << "did not answer the request";
    QTest::newRow("only a copy") << int(Outcome::Repeated) << "repeats its replies";
    QTest::newRow("lost") << int(Outcome::Lost) << "broke";
}

void TestLinkWords::everyFailureNamesTheLine()
{
    QFETCH(int, outcome);
    QFETCH(QString, says);
    LinkFailure f;
    f.kind = LinkFailure::Kind::Exchange;
    f.outcome = Outcome(outcome);
    f.where = QStringLiteral("COM1 (/dev/ttyUSB0) at 9600 baud, 8N1");
    // The first two rows spell out "station 7", so this number and theirs must change together.
    f.station = 7;
    const QString text = FailureText(f);
    QVERIFY2(text.contains(says), qPrintable(text));
    QVERIFY2(text.contains(f.where), qPrintable(text));
    // The place set above holds no line break, so one found here would come from the wording.
    QVERIFY(!text.contains(QLatin1Char('\n')));
}

QTEST_GUILESS_MAIN(TestLinkWords)
#include "tst_linkwords.moc"
