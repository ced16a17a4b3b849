// The auto-detector on the real port object over the fake serial library, in
// simulated time: the port object's 50 ms poll and 100 ms gap run on one
// FakeClock with the detector's borrowed timer, so every time below is exact.

#include "cautocomm.h"
#include "ccomm.h"
#include "fakes/fakeclock.h"
#include "fakes/fakeseriallib.h"
#include "frametext.h"

#include <QTest>
#include <cmath>
#include <memory>
#include <stdexcept>

using namespace kd;

namespace {

// The probe the main window sends: read five registers from 0 at station 0.
const QByteArray Probe = QByteArray::fromHex("0003000000058418");
// A module's answer to it.
const QByteArray Reply = QByteArray::fromHex("01030A00010002000300040005C5A2");

// One port of a scan where nothing answers: start and end of each attempt,
// in ms after the port's first attempt. The wait after the probe is the
// window W, at least 100 ms; 56000 has no baud code and fails at once.
struct Attempt
{
    int32_t rate;
    int start;
    int end;
};
const Attempt SilentPort[] = {
    {300, 0, 1200},     {600, 1210, 1810},   {1200, 1820, 2120},  {2400, 2130, 2280},  {4800, 2290, 2390},
    {9600, 2400, 2500}, {19200, 2510, 2610}, {38400, 2620, 2720}, {56000, 2730, 2730},
};
constexpr int SilentPortSpan = 2740; // to the first attempt of the next port
constexpr int FirstAttemptAt = 300;
// Sixteen silent ports: 300 + 16 x 2740 ms, the designed 44.14 s.
constexpr int EmptyScanMs = 44140;

// The owner's side: port object, its poll timer, the lent timer, and a log of
// every event with its simulated time.
struct Rig
{
    FakeClock clock;
    FakeSerialLib lib;
    FakeTimer pollTimer{clock};
    FakeTimer timer1{clock};
    FakeTimer onTheWire{clock}; // a reply on its way (lateDevice)
    cComm comm{lib, clock.counter()};
    std::unique_ptr<cAutoComm> ac = std::make_unique<cAutoComm>();
    QStringList log;
    int pumps = 0;
    std::function<void()> onPump;
    std::function<void(QByteArray &, bool &)> onRecv;
    std::function<void(int32_t, int32_t, bool)> onEnd;
    std::function<void(int32_t, int32_t)> onStart;
    std::function<void()> onAllOK;

    explicit Rig(QSet<int> present = allPorts())
    {
        lib.present = present;
        comm.InitObject(&pollTimer);
        wire(ac.get());
    }

    static QSet<int> allPorts()
    {
        QSet<int> s;
        for (int p = 1; p <= 16; ++p)
            s.insert(p);
        return s;
    }

    QString now() const { return QString::number(clock.elapsed()); }

    void wire(cAutoComm *d)
    {
        d->setEventPump([this] {
            ++pumps;
            if (onPump)
                onPump();
        });
        QObject::connect(
            d, &cAutoComm::StartDetect, d,
            [this](int32_t port, int32_t rate) {
                log << QStringLiteral("%1 start %2 %3").arg(now()).arg(port).arg(rate);
                if (onStart)
                    onStart(port, rate);
            },
            Qt::DirectConnection);
        QObject::connect(
            d, &cAutoComm::RecvData, d,
            [this](QByteArray &data, bool &goOn) {
                log << QStringLiteral("%1 recv %2").arg(now(), kd::GetHEXString(data));
                if (onRecv)
                    onRecv(data, goOn);
            },
            Qt::DirectConnection);
        QObject::connect(
            d, &cAutoComm::EndDetect, d,
            [this](int32_t port, int32_t rate, bool ok) {
                log << QStringLiteral("%1 end %2 %3 %4").arg(now()).arg(port).arg(rate).arg(int(ok));
                if (onEnd)
                    onEnd(port, rate, ok);
            },
            Qt::DirectConnection);
        QObject::connect(
            d, &cAutoComm::AllOK, d,
            [this] {
                log << QStringLiteral("%1 allok").arg(now());
                if (onAllOK)
                    onAllOK();
            },
            Qt::DirectConnection);
    }

    void start()
    {
        ac->InitComm(&comm, &timer1, Probe);
        ac->StartAutoDetect();
    }

    // A device on `port` that answers every probe sent at one of `rates`
    // (any rate when empty).
    void device(int port, QList<int32_t> rates, QByteArray reply)
    {
        lib.onWrite = [this, port, rates, reply](int p, const QByteArray &) {
            const int32_t rate = int32_t(FakeSerialLib::rateOfCode(lib.baudCode.value(p, -1)));
            if (p == port && (rates.isEmpty() || rates.contains(rate)))
                lib.incoming[p] += reply;
        };
    }

