// The network transports under the exchange engine, on scripted connections:
// replies split across segments and glued to others, a stray leading byte,
// an answer with another transaction number, a connection dropped in the
// middle of a reply and made again once, and one that cannot be made again.

#include "exchange.h"
#include "fakes/fakestream.h"
#include "frames.h"
#ifndef _WIN32
#include "support/ptypair.h"
#endif
#include "transports/modbustcp.h"
#include "transports/networkseriallib.h"
#include "transports/rtuovertcp.h"

#include <QTest>

using namespace kd;
using namespace kd::client;
Q_DECLARE_METATYPE(std::deque<kd::StreamStep>)
Q_DECLARE_METATYPE(kd::client::Outcome)

namespace {

QByteArray withCrc(const QByteArray &f)
{
    QByteArray out = f;
    AppendCrc(out);
    return out;
}

const QByteArray Request = ReadHoldingFrame(1, 0x28, 1); // CH1 temperature
const QByteArray Reply = withCrc(QByteArray::fromHex("01030200FA"));
// An echo of a write: another shape, as a late reply to an earlier request.
const QByteArray Echo = withCrc(QByteArray::fromHex("010600580014"));
const QByteArray Refusal = withCrc(QByteArray::fromHex("018302"));

// A Modbus TCP message carrying `frame` (without its CRC) as `transaction`.
QByteArray Message(uint16_t transaction, const QByteArray &frame)
{
    const QByteArray pdu = frame.chopped(CrcBytes);
    QByteArray m;
    m.append(char(transaction >> 8)).append(char(transaction & 0xFF)).append(2, '\0');
    m.append(char(pdu.size() >> 8)).append(char(pdu.size() & 0xFF));
    return m + pdu;
}

constexpr int DeadlineMs = 2000; // never reached: each script ends the exchange itself

} // namespace

class TestTransports : public QObject
{
    Q_OBJECT
private slots:
    void rtuOverTcp_data();
    void rtuOverTcp();
    void modbusTcp_data();
    void modbusTcp();
    void droppedMidReplyIsMadeAgainOnce();
    void aConnectionThatCannotBeMadeAgainIsNamed();
    void rtuOverTcpDeadlineIsTurnaroundAndAllowance();
    void theWindowsLibraryHandsOverFrames();
    void theWindowsLibrarySaysALostConnection();
    void aPseudoTerminalMayBeAnsweredAtOnce();
};

void TestTransports::rtuOverTcp_data()
{
    QTest::addColumn<std::deque<StreamStep>>("script");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QByteArray>("frame");

    QTest::newRow("whole") << std::deque<StreamStep>{{Reply}} << Outcome::Reply << Reply;
    QTest::newRow("split in three") << std::deque<StreamStep>{{Reply.left(1)}, {Reply.mid(1, 3)}, {Reply.mid(4)}}
                                    << Outcome::Reply << Reply;
    QTest::newRow("a late echo glued before it")
        << std::deque<StreamStep>{{Echo + Reply.left(2)}, {Reply.mid(2)}} << Outcome::Reply << Reply;
    QTest::newRow("glued to the start of another")
        << std::deque<StreamStep>{{Reply + Echo.left(3)}} << Outcome::Reply << Reply;
    QTest::newRow("a stray leading byte")
        << std::deque<StreamStep>{{QByteArray(1, '\xFF') + Reply}} << Outcome::Reply << Reply;
    QTest::newRow("stray bytes that claim a long reply")
        << std::deque<StreamStep>{{QByteArray::fromHex("0103FF")}, {Reply}} << Outcome::Reply << Reply;
    QTest::newRow("left over from before, dropped")
        << std::deque<StreamStep>{{withCrc(QByteArray::fromHex("0103020001")), false, true}, {Reply}} << Outcome::Reply
        << Reply;
    QTest::newRow("refused, in pieces") << std::deque<StreamStep>{{Refusal.left(2)}, {Refusal.mid(2)}}
                                        << Outcome::Refused << Refusal;
}

void TestTransports::rtuOverTcp()
{
    QFETCH(std::deque<StreamStep>, script);
    QFETCH(Outcome, outcome);
    QFETCH(QByteArray, frame);

    FakeNetwork net;
    net.scripts = {script};
    RtuOverTcpTransport t(net.connector(), net.first(), 100, 200);
    Exchanger e(t);
    const Answer a = e.exchange(Request, DeadlineMs, 0);
    QCOMPARE(a.outcome, outcome);
    QCOMPARE(a.frame.toHex(' '), frame.toHex(' '));
    // The request went as it is: an RTU frame with its CRC, once.
    QCOMPARE(net.sent, QList<QByteArray>{Request});
}

