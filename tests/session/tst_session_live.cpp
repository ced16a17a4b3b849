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

#include <QSignalSpy>
#include <QtTest>
#include <memory>

using namespace kd;

namespace {
constexpr int Port = 3;

struct Line
{
    FakeSerialLib lib;
    FakeClock clock{0};
    std::unique_ptr<RequestSession> session;
    QList<QPair<uint64_t, ReplyMatch>> answers; // when, what

    explicit Line(int32_t rate = 9600)
    {
        lib.present = {Port};
        session = std::make_unique<RequestSession>(lib, clock.counter(),
                                                   [this](QObject *p) -> Timer * { return new FakeTimer(clock, p); });
        if (session->Open(Port, rate, 0, 0) != cComm::Opened)
            qFatal("the fake port did not open");
        QObject::connect(session.get(), &RequestSession::LiveAnswered, session.get(),
                         [this](const QByteArray &, const ReplyMatch &m) {
                             answers.append({clock.elapsed(), m});
                         });
    }
};

const QByteArray Temperatures = ReadHoldingFrame(1, RegisterOf(Param::Temperature), ChannelCount);

QByteArray reply(const char *hex)
{
    QByteArray f = QByteArray::fromHex(hex);
    AppendCrc(f);
    return f;
}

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
};

void TestSessionLive::answeredWhenWhole_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("sendAt");
    QTest::addColumn<QList<int>>("piecesAt"); // the reply in as many pieces
    QTest::addColumn<int>("answeredAt");
    // The port is polled every 50 ms from 0; the exchange of four registers
    // takes 56 ms at 9600 and 34 ms at 115200.
    QTest::newRow("at the next poll") << 9600 << 0 << QList<int>{5} << 50;
    QTest::newRow("when the exchange should be over, before the poll") << 115200 << 51 << QList<int>{52} << 85;
    QTest::newRow("a late reply at the poll after") << 115200 << 51 << QList<int>{90} << 100;
    QTest::newRow("in two pieces, when the second is in") << 9600 << 0 << QList<int>{5, 60} << 100;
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
    const qsizetype piece = FourTemperatures.size() / piecesAt.size() + 1;
    for (int i = 0; i < piecesAt.size(); ++i) {
        line.clock.advance(uint64_t(piecesAt[i]) - line.clock.elapsed());
        line.lib.incoming[Port] += FourTemperatures.mid(i * piece, piece);
    }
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
    // 1 s for the module, 22 ms of wire time, 200 ms for the port to report.
    line.clock.advance(1221);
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
                         if (request == Temperatures)
                             line.session->Send(moduleRead, Pending::Live);
                     });
    QList<Reading> readings;
    QObject::connect(line.session.get(), &RequestSession::Received, line.session.get(),
                     [&](const QByteArray &, const ReplyOutcome &o) { readings << o.reading; });
    line.session->Send(Temperatures, Pending::Live);
    QCOMPARE(line.session->Send(click, Pending::Temperature), RequestSession::SendResult::Queued);
    line.clock.advance(3000);
    QCOMPARE(module.requests.size(), 3);
    QCOMPARE(module.requests[0].frame, Temperatures);
    QCOMPARE(module.requests[1].frame, click);
    QCOMPARE(module.requests[2].frame, moduleRead);
    QCOMPARE(readings.size(), 1);
    QCOMPARE(readings[0].param, Param::Temperature);
    QCOMPARE(readings[0].channel, 1);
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
        line.clock.advance(50);
        QCOMPARE(lost.size(), 1);
        QCOMPARE(closed.size(), 0);
    }
}

QTEST_GUILESS_MAIN(TestSessionLive)
#include "tst_session_live.moc"
