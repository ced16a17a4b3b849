// The port object against the fake serial library, in simulated time: the
// poll timer and the tick counter come from one FakeClock.
#include "ccomm.h"
#include "fakes/fakeclock.h"
#include "fakes/fakeseriallib.h"

#include <QtTest>
#include <memory>

using namespace kd;

namespace {
// fromHex skips characters that are not hex digits. Note that "00" gives one zero byte, not an
// empty array.
QByteArray bytes(const char *hex)
{
    return QByteArray::fromHex(hex);
}

// A port object wired to a fake clock, timer and library, with the poll timer already handed over.
// Members are built in declaration order and destroyed in reverse, so comm has to stay below
// clock, poll and lib: it uses them from construction until its destructor has stopped the timer
// and closed the port.
struct Rig
{
    // start is the tick counter's first value, which lets a test place a 32-bit wrap where it
    // wants. elapsed() counts from zero whatever start is.
    explicit Rig(uint32_t start = 1000) : clock(start), poll(clock), comm(lib, clock.counter())
    {
        // Port 2 is left out on purpose of this set: openFailure uses it as the absent port.
        lib.present = {1, 3, 10};
        comm.InitObject(&poll);
        QObject::connect(&comm, &cComm::OnComm, [this] { onCommAt << clock.elapsed(); });
    }
    FakeClock clock;
    FakeTimer poll;
    FakeSerialLib lib;
    cComm comm;
    QList<uint64_t> onCommAt; // clock.elapsed() at each OnComm
};
} // namespace

// Qt Test runs the private slots in turn and calls a slot ending in _data first to supply the rows
// for its namesake. Each test builds its own clock, timer, library and port object, so no state
// passes between them.
class TestCComm : public QObject
{
    Q_OBJECT
private slots:
    void initObjectStopsTimer();
    void openSequence();
    void openModeWord_data();
    void openModeWord();
    void openWhileOpenChangesNothing();
    void unsupportedRate_data();
    void unsupportedRate();
    void openFailure_data();
    void openFailure();
    void portList();
    void sendTimeouts_data();
    void sendTimeouts();
    void nonPositiveRateNeverDivides_data();
    void nonPositiveRateNeverDivides();
    void frameEndsAfterSilence_data();
    void frameEndsAfterSilence();
    void noOnCommWithoutBytes();
    void getDataWithNothingCollected();
    void closeDuringFrameStillEndsIt();
    void collectionIsBounded();
    void destructionStopsTimerAndCloses();
};

void TestCComm::initObjectStopsTimer()
{
    FakeClock clock;
    FakeTimer timer(clock);
    // Starts from the wrong interval and a running timer, so the checks below can only hold if
    // InitObject sets both.
    timer.setInterval(7);
    timer.setEnabled(true);
    FakeSerialLib lib;
    cComm comm(lib, clock.counter());
    comm.InitObject(&timer);
    QVERIFY(!timer.isEnabled());
    QCOMPARE(timer.interval(), 50);
    QVERIFY(!comm.PortOpen());
    clock.advance(500);
    QCOMPARE(lib.reads, 0); // no poll before a port opens
}

void TestCComm::openSequence()
{
    Rig r;
    QCOMPARE(r.comm.OpenComm(3, 9600, 0, 0), int(cComm::Opened));
    // The whole list is compared, so an added, missing or reordered library call fails the test.
    // The write timeout comes last, after the line settings have succeeded.
    const QStringList expected{"sio_open(3)",  "sio_ioctl(3,12,3)", "sio_flowctrl(3,0)",          "sio_DTR(3,1)",
                               "sio_RTS(3,1)", "sio_getbaud(3)",    "sio_SetWriteTimeouts(3,100)"};
    QCOMPARE(r.lib.calls, expected);
    QVERIFY(r.comm.PortOpen());
    QVERIFY(r.poll.isEnabled());
    r.clock.advance(150);
    QCOMPARE(r.lib.reads, 3); // the poll runs every 50 ms
}

void TestCComm::openModeWord_data()
{
    QTest::addColumn<int>("stopBit");
    QTest::addColumn<int>("parity");
    QTest::addColumn<QString>("ioctl");
    // The last ioctl argument combines the choices: the default is 3, odd parity adds 8 to give
    // 11, and two stop bits with even parity add 28 to give 31. Unknown choices fall back to 3 and
    // the open still succeeds.
    QTest::newRow("2 stop bits, even") << 1 << 2 << "sio_ioctl(1,13,31)";
    QTest::newRow("1 stop bit, odd") << 0 << 1 << "sio_ioctl(1,13,11)";
    QTest::newRow("unknown choices keep defaults") << 7 << 9 << "sio_ioctl(1,13,3)";
}

