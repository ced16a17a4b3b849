// Framing a listened-to byte stream by structure and pairing replies with
// requests: glued and split frames, noise, refusals, silence, collisions.

#include "busframer.h"
#include "frames.h"
#include "frametext.h"

#include <QTest>

using namespace kd;
using Status = BusExchange::Status;
// QFETCH and addColumn need these list types known to the meta-type system. Statuses travel as
// int, so the enum needs no declaration of its own.
Q_DECLARE_METATYPE(QList<QByteArray>)
Q_DECLARE_METATYPE(QList<int>)

namespace {

// Works on its own copy, so the caller's frame stays without a CRC.
QByteArray withCrc(QByteArray f)
{
    AppendCrc(f);
    return f;
}

// A read reply carrying `words`.
QByteArray readReply(uint8_t station, const QVector<uint16_t> &words)
{
    QByteArray f;
    // The third byte counts data bytes, not registers, and each register goes high byte first. One
    // word of 246 at station 3 gives 03 03 02 00 F6 and the CRC, 7 bytes in all.
    f.append(char(station)).append(char(Fn::ReadHolding)).append(char(2 * words.size()));
    for (uint16_t w : words)
        f.append(char(w >> 8)).append(char(w & 0xFF));
    return withCrc(f);
}

QByteArray exceptionReply(uint8_t station, uint8_t fn, uint8_t code)
{
    // Starting from an empty QByteArray makes each + append a byte; adding the chars first would
    // sum them as integers. Station 3 refusing a read with code 2 gives 03 83 02 and the CRC.
    return withCrc(QByteArray{} + char(station) + char(fn | Fn::ExceptionFlag) + char(code));
}

QByteArray writeMultipleEcho(uint8_t station, uint16_t reg, uint16_t count)
{
    // The echo repeats the request's first six bytes: station, function, address and count. The
    // byte count, data and old CRC are cut off, so the zeros used as values never show, and a new
    // CRC makes it 8 bytes.
    return withCrc(WriteMultipleFrame(station, reg, QVector<uint16_t>(count, 0)).left(6));
}

QList<QByteArray> singleBytes(const QByteArray &all)
{
    QList<QByteArray> out;
    for (char c : all)
        out << QByteArray(1, c);
    return out;
}

QByteArray spoilt(QByteArray f)
{
    // Byte 3 is the first data byte of a read reply. Station, function and byte count stay whole,
    // so the frame's length can still be told and just the CRC is wrong. The frame must have at
    // least four bytes.
    f[3] = char(f.at(3) ^ 0x10);
    return f;
}

// Frames are kept beside the exchanges so that a test can check the bytes as well as the pairing.
struct Listened
{
    std::vector<BusFrame> frames;
    std::vector<BusExchange> exchanges;
};

// Chunks 5 ms apart; long silence at the end.
Listened listen(const QList<QByteArray> &chunks)
{
    BusFramer framer(100);
    ExchangePairer pairer(200);
    Listened out;
    double now = 0;
    // Hands frames on in the order they were cut; the pairer decides what a frame answers from
    // what came before it.
    const auto drain = [&] {
        for (const BusFrame &f : framer.take()) {
            out.frames.push_back(f);
            pairer.add(f);
        }
    };
    for (const QByteArray &c : chunks) {
        framer.feed(c, now);
        drain();
        now += 5;
    }
    // The framer goes first: the silence makes it give up leftover bytes, and drain() passes them
    // on while the pairer still has the request open. Timing out the pairer first would turn a
    // damaged reply into no reply. 1000 ms is past both limits, 100 and 200.
    framer.idle(now + 1000);
    drain();
    pairer.idle(now + 1000);
    pairer.finish();
    out.exchanges = pairer.take();
    return out;
}

// An 8-byte request and its 7-byte reply; several tests below cut the reply after 3 bytes, just
// before its data.
const QByteArray readT2 = ReadHoldingFrame(3, 0x000A, 1);
const QByteArray replyT2 = readReply(3, {246});
// Four registers, so the reply is 3 + 8 + 2 = 13 bytes long.
const QByteArray readK = ReadHoldingFrame(1, 0x0030, 4);
const QByteArray replyK = readReply(1, {1000, 1000, 1001, 999});

} // namespace

