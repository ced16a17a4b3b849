// The request catalogue without a window: the frame of every operation, the
// value rules and the sensor-type table. Expected frames are the module's
// register map written out by hand (as frame text, compared without regard
// to the case of its digits); the CRC row is the known Modbus vector
// 01 03 00 28 00 01 -> 04 02.
#include "catalogue.h"
#include "frametext.h"
#include "module_words.h"

#include <QtTest>

using namespace kd;

// The row functions store Op and BadInput in test data columns, which hold values by metatype. The
// declarations stand at global scope, outside any namespace, and come before the first addColumn
// and QFETCH that use them.
Q_DECLARE_METATYPE(kd::Op)
Q_DECLARE_METATYPE(kd::BadInput)

namespace {
// Writes a register word the way it stands in frame text: high byte first, one space between the
// bytes. A word of 0x001F becomes "00 1F".
QString word(uint16_t w)
{
    return HexByte(w >> 8) + ' ' + HexByte(w & 0xFF);
}
} // namespace

// Qt Test runs the private slots in the order they are declared and feeds each slot from the one
// with the same name plus _data. Renaming one of a pair without the other leaves the test without
// its rows. frameText and badInput send their rows through the same BuildRequest, one for requests
// that must be built, the other for those that must be refused.
class TestCatalogue : public QObject
{
    Q_OBJECT
private slots:
    void frameText_data();
    void frameText();
    void everyOperationHasARow();
    void badInput_data();
    void badInput();
    void numbersIgnoreTheLocale();
    void lineFrameCarriesCrc();
    void sensorTypes_data();
    void sensorTypes();
    void listIndexOutsideTableLeavesValue();
};