void TestCComm::openModeWord()
{
    QFETCH(int, stopBit);
    QFETCH(int, parity);
    QFETCH(QString, ioctl);
    Rig r;
    QCOMPARE(r.comm.OpenComm(1, 19200, stopBit, parity), 0);
    QCOMPARE(r.lib.callsTo("sio_ioctl"), QStringList{ioctl});
}

void TestCComm::openWhileOpenChangesNothing()
{
    Rig r;
    QCOMPARE(r.comm.OpenComm(3, 9600, 0, 0), 0);
    r.lib.calls.clear();
    // Port, rate, stop bits and parity all differ from the first open, so taking over any of them
    // would show.
    QCOMPARE(r.comm.OpenComm(10, 19200, 1, 2), int(cComm::AlreadyOpen));
    QVERIFY(r.lib.calls.isEmpty());
    QVERIFY(r.poll.isEnabled());
    // Still port 3 at 9600: a send goes to port 3 under the 9600 timeout.
    QCOMPARE(r.comm.SendData(bytes("01")), cComm::SendStatus::Sent);
    QCOMPARE(r.lib.callsTo("sio_write"), QStringList{"sio_write(3,01)"});
    // calls was cleared but timeoutHistory was not; mid(1) skips the 100 set by the first open.
    QCOMPARE(r.lib.timeoutHistory.mid(1), (QList<uint32_t>{512, 100}));
}

void TestCComm::unsupportedRate_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("timerWasEnabled");
    QTest::newRow("43000, timer stopped") << 43000 << false;
    QTest::newRow("56000, timer running") << 56000 << true;
    QTest::newRow("0") << 0 << false;
}

// An unsupported rate is refused before the library is called, and the timer ends as it was,
// running or stopped. A failure later in the open differs: it leaves the timer stopped, as
// openFailure checks.
void TestCComm::unsupportedRate()
{
    QFETCH(int, rate);
    QFETCH(bool, timerWasEnabled);
    Rig r;
    r.poll.setEnabled(timerWasEnabled);
    QCOMPARE(r.comm.OpenComm(3, rate, 0, 0), int(cComm::RateNotSupported));
    QVERIFY(r.lib.calls.isEmpty());
    QCOMPARE(r.poll.isEnabled(), timerWasEnabled);
    QVERIFY(!r.comm.PortOpen());
}

void TestCComm::openFailure_data()
{
    QTest::addColumn<QString>("failing");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("lastSetupCall");
    // No call is forced to fail in this row; the open fails because the fake has no port 2.
    QTest::newRow("port absent") << QString() << 2 << "sio_open(2)";
    QTest::newRow("open refused") << "sio_open" << 3 << "sio_open(3)";
    QTest::newRow("ioctl") << "sio_ioctl" << 3 << "sio_ioctl(3,12,3)";
    QTest::newRow("flowctrl") << "sio_flowctrl" << 3 << "sio_flowctrl(3,0)";
    QTest::newRow("DTR") << "sio_DTR" << 3 << "sio_DTR(3,1)";
    QTest::newRow("RTS") << "sio_RTS" << 3 << "sio_RTS(3,1)";
}

// Whichever setup step fails, OpenComm closes the port and leaves the poll stopped. The close is
// made even when sio_open itself failed.
void TestCComm::openFailure()
{
    QFETCH(QString, failing);
    QFETCH(int, port);
    QFETCH(QString, lastSetupCall);
    Rig r;
    if (!failing.isEmpty())
        r.lib.results[failing] = SIO_OUTCONTROL;
    r.poll.setEnabled(true);
    QCOMPARE(r.comm.OpenComm(port, 9600, 0, 0), int(cComm::OpenFailed));
    QVERIFY(!r.comm.PortOpen());
    QVERIFY(!r.poll.isEnabled());
    // Guards the at(size - 2) below, which needs two entries. The shortest case is sio_open(2)
    // followed by sio_close(2).
    QVERIFY(r.lib.calls.size() >= 2);
    // The failing call is the last one made before the port is closed again.
    QCOMPARE(r.lib.calls.at(r.lib.calls.size() - 2), lastSetupCall);
    QCOMPARE(r.lib.calls.last(), QStringLiteral("sio_close(%1)").arg(port));
    QVERIFY(r.lib.openPorts.isEmpty());
    QVERIFY(r.lib.callsTo("sio_SetWriteTimeouts").isEmpty());
}

