// Frame text and CRC-16/MODBUS. Check vectors: the Modbus request
// 01 03 00 28 00 01 (CRC 04 02, low byte first) and the catalogue check value
// of CRC-16/MODBUS, 0x4B37 over the ASCII digits "123456789".
#include "frametext.h"

#include <QtTest>

using namespace kd;

namespace {
// fromHex skips characters that are not hex digits, so a mistyped literal gives a shorter array
// instead of an error.
QByteArray bytes(const char *hex)
{
    return QByteArray::fromHex(hex);
}
} // namespace

// Qt Test fills a table from each *_data slot and runs the slot of the same name once per row;
// slots without a table run once.
class TestFrameText : public QObject
{
    Q_OBJECT
private slots:
    void crc_data();
    void crc();
    void crcCoversOnlyNums();
    void crcClampsCount();
    void checkCrc_data();
    void checkCrc();
    void checkCrcRejectsEveryFlippedBit();
    void readText_data();
    void readText();
    void writeText_data();
    void writeText();
    void roundTrip();
};

// The CRC is split the way it travels, low byte first: 0x4B37 appears as 0x37, then 0x4B. With no
// bytes the result is the CRC's starting value, 0xFFFF, since nothing was folded in.
void TestFrameText::crc_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("crcL");
    QTest::addColumn<int>("crcH");
    QTest::newRow("read channel 1 temperature") << bytes("010300280001") << 0x04 << 0x02;
    QTest::newRow("check value 123456789") << QByteArray("123456789") << 0x37 << 0x4B;
    QTest::newRow("auto-find probe") << bytes("000300000005") << 0x84 << 0x18;
    QTest::newRow("no bytes") << QByteArray() << 0xFF << 0xFF;
}

void TestFrameText::crc()
{
    QFETCH(QByteArray, data);
    QFETCH(int, crcL);
    QFETCH(int, crcH);
    uint8_t lo = 0;
    uint8_t hi = 0;
    GetCRC(data, int16_t(data.size()), lo, hi);
    QCOMPARE(int(lo), crcL);
    QCOMPARE(int(hi), crcH);
    // Crc16 must give the same CRC as one number with the high byte on top: for the first row 0x02
    // << 8 | 0x04 is 0x0204.
    QCOMPARE(int(Crc16(data)), crcH << 8 | crcL);
}

// The two AA bytes stand where the CRC will go. Counting 6 of the 8 bytes must give the CRC of the
// request alone, the same 04 02 as in the first row of crc_data.
void TestFrameText::crcCoversOnlyNums()
{
    // The send path grows the frame first, then passes the request's own count.
    QByteArray frame = bytes("010300280001") + QByteArray(2, '\xAA');
    uint8_t lo = 0;
    uint8_t hi = 0;
    GetCRC(frame, 6, lo, hi);
    QCOMPARE(int(lo), 0x04);
    QCOMPARE(int(hi), 0x02);
}

void TestFrameText::crcClampsCount()
{
    // The two calls start from different values, 1 and 0, so a GetCRC that left its outputs
    // untouched would fail the comparison below.
    uint8_t lo = 1;
    uint8_t hi = 1;
    GetCRC(bytes("0103"), 100, lo, hi); // count beyond the data: the data alone
    uint8_t lo2 = 0;
    uint8_t hi2 = 0;
    GetCRC(bytes("0103"), 2, lo2, hi2);
    QCOMPARE(lo, lo2);
    QCOMPARE(hi, hi2);
    // lo and hi still hold the CRC of 01 03 here, so FF FF has to be written by this call.
    GetCRC(bytes("0103"), -5, lo, hi); // negative: no bytes
    QCOMPARE(int(lo), 0xFF);
    QCOMPARE(int(hi), 0xFF);
}

// Unlike GetCRC, CheckCRC does not clamp its count: 9 for an 8-byte frame is refused. A count of 7
// would put 01 04 where the CRC is expected.
void TestFrameText::checkCrc_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("nums");
    QTest::addColumn<bool>("valid");
    QTest::newRow("request") << bytes("0103002800010402") << 8 << true;
    QTest::newRow("reply 25.0") << bytes("01030200FA3807") << 7 << true;
    // FF FF is the CRC of no data, so the sum alone would match; a frame needs at least one byte
    // ahead of its CRC.
    QTest::newRow("two bytes FF FF") << bytes("FFFF") << 2 << false;
    QTest::newRow("one byte") << bytes("01") << 1 << false;
    QTest::newRow("nothing") << QByteArray() << 0 << false;
    QTest::newRow("crc bytes swapped") << bytes("0103002800010204") << 8 << false;
    QTest::newRow("count shorter than frame") << bytes("0103002800010402") << 7 << false;
    QTest::newRow("count longer than frame") << bytes("0103002800010402") << 9 << false;
}

