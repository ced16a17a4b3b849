// The request cycle and kd7263ctl's driver of it, on a line with a clock of
// its own: every wait, deadline and guard is exact to the ms, and nothing
// sleeps.

#include "exchange.h"
#include "fakes/fakewire.h"
#include "frames.h"
#include "registermap.h"
#include "requestcycle.h"
#include "values.h"

#include <QTest>

using namespace kd;
using namespace kd::client;
using kd::fake::Due;
using kd::fake::FakeWire;
using kd::fake::WireModule;

namespace {

constexpr uint32_t T0 = 1000;

QByteArray Framed(const char *hex)
{
    QByteArray f = QByteArray::fromHex(hex);
    AppendCrc(f);
    return f;
}

// The reads `read all` makes, in its order, against a module whose offsets
// and B values are all zero (two blocks whose replies are byte-identical).
QList<QByteArray> ReadAllRequests()
{
    QList<QByteArray> r;
    for (const Span &s : SpreadAlike(PlanReads(CellsOf(ReadableParams(), {0, 1, 2, 3}))))
        r << ReadHoldingFrame(1, s.first, s.count);
    return r;
}

uint16_t Word(uint16_t reg)
{
    const uint16_t offsets = RegisterOf(Param::Offset, 0), b = RegisterOf(Param::B, 0);
    if ((reg >= offsets && reg < offsets + 4) || (reg >= b && reg < b + 4))
        return 0; // offsets and B: the factory's zeros
    return uint16_t(reg * 7 + 3);
}

} // namespace

class TestExchange : public QObject
{
    Q_OBJECT
private slots:
    void cases_data();
    void cases();
    void aCopyNeverAnswers_data();
    void aCopyNeverAnswers();
    void theGuardWidensOnlyOnceTheLineRepeats();
    void aCleanLineWaitsOnlyTheSilence();
    void aCopyIsSetAsideForTheReplyAfterIt();
    void aCopyAloneFailsNamingIt();
    void aCopySeenLateIsStillACopy_data();
    void aCopySeenLateIsStillACopy();
    void alikeRepliesToOneRequestAreNotSuspect();
    void repliesAlikeByChanceCostOneWait();
    void aFreshLineConfirmsItsFirstRead_data();
    void aFreshLineConfirmsItsFirstRead();
    void aCopyOfTheRunBeforeAnswersNoLaterRead_data();
    void aCopyOfTheRunBeforeAnswersNoLaterRead();
    void aModuleWhoseReadingsMoveIsStillRead();
    void aPeerAnsweringAtOnceIsHeard();
};

void TestExchange::cases_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<QList<int>>("sentAt"); // ms after T0
    QTest::addColumn<int>("doneAt");        // ms after T0
    const int O = int(Outcome::Reply);
    // At 9600: the 8-byte request takes 9 ms, the 7-byte reply 8, the
    // silence 4 and the module thinks 3: the reply is in at 24. The deadline
    // is both frames (16), the silence and 100 ms of turnaround, and 20 for
    // the host: 140. Every request may be tried once more.
    QTest::newRow("reply") << "reply" << O << 1 << QList<int>{0} << 24;
    QTest::newRow("quiet: a byte just heard holds the request back by the silence")
        << "noise now" << O << 1 << QList<int>{4} << 28;
    QTest::newRow("quiet: a line that keeps talking is waited for no longer than the cap")
        << "babble" << O << 1 << QList<int>{4 + 140} << 144 + 24;
    QTest::newRow("noise before the reply") << "garbage first" << O << 1 << QList<int>{0} << 26;
    QTest::newRow("exception") << "exception" << int(Outcome::Refused) << 1 << QList<int>{0} << 21;
    QTest::newRow("no reply, tried again") << "silent" << int(Outcome::TimedOut) << 2 << QList<int>{0, 140} << 280;
    // A damaged reply is over at the deadline: the try after goes at once.
    QTest::newRow("bad CRC, then tried again") << "bad crc once" << O << 2 << QList<int>{0, 140} << 164;
    QTest::newRow("a reply begun before the deadline is read to its end")
        << "slow start" << O << 1 << QList<int>{0} << 146;
    // The late reply comes 2 ms after the second try went: too soon to
    // answer it, so it is dropped, and the second try's own is late too.
    QTest::newRow("a reply begun after the deadline counts for nothing")
        << "too slow" << int(Outcome::TimedOut) << 2 << QList<int>{0, 140} << 280;
    QTest::newRow("a frame for another station is unrelated")
        << "other station" << int(Outcome::Unrelated) << 2 << QList<int>{0, 140} << 280;
    QTest::newRow("stale bytes before the module can answer are dropped")
        << "stale copy" << O << 1 << QList<int>{0} << 24;
    QTest::newRow("the line breaks while the reply is awaited: no retry")
        << "pulled" << int(Outcome::Lost) << 1 << QList<int>{0} << 10;
}

