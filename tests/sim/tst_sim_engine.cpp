// The simulator's Modbus engine from the inside: RTU framed by libmodbus's
// own RTU reading, and RTU passed through its TCP framing (all Windows has),
// take the same requests, refuse the same frames and give the same replies.
// The tool's CRC checks what either makes.

#include "frametext.h"
#include "modbusengine.h"

#include <QtTest>
#include <modbus.h>

#include <memory>
#include <vector>

using sim::ModbusEngine;

namespace {

// Hex text with its CRC appended.
QByteArray Frame(const char *hex)
{
    QByteArray f = QByteArray::fromHex(hex);
    uint8_t lo = 0, hi = 0;
    // The length counts the bytes before the CRC, since the CRC covers only those.
    kd::GetCRC(f, int16_t(f.size()), lo, hi);
    // RTU sends the CRC low byte first, so the order of these two matters.
    return f + char(lo) + char(hi);
}

bool CrcFits(const QByteArray &f)
{
    // The size here includes the two CRC bytes, unlike in Frame.
    return kd::CheckCRC(f, int16_t(f.size()));
}

// Owns one mapping for one scope, so each way starts from fresh registers and a write made through
// one cannot hide a failed write in the next.
struct Map
{
    // Holding registers only, at addresses 0 to 15.
    Map() : m(modbus_mapping_new(0, 0, 16, 0))
    {
        // Each value tells its own address: register 5 holds 0x0105, so a reply read from the
        // wrong place shows.
        for (int i = 0; i < 16; ++i)
            m->tab_registers[i] = uint16_t(0x0100 + i);
    }
    ~Map() { modbus_mapping_free(m); }
    modbus_mapping_t *m;
};

// The ways this system has: through TCP always, libmodbus's own RTU where
// it reads RTU from a socket.
std::vector<bool> Ways()
{
    if (ModbusEngine::RtuThroughTcpHere())
        return {true};
    // With two ways, libmodbus's own RTU comes first and is what the other's replies are compared
    // with.
    return {false, true};
}

} // namespace

class tst_sim_engine : public QObject
{
    Q_OBJECT
private slots:
    void replies_data();
    void replies();
    void refusals_data();
    void refusals();
    void exceptionsWithoutNames();
};

void tst_sim_engine::replies_data()
{
    QTest::addColumn<int>("station");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");      // without its CRC
    QTest::addColumn<int>("register5");         // after the reply
    // fromHex skips the spaces. The byte count 08 is 4 registers of 2 bytes.
    QTest::newRow("read 4 registers") << 1 << Frame("010300000004") << QByteArray::fromHex("010308 0100 0101 0102 0103")
                                      << 0x0105;
    QTest::newRow("write one register") << 1 << Frame("010600051234") << QByteArray::fromHex("010600051234") << 0x1234;
    // Starts at register 4 with the values 7 and 8, so register 5 ends as 8. The reply repeats
    // only the start and the count.
    QTest::newRow("write two registers") << 1 << Frame("0110000400020400070008") << QByteArray::fromHex("011000040002")
                                         << 0x0008;
    QTest::newRow("station 7") << 7 << Frame("070300050001") << QByteArray::fromHex("0703020105") << 0x0105;
    // Address 0x20 is 32, past the last register 15. An exception sets the top bit of the
    // function, 0x03 to 0x83, and 02 means illegal data address.
    QTest::newRow("beyond the registers") << 1 << Frame("010300200001") << QByteArray::fromHex("018302") << 0x0105;
    QTest::newRow("function it has not") << 1 << Frame("0141") << QByteArray::fromHex("01c101") << 0x0105;
    // Station 0 addresses everyone: the write is carried out but nobody answers, so the expected
    // reply is empty.
    QTest::newRow("broadcast") << 1 << Frame("000600050042") << QByteArray() << 0x0042;
}