    // A device on `port` that answers the probe sent at `rate` as on a real
    // line: the reply is all there `arriveMs` after the probe went out.
    void lateDevice(int port, int32_t rate, QByteArray reply, int arriveMs)
    {
        lib.onWrite = [this, port, rate, arriveMs](int p, const QByteArray &) {
            if (p == port && FakeSerialLib::rateOfCode(lib.baudCode.value(p, -1)) == rate) {
                onTheWire.setInterval(arriveMs);
                onTheWire.setEnabled(true);
            }
        };
        QObject::connect(&onTheWire, &Timer::tick, &onTheWire, [this, port, reply] {
            onTheWire.setEnabled(false);
            lib.incoming[port] += reply;
        });
    }

    // Runs until the scan has raised AllOK, or fails after `limitMs`.
    bool runToEnd(uint64_t limitMs = 100000)
    {
        const int before = int(log.filter(QStringLiteral(" allok")).size());
        for (uint64_t t = 0; t < limitMs; t += 10) {
            clock.advance(10);
            if (log.filter(QStringLiteral(" allok")).size() > before)
                return true;
        }
        return false;
    }

    int count(const QString &needle) const { return int(log.filter(needle).size()); }
};

QStringList silentPortLog(int port, int at)
{
    QStringList out;
    for (const Attempt &a : SilentPort) {
        out << QStringLiteral("%1 start %2 %3").arg(at + a.start).arg(port).arg(a.rate);
        out << QStringLiteral("%1 end %2 %3 0").arg(at + a.end).arg(port).arg(a.rate);
    }
    return out;
}

QStringList failedPortLog(int port, int at)
{
    return {QStringLiteral("%1 start %2 300").arg(at).arg(port), QStringLiteral("%1 end %2 300 0").arg(at).arg(port)};
}

// A scan that finds a device on port 3 at `rate`: ports 1 and 2 as with no
// device, port 3's rates up to `rate`, then `reply` taken `takenAfter` ms
// after that attempt began.
QStringList foundOnPort3Log(int32_t rate, int takenAfter, const QByteArray &reply)
{
    const int portStart = FirstAttemptAt + 2 * SilentPortSpan;
    QStringList out = silentPortLog(1, FirstAttemptAt) + silentPortLog(2, FirstAttemptAt + SilentPortSpan);
    const QStringList port3 = silentPortLog(3, portStart);
    int i = 0;
    for (; SilentPort[i].rate != rate; ++i)
        out << port3.mid(i * 2, 2);
    const int startAt = portStart + SilentPort[i].start;
    const int takenAt = startAt + takenAfter;
    return out << QStringLiteral("%1 start 3 %2").arg(startAt).arg(rate)
               << QStringLiteral("%1 recv %2").arg(takenAt).arg(kd::GetHEXString(reply))
               << QStringLiteral("%1 end 3 %2 1").arg(takenAt).arg(rate) << QStringLiteral("%1 allok").arg(takenAt);
}

// Only port 1 present and nothing answers.
QStringList onlyPortOneLog()
{
    QStringList out = silentPortLog(1, FirstAttemptAt);
    int at = FirstAttemptAt + SilentPortSpan;
    for (int p = 2; p <= 16; ++p, at += 10)
        out << failedPortLog(p, at);
    out << QStringLiteral("%1 allok").arg(at);
    return out;
}

} // namespace

class TestCAutoComm : public QObject
{
    Q_OBJECT

private slots:
    void baudListIsSplitFromItsText();
    void answerWindow_data();
    void answerWindow();
    void frameTextAsTheProtocolCore_data();
    void frameTextAsTheProtocolCore();
    void scanWithNoDevice();
    void portThatCannotBeOpened_data();
    void portThatCannotBeOpened();
    void rateThatCannotBeSetEndsEachPortAtOnce();
    void answerIsReportedAtItsOwnRate_data();
    void answerIsReportedAtItsOwnRate();
    void lateAnswerIsCreditedToItsRate_data();
    void lateAnswerIsCreditedToItsRate();
    void answerWaitingUnreadWhenTheWindowEnds();
    void endlessBytesDoNotHoldTheScan();
    void handlerAsksToGoOn();
    void lateOnComm_data();
    void lateOnComm();
    void onCommDuringThePumpsOfAnAttempt_data();
    void onCommDuringThePumpsOfAnAttempt();
    void onCommAfterTheScanEnded_data();
    void onCommAfterTheScanEnded();
    void initCommClosesTheOwnersPort();
    void initCommLetsGoOfTheEarlierPair();
    void secondScan_data();
    void secondScan();
    void releaseFromInsideAHandler_data();
    void releaseFromInsideAHandler();
    void handlerFailuresAreNotSwallowed_data();
    void handlerFailuresAreNotSwallowed();
};

void TestCAutoComm::baudListIsSplitFromItsText()
{
    cAutoComm ac;
    const QVector<int32_t> expected{300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200};
    QCOMPARE(ac.baudList(), expected);
    QCOMPARE(ac.detectState(), int32_t(cAutoComm::Idle));
    QCOMPARE(ac.ComPort(), 0);
}