void TestExchange::cases()
{
    QFETCH(QString, peer);
    QFETCH(int, outcome);
    QFETCH(int, attempts);
    QFETCH(QList<int>, sentAt);
    QFETCH(int, doneAt);
    FakeWire line;
    line.now = T0;
    WireModule module;
    const QByteArray request = ReadHoldingFrame(1, 0x0604, 1);
    const QByteArray reply = module.replyTo(request);
    int calls = 0;
    line.answer = [&](const QByteArray &r, uint32_t now) -> std::vector<Due> {
        ++calls;
        const uint32_t in = now + 24;
        if (peer == "silent")
            return {};
        if (peer == "garbage first")
            return {{in - 8, QByteArray::fromHex("AA55")}, {in + 2, reply}};
        if (peer == "exception")
            return {{in - 3, Framed("018302")}};
        if (peer == "bad crc once" && calls == 1) {
            QByteArray bad = reply;
            bad[bad.size() - 1] = char(bad.back() ^ 0xFF);
            return {{in, bad}};
        }
        if (peer == "slow start") // the first byte at 140, the rest by 146
            return {{now + 140, reply.left(1)}, {now + 146, reply.mid(1)}};
        if (peer == "too slow")
            return {{now + 142, reply}};
        if (peer == "other station")
            return {{in, Framed("0203021234")}};
        if (peer == "stale copy")
            return {{now + 1, Framed("0103020000")}, {in, reply}};
        return {{in, module.replyTo(r)}};
    };
    if (peer == "pulled") {
        line.breaksAt = T0 + 10;
        line.answer = {};
    } else if (peer == "noise now") {
        line.inject(T0, QByteArray::fromHex("FF"));
    } else if (peer == "babble") {
        for (uint32_t t = T0; t < T0 + 400; t += 3)
            line.inject(t, QByteArray::fromHex("00"));
        line.answer = [&](const QByteArray &r, uint32_t now) -> std::vector<Due> {
            return {{now + 24, module.replyTo(r)}};
        };
    }
    Exchanger exchanger(line, {}, line.clock());
    exchanger.setConfirmFirstRead(false); // aFreshLineConfirmsItsFirstRead
    const Answer a = exchanger.exchange(request, 0, 1);
    QCOMPARE(int(a.outcome), outcome);
    QCOMPARE(a.attempts, attempts);
    QList<int> sent;
    for (uint32_t t : line.sentAt)
        sent << int(t - T0);
    QCOMPARE(sent, sentAt);
    QCOMPARE(int(line.now - T0), doneAt);
    if (outcome == int(Outcome::Reply))
        QCOMPARE(a.frame, reply);
    if (outcome == int(Outcome::Refused))
        QCOMPARE(int(a.exception), 2);
    // What the answer took is timed from the last try's write until it was
    // whole (the line's pace is judged by it); an exchange without one has none.
    const bool answered = outcome == int(Outcome::Reply) || outcome == int(Outcome::Refused);
    QCOMPARE(a.tookMs, answered ? doneAt - sentAt.last() : -1);
}

void TestExchange::aCopyNeverAnswers_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("copyMs");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("alikeShapes"); // else the plan of `read all`
    for (bool alike : {false, true})
        for (int rate : {9600, 115200})
            for (bool busy : {false, true})
                for (int ms = 0; ms <= 100; ms += (ms < 20 ? 1 : 5))
                    QTest::addRow("%s, %d, copy %d ms after, %s", alike ? "two blocks of one shape" : "read all", rate,
                                  ms, busy ? "ignoring requests meanwhile" : "in turn")
                        << rate << ms << busy << alike;
}