// Channels count from 0, so CH1 is 0 and CH4 is 3, and -1 stands where the operation takes no
// single channel. The value is text: a number for offsets, K, B and addresses, a list position for
// types, enables and the line settings. The expected frame leaves out the CRC, which frameText
// checks on its own.
void TestCatalogue::frameText_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<QString>("station");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("frame");

    // The two words come from the module's own constants, so the restart and reset rows check the
    // function, the register and where the word is placed, not the word's value.
    const QString restart = word(RestartWord);
    const QString reset = word(ResetWord);

    // One row per operation, in catalogue order.
    QTest::newRow("1 temperature CH1") << Op::ReadTemperature << "1" << 0 << ""
                                       << "01 03 00 28 00 01";
    QTest::newRow("2 resistance CH2") << Op::ReadResistance << "1" << 1 << ""
                                      << "01 03 06 69 00 01";
    QTest::newRow("3 module temperature") << Op::ReadModuleTemperature << "1" << -1 << ""
                                          << "01 03 00 20 00 01";
    QTest::newRow("4 random id") << Op::ReadRandomId << "1" << -1 << ""
                                 << "01 03 00 21 00 01";
    QTest::newRow("5 inputs") << Op::ReadInputs << "1" << -1 << ""
                              << "01 03 00 04 00 01";
    QTest::newRow("6 offset CH4") << Op::ReadOffset << "1" << 3 << ""
                                  << "01 03 01 F7 00 01";
    // Channel 2 moves the register from 01F4 to 01F6. The value times ten is -128, which is FF80
    // in 16 bits.
    QTest::newRow("7 offset -12.8 CH3") << Op::SetOffset << "1" << 2 << "-12.8"
                                        << "01 06 01 F6 FF 80";
    QTest::newRow("8 K CH3") << Op::ReadK << "1" << 2 << ""
                             << "01 03 06 06 00 01";
    QTest::newRow("9 K 65535 CH1") << Op::SetK << "1" << 0 << "65535"
                                   << "01 06 06 04 FF FF";
    // A write to all channels is one function 10 request: first register 0604, 0004 registers, 08
    // data bytes, then the same word four times. 1000 is 03E8.
    QTest::newRow("10 K 1000 all") << Op::SetKAll << "1" << -1 << "1000"
                                   << "01 10 06 04 00 04 08 03 E8 03 E8 03 E8 03 E8";
    QTest::newRow("11 B CH2") << Op::ReadB << "1" << 1 << ""
                              << "01 03 05 F1 00 01";
    QTest::newRow("12 B -1 CH4") << Op::SetB << "1" << 3 << "-1"
                                 << "01 06 05 F3 FF FF";
    // Some expected frames have lower-case digits, as 05 f0 here; frameText raises them to upper
    // case before comparing.
    QTest::newRow("13 B 2 all") << Op::SetBAll << "1" << -1 << "2"
                                << "01 10 05 f0 00 04 08 00 02 00 02 00 02 00 02";
    QTest::newRow("14 type CH4") << Op::ReadSensorType << "1" << 3 << ""
                                 << "01 03 00 DF 00 01";
    // The 12 is a position in the sensor list, not a code: position 12 carries code 1F. The
    // register is that of CH1, 00DC, plus 3.
    QTest::newRow("15 type NTC CH4") << Op::SetSensorType << "1" << 3 << "12"
                                     << "01 06 00 DF 00 1F";
    QTest::newRow("16 type +-100mV all") << Op::SetSensorTypeAll << "1" << -1 << "10"
                                         << "01 10 00 DC 00 04 08 00 23 00 23 00 23 00 23";
    QTest::newRow("17 enable CH2") << Op::ReadEnable << "1" << 1 << ""
                                   << "01 03 02 59 00 01";
    QTest::newRow("18 enable on CH3") << Op::SetEnable << "1" << 2 << "1"
                                      << "01 06 02 5A 00 01";
    QTest::newRow("19 enable off all") << Op::SetEnableAll << "1" << -1 << "0"
                                       << "01 10 02 58 00 04 08 00 00 00 00 00 00 00 00";
    QTest::newRow("19 enable on all") << Op::SetEnableAll << "1" << -1 << "1"
                                      << "01 10 02 58 00 04 08 00 01 00 01 00 01 00 01";
    QTest::newRow("20 station address") << Op::ReadStationAddress << "1" << -1 << ""
                                        << "01 03 00 1e 00 01";
    QTest::newRow("21 station address 247") << Op::SetStationAddress << "1" << -1 << "247"
                                            << "01 06 00 1e 00 F7";
    QTest::newRow("22 baud") << Op::ReadBaud << "1" << -1 << ""
                             << "01 03 00 1f 00 01";
    QTest::newRow("23 baud 9600") << Op::SetBaud << "1" << -1 << "5"
                                  << "01 06 00 1f 00 05";
    // Position 0 is accepted and sent as 0000. Being listed is what counts here, not whether the
    // rate is supported.
    QTest::newRow("23 baud unsupported 0") << Op::SetBaud << "1" << -1 << "0"
                                           << "01 06 00 1f 00 00";
    QTest::newRow("24 stop bits") << Op::ReadStopBits << "1" << -1 << ""
                                  << "01 03 00 22 00 01";
    QTest::newRow("25 stop bits 2.0") << Op::SetStopBits << "1" << -1 << "2"
                                      << "01 06 00 22 00 02";
    QTest::newRow("26 parity") << Op::ReadParity << "1" << -1 << ""
                               << "01 03 00 23 00 01";
    QTest::newRow("27 parity EVEN") << Op::SetParity << "1" << -1 << "2"
                                    << "01 06 00 23 00 02";
    QTest::newRow("28 restart") << Op::Restart << "1" << -1 << ""
                                << "01 06 00 25 " + restart;
    QTest::newRow("29 reset") << Op::ResetComm << "1" << -1 << ""
                              << "01 06 01 09 " + reset;

    // Station byte: 0 (broadcast) to 247, halves to even.
    QTest::newRow("station 0 broadcast") << Op::ReadInputs << "0" << -1 << ""
                                         << "00 03 00 04 00 01";
    QTest::newRow("station 247") << Op::ReadInputs << "247" << -1 << ""
                                 << "F7 03 00 04 00 01";
    // 2.5 lies halfway and goes to the even 2, while 3.5 in the next row goes to 4. Rounding
    // halves up would give 3 in this row, so the pair pins the rule.
    QTest::newRow("station 2.5 to even") << Op::ReadInputs << "2.5" << -1 << ""
                                         << "02 03 00 04 00 01";
    QTest::newRow("station 3.5 to even") << Op::ReadInputs << "3.5" << -1 << ""
                                         << "04 03 00 04 00 01";
    // Blanks around the number are ignored, and the text is read as decimal: 17 becomes the
    // station byte 11 hex.
    QTest::newRow("station with spaces") << Op::ReadInputs << " 17 " << -1 << ""
                                         << "11 03 00 04 00 01";

    // Offset: times ten, halves to even, 16-bit two's complement.
    QTest::newRow("offset 1.5") << Op::SetOffset << "1" << 0 << "1.5"
                                << "01 06 01 F4 00 0F";
    // Rounding comes after the multiplication: 0.25 gives 2.5 and so 2, 0.75 gives 7.5 and so 8.
    QTest::newRow("offset 0.25") << Op::SetOffset << "1" << 0 << "0.25"
                                 << "01 06 01 F4 00 02";
    QTest::newRow("offset 0.75") << Op::SetOffset << "1" << 0 << "0.75"
                                 << "01 06 01 F4 00 08";
    QTest::newRow("offset 12.7") << Op::SetOffset << "1" << 0 << "12.7"
                                 << "01 06 01 F4 00 7F";
    // The lowest offset that fits: times ten it is -32768, the smallest 16-bit value, sent as
    // 8000. badInput has -3276.9, one step below, refused.
    QTest::newRow("offset -3276.8") << Op::SetOffset << "1" << 0 << "-3276.8"
                                    << "01 06 01 F4 80 00";

    // K: 0..65535.
    QTest::newRow("K 0") << Op::SetK << "1" << 0 << "0"
                         << "01 06 06 04 00 00";
    QTest::newRow("K 2.5 to even") << Op::SetK << "1" << 0 << "2.5"
                                   << "01 06 06 04 00 02";
    QTest::newRow("K all 65535") << Op::SetKAll << "1" << -1 << "65535"
                                 << "01 10 06 04 00 04 08 FF FF FF FF FF FF FF FF";

    // B: -32768..65535, negatives as their two's complement, so a B read
    // back (always shown unsigned) can be written again.
    QTest::newRow("B -32768") << Op::SetB << "1" << 0 << "-32768"
                              << "01 06 05 F0 80 00";
    QTest::newRow("B 32767") << Op::SetB << "1" << 0 << "32767"
                             << "01 06 05 F0 7F FF";
    // 40000 is beyond a signed 16-bit number but is still sent, as 9C40.
    QTest::newRow("B 40000") << Op::SetB << "1" << 0 << "40000"
                             << "01 06 05 F0 9C 40";
    // 65535 gives the same word as -1 in the row "12 B -1 CH4", so both ways of writing it are
    // accepted.
    QTest::newRow("B 65535") << Op::SetB << "1" << 0 << "65535"
                             << "01 06 05 F0 FF FF";
    QTest::newRow("B all -1") << Op::SetBAll << "1" << -1 << "-1"
                              << "01 10 05 f0 00 04 08 FF FF FF FF FF FF FF FF";

    // Station address setting: 1..247.
    QTest::newRow("address 1") << Op::SetStationAddress << "1" << -1 << "1"
                               << "01 06 00 1e 00 01";
    QTest::newRow("address 246.5 to even") << Op::SetStationAddress << "1" << -1 << "246.5"
                                           << "01 06 00 1e 00 F6";

    // Sensor codes off the list order, and the two ends of the table.
    QTest::newRow("type PT100 CH1") << Op::SetSensorType << "1" << 0 << "0"
                                    << "01 06 00 DC 00 00";
    // Position 11 carries code 1E although position 10 carries 23. The codes do not rise with the
    // list, so a position cannot be turned into a code by arithmetic.
    QTest::newRow("type RES CH2") << Op::SetSensorType << "1" << 1 << "11"
                                  << "01 06 00 DD 00 1E";
    QTest::newRow("type K all") << Op::SetSensorTypeAll << "1" << -1 << "2"
                                << "01 10 00 DC 00 04 08 00 10 00 10 00 10 00 10";
}