void TestCAutoComm::answerWindow_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("window");
    // The 8-byte probe at every rate of the list.
    QTest::newRow("300") << 8 << 300 << 1200;
    QTest::newRow("600") << 8 << 600 << 600;
    QTest::newRow("1200") << 8 << 1200 << 300;
    QTest::newRow("2400") << 8 << 2400 << 150;
    QTest::newRow("4800") << 8 << 4800 << 75;
    QTest::newRow("9600: 37.5 to the even 38") << 8 << 9600 << 38;
    QTest::newRow("19200: 18.75") << 8 << 19200 << 19;
    QTest::newRow("38400: 9.375") << 8 << 38400 << 9;
    QTest::newRow("56000") << 8 << 56000 << 6;
    QTest::newRow("57600: 6.25") << 8 << 57600 << 6;
    QTest::newRow("115200") << 8 << 115200 << 3;
    QTest::newRow("2.5 to the even 2") << 1 << 18000 << 2;
    QTest::newRow("longer probe") << 20 << 9600 << 94;
}

void TestCAutoComm::answerWindow()
{
    QFETCH(int, bytes);
    QFETCH(int, rate);
    QFETCH(int, window);
    QCOMPARE(cAutoComm::AnswerWindowMs(bytes, rate), window);
}

void TestCAutoComm::frameTextAsTheProtocolCore_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("delimiter");
    QTest::newRow("probe") << "00 03 00 00 00 05"
                           << " ";
    QTest::newRow("lower case") << "0a ff 7e"
                                << " ";
    QTest::newRow("outer blanks") << "  01 06  "
                                  << " ";
    QTest::newRow("other delimiter") << "01,03,00"
                                     << ",";
    QTest::newRow("not hex") << "0G 01"
                             << " ";
    QTest::newRow("above FF") << "100"
                              << " ";
    QTest::newRow("empty piece") << "01  02"
                                 << " ";
    QTest::newRow("empty") << ""
                           << " ";
}

void TestCAutoComm::frameTextAsTheProtocolCore()
{
    QFETCH(QString, text);
    QFETCH(QString, delimiter);

    bool okCore = false, okHere = true;
    const QByteArray core = kd::GetByteArrForHexString(text, delimiter, &okCore);
    const QByteArray here = cAutoComm::GetByteArrForHexString(text, delimiter, &okHere);
    QCOMPARE(here, core);
    QCOMPARE(okHere, okCore);
    QCOMPARE(cAutoComm::GetHEXString(here), kd::GetHEXString(core));

    // CRC over the bytes, and the check of the bytes with their CRC appended.
    for (int16_t n = 0; n <= int16_t(core.size()); ++n) {
        uint8_t lCore = 0, hCore = 0, lHere = 1, hHere = 1;
        kd::GetCRC(core, n, lCore, hCore);
        cAutoComm::GetCRC(core, n, lHere, hHere);
        QCOMPARE(lHere, lCore);
        QCOMPARE(hHere, hCore);
    }
    uint8_t l = 0, h = 0;
    kd::GetCRC(core, int16_t(core.size()), l, h);
    QByteArray framed = core + char(l) + char(h);
    QCOMPARE(cAutoComm::CheckCRC(framed, int16_t(framed.size())), kd::CheckCRC(framed, int16_t(framed.size())));
    framed[0] = char(framed[0] ^ 0x01);
    QCOMPARE(cAutoComm::CheckCRC(framed, int16_t(framed.size())), kd::CheckCRC(framed, int16_t(framed.size())));
}

void TestCAutoComm::scanWithNoDevice()
{
    Rig rig;
    rig.start();
    QVERIFY(rig.runToEnd());
    rig.clock.advance(5000); // nothing follows the end

    QStringList expected;
    for (int p = 1; p <= 16; ++p)
        expected << silentPortLog(p, FirstAttemptAt + (p - 1) * SilentPortSpan);
    expected << QStringLiteral("%1 allok").arg(FirstAttemptAt + 16 * SilentPortSpan);
    QCOMPARE(rig.log, expected);
    QCOMPARE(rig.log.last(), QStringLiteral("%1 allok").arg(EmptyScanMs));

    // 57600 and 115200 never reach the line; 56000 never gets that far.
    QCOMPARE(rig.lib.callsTo(QStringLiteral("sio_ioctl")).size(), 16 * 8);
    for (const QString &c : rig.lib.callsTo(QStringLiteral("sio_ioctl")))
        QVERIFY2(!c.contains(QLatin1String(",15,")) && !c.contains(QLatin1String(",16,")), qPrintable(c));
    QCOMPARE(rig.lib.callsTo(QStringLiteral("sio_write")).size(), 16 * 8);
    QVERIFY(rig.lib.callsTo(QStringLiteral("sio_write(1,00 03 00 00 00 05 84 18)")).size() == 8);
    // Two pumps for every attempt that sends, one for each that fails.
    QCOMPARE(rig.pumps, 16 * (8 * 2 + 1));

    QCOMPARE(rig.ac->ComPort(), 17);
    QCOMPARE(rig.ac->Baudrate(), 0);
    QCOMPARE(rig.ac->detectState(), int32_t(cAutoComm::NextAttempt));
    QVERIFY(!rig.timer1.isEnabled());
    QCOMPARE(rig.timer1.interval(), 10);
    QVERIFY(!rig.comm.PortOpen());
    QVERIFY(rig.lib.openPorts.isEmpty());
}