// No clock and no port are involved: every time is a number handed to feed() or idle(), so results
// do not depend on the machine's speed.
class TestBusFramer : public QObject
{
    Q_OBJECT
private slots:
    void exchanges_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<QList<int>>("stations");

        const QByteArray write = WriteSingleFrame(2, 0x0020, 0xFFF1);
        const QByteArray writeAll = WriteMultipleFrame(1, 0x0030, {1, 2, 3, 4});
        const QByteArray allEcho = writeMultipleEcho(1, 0x0030, 4);
        const QByteArray refused = exceptionReply(3, Fn::ReadHolding, 0x02);
        const QByteArray probe = ProbeFrame();
        // Two modules answering a broadcast read: their bytes ANDed.
        QByteArray clash = readReply(1, {1, 2, 3, 4, 5});
        // ANDing gives station 1 & 2 = 0, while function 3 and byte count 10 survive because both
        // replies share them. Both must have the same number of words, or the loop below would
        // read past the shorter one.
        const QByteArray other = readReply(2, {7, 8, 9, 10, 11});
        for (int i = 0; i < clash.size(); ++i)
            clash[i] = char(clash.at(i) & other.at(i));

        QTest::newRow("one exchange, frames apart")
            << QList<QByteArray>{readT2, replyT2} << QList<int>{int(Status::Ok)} << QList<int>{3};
        QTest::newRow("glued: request, reply and the next request in one chunk")
            << QList<QByteArray>{readT2 + replyT2 + readK, replyK} << QList<int>{int(Status::Ok), int(Status::Ok)}
            << QList<int>{3, 1};
        // 8 + 13 + 8 + 8 = 37 chunks, the last at 180 ms. That is longer than the framer's 100 ms,
        // but idle() is not called in between, so no piece is given up.
        QTest::newRow("split into single bytes") << singleBytes(readK + replyK + write + write)
                                                 << QList<int>{int(Status::Ok), int(Status::Ok)} << QList<int>{1, 2};
        QTest::newRow("split across the frame boundary")
            << QList<QByteArray>{readT2.left(3), readT2.mid(3) + replyT2.left(2), replyT2.mid(2)}
            << QList<int>{int(Status::Ok)} << QList<int>{3};
        // Noise becomes an entry of its own with station 0, and the request after it is still
        // recognised.
        QTest::newRow("noise before a request")
            << QList<QByteArray>{QByteArray::fromHex("FF00"), readT2, replyT2}
            << QList<int>{int(Status::Unframed), int(Status::Ok)} << QList<int>{0, 3};
        // The stray byte must not close the open request. It is listed first because the exchange
        // around it is complete only with the reply.
        QTest::newRow("noise glued between request and reply")
            << QList<QByteArray>{readT2 + QByteArray::fromHex("FE") + replyT2}
            << QList<int>{int(Status::Unframed), int(Status::Ok)} << QList<int>{0, 3};
        QTest::newRow("exception reply") << QList<QByteArray>{readT2 + refused} << QList<int>{int(Status::Exception)}
                                         << QList<int>{3};
        // The second request comes 5 ms after the first, long before the 200 ms timeout, and is
        // framed as a request rather than taken for station 1's reply.
        QTest::newRow("no reply, then the next exchange")
            << QList<QByteArray>{readK, readT2, replyT2} << QList<int>{int(Status::NoReply), int(Status::Ok)}
            << QList<int>{1, 3};
        QTest::newRow("no reply at the end")
            << QList<QByteArray>{readT2} << QList<int>{int(Status::NoReply)} << QList<int>{3};
        // The damaged reply carries station 3 from its request, and the bytes after it must still
        // be framed correctly.
        QTest::newRow("reply with a bad CRC, then the next exchange")
            << QList<QByteArray>{readT2, spoilt(replyT2), readK + replyK}
            << QList<int>{int(Status::BadCrc), int(Status::Ok)} << QList<int>{3, 1};
        QTest::newRow("reply with a bad CRC, nothing after")
            << QList<QByteArray>{readT2, spoilt(replyT2)} << QList<int>{int(Status::BadCrc)} << QList<int>{3};
        QTest::newRow("collision after a broadcast read")
            << QList<QByteArray>{probe, clash, readT2 + replyT2} << QList<int>{int(Status::Collision), int(Status::Ok)}
            << QList<int>{0, 3};
        // Station 7 answers, but the entry keeps the request's station 0; a reply from another
        // station is accepted here because the request was a broadcast.
        QTest::newRow("broadcast probe answered by one module")
            << QList<QByteArray>{probe, readReply(7, {1, 2, 3, 4, 5})} << QList<int>{int(Status::Ok)} << QList<int>{0};
        QTest::newRow("write of four channels and its echo")
            << QList<QByteArray>{writeAll, allEcho} << QList<int>{int(Status::Ok)} << QList<int>{1};
        // With no request to take fields from, the station comes from the reply itself.
        QTest::newRow("reply without its request (listening began late)")
            << QList<QByteArray>{replyT2.mid(0), readK, replyK} << QList<int>{int(Status::Orphan), int(Status::Ok)}
            << QList<int>{3, 1};
        // Nobody answers a broadcast write, so it is complete by itself and does not count as a
        // missing reply.
        QTest::newRow("broadcast write, then a read")
            << QList<QByteArray>{WriteSingleFrame(0, 0x0020, 5), readT2 + replyT2}
            << QList<int>{int(Status::Broadcast), int(Status::Ok)} << QList<int>{0, 3};
        // All three frames have the same bytes, so their order alone gives them a role: request,
        // echo, then a new request that stays unanswered.
        QTest::newRow("write echo is the reply, a repeat of the write a new request")
            << QList<QByteArray>{write, write, write} << QList<int>{int(Status::Ok), int(Status::NoReply)}
            << QList<int>{2, 2};
    }
    void exchanges()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QList<int>, statuses);
        QFETCH(QList<int>, stations);
        const Listened got = listen(chunks);
        QList<int> gotStatuses, gotStations;
        for (const BusExchange &e : got.exchanges) {
            gotStatuses << int(e.status);
            gotStations << e.fields.station;
        }
        QCOMPARE(gotStatuses, statuses);
        QCOMPARE(gotStations, stations);
        // Every byte is in exactly one frame, in order.
        QByteArray all, framed;
        // Noise and damaged frames count too, so a byte dropped, doubled or moved by the framer
        // fails here even when the statuses are right. Hex keeps a mismatch readable.
        for (const QByteArray &c : chunks)
            all += c;
        for (const BusFrame &f : got.frames)
            framed += f.bytes;
        QCOMPARE(framed.toHex(' '), all.toHex(' '));
    }

    // What a paired exchange carries: the request's fields, both frames, the
    // refusal's code, the time from request end to reply end.
    void pairedFields()
    {
        const QByteArray refused = exceptionReply(3, Fn::ReadHolding, 0x02);
        BusFramer framer(100);
        ExchangePairer pairer(200);
        framer.feed(readK, 10);
        framer.feed(replyK.left(4), 30);
        framer.feed(replyK.mid(4), 48);
        framer.feed(readT2 + refused, 60);
        // The frames are taken in one go after the last feed, so the times checked below must come
        // from each frame's own stamps and not from when it was collected.
        for (const BusFrame &f : framer.take())
            pairer.add(f);
        const std::vector<BusExchange> got = pairer.take();
        QCOMPARE(got.size(), size_t(2));
        QCOMPARE(got[0].fields.function, Fn::ReadHolding);
        QCOMPARE(got[0].fields.address, uint16_t(0x0030));
        QCOMPARE(got[0].fields.count, uint16_t(4));
        QCOMPARE(got[0].reply, replyK);
        QCOMPARE(got[0].startMs, 10.0);
        // The reply is whole at 48 ms and the request ended at 10 ms: 48 - 10 = 38. The first
        // piece at 30 does not count.
        QCOMPARE(got[0].responseMs, 38.0);
        QCOMPARE(got[1].status, Status::Exception);
        QCOMPARE(got[1].exception, uint8_t(0x02));
    }

    // Request and reply in one lump: the response took at least the
    // reply's own time on the wire.
    void responseNoShorterThanTheReply()
    {
        BusFramer framer(100);
        // The third argument is the time of one byte on the wire, in ms. Both frames arrive at 10
        // ms, so the measured gap is 0 and the floor applies: 13 bytes at 0.5 ms give 6.5 ms.
        ExchangePairer pairer(200, 0.5);
        framer.feed(readK + replyK, 10);
        for (const BusFrame &f : framer.take())
            pairer.add(f);
        const std::vector<BusExchange> got = pairer.take();
        QCOMPARE(got.size(), size_t(1));
        QCOMPARE(got[0].responseMs, 0.5 * double(replyK.size()));
    }

    // A reply not yet whole waits however long its pieces take; only the
    // silence hint, past flushMs, gives bytes up.
    void silenceIsOnlyAHint()
    {
        BusFramer framer(100);
        framer.feed(readT2, 0);
        framer.feed(replyT2.left(3), 1);
        // 89 ms after the last byte, still under the limit of 100, so the three bytes are kept and
        // only the request comes out.
        framer.idle(90);
        QCOMPARE(framer.take().size(), size_t(1));
        framer.feed(replyT2.mid(3), 95);
        std::vector<BusFrame> got = framer.take();
        QCOMPARE(got.size(), size_t(1));
        QCOMPARE(got[0].role, BusFrame::Role::Reply);

        framer.feed(readT2, 200);
        framer.feed(replyT2.left(3), 201);
        // 199 ms after the last byte, so the piece is now given up, and exactly its three bytes
        // come out as a damaged frame.
        framer.idle(400);
        got = framer.take();
        QCOMPARE(got.size(), size_t(2));
        QCOMPARE(got[1].role, BusFrame::Role::Damaged);
        QCOMPARE(got[1].bytes, replyT2.left(3));
    }

    // Listening asked to end while a reply was on its way: what had begun
    // is still heard, and given up only as while listening. An end judged
    // at once called the reply's first bytes a collision.
    void endHearsWhatHadBegun_data()
    {
        QTest::addColumn<QList<QByteArray>>("after"); // 5 ms apart, from the end on
        QTest::addColumn<int>("status");
        QTest::addColumn<double>("settledMs"); // when nothing waits any more
        QTest::newRow("the rest of the reply comes") << QList<QByteArray>{replyT2.mid(3)} << int(Status::Ok) << 5.0;
        // Four bytes of the 7-byte reply are left, arriving at 5, 10, 15 and 20 ms.
        QTest::newRow("in single bytes") << singleBytes(replyT2.mid(3)) << int(Status::Ok) << 20.0;
        QTest::newRow("it never comes: the silence gives it up")
            << QList<QByteArray>{} << int(Status::Collision) << 99.0; // 100 ms after its last byte
    }
    void endHearsWhatHadBegun()
    {
        QFETCH(QList<QByteArray>, after);
        QFETCH(int, status);
        QFETCH(double, settledMs);
        BusFramer framer(100);
        ExchangePairer pairer(200);
        std::vector<BusExchange> got;
        // Exchanges are collected at each step because one may be finished by a frame or by a
        // timeout.
        const auto drain = [&] {
            for (const BusFrame &f : framer.take())
                pairer.add(f);
            for (const BusExchange &e : pairer.take())
                got.push_back(e);
        };
        // Time 0 is the moment the end is asked for, so both feeds lie before it.
        framer.feed(readT2, -10);
        framer.feed(replyT2.left(3), -1);
        drain();
        QVERIFY(StillHearing(framer, pairer));
        double now = 0;
        for (const QByteArray &c : after) {
            now += 5;
            framer.feed(c, now);
            drain();
        }
        // When the rest has come, nothing is held and the body does not run, so now stays at the
        // last chunk's time. Otherwise time moves on 1 ms a step, and now ends at the step that
        // settled it: 99 for a last byte at -1.
        for (double t = now; StillHearing(framer, pairer); t += 1) {
            QVERIFY2(t <= 1000, "still hearing after a second of silence");
            framer.idle(t);
            // The bytes just given up have to reach the pairer before its own idle(), so that they
            // are judged against the open request.
            drain();
            pairer.idle(t);
            drain();
            now = t;
        }
        QCOMPARE(now, settledMs);
        pairer.finish();
        drain();
        QCOMPARE(got.size(), size_t(1));
        QCOMPARE(int(got[0].status), status);
        QCOMPARE(got[0].request, readT2);
    }

    // A request with no reply yet keeps listening until the reply timeout.
    void endWaitsForAReplyDue()
    {
        BusFramer framer(100);
        ExchangePairer pairer(200);
        framer.feed(readT2, 0);
        for (const BusFrame &f : framer.take())
            pairer.add(f);
        // The request is whole, so the framer holds nothing; the open request alone keeps
        // StillHearing() true.
        QVERIFY(!framer.holding());
        QVERIFY(pairer.awaiting());
        pairer.idle(199);
        QVERIFY(StillHearing(framer, pairer));
        // Arrives at 199 ms, one step before the timeout, and still counts as the reply.
        framer.feed(replyT2, 150 + 49);
        for (const BusFrame &f : framer.take())
            pairer.add(f);
        QVERIFY(!StillHearing(framer, pairer));
        const std::vector<BusExchange> got = pairer.take();
        QCOMPARE(got.size(), size_t(1));
        QCOMPARE(got[0].status, Status::Ok);

        framer.feed(readT2, 300);
        for (const BusFrame &f : framer.take())
            pairer.add(f);
        // 199 ms after the request at 300 it is still open; at 500, exactly 200 ms, it is given
        // up. The limit itself counts as expired.
        pairer.idle(499);
        QVERIFY(StillHearing(framer, pairer));
        pairer.idle(500);
        QVERIFY(!StillHearing(framer, pairer));
        QCOMPARE(pairer.take().front().status, Status::NoReply);
    }

    void lengths_data()
    {
        // A positive length includes the CRC. 0 means more bytes are needed to tell, and -1 that
        // the bytes cannot begin such a frame.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("request");
        QTest::addColumn<int>("reply");
        // The same bytes are measured both ways. Read as a reply, the address's high byte 00 is
        // taken for a byte count of 0, giving 3 + 0 + 2 = 5.
        QTest::newRow("read") << ReadHoldingFrame(1, 0, 2) << 8 << 5;
        // The request has 7 bytes before the data, 8 of data and 2 of CRC, 17 in all; its reply
        // has a fixed length of 8.
        QTest::newRow("write multiple") << WriteMultipleFrame(1, 0x30, {1, 2, 3, 4}) << 17 << 8;
        QTest::newRow("too short to tell") << QByteArray::fromHex("01") << 0 << 0;
        QTest::newRow("exception") << QByteArray::fromHex("018302") << -1 << 5;
        QTest::newRow("unknown function") << QByteArray::fromHex("01650000") << -1 << -1;
        // F8 is 248, one past the highest station, so it is ruled out in both directions although
        // function 3 is known.
        QTest::newRow("station beyond 247") << QByteArray::fromHex("F8030000") << -1 << -1;
        QTest::newRow("read of 0 registers") << QByteArray::fromHex("010300000000") << -1 << 5;
    }
    void lengths()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, request);
        QFETCH(int, reply);
        QCOMPARE(RequestLength(bytes), request);
        QCOMPARE(ReplyLength(bytes), reply);
    }
};

QTEST_APPLESS_MAIN(TestBusFramer)
#include "tst_busframer.moc"
