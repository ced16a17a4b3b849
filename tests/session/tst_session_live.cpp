// The live view's reads through the request session: answered as soon as
// the whole reply is in (not after the window's 300 ms wait), out of the
// window's signals, one at a time with the window's own requests, which wait
// for one read at most. Simulated time, exact.
#include "catalogue.h"
#include "fakes/fakeclock.h"
#include "fakes/fakemodule.h"
#include "fakes/fakeseriallib.h"
#include "frames.h"
#include "requestsession.h"
#include "session/sessionline.h"

#include <QSignalSpy>
#include <QtTest>
#include <memory>

using namespace kd;
using namespace kd::sessiontest;

namespace {
const QByteArray Temperatures = ReadHoldingFrame(1, RegisterOf(Param::Temperature), ChannelCount);

QByteArray reply(const char *hex)
{
    // fromHex skips the spaces that group the registers. The text leaves out the checksum, which
    // is appended here: the 11 bytes of FourTemperatures become 13.
    QByteArray f = QByteArray::fromHex(hex);
    AppendCrc(f);
    return f;
}

// The values are 250, 245, 260 and 235. With the 8 bytes of the request this makes 21 bytes on the
// wire, which at ten bits a byte and 9600 bit/s is just under 22 ms.
const QByteArray FourTemperatures = reply("010308 00FA 00F5 0104 00EB");

} // namespace

class TestSessionLive : public QObject
{
    Q_OBJECT
private slots:
    void answeredWhenWhole_data();
    void answeredWhenWhole();
    void windowSignalsStayQuiet();
    void silenceIsAnsweredAtTheDeadline();
    void refusalIsAnswered();
    void aClickWaitsForOneRead();
    void closedIsNotLost();
    void aRepeatedReplyAnswersNoOtherRead_data();
    void aRepeatedReplyAnswersNoOtherRead();
    void pacedByTheMeasuredAnswer_data();
    void pacedByTheMeasuredAnswer();
    void pacedByTheLatestEightAnswers();
    void aNetworkLineKeepsNoRateOfItsOwn_data();
    void aNetworkLineKeepsNoRateOfItsOwn();
    void aNetworkLineGivesUpAtItsTransportsDeadline();
};

void TestSessionLive::answeredWhenWhole_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("sendAt");
    QTest::addColumn<QList<int>>("piecesAt"); // the reply in as many pieces
    QTest::addColumn<int>("answeredAt");
    // The reply is looked for from the earliest it can be whole (four
    // registers: 22 + 4 ms at 9600, 2 + 2 ms at 115200), then every 2 ms for
    // the module's patient 100 ms; after that at the port's polls (every
    // 50 ms from 0).
    QTest::newRow("at the earliest it can be whole") << 9600 << 0 << QList<int>{5} << 26;
    QTest::newRow("at the earliest, between polls") << 115200 << 51 << QList<int>{52} << 55;
    QTest::newRow("a later reply at the step after it") << 115200 << 51 << QList<int>{90} << 91;
    QTest::newRow("in two pieces, when the second is in") << 9600 << 0 << QList<int>{5, 60} << 62;
    QTest::newRow("past the patient turnaround, at the port's poll") << 9600 << 0 << QList<int>{140} << 150;
}

void TestSessionLive::answeredWhenWhole()
{
    QFETCH(int, rate);
    QFETCH(int, sendAt);
    QFETCH(QList<int>, piecesAt);
    QFETCH(int, answeredAt);
    Line line(rate);
    line.clock.advance(uint64_t(sendAt));
    QCOMPARE(line.session->Send(Temperatures, Pending::Live), RequestSession::SendResult::Sent);
    // Rounded up so that the pieces cover the whole reply: for two, 13 / 2 + 1 = 7 gives 7 and
    // then 6 bytes. For one it gives 14, and mid stops at the end.
    const qsizetype piece = FourTemperatures.size() / piecesAt.size() + 1;
    for (int i = 0; i < piecesAt.size(); ++i) {
        // The times are absolute and the subtraction is unsigned, so a row's pieces must be in
        // rising order and none before sendAt; otherwise the step wraps to a huge one.
        line.clock.advance(uint64_t(piecesAt[i]) - line.clock.elapsed());
        line.lib.incoming[Port] += FourTemperatures.mid(i * piece, piece);
    }
    // Runs far past the expected answer, so that a second answer to the same read would be counted
    // too.
    line.clock.advance(2000);
    QCOMPARE(line.answers.size(), 1);
    QCOMPARE(line.answers[0].first, uint64_t(answeredAt));
    QCOMPARE(line.answers[0].second.kind, ReplyMatch::Kind::Reply);
    QCOMPARE(line.answers[0].second.frame, FourTemperatures);
    QVERIFY(!line.session->inFlight());
}