void TestCComm::portList()
{
    Rig r;
    // The 42 is old content that must not survive: the list comes back with 100 entries, the found
    // ports packed at the front and zeros after them.
    std::vector<int32_t> list{42};
    QCOMPARE(r.comm.GetComPortList(list), 3);
    QCOMPARE(list.size(), size_t(100));
    QCOMPARE(list[0], 1);
    QCOMPARE(list[1], 3);
    QCOMPARE(list[2], 10);
    for (size_t i = 3; i < list.size(); ++i)
        QCOMPARE(list[i], 0);
    QCOMPARE(r.lib.callsTo("sio_open").size(), 100);
    // Every number from 1 to 100 is closed after the probe, including those that could not be
    // opened.
    for (int port = 1; port <= 100; ++port)
        QVERIFY(r.lib.calls.contains(QStringLiteral("sio_close(%1)").arg(port)));
    QVERIFY(r.lib.openPorts.isEmpty());
    QVERIFY(!r.comm.PortOpen());
}

void TestCComm::sendTimeouts_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<uint>("sendTimeout");
    // The expected values fit 512000 / rate, rounded, with a floor of 512. At 300 that is 1706.7,
    // so 1707; at 600 it is 853.3, so 853; at 1200 it is 426.7, so the floor applies.
    QTest::newRow("9600") << 9600 << 512u;
    QTest::newRow("300") << 300 << 1707u;
    QTest::newRow("600") << 600 << 853u;
    QTest::newRow("1200") << 1200 << 512u;
    QTest::newRow("115200") << 115200 << 512u;
}

void TestCComm::sendTimeouts()
{
    QFETCH(int, rate);
    QFETCH(uint, sendTimeout);
    Rig r;
    QCOMPARE(r.comm.OpenComm(1, rate, 0, 0), 0);
    r.lib.calls.clear();
    const QByteArray frame = bytes("0103002800010402");
    QCOMPARE(r.comm.SendData(frame), cComm::SendStatus::Sent);
    // The longer timeout holds only around the write: the old value is read first and put back
    // afterwards. The rate is asked of the library on each send.
    const QStringList expected{"sio_GetWriteTimeouts(1)", "sio_getbaud(1)",
                               QStringLiteral("sio_SetWriteTimeouts(1,%1)").arg(sendTimeout),
                               "sio_write(1,01 03 00 28 00 01 04 02)", "sio_SetWriteTimeouts(1,100)"};
    QCOMPARE(r.lib.calls, expected);
    QCOMPARE(r.lib.writeTimeout.value(1), 100u);
}

void TestCComm::nonPositiveRateNeverDivides_data()
{
    QTest::addColumn<long>("reported");
    QTest::newRow("zero") << 0L;
    QTest::newRow("negative") << -1L;
}

void TestCComm::nonPositiveRateNeverDivides()
{
    QFETCH(long, reported);
    Rig r;
    // Makes sio_getbaud report a rate that cannot be divided by. The send then uses 512, giving
    // the history 100 from the open, 512 for the write, 100 restored.
    r.lib.baudOverride = reported;
    QCOMPARE(r.comm.OpenComm(1, 9600, 0, 0), 0);
    QCOMPARE(r.comm.SendData(bytes("AA")), cComm::SendStatus::Sent);
    QCOMPARE(r.lib.timeoutHistory, (QList<uint32_t>{100, 512, 100}));
}

void TestCComm::frameEndsAfterSilence_data()
{
    QTest::addColumn<uint>("start");
    QTest::newRow("plain") << 1000u;
    // The counter passes 0xFFFFFFFF just after t = 120, between the second and third pieces. In
    // the next row it does so just after t = 170, when the last byte has already been read at 150.
    // There the counter goes from 0xFFFFFFEB at t = 150 to 129 at t = 300, and only an unsigned
    // 32-bit difference still gives 150 ms.
    QTest::newRow("counter wraps during the frame") << 0xFFFFFFFFu - 120u;
    QTest::newRow("counter wraps during the silence") << 0xFFFFFFFFu - 170u;
}

void TestCComm::frameEndsAfterSilence()
{
    QFETCH(uint, start);
    Rig r(start);
    QCOMPARE(r.comm.OpenComm(1, 9600, 0, 0), 0);
    // Bytes in three consecutive polls (t = 50, 100, 150), then silence.
    const QList<QByteArray> pieces{bytes("0103"), bytes("0200"), bytes("FA3807")};
    for (const QByteArray &piece : pieces) {
        r.lib.incoming[1] += piece;
        r.clock.advance(50);
    }
    QVERIFY(r.onCommAt.isEmpty());
    r.clock.advance(1000);
    // Polls at 200 (50 ms quiet) and 250 (100 ms, not more) do not end it; 300 does.
    QCOMPARE(r.onCommAt, QList<uint64_t>{300});
    QCOMPARE(r.comm.GetData(), bytes("01030200FA3807"));
}

