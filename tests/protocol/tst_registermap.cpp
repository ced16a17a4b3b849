// The module's register map and its frames. Expected registers are the
// module's manual written out by hand, not read from the map; the request
// frames carry the known Modbus CRC vector 01 03 00 28 00 01 -> 04 02.
#include "frames.h"
#include "frametext.h"
#include "module_words.h"
#include "registermap.h"

#include <QtTest>

using namespace kd;
using MK = ReplyMatch::Kind;

// Needed before addColumn and QFETCH can carry these types in a table. The macro has to stand at
// global scope, hence the full names.
Q_DECLARE_METATYPE(kd::Param)
Q_DECLARE_METATYPE(kd::ReplyMatch::Kind)

namespace {
// Spaces in the text are skipped, so frames may be written in groups.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Takes its argument by value, since AppendCrc changes the array in place and the caller's copy
// must stay as it was.
QByteArray withCrc(QByteArray body)
{
    AppendCrc(body);
    return body;
}
} // namespace

// Goes from the map up to whole frames: register numbers and names, the words a parameter accepts,
// the frames built from them, and last the search for a reply in received bytes. The frame
// builders checked in builders() also supply the requests for match().
class TestRegisterMap : public QObject
{
    Q_OBJECT
private slots:
    void registers_data();
    void registers();
    void namesAreUnique();
    void rateLists();
    void words_data();
    void words();
    void builders();
    void match_data();
    void match();
};

// Four numbers mark a parameter with one register per channel, a single number one that belongs to
// the module as a whole.
void TestRegisterMap::registers_data()
{
    QTest::addColumn<Param>("param");
    QTest::addColumn<QList<int>>("regs"); // per channel 1..4, or one
    QTest::newRow("temperature") << Param::Temperature << QList<int>{0x28, 0x29, 0x2A, 0x2B};
    QTest::newRow("resistance") << Param::Resistance << QList<int>{0x668, 0x669, 0x66A, 0x66B};
    QTest::newRow("offset") << Param::Offset << QList<int>{0x1F4, 0x1F5, 0x1F6, 0x1F7};
    QTest::newRow("K") << Param::K << QList<int>{0x604, 0x605, 0x606, 0x607};
    QTest::newRow("B") << Param::B << QList<int>{0x5F0, 0x5F1, 0x5F2, 0x5F3};
    QTest::newRow("type") << Param::SensorType << QList<int>{0xDC, 0xDD, 0xDE, 0xDF};
    QTest::newRow("enable") << Param::Enable << QList<int>{0x258, 0x259, 0x25A, 0x25B};
    QTest::newRow("module temperature") << Param::ModuleTemperature << QList<int>{0x20};
    QTest::newRow("id") << Param::RandomId << QList<int>{0x21};
    QTest::newRow("inputs") << Param::Inputs << QList<int>{0x04};
    QTest::newRow("station") << Param::StationAddress << QList<int>{0x1E};
    QTest::newRow("baud") << Param::Baud << QList<int>{0x1F};
    QTest::newRow("stop bits") << Param::StopBits << QList<int>{0x22};
    QTest::newRow("parity") << Param::Parity << QList<int>{0x23};
    QTest::newRow("restart") << Param::Restart << QList<int>{0x25};
    QTest::newRow("reset") << Param::ResetComm << QList<int>{0x109};
}

void TestRegisterMap::registers()
{
    QFETCH(Param, param);
    QFETCH(QList<int>, regs);
    // Catches an entry that is out of place in the map: looking up a parameter must return its own
    // record.
    QCOMPARE(Info(param).param, param);
    QCOMPARE(Info(param).perChannel, regs.size() == ChannelCount);
    // Channels count from 0 here, so channel 3's offset is RegisterOf(Param::Offset, 2), 0x1F6.
    for (int c = 0; c < regs.size(); ++c)
        QCOMPARE(int(RegisterOf(param, c)), regs[c]);
}

