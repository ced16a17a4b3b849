// The termios serial library against a pseudo-terminal whose master side the
// test holds: what the library sets on its side, the master sees.

#include "fdio.h"
#include "ptytest.h"
#include "global.h"
#include "lineprobe.h"
#include "posixseriallib.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <termios.h>
#include <unistd.h>

using namespace kd;

namespace {

// Calls sio_read until `want` bytes came or `ms` passed (the pty hands bytes
// over asynchronously).
QByteArray libReadFor(SerialLib &lib, int port, int want, int ms = 2000)
{
    QByteArray out;
    QElapsedTimer t;
    t.start();
    char buf[1024];
    while (out.size() < want && t.elapsed() < ms) {
        const int n = lib.sio_read(port, buf, int(sizeof buf));
        if (n > 0)
            out.append(buf, n);
        else
            QTest::qSleep(5);
    }
    return out;
}

struct BaudRow
{
    int code;
    long bps;
    speed_t constant; // 0: none (7200)
};
const BaudRow BaudRows[20] = {
    {0, 50, B50},        {1, 75, B75},          {2, 110, B110},        {3, 134, B134},        {4, 150, B150},
    {5, 300, B300},      {6, 600, B600},        {7, 1200, B1200},      {8, 1800, B1800},      {9, 2400, B2400},
    {10, 4800, B4800},   {11, 7200, 0},         {12, 9600, B9600},     {13, 19200, B19200},   {14, 38400, B38400},
    {15, 57600, B57600}, {16, 115200, B115200}, {17, 230400, B230400}, {18, 460800, B460800}, {19, 921600, B921600}};

constexpr int Mode8N1 = Global::BIT_8 | Global::STOP_1 | Global::P_NONE;

} // namespace

class tst_PosixSerialLib : public PtyTest
{
    Q_OBJECT

private slots:

    void lineSettings_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<long>("bps");
        QTest::addColumn<uint>("constant");
        QTest::addColumn<bool>("twoStopBits");
        for (const BaudRow &r : BaudRows)
            for (bool two : {false, true})
                QTest::addRow("%ld %s", r.bps, two ? "2 stop" : "1 stop") << r.code << r.bps << uint(r.constant) << two;
    }
    void lineSettings()
    {
        QFETCH(int, code);
        QFETCH(long, bps);
        QFETCH(uint, constant);
        QFETCH(bool, twoStopBits);
        PosixSerialLib lib({m_slave});
        QCOMPARE(lib.sio_open(1), SIO_OK);
        const int mode = Global::BIT_8 | Global::P_NONE | (twoStopBits ? Global::STOP_2 : Global::STOP_1);
        QCOMPARE(lib.sio_ioctl(1, code, mode), SIO_OK);
        const termios t = masterView();
        if (constant)
            QCOMPARE(uint(cfgetospeed(&t)), constant);
        QCOMPARE(kernelLineRate(m_master), bps);
        QCOMPARE(bool(t.c_cflag & CSTOPB), twoStopBits);
        QCOMPARE(lib.sio_getbaud(1), bps);
        // Raw: no cooking, no echo, reads return at once.
        QCOMPARE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), tcflag_t(0));
        QCOMPARE(t.c_oflag & OPOST, tcflag_t(0));
        QCOMPARE(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP), tcflag_t(0));
        QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
        QVERIFY(t.c_cflag & CREAD);
        QVERIFY(t.c_cflag & CLOCAL);
        QCOMPARE(int(t.c_cc[VMIN]), 0);
        QCOMPARE(int(t.c_cc[VTIME]), 0);
    }

    // A pty has no parity and always eight data bits: what it refuses counts
    // as done there. Odd and mark keep PARODD, which the pty does not touch.
    void framingOnPty_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("parodd");
        using namespace Global;
        QTest::newRow("8N1") << (BIT_8 | P_NONE) << false;
        QTest::newRow("8O1") << (BIT_8 | P_ODD) << true;
        QTest::newRow("8E1") << (BIT_8 | P_EVEN) << false;
        QTest::newRow("8M1") << (BIT_8 | P_MRK) << true;
        QTest::newRow("8S1") << (BIT_8 | P_SPC) << false;
        QTest::newRow("8E2") << (BIT_8 | P_EVEN | STOP_2) << false;
        QTest::newRow("7E1") << (BIT_7 | P_EVEN) << false;
        QTest::newRow("5N1") << (BIT_5 | P_NONE) << false;
    }
    void framingOnPty()
    {
        QFETCH(int, mode);
        QFETCH(bool, parodd);
        PosixSerialLib lib({m_slave});
        QCOMPARE(lib.sio_open(1), SIO_OK);
        QCOMPARE(lib.sio_ioctl(1, 13, mode), SIO_OK);
        const termios t = masterView();
        QCOMPARE(bool(t.c_cflag & PARODD), parodd);
        QCOMPARE(bool(t.c_cflag & CSTOPB), bool(mode & Global::STOP_2));
        QCOMPARE(cfgetospeed(&t), speed_t(B19200));
    }

    void badParameters_data()
    {
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("mode");
        QTest::newRow("baud -1") << -1 << Mode8N1;
        QTest::newRow("baud 20") << 20 << Mode8N1;
        QTest::newRow("parity 0x10") << 12 << (Mode8N1 | 0x10);
        QTest::newRow("parity 0x20") << 12 << (Mode8N1 | 0x20);
        QTest::newRow("parity 0x30") << 12 << (Mode8N1 | 0x30);
        QTest::newRow("unknown bit 0x40") << 12 << (Mode8N1 | 0x40);
        QTest::newRow("negative mode") << 12 << -1;
    }
    void badParameters()
    {
        QFETCH(int, baud);
        QFETCH(int, mode);
        PosixSerialLib lib({m_slave});
        QCOMPARE(lib.sio_open(1), SIO_OK);
        QCOMPARE(lib.sio_ioctl(1, 7, Mode8N1), SIO_OK);
        QCOMPARE(lib.sio_ioctl(1, baud, mode), SIO_BADPARM);
        QCOMPARE(kernelLineRate(m_master), 1200L); // left as it was
    }

    void flowControl_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("crtscts");
        QTest::addColumn<bool>("ixon");
        QTest::addColumn<bool>("ixoff");
        QTest::newRow("none") << 0 << false << false << false;
        QTest::newRow("hardware") << 3 << true << false << false;
        QTest::newRow("hardware, one bit") << 1 << true << false << false;
        QTest::newRow("software") << 12 << false << true << true;
        QTest::newRow("xon/xoff on output only") << 4 << false << true << false;
        QTest::newRow("both") << 15 << true << true << true;
    }
    void flowControl()
    {
        QFETCH(int, mode);
        QFETCH(bool, crtscts);
        QFETCH(bool, ixon);
        QFETCH(bool, ixoff);
        PosixSerialLib lib({m_slave});
        QCOMPARE(lib.sio_open(1), SIO_OK);
        QCOMPARE(lib.sio_flowctrl(1, 15), SIO_OK); // from the opposite
        QCOMPARE(lib.sio_flowctrl(1, 0), SIO_OK);
        QCOMPARE(lib.sio_flowctrl(1, mode), SIO_OK);
        termios t = masterView();
        QCOMPARE(bool(t.c_cflag & CRTSCTS), crtscts);
        QCOMPARE(bool(t.c_iflag & IXON), ixon);
        QCOMPARE(bool(t.c_iflag & IXOFF), ixoff);
        // Setting the line afterwards keeps the flow control.
        QCOMPARE(lib.sio_ioctl(1, 12, Mode8N1), SIO_OK);
        t = masterView();
        QCOMPARE(bool(t.c_cflag & CRTSCTS), crtscts);
        QCOMPARE(bool(t.c_iflag & IXON), ixon);
        QCOMPARE(lib.sio_flowctrl(1, 16), SIO_BADPARM);
    }

    // The pty is recognised by its device, also behind a symlink.
    void modemLinesOnPty_data()
    {
        QTest::addColumn<bool>("viaLink");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("result");
        for (bool link : {false, true}) {
            const char *how = link ? "symlink" : "path";
            QTest::addRow("%s, lines up", how) << link << 1 << SIO_OK;
            QTest::addRow("%s, lines down", how) << link << 0 << SIO_OK;
            QTest::addRow("%s, mode 2", how) << link << 2 << SIO_BADPARM;
        }
    }
    void modemLinesOnPty()
    {
        QFETCH(bool, viaLink);
        QFETCH(int, mode);
        QFETCH(int, result);
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("com"));
        QVERIFY(QFile::link(m_slave, link));
        PosixSerialLib lib({viaLink ? link : m_slave});
        QCOMPARE(lib.sio_open(1), SIO_OK);
        QCOMPARE(lib.sio_DTR(1, mode), result);
        QCOMPARE(lib.sio_RTS(1, mode), result);
        // Parity, which the pty drops, counts as set there too.
        QCOMPARE(lib.sio_ioctl(1, 12, Mode8N1 | Global::P_EVEN), SIO_OK);
    }

    // The pty allowances hold only for a pty slave. A pty master is a tty
    // that refuses modem lines and parity just the same: there they fail.
    // (No other test maps /dev/ptmx, whose lock all its openers share.)
    void refusalsFailOnOtherTtys()
    {
        PosixSerialLib lib({QStringLiteral("/dev/ptmx")});
        QCOMPARE(lib.sio_open(1), SIO_OK);
        QCOMPARE(lib.sio_ioctl(1, 12, Mode8N1), SIO_OK);
        QCOMPARE(lib.sio_ioctl(1, 12, Mode8N1 | Global::P_EVEN), SIO_BADPARM);
        QCOMPARE(lib.sio_ioctl(1, 12, Global::BIT_7 | Global::STOP_1), SIO_BADPARM);
        QCOMPARE(lib.sio_DTR(1, 1), SIO_OUTCONTROL);
        QCOMPARE(lib.sio_RTS(1, 1), SIO_OUTCONTROL);
        QCOMPARE(lib.sio_getbaud(1), 9600L); // the refused settings were undone
    }

    // Something that is not a tty opens, but cannot be set up.
    void notATtyFailsLoudly()
    {
        // A private file rather than /dev/null: the library locks what it
        // opens, and tests may run in parallel.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("plain"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        PosixSerialLib lib({path});
        QCOMPARE(lib.sio_open(1), SIO_OK);
        QCOMPARE(lib.sio_ioctl(1, 12, Mode8N1), SIO_OUTCONTROL);
        QCOMPARE(lib.sio_flowctrl(1, 0), SIO_OUTCONTROL);
        QCOMPARE(lib.sio_DTR(1, 1), SIO_OUTCONTROL);
        QCOMPARE(lib.sio_RTS(1, 1), SIO_OUTCONTROL);
        QVERIFY(lib.sio_getbaud(1) <= 0);
        char buf[8];
        QCOMPARE(lib.sio_read(1, buf, 8), 0);
        QCOMPARE(lib.sio_close(1), SIO_OK);
    }

    void writeTimeoutRoundTrip_data()
    {
        QTest::addColumn<uint>("ms");
        QTest::newRow("zero") << 0u;
        QTest::newRow("100") << 100u;
        QTest::newRow("512") << 512u;
        QTest::newRow("1707") << 1707u;
        QTest::newRow("largest") << 0xFFFFFFFFu;
    }
    void writeTimeoutRoundTrip()
    {
        QFETCH(uint, ms);
        PosixSerialLib lib({m_slave, m_slave});
        QCOMPARE(lib.sio_open(1), SIO_OK);
        uint32_t got = 7;
        QCOMPARE(lib.sio_GetWriteTimeouts(1, got), SIO_OK);
        QCOMPARE(got, PosixSerialLib::DefaultWriteTimeoutMs);
        QCOMPARE(lib.sio_SetWriteTimeouts(1, ms), SIO_OK);
        QCOMPARE(lib.sio_GetWriteTimeouts(1, got), SIO_OK);
        QCOMPARE(got, uint32_t(ms));
        // Not open: refused, and the value stays untouched.
        got = 7;
        QCOMPARE(lib.sio_SetWriteTimeouts(2, ms), SIO_BADPORT);
        QCOMPARE(lib.sio_GetWriteTimeouts(2, got), SIO_BADPORT);
        QCOMPARE(got, 7u);
    }

    // Every byte value goes through unchanged both ways: no CR/LF
    // translation, no signal or flow-control characters, no echo.
    void bytesPassUnchanged()
    {
        PosixSerialLib lib({m_slave});
        QCOMPARE(lib.sio_open(1), SIO_OK);
        QCOMPARE(lib.sio_ioctl(1, 12, Mode8N1), SIO_OK);
        QByteArray all(256, 0);
        for (int i = 0; i < 256; ++i)
            all[i] = char(i);
        QCOMPARE(lib.sio_write(1, all.constData(), int(all.size())), 256);
        QCOMPARE(readFor(m_master, 256), all);

        QVERIFY(writeAll(m_master, all));
        QCOMPARE(libReadFor(lib, 1, 256), all);
        QCOMPARE(readFor(m_master, 1, 100), QByteArray()); // nothing echoed
    }

    // A read returns at once: 0 when nothing is there, at most `len`.
    void readReturnsWhatArrived()
    {
        PosixSerialLib lib({m_slave});
        QCOMPARE(lib.sio_open(1), SIO_OK);
        QCOMPARE(lib.sio_ioctl(1, 12, Mode8N1), SIO_OK);
        char buf[16];
        QCOMPARE(lib.sio_read(1, buf, int(sizeof buf)), 0);
        QCOMPARE(::write(m_master, "0123456789", 10), ssize_t(10));
        const QByteArray first = libReadFor(lib, 1, 1);
        QVERIFY(!first.isEmpty());
        QByteArray rest = libReadFor(lib, 1, 10 - int(first.size()));
        QCOMPARE(first + rest, QByteArray("0123456789"));
        QCOMPARE(lib.sio_read(1, buf, int(sizeof buf)), 0);

        QCOMPARE(::write(m_master, "abcdefgh", 8), ssize_t(8));
        QVERIFY(QTest::qWaitFor([&] { return lib.sio_iqueue(1) == 8; }, 2000));
        QCOMPARE(lib.sio_read(1, buf, 3), 3);
        QCOMPARE(QByteArray(buf, 3), QByteArray("abc"));
        QCOMPARE(lib.sio_read(1, buf, 0), 0);
        QCOMPARE(libReadFor(lib, 1, 5), QByteArray("defgh"));
    }

    // The input queue tells what waits for the next read without taking it.
    void inputQueueCountsWithoutReading()
    {
        PosixSerialLib lib({m_slave});
        QCOMPARE(lib.sio_iqueue(1), long(SIO_BADPORT)); // not open
        QCOMPARE(lib.sio_open(1), SIO_OK);
        QCOMPARE(lib.sio_ioctl(1, 12, Mode8N1), SIO_OK);
        QCOMPARE(lib.sio_iqueue(1), 0L);
        QCOMPARE(::write(m_master, "abcdefgh", 8), ssize_t(8));
        QVERIFY(QTest::qWaitFor([&] { return lib.sio_iqueue(1) == 8; }, 1000));
        QCOMPARE(lib.sio_iqueue(1), 8L); // asking twice takes nothing
        char buf[16];
        QCOMPARE(lib.sio_read(1, buf, 3), 3);
        QCOMPARE(lib.sio_iqueue(1), 5L);
        QCOMPARE(libReadFor(lib, 1, 5), QByteArray("defgh"));
        QCOMPARE(lib.sio_iqueue(1), 0L);
        QCOMPARE(lib.sio_close(1), SIO_OK);
        QCOMPARE(lib.sio_iqueue(1), long(SIO_BADPORT));
    }

    // Bytes an earlier opener left unread stay in a pty; a new open must not
    // hand them to its owner as if they had just arrived.
    void openStartsWithEmptyInput()
    {
        PosixSerialLib lib({m_slave});
        QCOMPARE(lib.sio_open(1), SIO_OK);
        QCOMPARE(::write(m_master, "stale", 5), ssize_t(5));
        // Arrived on the device's side before it is closed.
        QVERIFY(QTest::qWaitFor([&] { return lib.sio_iqueue(1) == 5; }, 2000));
        QCOMPARE(lib.sio_close(1), SIO_OK);
        QCOMPARE(lib.sio_open(1), SIO_OK);
        char buf[16];
        QCOMPARE(lib.sio_read(1, buf, int(sizeof buf)), 0);
        QCOMPARE(::write(m_master, "fresh", 5), ssize_t(5));
        QCOMPARE(libReadFor(lib, 1, 5), QByteArray("fresh"));
    }

    // Nobody reads the other side: the write gives up after the timeout with
    // what went out, and writes nothing at all without waiting when the
    // queue is full and the timeout is 0.
    void writeIsBoundedByTimeout()
    {
        PosixSerialLib lib({m_slave});
        QCOMPARE(lib.sio_open(1), SIO_OK);
        QCOMPARE(lib.sio_ioctl(1, 16, Mode8N1), SIO_OK);
        QCOMPARE(lib.sio_SetWriteTimeouts(1, 200), SIO_OK);
        const QByteArray big(1 << 20, 'x');
        QElapsedTimer t;
        t.start();
        const int n = lib.sio_write(1, big.constData(), int(big.size()));
        const qint64 took = t.elapsed();
        QVERIFY2(n > 0 && n < big.size(), qPrintable(QString::number(n)));
        QVERIFY2(took >= 190, qPrintable(QString::number(took))); // it did wait
        QVERIFY2(took < 5000, qPrintable(QString::number(took))); // and then stopped

        QCOMPARE(lib.sio_SetWriteTimeouts(1, 0), SIO_OK);
        QCOMPARE(lib.sio_write(1, "y", 1), SIO_WRITETIMEOUT);

        // Once the other side reads, writing goes on.
        QCOMPARE(readFor(m_master, n).size(), n);
        QCOMPARE(lib.sio_SetWriteTimeouts(1, 500), SIO_OK);
        QCOMPARE(lib.sio_write(1, "end", 3), 3);
        QCOMPARE(readFor(m_master, 3), QByteArray("end"));
    }

    // The other side goes away: reads give nothing at once, a write fails at
    // once instead of waiting out its timeout, close still works.
    void peerGone()
    {
        PosixSerialLib lib({m_slave});
        QCOMPARE(lib.sio_open(1), SIO_OK);
        QCOMPARE(lib.sio_ioctl(1, 12, Mode8N1), SIO_OK);
        QCOMPARE(lib.sio_SetWriteTimeouts(1, 10000), SIO_OK);
        m_pty->close();
        m_master = -1;
        char buf[64];
        QElapsedTimer t;
        t.start();
        // Each read must fit well inside one 50 ms poll; 20 reads that
        // waited even one poll period each would take a second.
        for (int i = 0; i < 20; ++i)
            QVERIFY(lib.sio_read(1, buf, int(sizeof buf)) <= 0);
        QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
        t.restart();
        QCOMPARE(lib.sio_write(1, "abc", 3), SIO_ABORTWRITE);
        QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
        QVERIFY(lib.sio_getbaud(1) <= 0);
        QCOMPARE(lib.sio_close(1), SIO_OK);
        QCOMPARE(lib.sio_read(1, buf, int(sizeof buf)), SIO_BADPORT);
    }

    void exclusiveOpen()
    {
        PosixSerialLib first({m_slave});
        PosixSerialLib second({m_slave});
        QCOMPARE(first.sio_open(1), SIO_OK);
        QCOMPARE(first.sio_open(1), SIO_BUSY);  // already open here
        QCOMPARE(second.sio_open(1), SIO_BUSY); // held by the first
        QCOMPARE(second.sio_close(1), SIO_BADPORT);
        // The failed attempts left the holder's port working.
        QCOMPARE(first.sio_write(1, "ok", 2), 2);
        QCOMPARE(readFor(m_master, 2), QByteArray("ok"));
        QCOMPARE(first.sio_close(1), SIO_OK);
        QCOMPARE(second.sio_open(1), SIO_OK);
        QCOMPARE(first.sio_open(1), SIO_BUSY);
    }

    // Two numbers for one device are still one device.
    void sameDeviceTwiceInTheMap()
    {
        PosixSerialLib lib({m_slave, m_slave});
        QCOMPARE(lib.sio_open(1), SIO_OK);
        QCOMPARE(lib.sio_open(2), SIO_BUSY);
    }

    // Closing puts the device's own settings back.
    void closeRestoresSettings()
    {
        termios orig = masterView();
        cfsetspeed(&orig, B1800);
        orig.c_cflag |= CSTOPB;
        orig.c_lflag |= ICANON | ECHO;
        orig.c_oflag |= OPOST;
        QCOMPARE(tcsetattr(m_master, TCSANOW, &orig), 0);
        orig = masterView();

        PosixSerialLib lib({m_slave});
        QCOMPARE(lib.sio_open(1), SIO_OK);
        QCOMPARE(lib.sio_ioctl(1, 16, Mode8N1), SIO_OK);
        termios t = masterView();
        QCOMPARE(cfgetospeed(&t), speed_t(B115200));
        QVERIFY(!(t.c_lflag & ICANON));
        QCOMPARE(lib.sio_close(1), SIO_OK);

        t = masterView();
        QCOMPARE(cfgetospeed(&t), speed_t(B1800));
        QCOMPARE(t.c_cflag, orig.c_cflag);
        QCOMPARE(t.c_lflag, orig.c_lflag);
        QCOMPARE(t.c_oflag, orig.c_oflag);
        QCOMPARE(t.c_iflag, orig.c_iflag);
    }

    // Closing a port that is not open does nothing, also to the open ones.
    void closeOfPortNotOpen()
    {
        PosixSerialLib lib({m_slave, QStringLiteral("/nonexistent-dir/ttyX")});
        QCOMPARE(lib.sio_close(1), SIO_BADPORT);
        QCOMPARE(lib.sio_open(1), SIO_OK);
        QCOMPARE(lib.sio_close(2), SIO_BADPORT);
        QCOMPARE(lib.sio_close(0), SIO_BADPORT);
        QCOMPARE(lib.sio_close(101), SIO_BADPORT);
        QCOMPARE(lib.sio_write(1, "still", 5), 5);
        QCOMPARE(readFor(m_master, 5), QByteArray("still"));
        QCOMPARE(lib.sio_close(1), SIO_OK);
        QCOMPARE(lib.sio_close(1), SIO_BADPORT);
    }

    void portNotOpen_data()
    {
        QTest::addColumn<int>("port");
        QTest::newRow("mapped, never opened") << 1;
        QTest::newRow("beyond the map") << 2;
        QTest::newRow("zero") << 0;
        QTest::newRow("101") << 101;
    }
    void portNotOpen()
    {
        QFETCH(int, port);
        PosixSerialLib lib({m_slave});
        char buf[4] = {};
        uint32_t ms = 0;
        QCOMPARE(lib.sio_ioctl(port, 12, Mode8N1), SIO_BADPORT);
        QCOMPARE(lib.sio_flowctrl(port, 0), SIO_BADPORT);
        QCOMPARE(lib.sio_DTR(port, 1), SIO_BADPORT);
        QCOMPARE(lib.sio_RTS(port, 1), SIO_BADPORT);
        QCOMPARE(lib.sio_getbaud(port), long(SIO_BADPORT));
        QCOMPARE(lib.sio_SetWriteTimeouts(port, 100), SIO_BADPORT);
        QCOMPARE(lib.sio_GetWriteTimeouts(port, ms), SIO_BADPORT);
        QCOMPARE(lib.sio_write(port, buf, 4), SIO_BADPORT);
        QCOMPARE(lib.sio_read(port, buf, 4), SIO_BADPORT);
        QCOMPARE(lib.sio_close(port), SIO_BADPORT);
    }
};

QTEST_GUILESS_MAIN(tst_PosixSerialLib)
#include "tst_posixseriallib.moc"