void TestTransports::modbusTcp_data()
{
    QTest::addColumn<std::deque<StreamStep>>("script");
    QTest::addColumn<QByteArray>("frame");

    const QByteArray other = withCrc(QByteArray::fromHex("0103020001"));
    QTest::newRow("whole") << std::deque<StreamStep>{{Message(0, Reply)}} << Reply;
    QTest::newRow("header split") << std::deque<StreamStep>{{Message(0, Reply).left(3)}, {Message(0, Reply).mid(3)}}
                                  << Reply;
    // The answer to another transaction, of the same shape, is no answer.
    QTest::newRow("another transaction first")
        << std::deque<StreamStep>{{Message(7, other)}, {Message(0, Reply)}} << Reply;
    QTest::newRow("another transaction glued before")
        << std::deque<StreamStep>{{Message(7, other) + Message(0, Reply)}} << Reply;
}

void TestTransports::modbusTcp()
{
    QFETCH(std::deque<StreamStep>, script);
    QFETCH(QByteArray, frame);

    FakeNetwork net;
    net.scripts = {script};
    ModbusTcpTransport t(net.connector(), net.first());
    QStringList trace;
    Exchanger e(t, [&](const char *direction, const QByteArray &bytes) {
        trace << QLatin1String(direction) + QLatin1Char(' ') + QString::fromLatin1(bytes.toHex(' '));
    });
    const Answer a = e.exchange(Request, DeadlineMs, 0);
    QCOMPARE(a.outcome, Outcome::Reply);
    QCOMPARE(a.frame.toHex(' '), frame.toHex(' '));
    QCOMPARE(net.sent, QList<QByteArray>{Message(0, Request)});
    // What came is in the trace, the other transaction's message too.
    QByteArray came;
    for (const StreamStep &s : script)
        came += s.segment;
    QVERIFY(!trace.isEmpty());
    QCOMPARE(trace.last(), QStringLiteral("RX ") + QString::fromLatin1(came.toHex(' ')));
    // The next request has the next number.
    (void)t.wrap(Request);
    QCOMPARE(t.wrap(Request).left(2), QByteArray::fromHex("0002"));
}

void TestTransports::droppedMidReplyIsMadeAgainOnce()
{
    FakeNetwork net;
    net.scripts = {{{Reply.left(3)}, {{}, true}}, {{Reply}}};
    RtuOverTcpTransport t(net.connector(), net.first(), 100, 200);
    Exchanger e(t);
    const Answer cut = e.exchange(Request, DeadlineMs, 0);
    QCOMPARE(cut.outcome, Outcome::Lost);
    QVERIFY(t.mayReconnect());
    QCOMPARE(t.why(), QStringLiteral("closed by the far end"));

    const Answer again = e.exchange(Request, DeadlineMs, 0);
    QCOMPARE(again.outcome, Outcome::Reply);
    QCOMPARE(again.frame, Reply);
    QCOMPARE(net.connects, 2);
    QCOMPARE(t.reconnects(), 1);
    QCOMPARE(net.sent, (QList<QByteArray>{Request, Request}));
    QVERIFY(t.why().isEmpty());
}

void TestTransports::aConnectionThatCannotBeMadeAgainIsNamed()
{
    FakeNetwork net;
    net.scripts = {{{{}, true}}};
    net.refuse = QStringLiteral("Connection refused");
    ModbusTcpTransport t(net.connector(), net.first());
    Exchanger e(t);
    QCOMPARE(e.exchange(Request, DeadlineMs, 0).outcome, Outcome::Lost);
    QVERIFY(t.mayReconnect());
    QCOMPARE(e.exchange(Request, DeadlineMs, 0).outcome, Outcome::Lost);
    QVERIFY(!t.mayReconnect());
    QCOMPARE(t.why(), QStringLiteral("closed by the far end; connecting again failed: Connection refused"));
    // Down for good: no third connection is tried.
    QCOMPARE(e.exchange(Request, DeadlineMs, 0).outcome, Outcome::Lost);
    QCOMPARE(net.connects, 1);
}

void TestTransports::rtuOverTcpDeadlineIsTurnaroundAndAllowance()
{
    FakeNetwork net;
    net.scripts = {{}};
    const RtuOverTcpTransport t(net.connector(), net.first(), 100, 250);
    // No line rate: the sizes change nothing.
    QCOMPARE(t.deadlineMs(8, 7), 350);
    QCOMPARE(t.deadlineMs(8, 255), 350);
    QCOMPARE(t.wireMs(255), 0);
    QCOMPARE(t.quietBeforeMs(), 0);
}

namespace {
// The serial library the network one wraps: no port at all.
class NoPorts final : public SerialLib
{
public:
    int sio_open(int) override { return SIO_BADPORT; }
    int sio_close(int) override { return SIO_OK; }
    int sio_ioctl(int, int, int) override { return SIO_BADPORT; }
    int sio_flowctrl(int, int) override { return SIO_BADPORT; }
    int sio_DTR(int, int) override { return SIO_BADPORT; }
    int sio_RTS(int, int) override { return SIO_BADPORT; }
    long sio_getbaud(int) override { return SIO_BADPORT; }
    int sio_SetWriteTimeouts(int, uint32_t) override { return SIO_BADPORT; }
    int sio_GetWriteTimeouts(int, uint32_t &) override { return SIO_BADPORT; }
    int sio_write(int, const char *, int) override { return SIO_BADPORT; }
    int sio_read(int, char *, int) override { return SIO_BADPORT; }
    long sio_iqueue(int) override { return SIO_BADPORT; }
};

// Everything NetworkPort hands over until it has nothing more.
QByteArray ReadAll(NetworkSerialLib &lib)
{
    QByteArray got;
    char buf[64];
    for (int n; (n = lib.sio_read(NetworkPort, buf, int(sizeof buf))) > 0;)
        got.append(buf, n);
    return got;
}
} // namespace