void TestCAutoComm::portThatCannotBeOpened_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("busy");
    QTest::newRow("missing first port") << 1 << false;
    QTest::newRow("missing port 5") << 5 << false;
    QTest::newRow("port 7 held elsewhere") << 7 << true;
    QTest::newRow("missing last port") << 16 << false;
}

void TestCAutoComm::portThatCannotBeOpened()
{
    QFETCH(int, port);
    QFETCH(bool, busy);
    QSet<int> present = Rig::allPorts();
    if (busy)
        present.insert(port);
    else
        present.remove(port);
    Rig rig(present);
    if (busy)
        rig.lib.openPorts.insert(port); // another program has it
    rig.start();
    QVERIFY(rig.runToEnd());

    const int at = FirstAttemptAt + (port - 1) * SilentPortSpan;
    const QStringList pair = failedPortLog(port, at);
    const int i = int(rig.log.indexOf(pair.first()));
    QVERIFY2(i >= 0, qPrintable(rig.log.join(QLatin1Char('\n'))));
    QCOMPARE(rig.log.mid(i, 2), pair);
    const QString next = port < 16 ? QStringLiteral("%1 start %2 300").arg(at + 10).arg(port + 1)
                                   : QStringLiteral("%1 allok").arg(at + 10);
    QCOMPARE(rig.log.value(i + 2), next);
    QCOMPARE(rig.count(QStringLiteral(" start %1 ").arg(port)), 1);
    QCOMPARE(rig.count(QStringLiteral(" end %1 ").arg(port)), 1);
    QCOMPARE(rig.lib.callsTo(QStringLiteral("sio_open(%1)").arg(port)).size(), 1);
    QCOMPARE(rig.count(QStringLiteral(" allok")), 1);
}

void TestCAutoComm::rateThatCannotBeSetEndsEachPortAtOnce()
{
    Rig rig;
    rig.lib.results[QStringLiteral("sio_ioctl")] = SIO_BADPARM;
    rig.start();
    QVERIFY(rig.runToEnd());
    QStringList expected;
    for (int p = 1; p <= 16; ++p)
        expected << failedPortLog(p, FirstAttemptAt + (p - 1) * 10);
    expected << QStringLiteral("%1 allok").arg(FirstAttemptAt + 160);
    QCOMPARE(rig.log, expected);
    QVERIFY(rig.lib.written.isEmpty());
}

void TestCAutoComm::answerIsReportedAtItsOwnRate_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("300") << 300 << Reply;
    QTest::newRow("600") << 600 << Reply;
    QTest::newRow("1200") << 1200 << Reply;
    QTest::newRow("2400") << 2400 << Reply;
    QTest::newRow("4800") << 4800 << Reply;
    QTest::newRow("9600") << 9600 << Reply;
    QTest::newRow("19200") << 19200 << Reply;
    QTest::newRow("38400") << 38400 << Reply;
    // Whatever comes back is an answer: nothing is checked.
    QTest::newRow("19200, one byte") << 19200 << QByteArray::fromHex("7F");
    QTest::newRow("19200, wrong CRC") << 19200 << QByteArray::fromHex("01030A00010002000300040005C5A3");
    QTest::newRow("19200, another device") << 19200 << QByteArray::fromHex("11830245C1");
}

void TestCAutoComm::answerIsReportedAtItsOwnRate()
{
    QFETCH(int, rate);
    QFETCH(QByteArray, reply);
    Rig rig;
    rig.device(3, {rate}, reply);
    int32_t portSeen = -1, rateSeen = -1;
    rig.onRecv = [&](QByteArray &, bool &goOn) {
        QVERIFY(!goOn);
        portSeen = rig.ac->ComPort();
        rateSeen = rig.ac->Baudrate();
    };
    rig.start();
    QVERIFY(rig.runToEnd());

    // Sent at the start; read by the poll 50 ms later; reported once the
    // line has been quiet for more than 100 ms (150 ms later); taken 300 ms
    // after that.
    QCOMPARE(rig.log, foundOnPort3Log(rate, 50 + 150 + 300, reply));

    QCOMPARE(portSeen, 3);
    QCOMPARE(rateSeen, rate);
    QCOMPARE(rig.ac->ComPort(), 3);
    QCOMPARE(rig.ac->Baudrate(), rate);
    QCOMPARE(rig.ac->detectState(), int32_t(cAutoComm::AnswerReported));
    QVERIFY(!rig.timer1.isEnabled());
    QCOMPARE(rig.timer1.interval(), 300);
    QVERIFY(!rig.comm.PortOpen());
    QVERIFY(rig.lib.openPorts.isEmpty());
}

