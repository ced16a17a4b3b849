// The port object on the termios library over a socat pseudo-terminal pair,
// in real time: COM1 is one end (through KD7263_PORTS), the test holds the
// other.

#include "ccomm.h"
#include "fdio.h"
#include "portmap.h"
#include "posixseriallib.h"
#include "support/ptypair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace kd;

namespace {

// Run as `<test> --hold PATH`: holds the device with the library until its
// standard input closes; says "held" or "refused <code>".
int holdPort(const char *path)
{
    PosixSerialLib lib({QString::fromLocal8Bit(path)});
    const int r = lib.sio_open(1);
    if (r != SIO_OK) {
        std::printf("refused %d\n", r);
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    return 0;
}

// Counts the poll's reads on the way to the real library.
class CountingLib final : public SerialLib
{
public:
    explicit CountingLib(SerialLib &lib) : m(lib) {}
    int reads = 0;
    int sio_open(int p) override { return m.sio_open(p); }
    int sio_close(int p) override { return m.sio_close(p); }
    int sio_ioctl(int p, int b, int mode) override { return m.sio_ioctl(p, b, mode); }
    int sio_flowctrl(int p, int mode) override { return m.sio_flowctrl(p, mode); }
    int sio_DTR(int p, int mode) override { return m.sio_DTR(p, mode); }
    int sio_RTS(int p, int mode) override { return m.sio_RTS(p, mode); }
    long sio_getbaud(int p) override { return m.sio_getbaud(p); }
    int sio_SetWriteTimeouts(int p, uint32_t ms) override { return m.sio_SetWriteTimeouts(p, ms); }
    int sio_GetWriteTimeouts(int p, uint32_t &ms) override { return m.sio_GetWriteTimeouts(p, ms); }
    int sio_write(int p, const char *b, int n) override { return m.sio_write(p, b, n); }
    int sio_read(int p, char *b, int n) override
    {
        ++reads;
        return m.sio_read(p, b, n);
    }
    long sio_iqueue(int p) override { return m.sio_iqueue(p); }
    QString portDevice(int p) const override { return m.portDevice(p); }

private:
    SerialLib &m;
};

qint64 cpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return qint64(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
}

// A port object on the real library and a real timer, as the window makes
// it; the library's port map is read from the environment when it is made.
struct Rig
{
    PosixSerialLib real;
    CountingLib lib{real};
    QtTimer timer;
    cComm comm{lib};
    Rig() { comm.InitObject(&timer); }
};

const QByteArray Request = QByteArray::fromHex("010300280001"
                                               "0402");
const QByteArray Reply = QByteArray::fromHex("01030200FA"
                                             "3807");

} // namespace

class tst_SerialLink : public QObject
{
    Q_OBJECT

    PtyPair m_pair;
    int m_peer = -1; // the test's end, B