void tst_sim_engine::replies()
{
    QFETCH(int, station);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(int, register5);
    std::vector<QByteArray> replies;
    for (const bool throughTcp : Ways()) {
        ModbusEngine engine(ModbusEngine::Framing::Rtu, throughTcp);
        QVERIFY2(engine.isValid(), qPrintable(engine.errorString()));
        QCOMPARE(engine.stationAt(), 0);
        engine.setStation(station);
        QString error;
        const std::optional<QByteArray> taken = engine.receive(request, error);
        QVERIFY2(taken, qPrintable(error));
        QCOMPARE(*taken, request);
        Map map;
        const QByteArray got = engine.reply(*taken, map.m);
        if (reply.isEmpty()) {
            QCOMPARE(got.toHex(' '), QByteArray());
        } else {
            QVERIFY2(CrcFits(got), got.toHex(' ').constData());
            QCOMPARE(got.left(got.size() - 2).toHex(' '), reply.toHex(' '));
            QCOMPARE(engine.serialSize(got), int(got.size()));
        }
        // Read only after reply(), which is what carries out a write on the mapping.
        QCOMPARE(int(map.m->tab_registers[5]), register5);
        replies.push_back(got);
    }
    for (const QByteArray &r : replies)
        QCOMPARE(r.toHex(' '), replies.front().toHex(' '));
}

void tst_sim_engine::refusals_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("error");
    QByteArray badCrc = Frame("010300000004");
    // XOR with a nonzero value always changes the byte, so this CRC cannot fit by chance.
    badCrc[badCrc.size() - 1] = char(badCrc.back() ^ 0x55);
    QTest::newRow("bad CRC") << badCrc << QString::fromLocal8Bit(modbus_strerror(EMBBADCRC));
    QTest::newRow("a byte beyond") << Frame("010300000004") + QByteArray(1, '\x00')
                                   << QStringLiteral("frame of 9 bytes holds a request of 8");
    // The CRC is good, so only the station can be the reason: an engine without setStation() takes
    // requests for station 1.
    QTest::newRow("another station") << Frame("020300000004") << QStringLiteral("station 2");
    // Function 03 needs more bytes than these two, so the wait for the rest ends in libmodbus's
    // timeout.
    QTest::newRow("cut short") << QByteArray::fromHex("0103") << QString::fromLocal8Bit(modbus_strerror(ETIMEDOUT));
    QTest::newRow("nothing") << QByteArray() << QStringLiteral("frame of 0 bytes");
}

void tst_sim_engine::refusals()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, error);
    for (const bool throughTcp : Ways()) {
        ModbusEngine engine(ModbusEngine::Framing::Rtu, throughTcp);
        QString why;
        QVERIFY(!engine.receive(frame, why));
        QCOMPARE(why, error);
        // The engine goes on: the next good frame is taken.
        const QByteArray good = Frame("010300000001");
        // The same engine must be used: bytes left over from the refused frame would spoil the
        // start of this one.
        const std::optional<QByteArray> next = engine.receive(good, why);
        QVERIFY2(next, qPrintable(why));
        QCOMPARE(*next, good);
    }
}

// Codes libmodbus has no name for go as a raw message, with a header and
// CRC all the same.
void tst_sim_engine::exceptionsWithoutNames()
{
    std::vector<QByteArray> replies;
    for (const bool throughTcp : Ways()) {
        ModbusEngine engine(ModbusEngine::Framing::Rtu, throughTcp);
        QString why;
        const std::optional<QByteArray> taken = engine.receive(Frame("010300000004"), why);
        QVERIFY2(taken, qPrintable(why));
        // libmodbus names code 2 but not 0x40, so both routes to an exception are taken.
        for (const int code : {2, 0x40}) {
            const QByteArray got = engine.exception(*taken, code);
            QVERIFY2(CrcFits(got), got.toHex(' ').constData());
            QCOMPARE(got.left(3).toHex(' '), (QByteArray::fromHex("0183") + char(code)).toHex(' '));
            replies.push_back(got);
        }
    }
    // Each way adds two replies, so entry 2 is compared with 0 and entry 3 with 1. With a single
    // way the loop does not run.
    for (size_t i = 2; i < replies.size(); ++i)
        QCOMPARE(replies[i].toHex(' '), replies[i % 2].toHex(' '));
}

QTEST_GUILESS_MAIN(tst_sim_engine)
#include "tst_sim_engine.moc"
