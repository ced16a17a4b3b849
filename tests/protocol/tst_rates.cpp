// The rate rules, one per part: each rate as the module, a PC line, the
// window's open and an auto-find take it.

#include "rates.h"

#include <QTest>
#include <algorithm>

using namespace kd;

class TestRates : public QObject
{
    Q_OBJECT
private slots:
    void rules_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<bool>("module");   // in the module's code table
        QTest::addColumn<bool>("pcLine");   // a PC line can be set to it
        QTest::addColumn<bool>("library");  // the serial library has a code
        QTest::addColumn<bool>("window");   // the window's open takes it
        QTest::addColumn<bool>("detector"); // an auto-find (and kd7263ctl) tries it
        QTest::newRow("9600") << 9600 << true << true << true << true << true;
        QTest::newRow("115200") << 115200 << true << true << true << true << true;
        QTest::newRow("300: a slow probe rate") << 300 << false << true << true << true << true;
        QTest::newRow("56000: no library code") << 56000 << true << true << false << false << true;
        QTest::newRow("43000: the unsupported rate") << 43000 << true << true << false << false << false;
        QTest::newRow("50: the library's, not the window's") << 50 << false << true << true << false << false;
        QTest::newRow("7200: custom") << 7200 << false << true << true << false << false;
        QTest::newRow("0") << 0 << false << false << false << false << false;
        QTest::newRow("-9600") << -9600 << false << false << false << false << false;
    }
    void rules()
    {
        QFETCH(int, rate);
        QFETCH(bool, module);
        QFETCH(bool, pcLine);
        QFETCH(bool, library);
        QFETCH(bool, window);
        QFETCH(bool, detector);
        QCOMPARE(ModuleBaudCode(rate) >= 0, module);
        QCOMPARE(PcLineTakes(rate), pcLine);
        QCOMPARE(LibraryRateCode(rate) >= 0, library);
        QCOMPARE(WindowOpenTakes(rate), window);
        QCOMPARE(DetectorTakes(rate), detector);
    }

    // A code is a rate's position in its table.
    void codes()
    {
        QCOMPARE(ModuleBaudCode(9600), 5);
        QCOMPARE(ModuleBaudCode(115200), 11);
        QCOMPARE(LibraryRateCode(50), 0);
        QCOMPARE(LibraryRateCode(9600), 12);
        QCOMPARE(LibraryRateCode(921600), 19);
    }

    // What the window offers and opens is what an auto-find may report,
    // slowest first.
    void windowRatesAreDetectorRates()
    {
        const std::vector<int32_t> window = WindowRates();
        const std::vector<int32_t> detector = DetectorBaudRates();
        QCOMPARE(window, (std::vector<int32_t>{300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200}));
        QVERIFY(std::is_sorted(detector.begin(), detector.end()));
        for (int32_t r : window)
            QVERIFY2(std::find(detector.begin(), detector.end(), r) != detector.end(), qPrintable(QString::number(r)));
    }
};

QTEST_APPLESS_MAIN(TestRates)
#include "tst_rates.moc"