// A repeated name would make lookup by name ambiguous. Each name must lead back to its own
// parameter, while an unknown name or a null pointer gives no value.
void TestRegisterMap::namesAreUnique()
{
    QSet<QString> names;
    for (const ParamInfo &p : RegisterMap()) {
        QVERIFY2(!names.contains(p.name), p.name);
        names.insert(p.name);
        QCOMPARE(ParamByName(p.name), std::optional<Param>(p.param));
    }
    QVERIFY(!ParamByName("temp"));
    QVERIFY(!ParamByName(nullptr));
}

void TestRegisterMap::rateLists()
{
    // The window's PC list and the detector's list as the tool has always
    // offered them: one table, two views.
    const std::vector<int32_t> pc{300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 43000, 56000, 57600, 115200};
    // Differs from the PC list by 43000 alone, which the detector leaves out although the module
    // has a code for it.
    const std::vector<int32_t> detector{300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200};
    QCOMPARE(PcBaudRates(), pc);
    QCOMPARE(DetectorBaudRates(), detector);
    QCOMPARE(ModuleBaudCode(9600), 5);
    QCOMPARE(ModuleBaudCode(43000), 8);
    // 300 is a valid PC rate without a module code, so -1 has to be checked before a code is
    // written to the module.
    QCOMPARE(ModuleBaudCode(300), -1);
    QCOMPARE(ModuleBaudCode(0), -1);
    // The result is a position in the list of types, not the type's code: 0x23 is at position 10.
    // An unknown code gives -1.
    QCOMPARE(SensorTypeIndex(0x23), 10);
    QCOMPARE(SensorTypeIndex(0x02), -1);
}

// The rows sit on both sides of each limit. Words are 0 to 0xFFFF, so -1 in an int column is free
// to mean refused.
void TestRegisterMap::words_data()
{
    QTest::addColumn<Param>("param");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<int>("word"); // -1: refused
    QTest::newRow("K 0") << Param::K << qint64(0) << 0;
    QTest::newRow("K 65535") << Param::K << qint64(65535) << 0xFFFF;
    QTest::newRow("K 65536") << Param::K << qint64(65536) << -1;
    QTest::newRow("K -1") << Param::K << qint64(-1) << -1;
    QTest::newRow("B -1 two's complement") << Param::B << qint64(-1) << 0xFFFF;
    QTest::newRow("B -32768") << Param::B << qint64(-32768) << 0x8000;
    QTest::newRow("B -32769") << Param::B << qint64(-32769) << -1;
    // B takes both ranges, -32768 to -1 as two's complement and larger values as plain unsigned:
    // 40000 is 0x9C40. Offset is signed only, so it stops below 32768.
    QTest::newRow("B 40000") << Param::B << qint64(40000) << 0x9C40;
    QTest::newRow("offset -128") << Param::Offset << qint64(-128) << 0xFF80;
    QTest::newRow("offset 32768") << Param::Offset << qint64(32768) << -1;
    QTest::newRow("station 0") << Param::StationAddress << qint64(0) << -1;
    QTest::newRow("station 247") << Param::StationAddress << qint64(247) << 247;
    QTest::newRow("station 248") << Param::StationAddress << qint64(248) << -1;
    QTest::newRow("type NTC") << Param::SensorType << qint64(0x1F) << 0x1F;
    QTest::newRow("type 0x02 unknown") << Param::SensorType << qint64(0x02) << -1;
    // The low byte 0x1F is a known type, so this fails if the value is cut to a byte before the
    // check.
    QTest::newRow("type 0x11F") << Param::SensorType << qint64(0x11F) << -1;
    QTest::newRow("enable 2") << Param::Enable << qint64(2) << -1;
    QTest::newRow("baud 11") << Param::Baud << qint64(11) << 11;
    QTest::newRow("baud 12") << Param::Baud << qint64(12) << -1;
    QTest::newRow("parity 3") << Param::Parity << qint64(3) << -1;
    QTest::newRow("stop bits 2") << Param::StopBits << qint64(2) << 2;
    // Restart accepts one exact word; any other number is refused before it can reach a frame.
    QTest::newRow("restart word only") << Param::Restart << qint64(RestartWord) << int(RestartWord);
    QTest::newRow("restart other") << Param::Restart << qint64(1) << -1;
}

