// Time on the line: the figures every wait is built from, worked out by hand.

#include "linepace.h"
#include "linetiming.h"

#include <QTest>

using namespace kd::LineTiming;
using kd::LinePace;
using kd::PacedIntervalMs;

namespace {
// A read of the four temperatures and one of the module's: 8 + 13 and 8 + 7 bytes.
constexpr int Request = 8, Temperatures = 13, ModuleTemperature = 7;
} // namespace

class TestLineTiming : public QObject
{
    Q_OBJECT
private slots:
    // Time is bytes * bits * 1000 / rate, rounded up so that a wait does not end before the last
    // bit. An exact result gains nothing: 120 bits at 1200 stay 100 ms. A rate of zero or below
    // gives 0 instead of a division.
    void wireTime_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("bitsPerChar");
        QTest::addColumn<int>("ms");
        // 8 + 7 bytes of a one-register read at 9600 8N1: 150 bits, 15.6 ms.
        QTest::newRow("read at 9600 8N1") << 15 << 9600 << 10 << 16;
        // Parity and a second stop bit make 12 bits per character: 180 bits at 9600 take 18.75 ms,
        // hence 19.
        QTest::newRow("read at 9600 8E2") << 15 << 9600 << BitsPerChar(true, 2) << 19;
        QTest::newRow("exact ms") << 12 << 1200 << 10 << 100;
        QTest::newRow("a bit over rounds up") << 1 << 115200 << 10 << 1;
        QTest::newRow("probe and reply at 300") << 23 << 300 << 10 << 767;
        QTest::newRow("nothing to send") << 0 << 9600 << 10 << 0;
        QTest::newRow("no rate") << 8 << 0 << 10 << 0;
        QTest::newRow("negative rate") << 8 << -9600 << 10 << 0;
    }
    void wireTime()
    {
        QFETCH(int, bytes);
        QFETCH(int, rate);
        QFETCH(int, bitsPerChar);
        QFETCH(int, ms);
        QCOMPARE(WireTimeMs(bytes, rate, bitsPerChar), ms);
    }

    // One start bit, eight data bits and the stop bits, plus one for parity: 1 + 8 + 1 is 10.
    void bitsPerChar()
    {
        QCOMPARE(BitsPerChar(false, 1), 10);
        QCOMPARE(BitsPerChar(true, 1), 11);
        QCOMPARE(BitsPerChar(false, 2), 11);
        QCOMPARE(BitsPerChar(true, 2), 12);
    }

    // The silence is 3.5 characters, rounded up: 35 bits at 9600 take 3.65 ms, hence 4.
    void frameSilence_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("ms");
        QTest::newRow("300: 3.5 chars of 33.3 ms") << 300 << 117;
        QTest::newRow("9600: 3.65 ms") << 9600 << 4;
        QTest::newRow("19200: 1.82 ms") << 19200 << 2;
        // At this rate 35 bits last about 0.3 ms and would round to 1; the expected 2 shows that
        // the fixed 1.75 ms applies.
        QTest::newRow("above 19200: fixed 1.75 ms") << 115200 << 2;
        QTest::newRow("no rate") << 0 << 0;
    }
    void frameSilence()
    {
        QFETCH(int, rate);
        QFETCH(int, ms);
        QCOMPARE(FrameSilenceMs(rate, 10), ms);
    }

    // The parts add up: wire time both ways, silence, turnaround, and for a
    // whole exchange the host's margin on top.
    void deadlines()
    {
        // Request and reply bytes are added before rounding: 15 bytes at 9600 give 16 ms, whereas
        // 8 and 7 rounded apart would give 9 + 8.
        QCOMPARE(ReplyDeadlineMs(8, 7, 9600, 10, 100), 16 + 4 + 100);
        QCOMPARE(ExchangeMs(8, 15, 9600, 10, 100), 24 + 4 + 100 + HostMarginMs);
        QCOMPARE(ExchangeMs(8, 15, 300, 10, 0), 767 + 117 + HostMarginMs);
    }

    // A run of reads is paced by the usual turnaround: the live view's four
    // temperatures (8 + 13 bytes) and module temperature (8 + 7).
    void exchanges_data()
    {
        // Each sum is wire time, silence, then 10 + 20 for turnaround and host margin together. At
        // 1200, 8 + 13 bytes are 210 bits or 175 ms, and the silence is 29.2 ms, rounded to 30.
        // The literals make a change to either constant visible here.
        QTest::addColumn<int>("replyBytes");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("ms");
        QTest::newRow("four registers at 1200: 175 + 30") << 13 << 1200 << 175 + 30 + 10 + 20;
        QTest::newRow("one register at 1200: 125 + 30") << 7 << 1200 << 125 + 30 + 10 + 20;
        QTest::newRow("four registers at 9600: 22 + 4") << 13 << 9600 << 22 + 4 + 10 + 20;
        QTest::newRow("four registers at 115200: 2 + 2") << 13 << 115200 << 2 + 2 + 10 + 20;
    }
    void exchanges()
    {
        QFETCH(int, replyBytes);
        QFETCH(int, rate);
        QFETCH(int, ms);
        QCOMPARE(ExchangeMs(8, replyBytes, rate, 10), ms);
        // Leaving out the last argument means the usual turnaround, so passing the default one may
        // change that part alone.
        QCOMPARE(ExchangeMs(8, replyBytes, rate, 10, DefaultTurnaroundMs),
                 ms - UsualTurnaroundMs + DefaultTurnaroundMs);
    }

    // The auto-detector's figure: 4.5 probe times at ten bits, half to even.
    void detectorWindow_data()
    {
        // 4.5 times an 8-byte probe is 360 bits: 1200 ms at 300. Unlike the wire time this rounds
        // to nearest, so 3.125 ms at 115200 becomes 3, not 4.
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("ms");
        QTest::newRow("300") << 300 << 1200;
        QTest::newRow("4800") << 4800 << 75;
        QTest::newRow("9600: 37.5 to even") << 9600 << 38;
        QTest::newRow("115200") << 115200 << 3;
        QTest::newRow("no rate") << 0 << 0;
    }
    void detectorWindow()
    {
        QFETCH(int, rate);
        QFETCH(int, ms);
        QCOMPARE(DetectorAnswerWindowMs(8, rate), ms);
    }

    // A run's pace from what the line showed: at 9600 8N1 the read of the
    // temperatures is 22 ms of frames and 4 of silence before its reply is
    // whole; what it took beyond that is the module's and the host's.
    void pace_data()
    {
        QTest::addColumn<QList<int>>("took"); // each exchange, request out to reply in
        QTest::addColumn<int>("answer");      // -1: none measured
        QTest::addColumn<int>("paced");       // of the temperatures' read
        // Unmeasured: the usual 10 ms turnaround and 20 ms for the host.
        QTest::newRow("nothing measured") << QList<int>{} << -1 << 26 + 30 + 14;
        QTest::newRow("a quick module") << QList<int>{30} << 4 << 26 + 4 + 14;
        QTest::newRow("sooner than the wire: none") << QList<int>{20} << 0 << 26 + 14;
        QTest::newRow("the slowest of the latest") << QList<int>{30, 76, 31} << 50 << 26 + 50 + 14;
        // The ninth exchange pushes the first out.
        QTest::newRow("an old slow one forgotten")
            << QList<int>{126, 30, 30, 30, 30, 30, 30, 30, 31} << 5 << 26 + 5 + 14;
        QTest::newRow("still within the latest") << QList<int>{126, 30, 30, 30, 30, 30, 30, 31} << 100 << 26 + 100 + 14;
    }
    void pace()
    {
        QFETCH(QList<int>, took);
        QFETCH(int, answer);
        QFETCH(int, paced);
        LinePace p;
        p.reset(9600, 10);
        for (int ms : took)
            p.answered(Request, Temperatures, ms);
        QCOMPARE(p.answerMs(), answer < 0 ? std::nullopt : std::optional<int>(answer));
        QCOMPARE(p.pacedMs(Request, Temperatures), paced);
        // Another line, or the same at other settings, starts unmeasured.
        p.reset(1200, 10);
        QCOMPARE(p.answerMs(), std::nullopt);
        QCOMPARE(p.pacedMs(Request, Temperatures), PacedExchangeMs(Request, Temperatures, 1200, 10));
    }

    void pacedInterval_data()
    {
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("kept");
        QTest::newRow("the line keeps it") << 100 << 82 << 100;
        QTest::newRow("exactly") << 100 << 100 << 100;
        QTest::newRow("a ms over: the next whole step") << 100 << 101 << 110;
        QTest::newRow("raised to a whole step") << 100 << 134 << 140;
        QTest::newRow("already a whole step") << 100 << 150 << 150;
        QTest::newRow("no line time") << 5 << 0 << 5;
    }
    void pacedInterval()
    {
        QFETCH(int, asked);
        QFETCH(int, line);
        QFETCH(int, kept);
        QCOMPARE(PacedIntervalMs(asked, line), kept);
    }

    // A sample of the four temperatures and the module's at 9600: assumed,
    // the module's and the host's share make it 134 ms, and 100 ms cannot
    // be kept; measured on a module that answers in 5 ms, it is 84 and can.
    void aSampleAt9600KeepsItsHundredMsOnceMeasured()
    {
        LinePace p;
        p.reset(9600, 10);
        const auto sample = [&p] { return p.pacedMs(Request, Temperatures) + p.pacedMs(Request, ModuleTemperature); };
        QCOMPARE(sample(), 134);
        QCOMPARE(PacedIntervalMs(100, sample()), 140);
        p.answered(Request, Temperatures, 26 + 5);
        p.answered(Request, ModuleTemperature, 20 + 5);
        QCOMPARE(p.answerMs(), std::optional<int>(5));
        QCOMPARE(sample(), 84);
        QCOMPARE(PacedIntervalMs(100, sample()), 100);
    }

    // Kept as a fraction, so rounding is left to the figures built on it; an unusable rate gives
    // exactly 0.
    void msPerBit()
    {
        QCOMPARE(MsPerBit(1000), 1.0);
        QCOMPARE(MsPerBit(300), 1000.0 / 300.0);
        QCOMPARE(MsPerBit(0), 0.0);
        QCOMPARE(MsPerBit(-5), 0.0);
    }
};

QTEST_GUILESS_MAIN(TestLineTiming)
#include "tst_linetiming.moc"
