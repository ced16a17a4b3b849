// Reply decoding without a window. Frames are module replies with their
// Modbus CRC (computed independently and checked by ReplyAccepted here).
#include "catalogue.h"
#include "frametext.h"
#include "module_words.h"
#include "replydecode.h"

#include <QtTest>

using namespace kd;
using K = Reading::Kind;

Q_DECLARE_METATYPE(kd::Reading::Kind)
Q_DECLARE_METATYPE(kd::Param)

namespace {
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

QByteArray withCrc(QByteArray body)
{
    const uint16_t crc = Crc16(body);
    body.append(char(crc & 0xFF));
    body.append(char(crc >> 8));
    return body;
}
} // namespace

class TestReplyDecode : public QObject
{
    Q_OBJECT
private slots:
    void decode_data();
    void decode();
    void inputs();
    void tenths_data();
    void tenths();
    void byteToInteger_data();
    void byteToInteger();
    void accepted_data();
    void accepted();
};

void TestReplyDecode::decode_data()
{
    QTest::addColumn<int>("pending");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<K>("kind");
    QTest::addColumn<Param>("param");
    QTest::addColumn<int>("value");

    const QByteArray t25 = hex("01030200FA3807");
    const QByteArray tMinus20 = hex("010302FF38F866");
    const QByteArray tError = hex("010302F800FB84");
    QTest::newRow("2 temperature 25") << 2 << t25 << K::Number << Param::Temperature << 250;
    QTest::newRow("2 temperature -20") << 2 << tMinus20 << K::Number << Param::Temperature << -200;
    QTest::newRow("2 error mark") << 2 << tError << K::Number << Param::Temperature << -2048;
    QTest::newRow("8 error mark") << 8 << tError << K::Number << Param::ModuleTemperature << -2048;
    QTest::newRow("8 module temperature 23.5")
        << 8 << withCrc(hex("01030200EB")) << K::Number << Param::ModuleTemperature << 235;
    QTest::newRow("5 offset signed") << 5 << tError << K::Number << Param::Offset << -2048;
    QTest::newRow("3 K unsigned") << 3 << tError << K::Number << Param::K << 63488;
    QTest::newRow("4 B unsigned") << 4 << withCrc(hex("010302FFFF")) << K::Number << Param::B << 65535;
    QTest::newRow("6 resistance") << 6 << withCrc(hex("0103020064")) << K::Number << Param::Resistance << 100;
    QTest::newRow("9 station address") << 9 << withCrc(hex("0103020001")) << K::Number << Param::StationAddress << 1;
    QTest::newRow("30 random id") << 30 << withCrc(hex("0103021234")) << K::Number << Param::RandomId << 4660;
    QTest::newRow("10 baud 8") << 10 << hex("0103020008B982") << K::Position << Param::Baud << 8;
    QTest::newRow("10 baud 0x0C none") << 10 << hex("010302000CB841") << K::Position << Param::Baud << -1;
    QTest::newRow("10 high byte ignored") << 10 << withCrc(hex("0103027705")) << K::Position << Param::Baud << 5;
    QTest::newRow("20 +-100mV") << 20 << hex("0103020023F99D") << K::Position << Param::SensorType << 10;
    QTest::newRow("20 code 2 none") << 20 << hex("01030200023985") << K::Position << Param::SensorType << -1;
    QTest::newRow("20 NTC") << 20 << withCrc(hex("010302001F")) << K::Position << Param::SensorType << 12;
    QTest::newRow("21 on") << 21 << hex("01030200017984") << K::Position << Param::Enable << 1;
    QTest::newRow("21 code 0x10 none") << 21 << hex("0103020010B988") << K::Position << Param::Enable << -1;
    QTest::newRow("50 stop 2.0") << 50 << withCrc(hex("0103020002")) << K::Position << Param::StopBits << 2;
    QTest::newRow("50 stop 3 none") << 50 << withCrc(hex("0103020003")) << K::Position << Param::StopBits << -1;
    QTest::newRow("51 parity ODD") << 51 << withCrc(hex("0103020001")) << K::Position << Param::Parity << 1;
    QTest::newRow("51 parity 3 none") << 51 << withCrc(hex("0103020003")) << K::Position << Param::Parity << -1;

    const QByteArray resetEcho =
        withCrc(hex("01060109") + QByteArray(1, char(ResetWord >> 8)) + QByteArray(1, char(ResetWord & 0xFF)));
    QTest::newRow("7 reset echo") << 7 << resetEcho << K::ResetConfirmed << Param::ResetComm << 0;
    QTest::newRow("7 other word") << 7 << withCrc(hex("0106010912AB")) << K::Nothing << Param::ResetComm << 0;
    QTest::newRow("7 five bytes") << 7 << withCrc(hex("010601")) << K::Nothing << Param::ResetComm << 0;
    QTest::newRow("0 write echo") << 0 << withCrc(hex("0106001E012C")) << K::Nothing << Param::Temperature << 0;
    QTest::newRow("unknown code") << 11 << t25 << K::Nothing << Param::Temperature << 0;
    QTest::newRow("2 too short") << 2 << withCrc(hex("0103")) << K::Nothing << Param::Temperature << 0;
}