void TestCAutoComm::lateAnswerIsCreditedToItsRate_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("arriveMs"); // after the probe went out

    // On a real line the reply is all there once the 8-byte probe and the
    // 15-byte reply have crossed the wire (10 bits a byte) and the module
    // took 3 ms: the port object reads it at its next poll and reports it
    // 150 ms later, past the window from 1200 up.
    for (int rate : {300, 600, 1200, 2400, 4800, 9600, 19200, 38400}) {
        const int arrive = int(std::ceil((8 + 15) * 10 * 1000.0 / rate)) + 3;
        QTest::addRow("%d, after the line time (%d ms)", rate, arrive) << rate << arrive;
    }
    // The last moment inside the window (W, at least 100 ms).
    QTest::newRow("300, 1 ms before the window ends") << 300 << 1199;
    QTest::newRow("1200, 1 ms before the window ends") << 1200 << 299;
    QTest::newRow("2400, 1 ms before the window ends") << 2400 << 149;
    QTest::newRow("38400, 1 ms before the window ends") << 38400 << 99;
}

void TestCAutoComm::lateAnswerIsCreditedToItsRate()
{
    QFETCH(int, rate);
    QFETCH(int, arriveMs);
    Rig rig;
    rig.lateDevice(3, rate, Reply, arriveMs);
    rig.start();
    QVERIFY(rig.runToEnd());

    // Read at the first poll after it came (polls run every 50 ms from the
    // open), reported past the 100 ms gap, taken 300 ms after that.
    QCOMPARE(rig.log, foundOnPort3Log(rate, (arriveMs / 50 + 1) * 50 + 150 + 300, Reply));
    QCOMPARE(rig.ac->Baudrate(), rate);
    QVERIFY(rig.lib.openPorts.isEmpty());
}

void TestCAutoComm::answerWaitingUnreadWhenTheWindowEnds()
{
    // The reply has come into the library but no poll has read it yet when
    // the window's tick runs: the attempt waits for it all the same.
    Rig rig({1});
    rig.start();
    QVERIFY(rig.clock.advanceUntil([&] { return rig.count(QStringLiteral(" start 1 9600")) == 1; }, 10000));
    const uint64_t sent = rig.clock.elapsed();
    rig.clock.advance(99);
    rig.lib.incoming[1] = Reply;
    rig.timer1.fire(); // the window ends before the poll that would read it
    QCOMPARE(rig.count(QStringLiteral(" end 1 9600 ")), 0);
    QVERIFY(rig.runToEnd());
    // Read by the poll at 100 ms, reported at 250, taken at 550.
    QCOMPARE(
        rig.log.mid(rig.log.size() - 3),
        (QStringList{QStringLiteral("%1 recv %2").arg(sent + 550).arg(kd::GetHEXString(Reply)),
                     QStringLiteral("%1 end 1 9600 1").arg(sent + 550), QStringLiteral("%1 allok").arg(sent + 550)}));
}

void TestCAutoComm::endlessBytesDoNotHoldTheScan()
{
    // A line that never falls quiet gives no OnComm: the attempt waits past
    // its window for the port object's report delay and one poll, no longer.
    Rig rig({1});
    rig.onTheWire.setInterval(20);
    QObject::connect(&rig.onTheWire, &Timer::tick, &rig.onTheWire, [&] { rig.lib.incoming[1] += '\x55'; });
    rig.lib.onWrite = [&](int, const QByteArray &) { rig.onTheWire.setEnabled(true); };
    rig.start();
    QVERIFY(rig.clock.advanceUntil([&] { return rig.count(QStringLiteral(" end 1 300 ")) == 1; }, 10000));
    const int waited = CommTiming::PortReportDelayMs + CommTiming::PollIntervalMs;
    QCOMPARE(rig.log,
             (QStringList{QStringLiteral("%1 start 1 300").arg(FirstAttemptAt),
                          QStringLiteral("%1 end 1 300 0").arg(FirstAttemptAt + 1200 + waited)}));
}