// Builds the request from the row and checks it in three steps. The first is the reason for
// refusal, so that a rejected row fails with that reason and not with an empty frame.
void TestCatalogue::frameText()
{
    QFETCH(Op, op);
    QFETCH(QString, station);
    QFETCH(int, channel);
    QFETCH(QString, value);
    QFETCH(QString, frame);
    const Request r = BuildRequest(op, station, channel, value);
    QCOMPARE(r.bad, BadInput::None);
    // The check takes the whole frame, CRC included. The comparison below then drops those last
    // two bytes, because the rows do not list them.
    QVERIFY(CheckCRC(r.frame, int16_t(r.frame.size())));
    QCOMPARE(GetHEXString(r.frame.chopped(2)), frame.toUpper());
}

// Walks the operations by number, from 1 to OperationCount, and checks the table's rows against
// rules that hold for all of them, without building a frame.
void TestCatalogue::everyOperationHasARow()
{
    QSet<int> pendings;
    for (int i = 1; i <= OperationCount; ++i) {
        const OpInfo &o = OpInfoOf(Op(i));
        // The row found for an operation must name that same operation. A row left out or put in
        // the wrong place shows up here.
        QCOMPARE(int(o.op), i);
        // A read awaits a code of its own; writes await nothing but the reset.
        if (o.action == Action::Read) {
            QVERIFY2(!pendings.contains(o.pending), qPrintable(QString::number(i)));
            pendings.insert(o.pending);
        }
        // The comparison works in both directions: a read, the restart and the reset must take no
        // value, and every other operation must say where its value comes from.
        QCOMPARE(o.valueFrom == ValueFrom::Nothing,
                 o.action == Action::Read || o.param == Param::Restart || o.param == Param::ResetComm);
    }
    // One code for each of the 14 reads. A new read operation has to raise this figure.
    QCOMPARE(pendings.size(), 14);
}