void TestReplyDecode::decode()
{
    QFETCH(int, pending);
    QFETCH(QByteArray, frame);
    QFETCH(K, kind);
    QFETCH(Param, param);
    QFETCH(int, value);
    QVERIFY(ReplyAccepted(frame));
    const Reading r = DecodeReply(pending, frame);
    QCOMPARE(r.kind, kind);
    if (kind != K::Nothing) {
        QCOMPARE(r.param, param);
        QCOMPARE(r.value, value);
    }
}

void TestReplyDecode::inputs()
{
    const Reading v = DecodeReply(Pending::Inputs, hex("01030200057847"));
    QCOMPARE(v.kind, K::Inputs);
    QCOMPARE(v.inputs, (std::array<bool, 4>{true, false, true, false}));
    const Reading all = DecodeReply(Pending::Inputs, withCrc(hex("010302F0FF")));
    QCOMPARE(all.inputs, (std::array<bool, 4>{true, true, true, true}));
    const Reading none = DecodeReply(Pending::Inputs, withCrc(hex("010302FFF0")));
    QCOMPARE(none.inputs, (std::array<bool, 4>{false, false, false, false}));
}

void TestReplyDecode::tenths_data()
{
    QTest::addColumn<int>("tenths");
    QTest::addColumn<QString>("text");
    QTest::newRow("250") << 250 << "25";
    QTest::newRow("235") << 235 << "23.5";
    QTest::newRow("-5") << -5 << "-0.5";
    QTest::newRow("5") << 5 << "0.5";
    QTest::newRow("0") << 0 << "0";
    QTest::newRow("-200") << -200 << "-20";
    QTest::newRow("-2048") << -2048 << "-204.8";
    QTest::newRow("32767") << 32767 << "3276.7";
    QTest::newRow("-32768") << -32768 << "-3276.8";
    QTest::newRow("smallest int") << INT_MIN << "-214748364.8";
    QTest::newRow("largest int") << INT_MAX << "214748364.7";
}

void TestReplyDecode::tenths()
{
    QFETCH(int, tenths);
    QFETCH(QString, text);
    QCOMPARE(TenthsText(tenths), text);
}

void TestReplyDecode::byteToInteger_data()
{
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<int>("value");
    QTest::newRow("0x7FFF") << 0x7F << 0xFF << 32767;
    QTest::newRow("0x8000") << 0x80 << 0x00 << -32768;
    QTest::newRow("0xFFFF") << 0xFF << 0xFF << -1;
    QTest::newRow("0xF800") << 0xF8 << 0x00 << -2048;
    QTest::newRow("0x00FA") << 0x00 << 0xFA << 250;
}

void TestReplyDecode::byteToInteger()
{
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(int, value);
    // The signed register value: a * 256 + b, less 65536 above 32767.
    QCOMPARE(ValueOf(Param::Temperature, uint16_t(a << 8 | b)), value);
}

void TestReplyDecode::accepted_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("ok");
    QTest::newRow("reply") << hex("01030200FA3807") << true;
    QTest::newRow("one byte changed") << hex("01030200FB3807") << false;
    QTest::newRow("crc swapped") << hex("01030200FA0738") << false;
    QTest::newRow("two replies together") << hex("01030200FA380701030200FA3807") << false;
    QTest::newRow("one byte") << hex("01") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestReplyDecode::accepted()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, ok);
    QCOMPARE(ReplyAccepted(frame), ok);
}

QTEST_GUILESS_MAIN(TestReplyDecode)
#include "tst_replydecode.moc"