void TestSessionLive::windowSignalsStayQuiet()
{
    Line line;
    FakeModule module(line.lib);
    QSignalSpy sent(line.session.get(), &RequestSession::Sent);
    QSignalSpy received(line.session.get(), &RequestSession::Received);
    QSignalSpy noReply(line.session.get(), &RequestSession::NoReply);
    line.session->Send(Temperatures, Pending::Live);
    line.clock.advance(100);
    // The second read meets silence, so the outcome without a reply is also shown to reach
    // LiveAnswered and not NoReply.
    module.silentFor = 1;
    line.session->Send(Temperatures, Pending::Live);
    line.clock.advance(3000);
    QCOMPARE(line.answers.size(), 2);
    QCOMPARE(module.requests.size(), 2);
    QCOMPARE(sent.size(), 0);
    QCOMPARE(received.size(), 0);
    QCOMPARE(noReply.size(), 0);
}

void TestSessionLive::silenceIsAnsweredAtTheDeadline()
{
    Line line;
    line.session->Send(Temperatures, Pending::Live);
    // 1 s for the module and 22 ms of wire time; the port is read at the
    // deadline, so nothing waits for its polls.
    line.clock.advance(1021);
    QVERIFY(line.answers.isEmpty());
    line.clock.advance(1);
    QCOMPARE(line.answers.size(), 1);
    QCOMPARE(line.answers[0].second.kind, ReplyMatch::Kind::None);
    QVERIFY(!line.session->inFlight());
}

void TestSessionLive::refusalIsAnswered()
{
    Line line;
    FakeModule module(line.lib);
    module.refuseWith = 2;
    line.session->Send(Temperatures, Pending::Live);
    line.clock.advance(100);
    QCOMPARE(line.answers.size(), 1);
    QCOMPARE(line.answers[0].second.kind, ReplyMatch::Kind::Exception);
    QCOMPARE(line.answers[0].second.exception, uint8_t(2));
}

void TestSessionLive::aClickWaitsForOneRead()
{
    // The live view sends its next read while its last is answered; a click
    // that came meanwhile goes first, and its reply is decoded for the window.
    Line line;
    FakeModule module(line.lib, &line.clock);
    const QByteArray moduleRead = ReadHoldingFrame(1, RegisterOf(Param::ModuleTemperature), 1);
    const QByteArray click = ReadHoldingFrame(1, RegisterOf(Param::Temperature, 1), 1);
    QObject::connect(line.session.get(), &RequestSession::LiveAnswered, line.session.get(),
                     [&](const QByteArray &request) {
                         // Only the first read is followed by another; without this test the
                         // module read would send itself again after each answer and the counts
                         // below would not hold.
                         if (request == Temperatures)
                             line.session->Send(moduleRead, Pending::Live);
                     });
    QList<Reading> readings;
    QObject::connect(line.session.get(), &RequestSession::Received, line.session.get(),
                     [&](const QByteArray &, const ReplyOutcome &o) { readings << o.reading; });
    line.session->Send(Temperatures, Pending::Live);
    // Queued while the first live read is in flight, hence before the handler above asks for the
    // module temperature. The order of the requests below shows that the click is not overtaken.
    QCOMPARE(line.session->Send(click, Pending::Temperature), RequestSession::SendResult::Queued);
    line.clock.advance(3000);
    QCOMPARE(module.requests.size(), 3);
    QCOMPARE(module.requests[0].frame, Temperatures);
    QCOMPARE(module.requests[1].frame, click);
    QCOMPARE(module.requests[2].frame, moduleRead);
    QCOMPARE(readings.size(), 1);
    QCOMPARE(readings[0].param, Param::Temperature);
    QCOMPARE(readings[0].channel, 1);
    // 0x00F5, the second register of the temperatures, which is channel 1 counted from 0.
    QCOMPARE(readings[0].value, 245);
    QCOMPARE(line.answers.size(), 2);
}

