// A TCP connection through the system's socket calls (one file per system),
// against a local server, and the wake signal its waits listen to.

#include "transports/tcpstream.h"
#include "wake.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <thread>

using namespace kd;
using namespace kd::client;

class tst_TcpStream : public QObject
{
    Q_OBJECT
private:
    // A connection to `server`, listening on a free local port, and the
    // server's side of it.
    static std::unique_ptr<ByteStream> Connect(QTcpServer &server, QTcpSocket **peer)
    {
        if (!server.listen(QHostAddress::LocalHost))
            return nullptr;
        bool bad = true;
        QString why;
        auto s = ConnectTcp(QStringLiteral("127.0.0.1"), server.serverPort(), TcpConnectMs, &bad, &why);
        if (!s) {
            qWarning("connect failed: %s", qPrintable(why));
            return s;
        }
        *peer = server.waitForNewConnection(10000) ? server.nextPendingConnection() : nullptr;
        return s;
    }

private slots:
    void wakeSignal()
    {
        WakeSignal a, b;
        QVERIFY(a.fd() >= 0);
        QVERIFY(!IsRaised(a.fd()));
        QVERIFY(!IsRaised(-1));
        b.raise();
        QVERIFY(b.raised());
        QVERIFY(IsRaised(b.fd()));
        QCOMPARE(WaitRaised(a.fd(), b.fd()), 1);
        // Raised from another thread while a wait is under way.
        std::thread t([&a] { a.raise(); });
        QCOMPARE(WaitRaised(a.fd(), -1), 0);
        t.join();
        // It stays raised.
        QVERIFY(IsRaised(a.fd()));
    }

    void bytesBothWays()
    {
        QTcpServer server;
        QTcpSocket *peer = nullptr;
        auto s = Connect(server, &peer);
        QVERIFY(s && peer);
        Outcome error = Outcome::Reply;
        QVERIFY(s->send(QByteArray("\x00\x01\x00\x00\x00\x06", 6), 5000, &error));
        QVERIFY(peer->bytesAvailable() >= 6 || peer->waitForReadyRead(10000));
        QCOMPARE(peer->readAll(), QByteArray("\x00\x01\x00\x00\x00\x06", 6));
        // Nothing has come: a short wait ends with nothing, and receive keeps the connection.
        QVERIFY(!s->waitReadable(20, -1));
        QByteArray got;
        QString why;
        QVERIFY(s->receive(got, &why));
        QVERIFY(got.isEmpty());
        peer->write("reply");
        QVERIFY(peer->waitForBytesWritten(10000));
        QVERIFY(s->waitReadable(10000, -1));
        while (got.size() < 5 && s->receive(got, &why) && s->waitReadable(10000, -1)) {
        }
        QCOMPARE(got, QByteArray("reply"));
    }

    void wakeEndsAWait()
    {
        QTcpServer server;
        QTcpSocket *peer = nullptr;
        auto s = Connect(server, &peer);
        QVERIFY(s && peer);
        WakeSignal wake;
        std::thread t([&wake] { wake.raise(); });
        // No input will come: only the wake ends this wait before its bound.
        QVERIFY(s->waitReadable(60000, wake.fd()));
        t.join();
        QByteArray got;
        QString why;
        QVERIFY(s->receive(got, &why));
        QVERIFY(got.isEmpty());
    }

    void farEndCloses()
    {
        QTcpServer server;
        QTcpSocket *peer = nullptr;
        auto s = Connect(server, &peer);
        QVERIFY(s && peer);
        peer->close();
        QVERIFY(s->waitReadable(10000, -1));
        QByteArray got;
        QString why;
        QVERIFY(!s->receive(got, &why));
        QCOMPARE(why, QStringLiteral("closed by the far end"));
    }

    void nobodyListening()
    {
        quint16 port = 0;
        {
            QTcpServer server;
            QVERIFY(server.listen(QHostAddress::LocalHost));
            port = server.serverPort();
        }
        bool bad = true;
        QString why;
        QVERIFY(!ConnectTcp(QStringLiteral("127.0.0.1"), port, TcpConnectMs, &bad, &why));
        QVERIFY(!bad);
        QVERIFY(!why.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_TcpStream)
#include "tst_tcpstream.moc"