void TestCComm::noOnCommWithoutBytes()
{
    Rig r;
    QCOMPARE(r.comm.OpenComm(1, 9600, 0, 0), 0);
    r.clock.advance(2000);
    QVERIFY(r.onCommAt.isEmpty());
    r.lib.incoming[1] = bytes("01");
    // Read at 2050 and ended at 2200; the polls that follow must not signal again.
    r.clock.advance(2000);
    QCOMPARE(r.onCommAt.size(), 1); // one per silence, not one per poll
}

void TestCComm::getDataWithNothingCollected()
{
    Rig r;
    // With nothing ever collected, GetData returns a single zero byte, so an empty result cannot
    // be used to detect that no data came.
    QCOMPARE(r.comm.GetData(), bytes("00"));
    QCOMPARE(r.comm.OpenComm(1, 9600, 0, 0), 0);
    r.lib.incoming[1] = bytes("01060025");
    r.clock.advance(300);
    QCOMPARE(r.comm.GetData(), bytes("01060025"));
    // The collection is empty again; the first byte of the last fetch comes back.
    QCOMPARE(r.comm.GetData(), bytes("01"));
}

void TestCComm::closeDuringFrameStillEndsIt()
{
    Rig r;
    QCOMPARE(r.comm.OpenComm(1, 9600, 0, 0), 0);
    r.lib.incoming[1] = bytes("0103");
    r.clock.advance(50);
    r.comm.CloseComm();
    QVERIFY(!r.comm.PortOpen());
    QVERIFY(r.poll.isEnabled()); // closing does not stop the poll
    QCOMPARE(r.lib.calls.last(), QStringLiteral("sio_close(1)"));
    // The bytes were read at t = 50, before the close. The poll keeps running and finds 150 ms of
    // silence at t = 200, so the frame is still signalled and can be fetched.
    r.clock.advance(1000);
    QCOMPARE(r.onCommAt, QList<uint64_t>{200});
    QCOMPARE(r.comm.GetData(), bytes("0103"));
    // Survives a reopen: nothing old is delivered twice.
    QCOMPARE(r.comm.OpenComm(1, 9600, 0, 0), 0);
    r.clock.advance(500);
    QCOMPARE(r.onCommAt.size(), 1);
}

void TestCComm::collectionIsBounded()
{
    Rig r;
    QCOMPARE(r.comm.OpenComm(1, 9600, 0, 0), 0);
    // The pattern repeats every 256 bytes. The first and the last 20480 bytes start 4520 apart,
    // which is not a multiple of 256, so keeping the wrong end would show.
    QByteArray flood(25000, '\0');
    for (int i = 0; i < flood.size(); ++i)
        flood[i] = char(i * 7);
    r.lib.incoming[1] = flood; // 1,024 bytes per poll, no silence until drained
    // Twenty-five polls can take 25600 bytes, enough for all 25000; the last bytes arrive at t =
    // 1250 and the frame ends at 1400.
    r.clock.advance(50 * 25);
    QVERIFY(r.onCommAt.isEmpty());
    r.clock.advance(200);
    QCOMPARE(r.onCommAt.size(), 1);
    // The collection holds 20480 bytes. Later ones are still read from the port but counted as
    // dropped, here 4520, and fetching the data resets that count.
    QCOMPARE(r.comm.droppedBytes(), 25000 - 20480);
    QCOMPARE(r.comm.GetData(), flood.left(20480));
    QCOMPARE(r.comm.droppedBytes(), 0);
    // The next frame is collected from the start again.
    r.lib.incoming[1] = bytes("0102");
    r.clock.advance(300);
    QCOMPARE(r.comm.GetData(), bytes("0102"));
}

void TestCComm::destructionStopsTimerAndCloses()
{
    FakeClock clock;
    FakeTimer timer(clock);
    FakeSerialLib lib;
    lib.present = {4};
    {
        // The inner scope destroys comm while the timer, library and clock live on, so its effect
        // on them can be checked afterwards.
        cComm comm(lib, clock.counter());
        comm.InitObject(&timer);
        QCOMPARE(comm.OpenComm(4, 9600, 0, 0), 0);
        QVERIFY(timer.isEnabled());
    }
    QVERIFY(!timer.isEnabled());
    QCOMPARE(lib.calls.last(), QStringLiteral("sio_close(4)"));
    QVERIFY(lib.openPorts.isEmpty());
    clock.advance(500); // the timer no longer reaches the destroyed object
}

// Needs no display, since only a core application is created. The moc output is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestCComm)
#include "tst_ccomm.moc"