void TestSessionLive::closedIsNotLost()
{
    {
        Line line;
        QSignalSpy closed(line.session.get(), &RequestSession::Closed);
        QSignalSpy lost(line.session.get(), &RequestSession::LineLost);
        line.session->Close();
        QCOMPARE(closed.size(), 1);
        QCOMPARE(lost.size(), 0);
    }
    {
        Line line;
        QSignalSpy closed(line.session.get(), &RequestSession::Closed);
        QSignalSpy lost(line.session.get(), &RequestSession::LineLost);
        line.lib.hungUp << Port;
        // One poll interval is enough for the port to notice the hangup.
        line.clock.advance(50);
        QCOMPARE(lost.size(), 1);
        QCOMPARE(closed.size(), 0);
    }
}

void TestSessionLive::aRepeatedReplyAnswersNoOtherRead_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("turnaround");
    QTest::addColumn<int>("copyAfter");
    QTest::addColumn<int>("startAt"); // where the first read falls between the port's polls
    // 72 rows in all. Starting at 45 with no turnaround and a copy 9 ms later, for example, the
    // reply is in before the poll at 50 and the copy comes at 54, after it.
    for (int rate : {9600, 115200})
        for (int turnaround : {0, 30, 60, 90})
            for (int copyAfter : {1, 5, 9})
                for (int startAt : {0, 17, 45})
                    QTest::addRow("%d bit/s, answer after %d ms, copy %d ms later, from %d ms", rate, turnaround,
                                  copyAfter, startAt)
                        << rate << turnaround << copyAfter << startAt;
}

void TestSessionLive::aRepeatedReplyAnswersNoOtherRead()
{
    // The live view's identity reads (two of them alike in shape), then
    // samples, with a click of the window among them: every read gets the
    // reply to itself, not the copy of the one before.
    QFETCH(int, rate);
    QFETCH(int, turnaround);
    QFETCH(int, copyAfter);
    QFETCH(int, startAt);
    Line line(rate);
    TwiceModule peer(line, turnaround, copyAfter);
    for (int c = 0; c < ChannelCount; ++c) {
        // A reply names no register, so the sensor types and the enable flags come back in frames
        // of the same shape and only the values tell them apart. Equal values here would hide a
        // mix-up.
        peer.module.regs[RegisterOf(Param::SensorType, c)] = uint16_t(0x10 + c);
        peer.module.regs[RegisterOf(Param::Enable, c)] = uint16_t(c % 2);
        peer.module.regs[RegisterOf(Param::Resistance, c)] = uint16_t(2000 + c);
    }
    const QList<QByteArray> reads{
        ReadHoldingFrame(1, RegisterOf(Param::SensorType), ChannelCount),
        ReadHoldingFrame(1, RegisterOf(Param::Enable), ChannelCount),
        ReadHoldingFrame(1, RegisterOf(Param::RandomId), 1),
        Temperatures,
        ReadHoldingFrame(1, RegisterOf(Param::ModuleTemperature), 1),
        ReadHoldingFrame(1, RegisterOf(Param::Resistance), ChannelCount),
        Temperatures,
        ReadHoldingFrame(1, RegisterOf(Param::Enable), ChannelCount),
    };
    QList<QByteArray> asked;
    QObject::connect(line.session.get(), &RequestSession::LiveAnswered, line.session.get(),
                     [&](const QByteArray &request) {
                         asked << request;
                         // After the append, the size is the index of the next read: 1 after the
                         // first answer. The chain ends once all eight have been answered.
                         if (asked.size() < reads.size())
                             line.session->Send(reads[asked.size()], Pending::Live);
                     });
    QList<Reading> readings;
    QObject::connect(line.session.get(), &RequestSession::Received, line.session.get(),
                     [&](const QByteArray &, const ReplyOutcome &o) { readings << o.reading; });
    line.clock.advance(uint64_t(startAt));
    line.session->Send(reads[0], Pending::Live);
    line.clock.advance(30);
    line.session->Send(ReadHoldingFrame(1, RegisterOf(Param::Temperature, 2), 1), Pending::Temperature);
    line.clock.advance(5000);
    // Order and number are checked before the loop. A failed QCOMPARE leaves the function, so the
    // indexing below cannot run past the answers.
    QCOMPARE(asked, reads);
    QCOMPARE(line.answers.size(), reads.size());
    for (qsizetype i = 0; i < reads.size(); ++i) {
        QCOMPARE(line.answers[i].second.kind, ReplyMatch::Kind::Reply);
        QCOMPARE(line.answers[i].second.frame, peer.replies.value(reads[i]));
    }
    // The window's click, decoded after its burst: the copy is part of it.
    QCOMPARE(readings.size(), 1);
    QCOMPARE(readings[0].param, Param::Temperature);
    QCOMPARE(readings[0].channel, 2);
    QCOMPARE(readings[0].value, 260);
}