// The columns are those of frameText_data, with the expected reason in place of the frame. Many
// rows sit one step outside a limit that frameText_data has just inside it.
void TestCatalogue::badInput_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<QString>("station");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("value");
    QTest::addColumn<BadInput>("bad");

    QTest::newRow("station not a number") << Op::ReadInputs << "x1" << -1 << "" << BadInput::Station;
    QTest::newRow("station empty") << Op::Restart << "" << -1 << "" << BadInput::Station;
    QTest::newRow("station hex text") << Op::ReadInputs << "0x10" << -1 << "" << BadInput::Station;
    QTest::newRow("station grouped") << Op::ReadInputs << "1,000" << -1 << "" << BadInput::Station;
    QTest::newRow("station 248") << Op::ReadInputs << "248" << -1 << "" << BadInput::Station;
    QTest::newRow("station 255") << Op::ReadInputs << "255" << -1 << "" << BadInput::Station;
    // Cut to one byte, 256 would be 0, the broadcast station; it must be refused instead.
    QTest::newRow("station 256") << Op::ReadInputs << "256" << -1 << "" << BadInput::Station;
    QTest::newRow("station -1") << Op::ReadInputs << "-1" << -1 << "" << BadInput::Station;
    // Halves go to even, so this becomes 248, one above the highest station.
    QTest::newRow("station 247.5 to even 248") << Op::ReadInputs << "247.5" << -1 << "" << BadInput::Station;
    QTest::newRow("station above 32 bits") << Op::ReadInputs << "2147483648" << -1 << "" << BadInput::Station;
    QTest::newRow("station inf") << Op::ReadInputs << "inf" << -1 << "" << BadInput::Station;
    // Both texts are wrong, and the station is the one reported.
    QTest::newRow("station checked before value") << Op::SetK << "a" << 0 << "b" << BadInput::Station;
    QTest::newRow("offset not a number") << Op::SetOffset << "1" << 0 << "1.2.3" << BadInput::Offset;
    QTest::newRow("offset empty") << Op::SetOffset << "1" << 0 << "" << BadInput::Offset;
    // Times ten this is 32768, one more than a signed 16-bit word holds.
    QTest::newRow("offset above") << Op::SetOffset << "1" << 0 << "3276.8" << BadInput::Offset;
    QTest::newRow("offset below") << Op::SetOffset << "1" << 0 << "-3276.9" << BadInput::Offset;
    QTest::newRow("offset comma") << Op::SetOffset << "1" << 0 << "1,5" << BadInput::Offset;
    QTest::newRow("K not a number") << Op::SetK << "1" << 0 << "abc" << BadInput::KValue;
    QTest::newRow("K 65536") << Op::SetK << "1" << 0 << "65536" << BadInput::KValue;
    // Kept to 16 bits, 70000 would turn into 4464, a valid K, so it must be refused and not cut
    // down.
    QTest::newRow("K 70000") << Op::SetK << "1" << 0 << "70000" << BadInput::KValue;
    QTest::newRow("K -1") << Op::SetK << "1" << 0 << "-1" << BadInput::KValue;
    QTest::newRow("K all 70000") << Op::SetKAll << "1" << -1 << "70000" << BadInput::KValue;
    QTest::newRow("K 1e300") << Op::SetK << "1" << 0 << "1e300" << BadInput::KValue;
    QTest::newRow("B above") << Op::SetB << "1" << 0 << "65536" << BadInput::BValue;
    QTest::newRow("B all below") << Op::SetBAll << "1" << -1 << "-32769" << BadInput::BValue;
    QTest::newRow("B empty") << Op::SetB << "1" << 0 << "" << BadInput::BValue;
    QTest::newRow("address not a number") << Op::SetStationAddress << "1" << -1 << "--3" << BadInput::StationAddress;
    QTest::newRow("address above 32 bits") << Op::SetStationAddress << "1" << -1 << "1e10" << BadInput::StationAddress;
    // 0 is accepted as the station a request is sent to, but not as the address a module is given.
    QTest::newRow("address 0") << Op::SetStationAddress << "1" << -1 << "0" << BadInput::StationAddress;
    QTest::newRow("address 248") << Op::SetStationAddress << "1" << -1 << "248" << BadInput::StationAddress;
    QTest::newRow("address 300") << Op::SetStationAddress << "1" << -1 << "300" << BadInput::StationAddress;
    QTest::newRow("address -1") << Op::SetStationAddress << "1" << -1 << "-1" << BadInput::StationAddress;
    QTest::newRow("no channel") << Op::ReadTemperature << "1" << -1 << "" << BadInput::Channel;
    QTest::newRow("channel 4") << Op::SetB << "1" << 4 << "1" << BadInput::Channel;
    // The sensor list has 13 entries, so the last valid position is 12.
    QTest::newRow("type position 13") << Op::SetSensorType << "1" << 0 << "13" << BadInput::Position;
    QTest::newRow("enable position 2") << Op::SetEnableAll << "1" << -1 << "2" << BadInput::Position;
    QTest::newRow("baud no position") << Op::SetBaud << "1" << -1 << "-1" << BadInput::Position;
}