// A peer that sends every reply twice, the copy 0 to 100 ms after it: no
// read of a `read all` ever takes a value that is not its own, and each is
// answered (on the retry at worst).
void TestExchange::aCopyNeverAnswers()
{
    QFETCH(int, rate);
    QFETCH(int, copyMs);
    QFETCH(bool, busy);
    QFETCH(bool, alikeShapes);
    // Temperatures and types: replies of one shape, one after the other.
    const QList<QByteArray> plan = alikeShapes
        ? QList<QByteArray>{ReadHoldingFrame(1, RegisterOf(Param::Temperature, 0), 4),
                            ReadHoldingFrame(1, RegisterOf(Param::SensorType, 0), 4)}
        : ReadAllRequests();
    FakeWire line(rate);
    WireModule module;
    module.word = Word;
    module.copyMs = copyMs;
    module.busy = busy;
    line.answer = [&](const QByteArray &r, uint32_t now) { return module(line, r, now); };
    Exchanger exchanger(line, {}, line.clock());
    // The reads of the line's first 120 ms are confirmed, and a busy
    // module's copy may then answer its own request's second ask: the plan
    // goes on past that, twice at least.
    const uint32_t start = line.now;
    for (int round = 0; round < 2 || line.now - start <= uint32_t(2 * CycleLimits::CopyHorizonMs); ++round) {
        for (const QByteArray &request : plan) {
            const Answer a = exchanger.exchange(request, 0, 1);
            QVERIFY2(
                a.outcome == Outcome::Reply,
                qPrintable(
                    QStringLiteral("%1: outcome %2").arg(QString::fromLatin1(request.toHex())).arg(int(a.outcome))));
            QCOMPARE(a.frame, module.replyTo(request));
        }
    }
    if (copyMs > 0)
        QVERIFY(exchanger.cycle().copiesSeen() > 0);
}

// Once a copy has been seen, each request waits it out after the last
// reply (the delay seen and a margin); until then only the silence.
void TestExchange::theGuardWidensOnlyOnceTheLineRepeats()
{
    FakeWire line;
    WireModule module;
    line.answer = [&](const QByteArray &r, uint32_t now) { return module(line, r, now); };
    Exchanger exchanger(line, {}, line.clock());
    exchanger.setConfirmFirstRead(false);
    const QByteArray a = ReadHoldingFrame(1, 0x0028, 1), b = ReadHoldingFrame(1, 0x0029, 1);
    QCOMPARE(exchanger.exchange(a, 0, 0).outcome, Outcome::Reply);
    const uint32_t firstIn = line.now;
    QCOMPARE(exchanger.exchange(b, 0, 0).outcome, Outcome::Reply);
    QCOMPARE(line.sentAt.at(1), firstIn + uint32_t(line.silence()));
    QCOMPARE(exchanger.cycle().learnedGuardMs(), 0);

    // The line starts repeating, 2 ms after each reply: the copy falls in
    // the silence, is dropped, and teaches the guard.
    module.copyMs = 2;
    QCOMPARE(exchanger.exchange(a, 0, 0).outcome, Outcome::Reply);
    const uint32_t thirdIn = line.now;
    QCOMPARE(exchanger.exchange(b, 0, 0).outcome, Outcome::Reply);
    QCOMPARE(exchanger.cycle().learnedGuardMs(), 2 + CycleLimits::CopyMarginMs);
    QCOMPARE(line.sentAt.at(3), thirdIn + 2 + uint32_t(CycleLimits::CopyMarginMs));
    const uint32_t fourthIn = line.now;
    QCOMPARE(exchanger.exchange(a, 0, 0).outcome, Outcome::Reply);
    QCOMPARE(line.sentAt.at(4), fourthIn + 2 + uint32_t(CycleLimits::CopyMarginMs));
}

// The floor of a run of reads: each goes the frame silence after the reply
// before it, and no later.
void TestExchange::aCleanLineWaitsOnlyTheSilence()
{
    FakeWire line;
    WireModule module;
    module.word = Word;
    line.answer = [&](const QByteArray &r, uint32_t now) { return module(line, r, now); };
    Exchanger exchanger(line, {}, line.clock());
    exchanger.setConfirmFirstRead(false);
    uint32_t lastIn = 0;
    uint32_t floor = 0;
    const QList<QByteArray> plan = ReadAllRequests();
    const uint32_t start = line.now;
    for (int i = 0; i < plan.size(); ++i) {
        QCOMPARE(exchanger.exchange(plan.at(i), 0, 0).outcome, Outcome::Reply);
        if (i > 0)
            QCOMPARE(line.sentAt.at(i), lastIn + uint32_t(line.silence()));
        lastIn = line.now;
        const int replyBytes = ExpectedReplyLength(plan.at(i));
        floor +=
            uint32_t(line.wire(int(plan.at(i).size())) + line.wire(replyBytes) + 2 * line.silence() + module.thinkMs);
    }
    // The offsets and the B values read alike: no wait for telling them
    // apart, since the plan keeps them far enough apart.
    QCOMPARE(line.now - start, floor - uint32_t(line.silence()));
}

