// The live view's poller on the fake serial library and simulated time: what
// a sample holds, how often samples come at each rate, and how the poller
// ends. Exact, and without sleeping.
#include "catalogue.h"
#include "live/fakeline.h"
#include "livepoller.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

using namespace kd;

namespace {
constexpr int Port = FakeLine::Port;
constexpr qint64 Base = FakeLine::Base;

struct Rig : FakeLine
{
    std::unique_ptr<LivePoller> poller;
    QList<Sample> samples;
    QList<LivePoller::Stop> stops;

    explicit Rig(int32_t rate = 9600, bool open = true) : FakeLine(rate, open)
    {
        poller = std::make_unique<LivePoller>(*session, timers(), wallClock());
        QObject::connect(poller.get(), &LivePoller::sampled, poller.get(), [this](const Sample &s) { samples << s; });
        QObject::connect(poller.get(), &LivePoller::stopped, poller.get(),
                         [this](LivePoller::Stop why) { stops << why; });
    }

    // When each read of `reg` went out, in ms from the start.
    QList<uint64_t> sentAt(uint16_t reg) const
    {
        QList<uint64_t> out;
        for (const FakeModule::Request &r : module->requests)
            if (uint16_t(uint8_t(r.frame[2]) << 8 | uint8_t(r.frame[3])) == reg)
                out << r.at;
        return out;
    }
};

// The fake module answers at once, so each read is answered when the session
// first looks for its reply, at the earliest it can be whole (26 ms for four
// registers at 9600, 20 for one), or at the port's 50 ms poll (polls at 50,
// 100, ...) when that comes first; the next read waits for 14 ms of quiet.
// The identity reads end at 26, 50 and 84, where the first sample starts;
// its two reads end at 100 and 134.
constexpr uint64_t FirstSampleAt = 84;
// Its first read waits for the line to be quiet after the identity reads.
constexpr uint64_t FirstReadAt = FirstSampleAt + 14;
constexpr uint64_t SampleTakes = 50;
// From sending a read to giving it up: 1 s and the wire time at 9600.
constexpr uint64_t NoReplyAfter = 1022;

const uint16_t TempReg = RegisterOf(Param::Temperature);
const uint16_t ErrorWord = uint16_t(TemperatureErrorMark);
} // namespace

class TestLivePoller : public QObject
{
    Q_OBJECT
private slots:
    void samplesHoldTheModulesValues();
    void intervalRaisedToWhatTheLineAllows_data();
    void intervalRaisedToWhatTheLineAllows();
    void samplesComeAtTheRaisedInterval();
    void intervalFollowsTheMeasuredLine_data();
    void intervalFollowsTheMeasuredLine();
    void aSlowSampleOwesOneTick();
    void noReplyIsAGapAndCounted();
    void refusalIsAGap();
    void offToldFromBroken();
    void aChannelThatGoesOffIsAskedAgain();
    void resistanceWhenAsked();
    void identityReadWhenTheModuleComesBack();
    void stopsAndSaysWhy_data();
    void stopsAndSaysWhy();
    void portNotOpen();
};

void TestLivePoller::samplesHoldTheModulesValues()
{
    Rig rig;
    rig.module->regs[RegisterOf(Param::Temperature, 1)] = uint16_t(-125);
    rig.poller->setStation(1);
    QVERIFY(rig.poller->start());
    rig.clock.advance(FirstSampleAt + SampleTakes - 1);
    QVERIFY(rig.samples.isEmpty());
    rig.clock.advance(1);
    QCOMPARE(rig.samples.size(), 1);
    const Sample &s = rig.samples[0];
    QCOMPARE(s.ms, Base + qint64(FirstSampleAt));
    QCOMPARE(s.tenths, (std::array<int16_t, SeriesCount>{250, -125, 260, 235, 315}));
    for (ValueState r : s.state)
        QCOMPARE(r, ValueState::Value);
    QCOMPARE(StatusText(s), QStringLiteral("ok"));
    QCOMPARE(rig.poller->identity().id, std::optional<uint16_t>(4660));
    QCOMPARE(rig.poller->identity().typeName(0), QStringLiteral("PT100"));
    QCOMPARE(rig.poller->identity().typeName(3), QStringLiteral("NTC"));
    // Every read is one of the poller's, all at station 1.
    for (const FakeModule::Request &r : rig.module->requests)
        QCOMPARE(uint8_t(r.frame[0]), uint8_t(1));
    QCOMPARE(rig.module->readsOf(TempReg, ChannelCount), 1);
    rig.clock.advance(1000);
    QCOMPARE(rig.samples.size(), 2);
    QCOMPARE(rig.samples[1].ms, Base + qint64(FirstSampleAt) + 1000);
}