void TestSessionLive::aNetworkLineKeepsNoRateOfItsOwn_data()
{
    QTest::addColumn<int>("rate");           // as the window chose it
    QTest::addColumn<int>("streamDeadline"); // 0: a serial port
    QTest::addColumn<int>("quiet");          // before a request, after the last byte heard
    QTest::addColumn<int>("paced");          // of a read of four registers
    QTest::addColumn<int>("deadline");
    // A network line: no silence, no pace of ours, the transport's deadline,
    // whatever the rate list says.
    QTest::newRow("network, rate list at 300") << 300 << 300 << 0 << 0 << 300;
    QTest::newRow("network, rate list at 1200") << 1200 << 300 << 0 << 0 << 300;
    QTest::newRow("network, rate list at 115200") << 115200 << 300 << 0 << 0 << 300;
    // A serial port at 1200 for contrast: 30 ms of frame silence and 10 of
    // guard; 21 bytes of wire (175 ms); the usual 10 ms turnaround and 20 for
    // the host.
    QTest::newRow("serial port at 1200") << 1200 << 0 << 30 + 10 << 175 + 30 + 30 + 40 << 1000 + 175;
}

void TestSessionLive::aNetworkLineKeepsNoRateOfItsOwn()
{
    QFETCH(int, rate);
    QFETCH(int, streamDeadline);
    QFETCH(int, quiet);
    QFETCH(int, paced);
    QFETCH(int, deadline);
    Line line(rate, streamDeadline);
    FakeModule module(line.lib, &line.clock);
    QCOMPARE(line.session->network(), streamDeadline > 0);
    QCOMPARE(line.session->quietMs(), quiet);
    QCOMPARE(line.session->pacedMs(Temperatures), paced);
    QCOMPARE(line.session->deadlineMs(Temperatures), deadline);
    QCOMPARE(line.session->Send(Temperatures, Pending::Live), RequestSession::SendResult::Sent);
    line.clock.advance(2000);
    QCOMPARE(line.answers.size(), 1);
    QCOMPARE(line.answers[0].second.kind, ReplyMatch::Kind::Reply);
    // A stray byte just before the next read: on a network line it is
    // dropped and the read goes at once; a serial port waits its quiet.
    line.lib.incoming[Port] += char(0x55);
    const uint64_t heard = line.clock.elapsed();
    const auto result = line.session->Send(Temperatures, Pending::Live);
    QCOMPARE(result, quiet == 0 ? RequestSession::SendResult::Sent : RequestSession::SendResult::Queued);
    line.clock.advance(2000);
    QCOMPARE(module.requests.size(), 2);
    QCOMPARE(module.requests[1].at, heard + uint64_t(quiet));
    QCOMPARE(line.answers.size(), 2);
    QCOMPARE(line.answers[1].second.kind, ReplyMatch::Kind::Reply);
    // What the reads measured leaves a network line's pace as it was.
    if (streamDeadline > 0)
        QCOMPARE(line.session->pacedMs(Temperatures), 0);
}

