/*
 * Checks the shared baud, parity, data-bit and stop-bit tables in Global and the lookup from a
 * baud rate to its code. Qt Test runs initTestCase ahead of the other slots, so that is where the
 * unfilled state can be checked before the tables are filled for the rest. The later tests read
 * that same static state, and the one that changes an entry puts it back.
 */
#include "global.h"

#include <QtTest>

using namespace kd;

class TestGlobal : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void baudCode_data();
    void baudCode();
    void secondInitChangesNothing();
    void modeWords_data();
    void modeWords();
    void codesOccupySeparateBits();
};

void TestGlobal::initTestCase()
{
    QVERIFY(!Global::TablesFilled);
    Global::InitCommTables();
    QVERIFY(Global::TablesFilled);
}

void TestGlobal::baudCode_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("code");
    QTest::newRow("9600") << 9600 << 12;
    QTest::newRow("300") << 300 << 5;
    // Code 0 is a valid result, so a rate without a code is told by -1, as the rows from 43000
    // down expect.
    QTest::newRow("50") << 50 << 0;
    QTest::newRow("921600") << 921600 << 19;
    QTest::newRow("19200") << 19200 << 13;
    QTest::newRow("115200") << 115200 << 16;
    QTest::newRow("43000 not in table") << 43000 << -1;
    QTest::newRow("56000 not in table") << 56000 << -1;
    QTest::newRow("0") << 0 << -1;
    QTest::newRow("negative") << -9600 << -1;
    QTest::newRow("min int") << int(INT32_MIN) << -1;
}

void TestGlobal::baudCode()
{
    QFETCH(int, rate);
    QFETCH(int, code);
    QCOMPARE(Global::GetBaudCode(rate), code);
}

void TestGlobal::secondInitChangesNothing()
{
    // Mark a table: a second fill would overwrite the mark.
    const QString saved = Global::BaudNameTable[3];
    Global::BaudNameTable[3] = QStringLiteral("marked");
    Global::InitCommTables();
    QCOMPARE(Global::BaudNameTable[3], QStringLiteral("marked"));
    Global::BaudNameTable[3] = saved;
    QCOMPARE(Global::ParityCodeTable[1], int16_t(24));
    QCOMPARE(Global::ParityCodeTable[2], int16_t(8));
    QCOMPARE(Global::StopBitsCodeTable[1], int16_t(4));
    QCOMPARE(Global::DataBitsCodeTable[3], int16_t(3));
    QCOMPARE(Global::ParityNameTable[1], QStringLiteral("Even"));
}

void TestGlobal::modeWords_data()
{
    QTest::addColumn<int>("parityIndex"); // index into ParityCodeTable
    QTest::addColumn<int>("stopIndex");
    QTest::addColumn<int>("mode");
    // Parity 24, data bits 3 and stop bits 4 give 24 | 3 | 4 = 31; the next row gives 8 | 3 | 0 =
    // 11.
    QTest::newRow("8E2") << 1 << 1 << 31;
    QTest::newRow("8O1") << 2 << 0 << 11;
    QTest::newRow("8N1") << 0 << 0 << 3;
}

void TestGlobal::modeWords()
{
    QFETCH(int, parityIndex);
    QFETCH(int, stopIndex);
    QFETCH(int, mode);
    QCOMPARE(Global::ParityCodeTable[size_t(parityIndex)] | Global::DataBitsCodeTable[3]
                 | Global::StopBitsCodeTable[size_t(stopIndex)],
             mode);
}

void TestGlobal::codesOccupySeparateBits()
{
    // The fields are joined by OR, so a code with a bit outside its own mask would alter another
    // field of the mode word.
    for (int16_t p : Global::ParityCodeTable)
        QCOMPARE(p & ~Global::ParityMask, 0);
    for (int16_t d : Global::DataBitsCodeTable)
        QCOMPARE(d & ~Global::DataBitsMask, 0);
    for (int16_t s : Global::StopBitsCodeTable)
        QCOMPARE(s & ~Global::StopBitsMask, 0);
}

QTEST_APPLESS_MAIN(TestGlobal)
#include "tst_global.moc"
