// Replies framed by structure on a stream with no silence: in pieces,
// glued, after stray bytes, after a damaged reply, and cut short.

#include "frames.h"
#include "frametext.h"
#include "streamframer.h"

#include <QTest>

using namespace kd;
using Kind = StreamPiece::Kind;
Q_DECLARE_METATYPE(QList<QByteArray>)
Q_DECLARE_METATYPE(std::vector<kd::StreamPiece>)

namespace {

QByteArray withCrc(const QByteArray &f)
{
    QByteArray out = f;
    AppendCrc(out);
    return out;
}

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Temperature of channel 1, 25.0 degrees.
const QByteArray Reply = withCrc(hex("010302 00FA"));
// The four channels' temperatures in one reply.
const QByteArray Reply4 = withCrc(hex("010308 00FA 00F5 0104 00EB"));
const QByteArray Echo = withCrc(hex("0106 0058 0014"));
const QByteArray Refusal = withCrc(hex("018302"));

StreamPiece frame(const QByteArray &b)
{
    return {Kind::Frame, b};
}
StreamPiece noise(const QByteArray &b)
{
    return {Kind::Noise, b};
}

QByteArray damaged(QByteArray b)
{
    b[b.size() - 1] = char(b.at(b.size() - 1) ^ 0x55);
    return b;
}

} // namespace

class TestStreamFramer : public QObject
{
    Q_OBJECT
private slots:
    void frames_data();
    void frames();
    void piecesTakenAsTheyCome();
    void repliesIn();
};

void TestStreamFramer::frames_data()
{
    QTest::addColumn<QList<QByteArray>>("segments");
    QTest::addColumn<std::vector<StreamPiece>>("pieces");
    QTest::addColumn<QByteArray>("pending");

    QTest::newRow("one reply, one segment")
        << QList<QByteArray>{Reply} << std::vector<StreamPiece>{frame(Reply)} << QByteArray();
    QTest::newRow("split byte by byte") <<
        [] {
            QList<QByteArray> bytes;
            for (char c : Reply4)
                bytes << QByteArray(1, c);
            return bytes;
        }() << std::vector<StreamPiece>{frame(Reply4)}
                                        << QByteArray();
    QTest::newRow("split inside the byte count")
        << QList<QByteArray>{Reply4.left(2), Reply4.mid(2)} << std::vector<StreamPiece>{frame(Reply4)} << QByteArray();
    QTest::newRow("two replies glued") << QList<QByteArray>{Reply + Echo}
                                       << std::vector<StreamPiece>{frame(Reply), frame(Echo)} << QByteArray();
    QTest::newRow("glued across segments")
        << QList<QByteArray>{Reply.left(3), Reply.mid(3) + Refusal.left(2), Refusal.mid(2)}
        << std::vector<StreamPiece>{frame(Reply), frame(Refusal)} << QByteArray();
    QTest::newRow("a stray leading byte") << QList<QByteArray>{hex("FF") + Reply}
                                          << std::vector<StreamPiece>{noise(hex("FF")), frame(Reply)} << QByteArray();
    // 01 03 FF would be a read reply of 255 bytes, still coming: the whole
    // reply after it shows that it was not.
    QTest::newRow("stray bytes that claim a long reply")
        << QList<QByteArray>{hex("0103FF") + Reply} << std::vector<StreamPiece>{noise(hex("0103FF")), frame(Reply)}
        << QByteArray();
    QTest::newRow("a damaged reply, then a whole one")
        << QList<QByteArray>{damaged(Reply), Reply} << std::vector<StreamPiece>{noise(damaged(Reply)), frame(Reply)}
        << QByteArray();
    QTest::newRow("a reply and the start of the next")
        << QList<QByteArray>{Reply + Reply4.left(5)} << std::vector<StreamPiece>{frame(Reply)} << Reply4.left(5);
    QTest::newRow("half a reply waits") << QList<QByteArray>{Reply4.left(6)} << std::vector<StreamPiece>{}
                                        << Reply4.left(6);
    QTest::newRow("station 0 begins no reply")
        << QList<QByteArray>{hex("00") + Echo} << std::vector<StreamPiece>{noise(hex("00")), frame(Echo)}
        << QByteArray();
    // 55 may yet be the station of a reply.
    QTest::newRow("noise alone, unknown function")
        << QList<QByteArray>{hex("0155")} << std::vector<StreamPiece>{noise(hex("01"))} << hex("55");
}

void TestStreamFramer::frames()
{
    QFETCH(QList<QByteArray>, segments);
    QFETCH(std::vector<StreamPiece>, pieces);
    QFETCH(QByteArray, pending);

    StreamFramer f;
    std::vector<StreamPiece> got;
    for (const QByteArray &s : segments) {
        f.feed(s);
        for (StreamPiece &p : f.take())
            got.push_back(p);
    }
    // Neighbouring noise settled in separate takes is one stretch of noise.
    std::vector<StreamPiece> merged;
    for (const StreamPiece &p : got) {
        if (!merged.empty() && p.kind == Kind::Noise && merged.back().kind == Kind::Noise)
            merged.back().bytes += p.bytes;
        else
            merged.push_back(p);
    }
    QCOMPARE(merged.size(), pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        QCOMPARE(int(merged[i].kind), int(pieces[i].kind));
        QCOMPARE(merged[i].bytes.toHex(' '), pieces[i].bytes.toHex(' '));
    }
    QCOMPARE(f.pending().toHex(' '), pending.toHex(' '));
}

// A reply is given as soon as its last byte is there, not on the next feed.
void TestStreamFramer::piecesTakenAsTheyCome()
{
    StreamFramer f;
    f.feed(Reply.left(Reply.size() - 1));
    QVERIFY(f.take().empty());
    f.feed(Reply.right(1) + Echo.left(1));
    const std::vector<StreamPiece> got = f.take();
    QCOMPARE(got.size(), size_t(1));
    QCOMPARE(got.front().bytes, Reply);
    QCOMPARE(f.pending(), Echo.left(1));
    f.clear();
    QVERIFY(f.pending().isEmpty());
}

void TestStreamFramer::repliesIn()
{
    QCOMPARE(RepliesIn(hex("FF") + Reply + Echo + Reply4.left(4)), Reply + Echo);
    QVERIFY(RepliesIn(hex("FFFF")).isEmpty());
    // The last whole reply is at the end, where matching looks for it.
    QVERIFY(MatchReply(ReadHoldingFrame(1, 0x28, 1), RepliesIn(Echo + Reply + Reply4.left(3))).kind
            == ReplyMatch::Kind::Reply);
}

QTEST_APPLESS_MAIN(TestStreamFramer)
#include "tst_streamframer.moc"