// The machine alone: a read of 0x28 answered at 20, then a read of 0x29
// sent at 24 (the silence after it), and the first reply's copy 15 ms after
// it, at 35.
struct CopyInFlight
{
    RequestCycle cycle;
    CycleTiming timing;
    const QByteArray first = ReadHoldingFrame(1, 0x28, 1), second = ReadHoldingFrame(1, 0x29, 1);
    const QByteArray r1 = Framed("01030200FA"), r2 = Framed("01030200F5");

    explicit CopyInFlight(int retries)
    {
        timing.silenceMs = 4;
        timing.deadlineMs = 100;
        timing.earliestReplyMs = 3;
        timing.endOfReplyMs = 10;
        timing.settleMs = 30;
        timing.retries = retries;
        cycle.start(first, timing, 0);
        cycle.written(0, true);
        cycle.bytesArrived(r1, 20);
    }
    // Up to the copy; the actions that asked for the request's wake.
    CycleActions sendSecondAndCopy()
    {
        const CycleActions a = cycle.start(second, timing, 20);
        cycle.timeNow(24);
        cycle.written(24, true);
        cycle.bytesArrived(r1, 35);
        return a;
    }
};

// A copy of the previous reply, the same shape, comes before this one's:
// it is held, and the reply after it taken.
void TestExchange::aCopyIsSetAsideForTheReplyAfterIt()
{
    CopyInFlight f(0);
    QVERIFY(f.cycle.done());
    QCOMPARE(f.cycle.answer().frame, f.r1);
    const CycleActions a = f.sendSecondAndCopy();
    QCOMPARE(a.back().kind, CycleAction::Kind::WakeAt);
    QCOMPARE(a.back().at, 24u);
    QCOMPARE(f.cycle.state(), RequestCycle::State::HoldingSuspect);
    f.cycle.bytesArrived(f.r2, 45);
    QVERIFY(f.cycle.done());
    QCOMPARE(f.cycle.answer().outcome, CycleOutcome::Reply);
    QCOMPARE(f.cycle.answer().frame, f.r2);
    QCOMPARE(f.cycle.learnedGuardMs(), 15 + CycleLimits::CopyMarginMs);
}

// Only the copy came (the module ignored the request while it sent it):
// the try fails as a copy, and the next waits until no copy of that reply
// can come, so it tells.
void TestExchange::aCopyAloneFailsNamingIt()
{
    CopyInFlight once(0);
    once.sendSecondAndCopy();
    once.cycle.timeNow(123);
    QVERIFY(!once.cycle.done());
    once.cycle.timeNow(124);
    QVERIFY(once.cycle.done());
    QCOMPARE(once.cycle.answer().outcome, CycleOutcome::Repeated);

    // With a try left, the next request waits past the copy's horizon.
    CopyInFlight again(1);
    again.sendSecondAndCopy();
    const CycleActions a = again.cycle.timeNow(124);
    QCOMPARE(again.cycle.state(), RequestCycle::State::QuietBefore);
    QCOMPARE(a.back().kind, CycleAction::Kind::WakeAt);
    QCOMPARE(a.back().at, uint32_t(20 + CycleLimits::CopyHorizonMs + 1));
    again.cycle.timeNow(a.back().at);
    QCOMPARE(again.cycle.state(), RequestCycle::State::Sending);
}

// A driver that reads the line at its polls sees a copy up to a poll late:
// within the copy's horizon and that lateness it is still held as a copy.
void TestExchange::aCopySeenLateIsStillACopy_data()
{
    QTest::addColumn<int>("seenLate");
    QTest::addColumn<uint32_t>("copyAt"); // heard at; the reply it copies at 20
    QTest::addColumn<bool>("suspect");
    QTest::newRow("in the horizon") << 0 << uint32_t(20 + CycleLimits::CopyHorizonMs) << true;
    QTest::newRow("past it, seen on time") << 0 << uint32_t(21 + CycleLimits::CopyHorizonMs) << false;
    QTest::newRow("past it, seen up to 50 ms late") << 50 << uint32_t(20 + CycleLimits::CopyHorizonMs + 50) << true;
    QTest::newRow("past that too") << 50 << uint32_t(21 + CycleLimits::CopyHorizonMs + 50) << false;
}