void TestCAutoComm::handlerAsksToGoOn()
{
    // A device on port 2 that answers at every rate; the handler always
    // asks to go on, so port 2 is walked through and the scan runs on.
    Rig rig;
    rig.device(2, {}, QByteArray::fromHex("A5"));
    rig.onRecv = [](QByteArray &, bool &goOn) { goOn = true; };
    rig.start();
    QVERIFY(rig.runToEnd());

    const int p2 = FirstAttemptAt + SilentPortSpan;
    QStringList port2;
    int at = p2;
    for (const Attempt &a : SilentPort) {
        if (a.rate == 56000) {
            port2 << QStringLiteral("%1 start 2 56000").arg(at) << QStringLiteral("%1 end 2 56000 0").arg(at);
            at += 10;
            break;
        }
        port2 << QStringLiteral("%1 start 2 %2").arg(at).arg(a.rate) << QStringLiteral("%1 recv A5").arg(at + 500)
              << QStringLiteral("%1 end 2 %2 1").arg(at + 500).arg(a.rate);
        at += 510; // the next rate 10 ms after the answer
    }
    const int i = int(rig.log.indexOf(QStringLiteral("%1 start 2 300").arg(p2)));
    QVERIFY(i >= 0);
    QCOMPARE(rig.log.mid(i, port2.size()), port2);
    QCOMPARE(rig.log.value(i + int(port2.size())), QStringLiteral("%1 start 3 300").arg(at));
    QCOMPARE(rig.log.last(), QStringLiteral("%1 allok").arg(at + 14 * SilentPortSpan));
    QCOMPARE(rig.count(QStringLiteral(" allok")), 1);
    QCOMPARE(rig.count(QStringLiteral(" recv ")), 8);
    QCOMPARE(rig.ac->ComPort(), 17);
}

void TestCAutoComm::lateOnComm_data()
{
    QTest::addColumn<QList<int>>("reportsAt");
    QTest::addColumn<QStringList>("tail");
    // Only port 1 is present: its attempts are those of SilentPort from
    // 300 ms on (600 from 1510 to 2110 ms; 56000 fails at 3030 ms).
    QTest::newRow("during the next attempt's window")
        << QList<int>{1550} << QStringList{"1510 start 1 600", "1850 recv 00", "1850 end 1 600 1", "1850 allok"};
    QTest::newRow("a second report restarts the wait")
        << QList<int>{1550, 1700} << QStringList{"1510 start 1 600", "2000 recv 00", "2000 end 1 600 1", "2000 allok"};
    QTest::newRow("in the 10 ms after a time-out")
        << QList<int>{1505} << QStringList{"1500 end 1 300 0", "1805 recv 00", "1805 end 1 300 1", "1805 allok"};
    QTest::newRow("in the 10 ms after a failed open")
        << QList<int>{3035}
        << QStringList{"3030 start 1 56000", "3030 end 1 56000 0", "3335 recv 00", "3335 end 1 115200 1", "3335 allok"};
}

void TestCAutoComm::lateOnComm()
{
    QFETCH(QList<int>, reportsAt);
    QFETCH(QStringList, tail);
    Rig rig({1});
    rig.start();
    for (int t : reportsAt) {
        rig.clock.advance(uint64_t(t) - rig.clock.elapsed());
        emit rig.comm.OnComm();
    }
    QVERIFY(rig.runToEnd());
    QCOMPARE(rig.log.mid(rig.log.size() - tail.size()), tail);
    QCOMPARE(rig.count(QStringLiteral(" allok")), 1);
    QCOMPARE(rig.count(QStringLiteral(" recv ")), 1);
    QVERIFY(!rig.timer1.isEnabled());
    QVERIFY(rig.lib.openPorts.isEmpty());
}

void TestCAutoComm::onCommDuringThePumpsOfAnAttempt_data()
{
    QTest::addColumn<int>("pump");
    QTest::newRow("after closing") << 1;
    QTest::newRow("after sending") << 2;
}

void TestCAutoComm::onCommDuringThePumpsOfAnAttempt()
{
    QFETCH(int, pump);
    // The report is overridden by what the attempt sets after the pump: the
    // scan runs exactly as if nothing had come, and the bytes stay with the
    // port object.
    Rig rig({1});
    rig.comm.InitObject(&rig.pollTimer);
    rig.lib.present.insert(20); // outside the scan
    rig.lib.incoming[20] = QByteArray::fromHex("C3");
    QCOMPARE(rig.comm.OpenComm(20, 9600, 0, 0), 0);
    rig.clock.advance(200); // collected, and its OnComm went by unheard
    rig.comm.CloseComm();
    rig.clock.advance(800);

    int seen = 0;
    rig.onStart = [&](int32_t port, int32_t rate) {
        if (port == 1 && rate == 600)
            seen = rig.pumps;
    };
    rig.onPump = [&] {
        if (seen && rig.pumps == seen + pump)
            emit rig.comm.OnComm();
    };
    const uint64_t t0 = rig.clock.elapsed();
    rig.start();
    QVERIFY(rig.runToEnd());

    QStringList expected;
    for (const QString &line : onlyPortOneLog()) {
        const int sp = int(line.indexOf(QLatin1Char(' ')));
        expected << QString::number(line.left(sp).toULongLong() + t0) + line.mid(sp);
    }
    QCOMPARE(rig.log, expected);
    QCOMPARE(rig.comm.GetData(), QByteArray::fromHex("C3"));
}

