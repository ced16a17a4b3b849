// The one serial line every program stands on, against a pseudo-terminal
// whose master side the test holds: what the line does to the device while
// open, what it leaves behind, and why it refuses.

#include "ccomm.h"
#include "fdio.h"
#include "ptytest.h"
#include "lineprobe.h"
#include "posixseriallib.h"
#include "serialline.h"

#include <QTest>

#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace kd;

namespace {

// TIOCEXCL as the tty holds it, seen through a fresh open (root opens through it).
int exclusiveFlag(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    int on = -1;
    if (ioctl(fd, TIOCGEXCL, &on) != 0)
        on = -1;
    ::close(fd);
    return on;
}

// Runs `work` as a user who is not root (nobody) when the test is root, as
// is; its result comes back as the child's exit status.
int runUnprivileged(const std::function<int()> &work)
{
    if (geteuid() != 0)
        return work();
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(200);
        _exit(work());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 201;
}

} // namespace

class TestSerialLine : public PtyTest
{
    Q_OBJECT

private slots:

    void rates_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<uint>("constant"); // 0: none, a custom rate
        QTest::newRow("300") << 300 << uint(B300);
        QTest::newRow("9600") << 9600 << uint(B9600);
        QTest::newRow("115200") << 115200 << uint(B115200);
        QTest::newRow("230400") << 230400 << uint(B230400);
        QTest::newRow("7200") << 7200 << 0u;
        QTest::newRow("56000") << 56000 << 0u;
        QTest::newRow("43000") << 43000 << 0u;
    }
    // A rate with a standard constant goes as that constant, so whoever reads
    // the settings back sees a standard speed; others as a custom rate.
    void rates()
    {
        QFETCH(int, rate);
        QFETCH(uint, constant);
        SerialLine line;
        QCOMPARE(line.open(m_slave), LineError::None);
        QCOMPARE(line.setLine({rate, Parity::None, 8, 1}), LineError::None);
        QCOMPARE(kernelLineRate(m_master), long(rate));
        QCOMPARE(line.rate(), rate);
        QCOMPARE(kernelRateIsCustom(m_master), constant == 0);
        if (constant) {
            const termios t = masterView();
            QCOMPARE(uint(cfgetospeed(&t)), constant);
        }
    }

    // Exclusive mode is a flag of the tty, not of the open file: it would
    // outlast the process and lock out every later opener who is not root.
    void exclusiveOnlyWhileOpen()
    {
        termios before = masterView();
        cfsetspeed(&before, B1800);
        before.c_lflag |= ICANON | ECHO;
        QCOMPARE(tcsetattr(m_master, TCSANOW, &before), 0);
        before = masterView();
        {
            SerialLine line;
            QCOMPARE(line.open(m_slave), LineError::None);
            QCOMPARE(line.setLine({19200, Parity::None, 8, 2}), LineError::None);
            QCOMPARE(exclusiveFlag(m_slave), 1);
            SerialLine second;
            QCOMPARE(second.open(m_slave), LineError::Busy);
            QCOMPARE(SerialLine::probe(m_slave), LineError::Busy);
        } // closed by going out of scope
        QCOMPARE(exclusiveFlag(m_slave), 0);
        const termios after = masterView();
        QCOMPARE(cfgetospeed(&after), speed_t(B1800));
        QCOMPARE(after.c_cflag, before.c_cflag);
        QCOMPARE(after.c_lflag, before.c_lflag);
        QCOMPARE(SerialLine::probe(m_slave), LineError::None);
    }

    // Listing looks without touching: the device keeps its settings.
    void probeLeavesTheDeviceAlone()
    {
        termios before = masterView();
        cfsetspeed(&before, B2400);
        QCOMPARE(tcsetattr(m_master, TCSANOW, &before), 0);
        QCOMPARE(SerialLine::probe(m_slave), LineError::None);
        QCOMPARE(SerialLine::probe(QStringLiteral("/nonexistent-dir/ttyX")), LineError::Missing);
        const termios after = masterView();
        QCOMPARE(cfgetospeed(&after), speed_t(B2400));
        QCOMPARE(exclusiveFlag(m_slave), 0);
    }

    // The other side hangs up: reads say the line is lost instead of empty.
    void hangupIsLost()
    {
        SerialLine line;
        QCOMPARE(line.open(m_slave), LineError::None);
        QCOMPARE(line.setLine({9600, Parity::None, 8, 1}), LineError::None);
        char buf[16];
        QCOMPARE(line.read(buf, int(sizeof buf)), 0);
        QVERIFY(writeAll(m_master, "ab"));
        QVERIFY(line.waitReadable(2000));
        QCOMPARE(line.read(buf, int(sizeof buf)), 2);
        m_pty->close();
        m_master = -1;
        QCOMPARE(line.read(buf, int(sizeof buf)), -1);
        LineError e = LineError::None;
        QCOMPARE(line.write("x", 1, 100, &e), 0);
        QCOMPARE(e, LineError::Lost);
    }

    // A user who may not open a device still sees it listed, with the reason;
    // one that is missing is not listed.
    void deviceClosedToTheUserIsListedWithWhy()
    {
        QVERIFY(::chmod(QFile::encodeName(m_slave).constData(), 0600) == 0);
        if (geteuid() != 0)
            QVERIFY(::chmod(QFile::encodeName(m_slave).constData(), 0) == 0);
        const QStringList devices{QStringLiteral("/nonexistent-dir/ttyX"), m_slave};
        const int got = runUnprivileged([&] {
            if (SerialLine::probe(m_slave) != LineError::Permission)
                return 1;
            SerialLine line;
            if (line.open(m_slave) != LineError::Permission)
                return 2;
            PosixSerialLib lib(devices);
            cComm comm(lib);
            std::vector<int32_t> ports;
            if (comm.GetComPortList(ports) != 1 || ports[0] != 2)
                return 3;
            if (comm.portState(2) != SIO_NOACCESS)
                return 4;
            return comm.OpenComm(2, 9600, 0, 0) == cComm::OpenFailed && comm.openError() == SIO_NOACCESS ? 0 : 5;
        });
        QCOMPARE(got, 0);
    }
};

QTEST_GUILESS_MAIN(TestSerialLine)
#include "tst_serialline.moc"
