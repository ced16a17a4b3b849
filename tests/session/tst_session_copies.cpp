// A module (or a gateway before it) that sends each reply twice, the copy 0
// to 100 ms after it: the window's clicks and the live view's reads through
// the request session each get their own reply, or fail honestly (no reply),
// never the copy's value. Simulated time and a fake line, exact.
#include "catalogue.h"
#include "frames.h"
#include "replydecode.h"
#include "requestsession.h"
#include "session/sessionline.h"

#include <QtTest>
#include <algorithm>

using namespace kd;
using namespace kd::sessiontest;

namespace {
struct Ask
{
    QByteArray frame;
    int32_t pending = Pending::Live;
};

QByteArray read(Param p, int channel = 0, uint16_t count = 1)
{
    return ReadHoldingFrame(1, RegisterOf(p, channel), count);
}

// What happened to each request, in the order they ended.
struct Ended
{
    QByteArray request;
    bool answered = false;
    QByteArray frame;  // a live read's answer
    Reading reading{}; // a click's decoded answer
};
} // namespace

Q_DECLARE_METATYPE(QList<Ask>)

class TestSessionCopies : public QObject
{
    Q_OBJECT
private slots:
    void aCopyNeverAnswers_data();
    void aCopyNeverAnswers();
    void aCopyAloneIsNoReply_data();
    void aCopyAloneIsNoReply();
    void aRepeatingLineIsPacedByItsGuard_data();
    void aRepeatingLineIsPacedByItsGuard();
};

void TestSessionCopies::aCopyNeverAnswers_data()
{
    QTest::addColumn<int>("turnaround"); // the module's, request to reply
    QTest::addColumn<int>("copyAfter");  // the copy, after the reply
    QTest::addColumn<QList<Ask>>("asks");
    const QByteArray fourTypes = read(Param::SensorType, 0, ChannelCount);
    const QByteArray fourEnables = read(Param::Enable, 0, ChannelCount);
    const QByteArray fourOhms = read(Param::Resistance, 0, ChannelCount);
    const QByteArray fourTemps = read(Param::Temperature, 0, ChannelCount);
    const QList<QPair<const char *, QList<Ask>>> runs{
        // Replies of one shape in a row: a copy of one fits the next.
        {"live reads of one shape", {{fourTypes}, {fourEnables}, {fourOhms}, {fourTemps}, {fourTypes}}},
        {"a live read, then a click of its shape",
         {{read(Param::ModuleTemperature)},
          {read(Param::Temperature, 1), Pending::Temperature},
          {read(Param::RandomId)}}},
        {"clicks of one shape",
         {{read(Param::Temperature, 2), Pending::Temperature},
          {read(Param::Resistance, 2), Pending::Resistance},
          {read(Param::ModuleTemperature), Pending::ModuleTemperature}}},
        {"a click's write, then its read-back",
         {{WriteSingleFrame(1, RegisterOf(Param::Offset, 0), 15), Pending::None},
          {read(Param::Offset, 0), Pending::Offset}}},
        {"a live write, then its read-back",
         {{WriteSingleFrame(1, RegisterOf(Param::Offset, 3), 0xFFF6)},
          {read(Param::Offset, 3)},
          {read(Param::Offset, 2)}}},
    };
    for (int turnaround : {0, 5, 30})
        for (int copyAfter : {0, 5, 14, 15, 30, 60, 100})
            for (const auto &run : runs)
                QTest::addRow("%s, answer after %d ms, copy %d ms later", run.first, turnaround, copyAfter)
                    << turnaround << copyAfter << run.second;
}