void TestLivePoller::intervalRaisedToWhatTheLineAllows_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("resistance");
    QTest::addColumn<int>("chosen");
    QTest::addColumn<int>("effective");
    // Channels 8 + 13 bytes, module 8 + 7, resistance 8 + 13, each with 3.5
    // characters of silence, 10 ms of turnaround and 20 ms for the host,
    // then quiet for the silence and 10 ms (30 + 10 at 1200, 4 + 10 at 9600,
    // 2 + 10 at 115200).
    QTest::newRow("1200: 235 + 40 + 185 + 40") << 1200 << false << 100 << 500;
    QTest::newRow("1200 with resistance: + 235 + 40, to 10 ms") << 1200 << true << 100 << 780;
    QTest::newRow("1200, slower than the line") << 1200 << false << 600 << 600;
    QTest::newRow("9600: 56 + 14 + 50 + 14, to 10 ms") << 9600 << false << 100 << 140;
    QTest::newRow("115200: 34 + 12 + 34 + 12") << 115200 << false << 100 << 100;
    QTest::newRow("115200 with resistance, to 10 ms") << 115200 << true << 100 << 140;
}

void TestLivePoller::intervalRaisedToWhatTheLineAllows()
{
    QFETCH(int, rate);
    QFETCH(bool, resistance);
    QFETCH(int, chosen);
    QFETCH(int, effective);
    Rig rig(rate);
    QSignalSpy changed(rig.poller.get(), &LivePoller::intervalChanged);
    rig.poller->setResistance(resistance);
    rig.poller->setIntervalMs(chosen);
    QCOMPARE(rig.poller->intervalMs(), chosen);
    QCOMPARE(rig.poller->effectiveIntervalMs(), effective);
    QVERIFY(!changed.isEmpty());
    QCOMPARE(changed.last().at(0).toInt(), effective);
}