void TestExchange::aCopySeenLateIsStillACopy()
{
    QFETCH(int, seenLate);
    QFETCH(uint32_t, copyAt);
    QFETCH(bool, suspect);
    CopyInFlight f(0);
    f.timing.seenLateMs = seenLate;
    f.timing.deadlineMs = 1000;
    f.cycle.start(f.second, f.timing, 100);
    f.cycle.timeNow(104);
    f.cycle.written(104, true);
    f.cycle.bytesArrived(f.r1, copyAt);
    if (suspect) {
        QCOMPARE(f.cycle.state(), RequestCycle::State::HoldingSuspect);
        f.cycle.timeNow(104 + 1000);
        QCOMPARE(f.cycle.answer().outcome, CycleOutcome::Repeated);
    } else {
        QVERIFY(f.cycle.done());
        QCOMPARE(f.cycle.answer().outcome, CycleOutcome::Reply);
        QCOMPARE(f.cycle.answer().frame, f.r1);
    }
}

// A watch reads the same block again and again: the same words are no copy.
void TestExchange::alikeRepliesToOneRequestAreNotSuspect()
{
    FakeWire line;
    WireModule module;
    line.answer = [&](const QByteArray &r, uint32_t now) { return module(line, r, now); };
    Exchanger exchanger(line, {}, line.clock());
    exchanger.setConfirmFirstRead(false);
    const QByteArray request = ReadHoldingFrame(1, 0x0028, 4);
    for (int i = 0; i < 5; ++i) {
        const uint32_t before = line.now;
        const Answer a = exchanger.exchange(request, 0, 0);
        QCOMPARE(a.outcome, Outcome::Reply);
        QVERIFY(line.now - before <= 40u);
    }
    QCOMPARE(exchanger.cycle().copiesSeen(), 0);
}

// Two requests in a row whose replies read alike by chance: the second is
// held until its deadline and then taken once the first's copies cannot
// come, on its retry: right, at the cost of one wait.
void TestExchange::repliesAlikeByChanceCostOneWait()
{
    FakeWire line;
    WireModule module;
    module.word = [](uint16_t) { return uint16_t(0); };
    line.answer = [&](const QByteArray &r, uint32_t now) { return module(line, r, now); };
    Exchanger exchanger(line, {}, line.clock());
    QCOMPARE(exchanger.exchange(ReadHoldingFrame(1, 0x01F4, 4), 0, 1).outcome, Outcome::Reply);
    const Answer a = exchanger.exchange(ReadHoldingFrame(1, 0x0640, 4), 0, 1);
    QCOMPARE(a.outcome, Outcome::Reply);
    QCOMPARE(a.attempts, 2);
    QCOMPARE(a.frame, module.replyTo(ReadHoldingFrame(1, 0x0640, 4)));
    // It was no copy: the line earns no guard for it.
    QCOMPARE(exchanger.cycle().learnedGuardMs(), 0);
}

void TestExchange::aFreshLineConfirmsItsFirstRead_data()
{
    QTest::addColumn<int>("copyAt"); // ms after T0 the copy of another run's reply comes; -1: none
    QTest::addColumn<bool>("busy");
    QTest::addColumn<int>("asked"); // how often the first read went out
    QTest::newRow("a quiet line: asked twice, alike") << -1 << false << 2;
    // The copy comes before the module's reply and is taken first; asked
    // again the module says otherwise, and once more the same.
    QTest::newRow("a copy of the run before, then the reply") << 10 << false << 3;
    // The module ignored the first request while it sent the copy.
    QTest::newRow("a copy of the run before, the request ignored") << 10 << true << 3;
}

// The run before left a copy of its last reply on the way (a line that
// repeats, another kd7263ctl just ended): the first read on a line with no
// history is taken only once the module has said it twice.
void TestExchange::aFreshLineConfirmsItsFirstRead()
{
    QFETCH(int, copyAt);
    QFETCH(bool, busy);
    QFETCH(int, asked);
    FakeWire line;
    line.now = T0;
    WireModule module;
    const QByteArray request = ReadHoldingFrame(1, RegisterOf(Param::Temperature, 0), 4);
    // The last reply of the run before: enables, the same shape.
    const QByteArray other = module.replyTo(ReadHoldingFrame(1, RegisterOf(Param::Enable, 0), 4));
    if (copyAt >= 0) {
        line.inject(T0 + uint32_t(copyAt), other);
        if (busy)
            module.freeAt = T0 + uint32_t(copyAt) + 1;
    }
    module.busy = busy;
    line.answer = [&](const QByteArray &r, uint32_t now) { return module(line, r, now); };
    Exchanger exchanger(line, {}, line.clock());
    const Answer a = exchanger.exchange(request, 0, 1);
    QCOMPARE(a.outcome, Outcome::Reply);
    QCOMPARE(a.frame, module.replyTo(request));
    QCOMPARE(int(line.sent.size()), asked);
    // Reads past the copy horizon of the line's first request trust it.
    line.now = std::max(line.now, T0 + uint32_t(CycleLimits::CopyHorizonMs) + 1);
    QCOMPARE(exchanger.exchange(request, 0, 1).frame, module.replyTo(request));
    QCOMPARE(int(line.sent.size()), asked + 1);
}