void TestSessionCopies::aCopyNeverAnswers()
{
    QFETCH(int, turnaround);
    QFETCH(int, copyAfter);
    QFETCH(QList<Ask>, asks);
    Line line;
    TwiceModule peer(line, turnaround, copyAfter);
    for (int c = 0; c < ChannelCount; ++c) {
        // Every register its own value, so a copy read for another shows.
        peer.module.regs[RegisterOf(Param::SensorType, c)] = uint16_t(0x10 + c);
        peer.module.regs[RegisterOf(Param::Enable, c)] = uint16_t(c % 2);
        peer.module.regs[RegisterOf(Param::Resistance, c)] = uint16_t(2000 + c);
        peer.module.regs[RegisterOf(Param::Offset, c)] = uint16_t(30 + c);
    }

    QList<Ended> ended;
    QList<QByteArray> clicks; // the window's requests as they went out
    qsizetype next = 0;
    const auto askNext = [&] {
        // Every request is handed over at once: the session queues them.
        while (next < asks.size())
            line.session->Send(asks[next].frame, asks[next].pending), ++next;
    };
    QObject::connect(line.session.get(), &RequestSession::Sent, line.session.get(),
                     [&](const QByteArray &f) { clicks << f; });
    QObject::connect(line.session.get(), &RequestSession::LiveAnswered, line.session.get(),
                     [&](const QByteArray &request, const ReplyMatch &m) {
                         ended << Ended{request, m.kind != ReplyMatch::Kind::None, m.frame, {}};
                     });
    QObject::connect(line.session.get(), &RequestSession::Received, line.session.get(),
                     [&](const QByteArray &, const ReplyOutcome &o) {
                         if (o.kind == ReplyOutcome::Kind::Decoded)
                             ended << Ended{clicks.last(), true, {}, o.reading};
                     });
    QObject::connect(line.session.get(), &RequestSession::NoReply, line.session.get(), [&](const QByteArray &request) {
        ended << Ended{request, false, {}, {}};
    });

    // A first exchange the copy follows, then the run, twice.
    line.session->Send(read(Param::RandomId), Pending::Live);
    askNext();
    QVERIFY(line.clock.advanceUntil([&] { return !line.session->inFlight() && !line.session->waiting(); }, 20000));
    line.clock.advance(uint64_t(turnaround + copyAfter + 1)); // its copy comes, and nothing waits for it
    next = 0;
    askNext();
    QVERIFY(line.clock.advanceUntil([&] { return !line.session->inFlight() && !line.session->waiting(); }, 20000));
    line.clock.advance(2000);

    QCOMPARE(ended.size(), 1 + 2 * asks.size());
    int answered = 0;
    for (const Ended &e : ended) {
        if (!e.answered)
            continue;
        ++answered;
        const QByteArray own = peer.replies.value(e.request);
        QVERIFY2(!own.isEmpty(), qPrintable(e.request.toHex(' ')));
        if (!e.frame.isEmpty()) {
            QCOMPARE(e.frame.toHex(' '), own.toHex(' '));
        } else {
            // The click shows the value of its own reply.
            const auto ask = std::find_if(asks.begin(), asks.end(), [&](const Ask &a) { return a.frame == e.request; });
            QVERIFY(ask != asks.end());
            const Reading expected = DecodeReply(ask->pending, own);
            QCOMPARE(e.reading.param, expected.param);
            QCOMPARE(e.reading.value, expected.value);
        }
    }
    // Failing is for when the line cannot tell: the first copy of a shape
    // that fits costs at most one request of each run, after which the
    // line's guard keeps copies out.
    QVERIFY2(answered >= ended.size() - 2, qPrintable(QStringLiteral("%1 of %2").arg(answered).arg(ended.size())));
}

void TestSessionCopies::aCopyAloneIsNoReply_data()
{
    QTest::addColumn<int>("copyAfter");
    QTest::addColumn<int>("pending"); // the second request's
    for (int copyAfter : {0, 5, 14, 15, 30, 60, 100}) {
        QTest::addRow("a click, copy %d ms later", copyAfter) << copyAfter << int(Pending::Temperature);
        QTest::addRow("a live read, copy %d ms later", copyAfter) << copyAfter << int(Pending::Live);
    }
}