void TestCAutoComm::onCommAfterTheScanEnded_data()
{
    QTest::addColumn<bool>("answered");
    QTest::addColumn<bool>("goOn");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("after an answer") << true << false
                                     << QStringList{"recv 01", "end 3 19200 1", "allok"}; // what GetData still holds
    QTest::newRow("after port 16") << false << false << QStringList{"recv 00", "end 17 0 1", "allok"};
    QTest::newRow("after port 16, asked to go on") << false << true << QStringList{"recv 00", "end 17 0 1", "allok"};
}

void TestCAutoComm::onCommAfterTheScanEnded()
{
    QFETCH(bool, answered);
    QFETCH(bool, goOn);
    QFETCH(QStringList, after);
    // An owner that keeps the detector after AllOK still gets its reports:
    // a later OnComm enables the lent timer again.
    Rig rig;
    if (answered)
        rig.device(3, {19200}, Reply);
    rig.start();
    QVERIFY(rig.runToEnd());
    const int before = int(rig.log.size());
    rig.lib.onWrite = nullptr;
    rig.onRecv = [&](QByteArray &, bool &c) { c = goOn; };
    const int opensBefore = int(rig.lib.callsTo(QStringLiteral("sio_open")).size());

    emit rig.comm.OnComm();
    QCOMPARE(rig.ac->detectState(), int32_t(cAutoComm::AnswerReported));
    QVERIFY(rig.timer1.isEnabled());
    QCOMPARE(rig.timer1.interval(), 300);
    rig.clock.advance(5000);

    QStringList got;
    for (const QString &line : rig.log.mid(before))
        got << line.mid(line.indexOf(QLatin1Char(' ')) + 1);
    QCOMPARE(got, after);
    // No port beyond the scan's is ever tried.
    QCOMPARE(rig.lib.callsTo(QStringLiteral("sio_open")).size(), opensBefore);
    QCOMPARE(rig.ac->ComPort(), answered ? 3 : 17);
    QVERIFY(!rig.timer1.isEnabled());
}

void TestCAutoComm::initCommClosesTheOwnersPort()
{
    Rig rig;
    QCOMPARE(rig.comm.OpenComm(5, 9600, 0, 0), 0);
    QVERIFY(rig.comm.PortOpen());
    rig.timer1.setInterval(123);
    rig.timer1.setEnabled(true);
    rig.lib.calls.clear();

    rig.ac->InitComm(&rig.comm, &rig.timer1, Probe);
    QVERIFY(!rig.comm.PortOpen());
    QCOMPARE(rig.lib.calls, QStringList{QStringLiteral("sio_close(5)")});
    QVERIFY(rig.lib.openPorts.isEmpty());
    QVERIFY(!rig.timer1.isEnabled());
    QCOMPARE(rig.timer1.interval(), 300);
    QCOMPARE(rig.ac->detectState(), int32_t(cAutoComm::Idle));
    QCOMPARE(rig.ac->ComPort(), 0);

    // Bound but not started: ticks change nothing.
    rig.timer1.fire();
    rig.clock.advance(2000);
    QVERIFY(rig.log.isEmpty());
    QVERIFY(!rig.timer1.isEnabled());

    rig.ac->StartAutoDetect();
    QCOMPARE(rig.timer1.interval(), 300);
    rig.clock.advance(300);
    QCOMPARE(rig.log, QStringList{QStringLiteral("2300 start 1 300")});
    QCOMPARE(rig.lib.written, Probe);
}

void TestCAutoComm::initCommLetsGoOfTheEarlierPair()
{
    Rig rig;
    FakeTimer otherTimer(rig.clock);
    FakeSerialLib otherLib;
    cComm otherComm(otherLib, rig.clock.counter());
    otherComm.InitObject(&otherTimer);

    rig.ac->InitComm(&rig.comm, &rig.timer1, Probe);
    rig.ac->InitComm(&otherComm, &otherTimer, Probe);
    rig.ac->StartAutoDetect();

    emit rig.comm.OnComm(); // the earlier port object no longer reaches it
    QCOMPARE(rig.ac->detectState(), int32_t(cAutoComm::NextAttempt));
    QVERIFY(!rig.timer1.isEnabled());
    rig.timer1.fire();
    QVERIFY(rig.log.isEmpty());

    rig.clock.advance(300);
    const QStringList firstPair{QStringLiteral("300 start 1 300"), QStringLiteral("300 end 1 300 0")};
    QCOMPARE(rig.log, firstPair);
    QCOMPARE(otherLib.callsTo(QStringLiteral("sio_open")), QStringList{QStringLiteral("sio_open(1)")});
    QVERIFY(rig.lib.callsTo(QStringLiteral("sio_open")).isEmpty());
}