void TestRegisterMap::words()
{
    QFETCH(Param, param);
    QFETCH(qint64, value);
    QFETCH(int, word);
    const auto w = WordFor(param, value);
    // Tests the optional itself, not its content, so the valid word 0 of "K 0" is kept apart from
    // a refusal.
    QCOMPARE(w ? int(*w) : -1, word);
    // Only a signed parameter must read back as entered, such as 0xFF80 as -128. B's 40000 passes
    // WordFor, but as a signed word it would read back as -25536.
    if (w && Info(param).isSigned)
        QCOMPARE(ValueOf(param, *w), int32_t(value));
}

// Reads are compared whole with known CRCs. For writes the last two bytes are cut off and checked
// by CheckCRC, so the expected text holds the body alone.
void TestRegisterMap::builders()
{
    QCOMPARE(GetHEXString(ReadHoldingFrame(1, 0x28, 1)), QStringLiteral("01 03 00 28 00 01 04 02"));
    QCOMPARE(GetHEXString(ReadHoldingFrame(0, 0, 5)), QStringLiteral("00 03 00 00 00 05 84 18"));
    const QByteArray w = WriteSingleFrame(1, 0x1F6, 0xFF80);
    QCOMPARE(GetHEXString(w.chopped(2)), QStringLiteral("01 06 01 F6 FF 80"));
    QVERIFY(CheckCRC(w, int16_t(w.size())));
    // The count byte 08 is four registers of two bytes, and 1000 is 03 E8, high byte first.
    const QByteArray m = WriteMultipleFrame(1, 0x604, {1000, 1000, 1000, 1000});
    QCOMPARE(GetHEXString(m.chopped(2)), QStringLiteral("01 10 06 04 00 04 08 03 E8 03 E8 03 E8 03 E8"));
    QVERIFY(CheckCRC(m, int16_t(m.size())));
    // Station, function, byte count, 4 * 2 data bytes and two CRC bytes make 13. Both writes get 8
    // bytes back, because the reply to a multiple write carries start and count but no data.
    QCOMPARE(ExpectedReplyLength(ReadHoldingFrame(1, 0, 4)), 13);
    QCOMPARE(ExpectedReplyLength(w), 8);
    QCOMPARE(ExpectedReplyLength(m), 8);
    // 0 means that no reply length is known for this request.
    QCOMPARE(ExpectedReplyLength(hex("0104")), 0);
}