void TestSessionCopies::aCopyAloneIsNoReply()
{
    // A live read is answered; the module does not answer the next request
    // of the same shape, and only the copy of the first reply comes: the
    // next request ends unanswered, it is not given the copy's value.
    QFETCH(int, copyAfter);
    QFETCH(int, pending);
    Line line;
    TwiceModule peer(line, 5, copyAfter);
    const QByteArray first = read(Param::ModuleTemperature);
    const QByteArray second = read(Param::Temperature, 1);
    QList<ReplyOutcome> decoded;
    QList<QByteArray> noReply;
    QObject::connect(line.session.get(), &RequestSession::Received, line.session.get(),
                     [&](const QByteArray &, const ReplyOutcome &o) {
                         if (o.kind != ReplyOutcome::Kind::Unmatched)
                             decoded << o;
                     });
    QObject::connect(line.session.get(), &RequestSession::NoReply, line.session.get(),
                     [&](const QByteArray &request) { noReply << request; });
    QCOMPARE(line.session->Send(first, Pending::Live), RequestSession::SendResult::Sent);
    peer.module.silentFor = 1;
    QCOMPARE(line.session->Send(second, pending), RequestSession::SendResult::Queued);
    QVERIFY(line.clock.advanceUntil([&] { return !line.session->inFlight() && !line.session->waiting(); }, 5000));
    line.clock.advance(1000);

    QCOMPARE(peer.module.requests.size(), 2);
    QCOMPARE(line.answers.size(), pending == Pending::Live ? 2 : 1);
    QCOMPARE(line.answers[0].second.kind, ReplyMatch::Kind::Reply);
    QCOMPARE(line.answers[0].second.frame, peer.replies.value(first));
    if (pending == Pending::Live) {
        QCOMPARE(line.answers[1].second.kind, ReplyMatch::Kind::None);
    } else {
        QVERIFY(decoded.isEmpty());
        QCOMPARE(noReply, QList<QByteArray>{second});
    }
}

void TestSessionCopies::aRepeatingLineIsPacedByItsGuard_data()
{
    QTest::addColumn<int>("copyAfter"); // 0: no copies
    QTest::addColumn<bool>("slower");
    QTest::newRow("no copies") << 0 << false;
    QTest::newRow("copies 5 ms later: within the usual quiet") << 5 << false;
    QTest::newRow("copies 60 ms later") << 60 << true;
    QTest::newRow("copies 100 ms later") << 100 << true;
}

void TestSessionCopies::aRepeatingLineIsPacedByItsGuard()
{
    // Once a line has shown that it repeats its replies, the quiet kept
    // after each is longer, and a run of live reads is paced by it.
    QFETCH(int, copyAfter);
    QFETCH(bool, slower);
    Line line;
    TwiceModule peer(line, 5, copyAfter > 0 ? copyAfter : 100000);
    const QByteArray temps = read(Param::Temperature, 0, ChannelCount);
    const QList<QByteArray> reads{read(Param::ModuleTemperature), temps, read(Param::RandomId), temps,
                                  read(Param::ModuleTemperature), temps};
    qsizetype next = 1;
    bool running = false;
    QObject::connect(line.session.get(), &RequestSession::LiveAnswered, line.session.get(), [&] {
        if (running && next < reads.size())
            line.session->Send(reads[next++], Pending::Live);
    });
    // The pace once the module's answer was measured, before any copy.
    line.session->Send(temps, Pending::Live);
    QVERIFY(line.clock.advanceUntil([&] { return !line.session->inFlight(); }, 2000));
    const int before = line.session->pacedMs(temps);
    line.clock.advance(300);
    running = true;
    line.session->Send(reads[0], Pending::Live);
    QVERIFY(line.clock.advanceUntil([&] { return next == reads.size() && !line.session->inFlight(); }, 10000));
    for (const auto &a : line.answers)
        QCOMPARE(a.second.kind, ReplyMatch::Kind::Reply);
    if (slower)
        QVERIFY2(line.session->pacedMs(temps) > before + copyAfter / 2,
                 qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(line.session->pacedMs(temps))));
    else
        QCOMPARE(line.session->pacedMs(temps), before);
}

QTEST_GUILESS_MAIN(TestSessionCopies)
#include "tst_session_copies.moc"