void TestCAutoComm::secondScan_data()
{
    QTest::addColumn<bool>("answered");
    QTest::addColumn<int>("delay");
    QTest::newRow("after a scan past port 16") << false << 10;
    QTest::newRow("after an answer") << true << 300;
}

void TestCAutoComm::secondScan()
{
    QFETCH(bool, answered);
    QFETCH(int, delay);
    Rig rig;
    if (answered)
        rig.device(2, {1200}, Reply);
    rig.start();
    QVERIFY(rig.runToEnd());
    rig.log.clear();

    const uint64_t t = rig.clock.elapsed();
    rig.ac->StartAutoDetect();
    QCOMPARE(rig.ac->ComPort(), 0);
    QVERIFY(rig.runToEnd());

    QCOMPARE(rig.log.first(), QStringLiteral("%1 start 1 300").arg(t + uint64_t(delay)));
    if (answered) {
        QCOMPARE(rig.ac->ComPort(), 2);
        QCOMPARE(rig.ac->Baudrate(), 1200);
        QCOMPARE(rig.count(QStringLiteral(" recv ")), 1);
    } else {
        QCOMPARE(rig.log.size(), 16 * 18 + 1);
    }
}

void TestCAutoComm::releaseFromInsideAHandler_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QString>("lastEntry");
    QTest::newRow("AllOK after an answer") << "allok" << true << " allok";
    QTest::newRow("AllOK after port 16") << "allok" << false << " allok";
    QTest::newRow("RecvData") << "recv" << true << " recv ";
    QTest::newRow("EndDetect of a time-out") << "end" << false << " end 1 300 0";
    QTest::newRow("EndDetect of an answer") << "end" << true << " end 2 1200 1";
    QTest::newRow("StartDetect") << "start" << false << " start 1 600";
    QTest::newRow("a pump") << "pump" << false << " start 1 300";
}

void TestCAutoComm::releaseFromInsideAHandler()
{
    QFETCH(QString, where);
    QFETCH(bool, answered);
    QFETCH(QString, lastEntry);
    // The owner's release, as the main window does it in its AllOK handler.
    // Run under ASan: any use of the released detector fails the test.
    Rig rig;
    if (answered)
        rig.device(2, {1200}, Reply);
    int ownerTicks = 0;
    QObject::connect(&rig.timer1, &Timer::tick, &rig.timer1, [&] { ++ownerTicks; });
    auto release = [&] { rig.ac.reset(); };
    if (where == QLatin1String("allok"))
        rig.onAllOK = release;
    else if (where == QLatin1String("recv"))
        rig.onRecv = [&](QByteArray &, bool &) { release(); };
    else if (where == QLatin1String("end"))
        rig.onEnd = [&](int32_t, int32_t, bool ok) {
            if (ok == answered)
                release();
        };
    else if (where == QLatin1String("start"))
        rig.onStart = [&](int32_t, int32_t rate) {
            if (rate == 600)
                release();
        };
    else
        rig.onPump = release;

    rig.start();
    rig.clock.advance(100000);
    QVERIFY(!rig.ac);
    QVERIFY2(rig.log.last().contains(lastEntry), qPrintable(rig.log.last()));
    const int entries = int(rig.log.size());

    // The borrowed objects work on without it.
    const int ticks = ownerTicks;
    rig.timer1.setInterval(300);
    rig.timer1.setEnabled(true);
    emit rig.comm.OnComm();
    rig.clock.advance(1000);
    QCOMPARE(rig.log.size(), entries);
    QCOMPARE(ownerTicks, ticks + 3);
    QCOMPARE(rig.comm.OpenComm(4, 9600, 0, 0), 0);
    rig.comm.CloseComm();
}

void TestCAutoComm::handlerFailuresAreNotSwallowed_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("EndDetect after a time-out") << "end";
    QTest::newRow("RecvData") << "recv";
    QTest::newRow("AllOK after an answer") << "allok";
}

void TestCAutoComm::handlerFailuresAreNotSwallowed()
{
    QFETCH(QString, what);
    // Nothing is swallowed: a failure in a handler reaches the one who
    // ticked the timer.
    Rig rig({1});
    rig.start();
    if (what == QLatin1String("end")) {
        rig.clock.advance(300); // first attempt running
        rig.onEnd = [](int32_t, int32_t, bool) { throw std::runtime_error("handler"); };
    } else {
        emit rig.comm.OnComm();
        if (what == QLatin1String("recv"))
            rig.onRecv = [](QByteArray &, bool &) { throw std::runtime_error("handler"); };
        else
            rig.onAllOK = [] { throw std::runtime_error("handler"); };
    }
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, rig.timer1.fire());
}

QTEST_GUILESS_MAIN(TestCAutoComm)
#include "tst_cautocomm.moc"