    void setPorts(const QStringList &paths) { qputenv(PortMap::EnvVar, paths.join(QLatin1Char(':')).toLocal8Bit()); }
    bool openPeer()
    {
        if (m_peer >= 0)
            ::close(m_peer);
        m_peer = ::open(QFile::encodeName(m_pair.pathB()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        return m_peer >= 0;
    }
    // One frame each way through an open port object.
    void exchange(cComm &comm)
    {
        QCOMPARE(comm.SendData(Request), cComm::SendStatus::Sent);
        QCOMPARE(readFor(m_peer, int(Request.size())), Request);

        QSignalSpy received(&comm, &cComm::OnComm);
        QVERIFY(writeAll(m_peer, Reply.left(3)));
        QTest::qWait(20); // well inside the frame gap: still one frame
        QVERIFY(writeAll(m_peer, Reply.mid(3)));
        QVERIFY(received.wait(2000));
        QCOMPARE(comm.GetData(), Reply);
        QTest::qWait(300);
        QCOMPARE(received.count(), 1);
    }
    static std::vector<int32_t> listed(const std::vector<int32_t> &list, int count)
    {
        return std::vector<int32_t>(list.begin(), list.begin() + count);
    }

private slots:
    void init()
    {
        QVERIFY2(m_pair.start(), qPrintable(m_pair.error()));
        QVERIFY(openPeer());
        setPorts({m_pair.pathA()});
    }
    void cleanup()
    {
        if (m_peer >= 0)
            ::close(m_peer);
        m_peer = -1;
        m_pair.terminate();
        qunsetenv(PortMap::EnvVar);
    }

    void openSendReceive()
    {
        Rig rig;
        QCOMPARE(rig.comm.portDevice(1), m_pair.pathA());
        QCOMPARE(rig.comm.OpenComm(1, 9600, 0, 0), int(cComm::Opened));
        QVERIFY(rig.comm.PortOpen());
        QVERIFY(rig.timer.isEnabled());
        QCOMPARE(rig.real.sio_getbaud(1), 9600L);
        exchange(rig.comm);
        exchange(rig.comm); // the next frame is collected on its own
    }

    void portList()
    {
        QTemporaryDir dir;
        setPorts({m_pair.pathA(), dir.filePath(QStringLiteral("missing")), m_pair.pathB()});
        ::close(m_peer); // B is a port of the list now
        m_peer = -1;
        Rig rig;
        std::vector<int32_t> list;
        QCOMPARE(rig.comm.GetComPortList(list), 2);
        QCOMPARE(int(list.size()), 100);
        QCOMPARE(listed(list, 2), (std::vector<int32_t>{1, 3}));
        QCOMPARE(std::count(list.begin(), list.end(), 0), 98);
        // Listing closed every port again.
        QCOMPARE(rig.real.sio_open(1), SIO_OK);
        QCOMPARE(rig.real.sio_open(3), SIO_OK);
    }

    void secondOpenFails()
    {
        Rig rig;
        cComm &comm = rig.comm;
        QCOMPARE(comm.OpenComm(1, 19200, 1, 2), int(cComm::Opened));

        // Another library in this process.
        Rig second;
        QCOMPARE(second.comm.OpenComm(1, 19200, 0, 0), int(cComm::OpenFailed));
        QVERIFY(!second.comm.PortOpen());
        QVERIFY(!second.timer.isEnabled());

        // Another process.
        QProcess other;
        other.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold"), m_pair.pathA()});
        QVERIFY(other.waitForFinished(10000));
        QCOMPARE(QString::fromLatin1(other.readAllStandardOutput()).trimmed(),
                 QStringLiteral("refused %1").arg(SIO_BUSY));

        // The holder was not disturbed.
        exchange(comm);
        comm.CloseComm();

        // Now the other process holds it.
        other.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold"), m_pair.pathA()});
        QVERIFY(other.waitForReadyRead(10000));
        QCOMPARE(other.readLine().trimmed(), QByteArray("held"));
        QCOMPARE(comm.OpenComm(1, 9600, 0, 0), int(cComm::OpenFailed));
        other.closeWriteChannel();
        QVERIFY(other.waitForFinished(10000));
        QCOMPARE(other.exitCode(), 0);
        QCOMPARE(comm.OpenComm(1, 9600, 0, 0), int(cComm::Opened));
        exchange(comm);
    }

    // The other end vanishes: the poll goes on quietly (about 20 reads a
    // second, each returning at once with nothing), closing works, and the
    // port opens again once the device is back.
    void peerVanishes_data()
    {
        QTest::addColumn<bool>("hard");
        QTest::newRow("killed, links dangle") << true;
        QTest::newRow("terminated, links removed") << false;
    }
    void peerVanishes()
    {
        QFETCH(bool, hard);
        Rig rig;
        cComm &comm = rig.comm;
        QCOMPARE(comm.OpenComm(1, 9600, 0, 0), int(cComm::Opened));
        exchange(comm);

        QSignalSpy received(&comm, &cComm::OnComm);
        if (hard)
            m_pair.kill();
        else
            m_pair.terminate();
        const int reads0 = rig.lib.reads;
        const qint64 cpu0 = cpuMs();
        QElapsedTimer wall;
        wall.start();
        QTest::qWait(1000);
        const qint64 cpu = cpuMs() - cpu0;
        const int reads = rig.lib.reads - reads0;
        const qint64 ticks = wall.elapsed() / CommTiming::PollIntervalMs;
        // Sanity bounds, not a speed measure: a storm would read thousands of
        // times and burn the whole second.
        QVERIFY2(reads >= 5 && reads <= ticks + 5, qPrintable(QStringLiteral("%1 reads").arg(reads)));
        QVERIFY2(cpu < wall.elapsed() / 2, qPrintable(QStringLiteral("%1 ms CPU").arg(cpu)));
        QCOMPARE(received.count(), 0);
        QVERIFY(comm.PortOpen());

        comm.CloseComm();
        QVERIFY(!comm.PortOpen());
        QCOMPARE(comm.OpenComm(1, 9600, 0, 0), int(cComm::OpenFailed));
        QVERIFY(!rig.timer.isEnabled());

        QVERIFY2(m_pair.start(), qPrintable(m_pair.error()));
        QVERIFY(openPeer());
        QCOMPARE(comm.OpenComm(1, 9600, 0, 0), int(cComm::Opened));
        exchange(comm);
    }

    // Something that is not a serial device opens but cannot be set up: the
    // port object reports failure and lets go of it.
    void setupFailsOnPlainFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("plain"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        setPorts({path});
        Rig rig;
        QCOMPARE(rig.comm.OpenComm(1, 9600, 0, 0), int(cComm::OpenFailed));
        QVERIFY(!rig.comm.PortOpen());
        QVERIFY(!rig.timer.isEnabled());
        PosixSerialLib other({path});
        QCOMPARE(other.sio_open(1), SIO_OK);
    }
};

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], "--hold") == 0)
        return holdPort(argv[2]);
    QCoreApplication app(argc, argv);
    tst_SerialLink test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_seriallink.moc"