void TestFrameText::checkCrc()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, nums);
    QFETCH(bool, valid);
    QCOMPARE(CheckCRC(frame, int16_t(nums)), valid);
}

// Flips one bit at a time, 8 bytes by 8 bits or 64 cases, the two CRC bytes included. A CRC-16
// detects every single-bit error, so none may pass.
void TestFrameText::checkCrcRejectsEveryFlippedBit()
{
    const QByteArray good = bytes("0103002800010402");
    for (int i = 0; i < good.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            QByteArray bad = good;
            bad[i] = char(uint8_t(bad[i]) ^ (1u << bit));
            QVERIFY2(!CheckCRC(bad, 8), qPrintable(QStringLiteral("byte %1 bit %2").arg(i).arg(bit)));
        }
    }
}

void TestFrameText::readText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("ok");
    QTest::newRow("outer spaces, lower case") << QStringLiteral(" 01 03 00 1e 00 01 ") << bytes("0103001E0001") << true;
    QTest::newRow("mixed pieces") << QStringLiteral("01 10 05 f0 00 04 08 DC") << bytes("011005F0000408DC") << true;
    QTest::newRow("single digit piece") << QStringLiteral("1 a") << bytes("010A") << true;
    QTest::newRow("one byte") << QStringLiteral("FF") << bytes("FF") << true;
    QTest::newRow("empty text") << QString() << QByteArray() << false;
    QTest::newRow("only spaces") << QStringLiteral("   ") << QByteArray() << false;
    // Spaces at the ends are trimmed, but a doubled one inside leaves an empty piece, which fails
    // the whole text.
    QTest::newRow("two delimiters in a row") << QStringLiteral("01  03") << QByteArray() << false;
    QTest::newRow("not hexadecimal") << QStringLiteral("01 0G") << QByteArray() << false;
    QTest::newRow("sign") << QStringLiteral("01 -1") << QByteArray() << false;
    QTest::newRow("prefix 0x") << QStringLiteral("0x01") << QByteArray() << false;
    // The limit is on the value, not on the digit count: 100 is 256 and is refused, while 000FF
    // below is 255 and fits a byte.
    QTest::newRow("above FF") << QStringLiteral("01 100") << QByteArray() << false;
    QTest::newRow("tab is not trimmed") << QStringLiteral("\t01") << QByteArray() << false;
    QTest::newRow("leading zeros") << QStringLiteral("000FF") << bytes("FF") << true;
}

void TestFrameText::readText()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    QFETCH(bool, ok);
    // Starts at the opposite of the expected answer, so the parser has to set the flag in both
    // outcomes.
    bool parsed = !ok;
    const QByteArray got = GetByteArrForHexString(text, QStringLiteral(" "), &parsed);
    QCOMPARE(parsed, ok);
    QCOMPARE(got, expected);
    QCOMPARE(got.isEmpty(), !ok); // failure and success are told apart by the result too
}

// Two upper-case digits per byte, one space between bytes and none at the end.
void TestFrameText::writeText_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("text");
    QTest::newRow("request with crc") << bytes("0103002800010402") << QStringLiteral("01 03 00 28 00 01 04 02");
    QTest::newRow("0A FF") << bytes("0AFF") << QStringLiteral("0A FF");
    QTest::newRow("single zero") << bytes("00") << QStringLiteral("00");
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestFrameText::writeText()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, text);
    QCOMPARE(GetHEXString(data), text);
}

// Covers all 256 byte values. From 0x80 up a char may be negative, so this also catches a
// sign-extended byte in the text.
void TestFrameText::roundTrip()
{
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    bool ok = false;
    QCOMPARE(GetByteArrForHexString(GetHEXString(all), QStringLiteral(" "), &ok), all);
    QVERIFY(ok);
}

QTEST_APPLESS_MAIN(TestFrameText)
#include "tst_frametext.moc"