// The window's port object sees RTU frames: a Modbus TCP message is handed
// over once whole and only when it answers the request last written.
void TestTransports::theWindowsLibraryHandsOverFrames()
{
    FakeNetwork net;
    const QByteArray other = withCrc(QByteArray::fromHex("0103020001"));
    net.scripts = {{{Message(5, other)}, {Message(0, Reply).left(4)}, {Message(0, Reply).mid(4)}}};
    NoPorts ports;
    NetworkSerialLib lib(ports, [&](const Endpoint &, QString *) {
        return std::make_unique<ModbusTcpTransport>(net.connector(), net.first());
    });
    QCOMPARE(lib.sio_open(NetworkPort), SIO_BADPORT); // no endpoint yet
    lib.setEndpoint(Endpoint{Endpoint::Kind::ModbusTcp, {}, QStringLiteral("gw"), 502});
    QCOMPARE(lib.sio_open(NetworkPort), SIO_OK);
    QCOMPARE(lib.portDevice(NetworkPort), QStringLiteral("tcp://gw:502"));
    QCOMPARE(lib.sio_ioctl(NetworkPort, 12, 3), SIO_OK); // the far end's settings: taken, nothing changes
    QCOMPARE(lib.sio_write(NetworkPort, Request.constData(), int(Request.size())), int(Request.size()));
    QCOMPARE(net.sent, QList<QByteArray>{Message(0, Request)});
    // The other transaction's message, then half of the answer: nothing yet.
    QCOMPARE(ReadAll(lib), QByteArray());
    QCOMPARE(ReadAll(lib), QByteArray());
    QCOMPARE(ReadAll(lib).toHex(' '), Reply.toHex(' '));
    // The other ports are the wrapped library's.
    QCOMPARE(lib.sio_open(1), SIO_BADPORT);
}

void TestTransports::theWindowsLibrarySaysALostConnection()
{
    FakeNetwork net;
    net.scripts = {{{Reply.left(2)}, {{}, true}}};
    NoPorts ports;
    NetworkSerialLib lib(ports, [&](const Endpoint &, QString *) {
        return std::make_unique<RtuOverTcpTransport>(net.connector(), net.first(), 100, 200);
    });
    lib.setEndpoint(Endpoint{Endpoint::Kind::RtuOverTcp, {}, QStringLiteral("srv"), 4001});
    QCOMPARE(lib.streamDeadlineMs(NetworkPort, 8, 13), std::nullopt); // not open yet
    QCOMPARE(lib.sio_open(NetworkPort), SIO_OK);
    // The window's session times the line as the transport does (the
    // turnaround and the allowance); a serial port's times are its rate's.
    QCOMPARE(lib.streamDeadlineMs(NetworkPort, 8, 13), std::optional<int>(300));
    QCOMPARE(lib.streamDeadlineMs(1, 8, 13), std::nullopt);
    QCOMPARE(lib.sio_write(NetworkPort, Request.constData(), int(Request.size())), int(Request.size()));
    // A stream's bytes go over as they come; then the drop reads as a line lost.
    char buf[64];
    QCOMPARE(lib.sio_read(NetworkPort, buf, int(sizeof buf)), 2);
    QCOMPARE(lib.sio_read(NetworkPort, buf, int(sizeof buf)), SIO_LINELOST);
    QCOMPARE(lib.why(), QStringLiteral("closed by the far end"));
}

// A program on the other end of a pseudo-terminal may answer as soon as it
// has read the request: no reply there is too soon to count. (A serial
// device keeps the frame silence as the earliest a module can answer.)
void TestTransports::aPseudoTerminalMayBeAnsweredAtOnce()
{
#ifdef _WIN32
    QSKIP("Windows has no pseudo-terminals");
#else
    MasterPty pty;
    QVERIFY(pty.isOpen());
    SerialLine line;
    QCOMPARE(line.open(pty.slave()), LineError::None);
    QVERIFY(line.isPseudoTerminal());
    SerialTransport t(line);
    QCOMPARE(t.configure({9600, Parity::None, 8, 1}, 10), LineError::None);
    QCOMPARE(t.earliestReplyMs(8), 0);
    QVERIFY(t.quietBeforeMs() > 0); // the silence before a request stays
#endif
}

QTEST_APPLESS_MAIN(TestTransports)
#include "tst_transports.moc"