void TestLivePoller::samplesComeAtTheRaisedInterval()
{
    // At 1200 the line allows a sample every 440 ms once the session has
    // measured the module answering at once: 175 + 30 + 40 for the channels,
    // 125 + 30 + 40 for the module. Asked for 100, the channels are read every
    // 440 ms, each sample whole.
    Rig rig(1200);
    rig.poller->setIntervalMs(100);
    QVERIFY(rig.poller->start());
    rig.clock.advance(10'000);
    QCOMPARE(rig.poller->effectiveIntervalMs(), 440);
    const QList<uint64_t> at = rig.sentAt(TempReg);
    QVERIFY(at.size() > 10);
    // The first follows the identity reads' quiet, the rest the ticks.
    for (int i = 2; i < at.size(); ++i)
        QCOMPARE(at[i] - at[i - 1], uint64_t(440));
    QVERIFY(rig.samples.size() >= at.size() - 1);
    for (const Sample &s : rig.samples)
        QCOMPARE(StatusText(s), QStringLiteral("ok"));
    QCOMPARE(rig.poller->missed(), 0);
}

void TestLivePoller::intervalFollowsTheMeasuredLine_data()
{
    QTest::addColumn<int>("turnaround"); // request sent to its whole reply in
    // At 9600 a sample is 22 + 4 and 16 + 4 ms of wire with 14 ms of quiet
    // after each: 74 ms and twice the module's measured answer.
    QTest::newRow("answers at once: 100 kept") << 0;
    QTest::newRow("answers within the reserve: 100 kept") << 31;
    QTest::newRow("answers slowly: raised") << 51;
}

void TestLivePoller::intervalFollowsTheMeasuredLine()
{
    QFETCH(int, turnaround);
    Rig rig;
    // The module's replies held back `turnaround` ms.
    const auto answer = rig.lib.onWrite;
    QList<QPair<uint64_t, QByteArray>> due;
    rig.lib.onWrite = [&](int port, const QByteArray &request) {
        const qsizetype before = rig.lib.incoming[port].size();
        answer(port, request);
        due.append({rig.clock.elapsed() + uint64_t(turnaround), rig.lib.incoming[port].mid(before)});
        rig.lib.incoming[port].truncate(before);
    };
    FakeTimer release(rig.clock);
    release.setInterval(1);
    release.setEnabled(true);
    QObject::connect(&release, &Timer::tick, &release, [&] {
        while (!due.isEmpty() && due.front().first <= rig.clock.elapsed())
            rig.lib.incoming[Port] += due.takeFirst().second;
    });
    rig.poller->setIntervalMs(100);
    // Nothing measured yet: the usual allowance raises it.
    QCOMPARE(rig.poller->effectiveIntervalMs(), 140);
    QSignalSpy changed(rig.poller.get(), &LivePoller::intervalChanged);
    QVERIFY(rig.poller->start());
    rig.clock.advance(5000);
    QCOMPARE(rig.poller->missed(), 0);
    QVERIFY(rig.samples.size() > 10);
    // The largest answer, the module temperature's (its reply is whole 20 ms
    // after the request at the earliest), found at the first look or the
    // 2 ms step after it came in.
    const std::optional<int> measured = rig.session->measuredAnswerMs();
    QVERIFY(measured.has_value());
    const int earliest = std::max(0, turnaround - 20);
    QVERIFY2(*measured >= earliest && *measured <= earliest + 2, qPrintable(QString::number(*measured)));
    const int line = 74 + 2 * *measured;
    const int effective = line <= 100 ? 100 : (line + 9) / 10 * 10;
    QCOMPARE(rig.poller->effectiveIntervalMs(), effective);
    QCOMPARE(changed.last().at(0).toInt(), effective);
    // Said when it changes, not at every answer.
    for (qsizetype i = 1; i < changed.size(); ++i)
        QVERIFY(changed[i].at(0).toInt() != changed[i - 1].at(0).toInt());
    // Once the line is measured, the samples keep the ticks: the later
    // half of the run at the interval said last (the first ones wait on the
    // quiet after the identity reads, or owe a tick while it was measured).
    const QList<uint64_t> at = rig.sentAt(TempReg);
    for (qsizetype i = at.size() / 2; i < at.size(); ++i)
        QCOMPARE(at[i] - at[i - 1], uint64_t(effective));
}

void TestLivePoller::aSlowSampleOwesOneTick()
{
    // A read without a reply holds its sample for the deadline; the ticks
    // meanwhile make one sample, as soon as that one ends.
    Rig rig;
    rig.poller->setIntervalMs(200);
    QVERIFY(rig.poller->start());
    rig.clock.advance(FirstSampleAt + SampleTakes);
    rig.module->silentFor = 1;
    rig.clock.advance(5000);
    const QList<uint64_t> at = rig.sentAt(TempReg);
    const uint64_t second = FirstSampleAt + 200;
    QCOMPARE(at.mid(0, 5),
             (QList<uint64_t>{FirstReadAt, second, second + NoReplyAfter, FirstSampleAt + 1400, FirstSampleAt + 1600}));
}

void TestLivePoller::noReplyIsAGapAndCounted()
{
    Rig rig;
    QVERIFY(rig.poller->start());
    rig.clock.advance(FirstSampleAt + SampleTakes);
    const int moduleReads = rig.module->readsOf(RegisterOf(Param::ModuleTemperature), 1);
    rig.module->silentFor = 1;
    // The second sample starts at 1084 and gives up at 1084 + 1022.
    rig.clock.advance(1000 - SampleTakes + NoReplyAfter);
    QCOMPARE(rig.samples.size(), 2);
    const Sample &s = rig.samples[1];
    for (ValueState r : s.state)
        QCOMPARE(r, ValueState::Missing);
    QCOMPARE(StatusText(s), QStringLiteral("no reply"));
    QCOMPARE(rig.poller->missed(), 1);
    // The module's read would wait as long for nothing: it is not made.
    QCOMPARE(rig.module->readsOf(RegisterOf(Param::ModuleTemperature), 1), moduleReads);
    // The ticks it held up owe one sample, which starts at once.
    rig.clock.advance(SampleTakes);
    QCOMPARE(rig.samples.size(), 3);
    QCOMPARE(StatusText(rig.samples.last()), QStringLiteral("ok"));
    QCOMPARE(rig.poller->missed(), 1);
    QCOMPARE(rig.poller->samples(), rig.samples.size());
}

void TestLivePoller::refusalIsAGap()
{
    Rig rig;
    QVERIFY(rig.poller->start());
    rig.clock.advance(FirstSampleAt + SampleTakes);
    rig.module->refuseWith = 4;
    rig.clock.advance(1000);
    QCOMPARE(rig.samples.size(), 2);
    QCOMPARE(StatusText(rig.samples[1]), QStringLiteral("refused"));
    QVERIFY(!rig.samples[1].value(0));
    QCOMPARE(rig.poller->missed(), 1);
}

void TestLivePoller::offToldFromBroken()
{
    Rig rig;
    rig.module->regs[RegisterOf(Param::Temperature, 1)] = ErrorWord;
    rig.module->regs[RegisterOf(Param::Enable, 1)] = 0;
    rig.module->regs[RegisterOf(Param::Temperature, 2)] = ErrorWord;
    rig.module->regs[RegisterOf(Param::ModuleTemperature)] = ErrorWord;
    QVERIFY(rig.poller->start());
    rig.clock.advance(3000);
    QVERIFY(rig.samples.size() >= 3);
    for (const Sample &s : rig.samples) {
        QCOMPARE(s.state[1], ValueState::Disabled);
        QCOMPARE(s.state[2], ValueState::Broken);
        QCOMPARE(s.state[ModuleSeries], ValueState::Broken);
        QVERIFY(!s.value(1) && !s.value(2));
        QCOMPARE(StatusText(s), QStringLiteral("CH2 disabled; CH3 broken; module broken"));
    }
    // Known from the start: the enables are not read again for marks that stay.
    QCOMPARE(rig.module->readsOf(RegisterOf(Param::Enable), ChannelCount), 1);
}

void TestLivePoller::aChannelThatGoesOffIsAskedAgain()
{
    Rig rig;
    const auto nextSample = [&rig] {
        const qsizetype n = rig.samples.size();
        return rig.clock.advanceUntil([&] { return rig.samples.size() > n; }, 2000);
    };
    QVERIFY(rig.poller->start());
    QVERIFY(nextSample());
    QCOMPARE(rig.samples[0].state[0], ValueState::Value);
    // Switched off from the main window: the next sample asks why it has
    // no value, once.
    rig.module->regs[RegisterOf(Param::Enable, 0)] = 0;
    rig.module->regs[TempReg] = ErrorWord;
    rig.clock.advance(3000);
    QCOMPARE(rig.module->readsOf(RegisterOf(Param::Enable), ChannelCount), 2);
    for (int i = 1; i < rig.samples.size(); ++i)
        QCOMPARE(rig.samples[i].state[0], ValueState::Disabled);
    // On again and broken: a value first, then the mark again.
    rig.module->regs[RegisterOf(Param::Enable, 0)] = 1;
    rig.module->regs[TempReg] = 240;
    QVERIFY(nextSample());
    QCOMPARE(rig.samples.last().state[0], ValueState::Value);
    rig.module->regs[TempReg] = ErrorWord;
    QVERIFY(nextSample());
    QCOMPARE(rig.samples.last().state[0], ValueState::Broken);
    QCOMPARE(rig.module->readsOf(RegisterOf(Param::Enable), ChannelCount), 3);
}

void TestLivePoller::resistanceWhenAsked()
{
    Rig rig;
    rig.poller->setResistance(true);
    QVERIFY(rig.poller->start());
    rig.clock.advance(FirstSampleAt + SampleTakes + 50);
    QCOMPARE(rig.samples.size(), 1);
    QVERIFY(rig.samples[0].hasOhms);
    QCOMPARE(rig.samples[0].ohms, (std::array<uint16_t, ChannelCount>{1000, 1001, 1002, 1003}));
    rig.poller->setResistance(false);
    rig.clock.advance(1000);
    QVERIFY(!rig.samples[1].hasOhms);
    QCOMPARE(rig.module->readsOf(RegisterOf(Param::Resistance), ChannelCount), 1);
}

void TestLivePoller::identityReadWhenTheModuleComesBack()
{
    Rig rig;
    QSignalSpy changed(rig.poller.get(), &LivePoller::identityChanged);
    rig.module->silentFor = 4; // types, enables, ID and the first sample
    QVERIFY(rig.poller->start());
    rig.clock.advance(4 * NoReplyAfter);
    QCOMPARE(rig.poller->identity().typeName(0), QStringLiteral("?"));
    QCOMPARE(rig.samples.size(), 1);
    // The next sample answers; the one after asks who the module is.
    rig.clock.advance(2000);
    QCOMPARE(rig.poller->identity().id, std::optional<uint16_t>(4660));
    QCOMPARE(rig.poller->identity().typeName(2), QStringLiteral("K"));
    QVERIFY(!changed.isEmpty());
    QCOMPARE(rig.module->readsOf(RegisterOf(Param::RandomId), 1), 2);
    rig.clock.advance(5000);
    QCOMPARE(rig.module->readsOf(RegisterOf(Param::RandomId), 1), 2);
}

void TestLivePoller::stopsAndSaysWhy_data()
{
    QTest::addColumn<int>("how");
    QTest::addColumn<int>("why");
    QTest::newRow("asked") << 0 << int(LivePoller::Stop::Asked);
    QTest::newRow("the port closed") << 1 << int(LivePoller::Stop::PortClosed);
    QTest::newRow("the line lost while idle") << 2 << int(LivePoller::Stop::LineLost);
    QTest::newRow("a write failed") << 3 << int(LivePoller::Stop::LineLost);
}

void TestLivePoller::stopsAndSaysWhy()
{
    QFETCH(int, how);
    QFETCH(int, why);
    Rig rig;
    QVERIFY(rig.poller->start());
    rig.clock.advance(500);
    switch (how) {
    case 0:
        rig.poller->stop();
        break;
    case 1:
        rig.session->Close();
        break;
    case 2:
        rig.lib.hungUp << Port;
        break;
    case 3:
        rig.lib.results["sio_write"] = -1;
        break;
    }
    rig.clock.advance(2000);
    QCOMPARE(rig.stops, QList<LivePoller::Stop>{LivePoller::Stop(why)});
    QVERIFY(!rig.poller->running());
    const int samples = int(rig.samples.size());
    const int requests = int(rig.module->requests.size());
    rig.clock.advance(5000);
    QCOMPARE(rig.samples.size(), samples);
    QVERIFY(rig.module->requests.size() <= requests + 1);
}

void TestLivePoller::portNotOpen()
{
    Rig rig(9600, false);
    QVERIFY(!rig.poller->start());
    QCOMPARE(rig.stops, QList<LivePoller::Stop>{LivePoller::Stop::PortNotOpen});
    QVERIFY(rig.module->requests.isEmpty());
}

QTEST_GUILESS_MAIN(TestLivePoller)
#include "tst_livepoller.moc"