// Received bytes may hold more than the answer, so each row also gives the exact frame to be cut
// out. Most refused rows carry a valid CRC, so it is their content that must rule them out.
void TestRegisterMap::match_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<MK>("kind");
    QTest::addColumn<QByteArray>("frame"); // the bytes that answer, when any
    QTest::addColumn<int>("exception");

    const QByteArray read = ReadHoldingFrame(1, 0x28, 1);
    const QByteArray reply = hex("01030200FA3807");
    const QByteArray write = WriteSingleFrame(1, 0x1E, 7);
    const QByteArray writeAll = WriteMultipleFrame(1, 0x604, {1, 1, 1, 1});
    const QByteArray reset = WriteSingleFrame(1, 0x109, ResetWord);

    QTest::newRow("reply") << read << reply << MK::Reply << reply << 0;
    // The search is not tied to the first byte: a reply is found behind leading noise, which is
    // left out of the frame.
    QTest::newRow("garbage before the reply") << read << hex("FF00AA") + reply << MK::Reply << reply << 0;
    QTest::newRow("reply sent twice") << read << reply + reply << MK::Reply << reply << 0;
    // The echo has the right station and function, but its third byte is 00 where a one-register
    // reply has 02, so the search must go on to the real reply.
    QTest::newRow("request echo then reply") << read << read + reply << MK::Reply << reply << 0;
    QTest::newRow("request echo alone") << read << read << MK::None << QByteArray() << 0;
    QTest::newRow("other station") << read << withCrc(hex("02030200FA")) << MK::None << QByteArray() << 0;
    QTest::newRow("other function") << read << withCrc(hex("01040200FA")) << MK::None << QByteArray() << 0;
    // One register was asked for, so the byte count must be 2; this frame is whole and has a valid
    // CRC but carries 4.
    QTest::newRow("byte count wrong") << read << withCrc(hex("01030400FA0000")) << MK::None << QByteArray() << 0;
    // Three bytes and a CRC announce two data bytes that are not there.
    QTest::newRow("five bytes") << read << withCrc(hex("010302")) << MK::None << QByteArray() << 0;
    // The data went from FA to FB under the old CRC, so the CRC is what rejects it.
    QTest::newRow("one byte changed") << read << hex("01030200FB3807") << MK::None << QByteArray() << 0;
    // A request to station 0 names no station to compare with, so the reply's own address is
    // accepted.
    QTest::newRow("any station after broadcast")
        << ReadHoldingFrame(0, 0x28, 1) << withCrc(hex("07030200FA")) << MK::Reply << withCrc(hex("07030200FA")) << 0;

    // An exception repeats the request's function with the top bit set, 0x03 becoming 0x83,
    // followed by the code, here 2.
    const QByteArray exRead = hex("018302C0F1");
    QTest::newRow("exception to a read") << read << exRead << MK::Exception << exRead << 2;
    QTest::newRow("exception after noise") << read << hex("00") + exRead << MK::Exception << exRead << 2;
    QTest::newRow("exception to a write")
        << write << withCrc(hex("018603")) << MK::Exception << withCrc(hex("018603")) << 3;
    // 0x10 with the top bit set is 0x90, so the rule holds for the multiple write as well.
    QTest::newRow("exception to a write of four")
        << writeAll << withCrc(hex("019004")) << MK::Exception << withCrc(hex("019004")) << 4;
    // 0x86 refuses a function 06 request, not this read, so it must not end the wait for the
    // read's reply.
    QTest::newRow("exception to another function") << read << withCrc(hex("018602")) << MK::None << QByteArray() << 0;
    QTest::newRow("exception from another station") << read << withCrc(hex("028302")) << MK::None << QByteArray() << 0;

    // A single write is answered by the same eight bytes, so register and value must both agree;
    // the next two rows change one of them each.
    QTest::newRow("write echo") << write << write << MK::Reply << write << 0;
    QTest::newRow("write echo, other value") << write << WriteSingleFrame(1, 0x1E, 8) << MK::None << QByteArray() << 0;
    QTest::newRow("write echo, other register")
        << write << WriteSingleFrame(1, 0x1F, 7) << MK::None << QByteArray() << 0;
    // Station, function, start 0x0604 and count 4: the reply repeats the head of the request
    // without its values.
    const QByteArray allEcho = withCrc(hex("0110060400 04"));
    QTest::newRow("write-four echo") << writeAll << allEcho << MK::Reply << allEcho << 0;
    // After a broadcast write the echo bears the answering station's address, so all but the
    // address and the CRC that depends on it must match.
    const QByteArray broadcastWrite = WriteSingleFrame(0, 0x1E, 7);
    QTest::newRow("broadcast write, echo from station 3")
        << broadcastWrite << WriteSingleFrame(3, 0x1E, 7) << MK::Reply << WriteSingleFrame(3, 0x1E, 7) << 0;
    QTest::newRow("broadcast write-four, echo from station 1")
        << WriteMultipleFrame(0, 0x604, {1, 1, 1, 1}) << allEcho << MK::Reply << allEcho << 0;
    // The reset register follows the ordinary write rule: its echo must bring back the word that
    // was sent.
    QTest::newRow("reset echo") << reset << reset << MK::Reply << reset << 0;
    QTest::newRow("reset echo, other word")
        << reset << WriteSingleFrame(1, 0x109, 0x1234) << MK::None << QByteArray() << 0;
}

// Kind, frame and exception code are compared in every row, so a result of None must also leave
// the frame empty and the code 0.
void TestRegisterMap::match()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, received);
    QFETCH(MK, kind);
    QFETCH(QByteArray, frame);
    QFETCH(int, exception);
    const ReplyMatch m = MatchReply(request, received);
    QCOMPARE(m.kind, kind);
    QCOMPARE(m.frame, frame);
    QCOMPARE(int(m.exception), exception);
}

QTEST_GUILESS_MAIN(TestRegisterMap)
#include "tst_registermap.moc"