void TestSessionLive::aNetworkLineGivesUpAtItsTransportsDeadline()
{
    // At 300 bit/s a serial port would wait 1 s and 700 ms of wire.
    Line line(300, 300);
    line.session->Send(Temperatures, Pending::Live);
    line.clock.advance(299);
    QVERIFY(line.answers.isEmpty());
    line.clock.advance(1);
    QCOMPARE(line.answers.size(), 1);
    QCOMPARE(line.answers[0].second.kind, ReplyMatch::Kind::None);
    QVERIFY(!line.session->inFlight());
}

QTEST_GUILESS_MAIN(TestSessionLive)
#include "tst_session_live.moc"

void TestSessionLive::pacedByTheMeasuredAnswer_data()
{
    QTest::addColumn<int>("turnaround"); // request sent to its whole reply in
    QTest::addColumn<int>("answer");     // what the session measured past the wire
    // Four registers at 9600: 22 ms of wire, 4 of silence; looked for at 26,
    // then every 2 ms, then at the port's polls (every 50 ms).
    QTest::newRow("in before the earliest look") << 5 << 0;
    QTest::newRow("at a step") << 31 << 6;
    QTest::newRow("later, at a step") << 61 << 36;
    QTest::newRow("past the steps, at the port's poll") << 141 << 124;
}

void TestSessionLive::pacedByTheMeasuredAnswer()
{
    QFETCH(int, turnaround);
    QFETCH(int, answer);
    Line line;
    TwiceModule peer(line, turnaround, 5);
    // Before a live read answered: the usual 10 ms turnaround and 20 ms for
    // the host, then 4 + 10 ms of quiet.
    QCOMPARE(line.session->measuredAnswerMs(), std::nullopt);
    QCOMPARE(line.session->pacedMs(Temperatures), 22 + 4 + 30 + 14);
    line.session->Send(Temperatures, Pending::Live);
    line.clock.advance(2000);
    QCOMPARE(line.answers.size(), 1);
    QCOMPARE(line.answers[0].second.kind, ReplyMatch::Kind::Reply);
    QCOMPARE(line.session->measuredAnswerMs(), std::optional<int>(answer));
    QCOMPARE(line.session->pacedMs(Temperatures), 22 + 4 + answer + 14);
    // A smaller read: the same answer on its own wire time (8 + 7 bytes).
    QCOMPARE(line.session->pacedMs(ReadHoldingFrame(1, RegisterOf(Param::ModuleTemperature), 1)), 16 + 4 + answer + 14);
}

void TestSessionLive::pacedByTheLatestEightAnswers()
{
    Line line;
    TwiceModule peer(line, 61, 5);
    const auto read = [&line] {
        line.session->Send(Temperatures, Pending::Live);
        line.clock.advance(500);
    };
    read();
    QCOMPARE(line.session->measuredAnswerMs(), std::optional<int>(36));
    // A silent read measures nothing.
    peer.module.silentFor = 1;
    line.session->Send(Temperatures, Pending::Live);
    line.clock.advance(2000);
    QCOMPARE(line.session->measuredAnswerMs(), std::optional<int>(36));
    peer.turnaround = 5;
    for (int i = 0; i < 7; ++i)
        read();
    // The slow one is still among the latest eight.
    QCOMPARE(line.session->measuredAnswerMs(), std::optional<int>(36));
    read();
    QCOMPARE(line.session->measuredAnswerMs(), std::optional<int>(0));
    QCOMPARE(line.answers.size(), 10);
    // Opened again, the line is judged afresh.
    line.session->Close();
    QCOMPARE(line.session->Open(Port, 9600, 0, 0), int(cComm::Opened));
    QCOMPARE(line.session->measuredAnswerMs(), std::nullopt);
}