void TestExchange::aCopyOfTheRunBeforeAnswersNoLaterRead_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("copyAt"); // ms after the line's first request
    for (int rate : {9600, 115200})
        for (int at : {0, 10, 20, 30, 45, 60, 80, 100})
            QTest::addRow("%d, the copy %d ms in", rate, at) << rate << at;
}

// The run before ended on a line that repeats: the copy of its last reply
// (B values, the shape of every block `read all` reads) comes up to 100 ms
// into this run, whichever read is then under way. No read takes it.
void TestExchange::aCopyOfTheRunBeforeAnswersNoLaterRead()
{
    QFETCH(int, rate);
    QFETCH(int, copyAt);
    FakeWire line(rate);
    line.now = T0;
    WireModule module;
    module.word = Word;
    // B values of 3950 (this run's module reads 0): like no reply of this run.
    const QByteArray last = Framed("0103080F6E0F6E0F6E0F6E");
    bool injected = false;
    line.answer = [&](const QByteArray &r, uint32_t now) {
        std::vector<Due> due = module(line, r, now);
        if (!injected && now >= T0 + uint32_t(copyAt)) {
            // Just after the request has crossed the wire, before its reply.
            due.push_back({now + uint32_t(line.wire(int(r.size())) + line.silence()), last});
            injected = true;
        }
        return due;
    };
    Exchanger exchanger(line, {}, line.clock());
    const QList<QByteArray> plan = ReadAllRequests();
    for (int round = 0; round < 2 || !injected; ++round)
        for (const QByteArray &request : plan) {
            const Answer a = exchanger.exchange(request, 0, 1);
            QCOMPARE(a.outcome, Outcome::Reply);
            QCOMPARE(a.frame, module.replyTo(request));
        }
}

// A module whose readings move between two asks (noise on a channel): the
// first read is not failed as a copy; it is taken once no copy of another
// run can come, as it is then.
void TestExchange::aModuleWhoseReadingsMoveIsStillRead()
{
    FakeWire line;
    line.now = T0;
    WireModule module;
    uint16_t reading = 250;
    module.word = [&](uint16_t) { return reading++; };
    line.answer = [&](const QByteArray &r, uint32_t now) { return module(line, r, now); };
    Exchanger exchanger(line, {}, line.clock());
    const QByteArray request = ReadHoldingFrame(1, RegisterOf(Param::Temperature, 0), 1);
    const Answer a = exchanger.exchange(request, 0, 1);
    QCOMPARE(a.outcome, Outcome::Reply);
    // Asked twice, unlike; the third ask waits out the horizon and is taken.
    QCOMPARE(int(line.sent.size()), 3);
    QVERIFY(line.sentAt.at(2) > T0 + uint32_t(CycleLimits::CopyHorizonMs));
    QCOMPARE(a.frame.mid(3, 2), QByteArray::fromHex("00FC"));
}

// A program on the other end of a pseudo-terminal answers as soon as it has
// read the request: with no wire, nothing it sends is too soon to count.
void TestExchange::aPeerAnsweringAtOnceIsHeard()
{
    FakeWire line;
    line.earliestMs = 0;
    line.now = T0;
    WireModule module;
    module.word = Word;
    module.copyMs = 30;
    line.answer = [&](const QByteArray &r, uint32_t now) {
        const QByteArray reply = module.replyTo(r);
        return std::vector<Due>{{now + 1, reply}, {now + 1 + uint32_t(module.copyMs), reply}};
    };
    Exchanger exchanger(line, {}, line.clock());
    for (int round = 0; round < 3; ++round)
        for (const QByteArray &request : ReadAllRequests()) {
            const Answer a = exchanger.exchange(request, 0, 1);
            QCOMPARE(a.outcome, Outcome::Reply);
            QCOMPARE(a.frame, module.replyTo(request));
        }
}

QTEST_GUILESS_MAIN(TestExchange)
#include "tst_exchange.moc"