// A refusal must carry its reason and an empty frame, so that a caller has no half-built request
// to send. ok() must agree with both.
void TestCatalogue::badInput()
{
    QFETCH(Op, op);
    QFETCH(QString, station);
    QFETCH(int, channel);
    QFETCH(QString, value);
    QFETCH(BadInput, bad);
    const Request r = BuildRequest(op, station, channel, value);
    QCOMPARE(r.bad, bad);
    QVERIFY(r.frame.isEmpty());
    QVERIFY(!r.ok());
}

// German writes the decimal sign as a comma. Under that locale "1.5" must still be read and "1,5"
// still be refused.
void TestCatalogue::numbersIgnoreTheLocale()
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const auto o = OffsetWord(QStringLiteral("1.5"));
    const auto rejected = OffsetWord(QStringLiteral("1,5"));
    // The default locale belongs to the whole process, and a failing QCOMPARE or QVERIFY returns
    // at once. Restoring it before the checks keeps a failure here from leaving German set for the
    // tests that follow.
    QLocale::setDefault(saved);
    QCOMPARE(o, std::optional<uint16_t>(0x000F));
    QVERIFY(!rejected);
}

// Compares the complete frame, CRC included, where frameText only asks whether the CRC is
// consistent. Modbus sends the CRC low byte first, so 04 02 is the value 0x0204.
void TestCatalogue::lineFrameCarriesCrc()
{
    const Request r = BuildRequest(Op::ReadTemperature, "1", 0);
    QCOMPARE(GetHEXString(r.frame), QStringLiteral("01 03 00 28 00 01 04 02"));
}

void TestCatalogue::sensorTypes_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("code");
    // Written out by hand in list order, so that the table is not checked against itself. Only the
    // row names are taken from SensorTypes.
    const int codes[] = {0x00, 0x01, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x23, 0x1E, 0x1F};
    for (int i = 0; i < 13; ++i)
        QTest::addRow("%s", SensorTypes[size_t(i)].name) << i << codes[i];
}

// Goes both ways: from position to code, and from that code back to the same position.
void TestCatalogue::sensorTypes()
{
    QFETCH(int, index);
    QFETCH(int, code);
    // 0xEE is no code in the list, so a call that left the output untouched would fail the
    // comparison.
    uint8_t out = 0xEE;
    ListIndex_to_type(uint8_t(index), out);
    QCOMPARE(int(out), code);
    QCOMPARE(SensorTypeIndex(uint8_t(code)), index);
}

// 13 is the first position past the end and 255 the highest a uint8_t can hold. Neither may change
// the output, so a caller keeps the value it had set before the call.
void TestCatalogue::listIndexOutsideTableLeavesValue()
{
    uint8_t out = 0xAB;
    ListIndex_to_type(13, out);
    QCOMPARE(int(out), 0xAB);
    ListIndex_to_type(255, out);
    QCOMPARE(int(out), 0xAB);
    // Codes that fall in the gaps of the table, such as 0x02 after 0x01 and 0x18 after 0x17, and
    // one beyond its highest. Each must give -1 and not a neighbour's position.
    for (int code : {0x02, 0x18, 0x20, 0xFF})
        QCOMPARE(SensorTypeIndex(uint8_t(code)), -1);
}

// Runs the tests under a QCoreApplication, without a GUI. The .moc include after it is needed
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
