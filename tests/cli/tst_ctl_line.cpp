// kd7263ctl and the serial device under it, over real pseudo-terminals: what
// a run leaves behind on the device, how the rate is set while it holds the
// device, and replies that come after noise or after bytes left waiting.

#include "ctlrun.h"
#include "seriallink/lineprobe.h"
#include "support/ptypair.h"
#include "support/simulator.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonObject>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// As a program that comes later opens it: no lock, no controlling terminal.
int OpenFresh(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// TIOCGEXCL: 1 while exclusive, 0 when not, -1 when it cannot say.
int Exclusive(int fd)
{
    int on = -1;
    return ioctl(fd, TIOCGEXCL, &on) == 0 ? on : -1;
}

// Sets the device as some other program left it.
bool SetUp(const QString &path, speed_t speed, bool twoStopBits, tcflag_t lflag)
{
    const int fd = OpenFresh(path);
    termios t{};
    bool ok = fd >= 0 && tcgetattr(fd, &t) == 0;
    if (ok) {
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
        t.c_cflag = twoStopBits ? t.c_cflag | CSTOPB : t.c_cflag & ~tcflag_t(CSTOPB);
        t.c_lflag = lflag;
        ok = tcsetattr(fd, TCSANOW, &t) == 0;
    }
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// What differs from how SetUp() left the device, for any user who opens it
// next (TIOCEXCL would refuse every one but root); empty when nothing does.
QString AsSetUp(const QString &path, speed_t speed, bool twoStopBits, tcflag_t lflag)
{
    const int fd = OpenFresh(path);
    if (fd < 0)
        return QStringLiteral("cannot open it again: ") + QString::fromLocal8Bit(strerror(errno));
    termios t{};
    const bool got = tcgetattr(fd, &t) == 0;
    const int exclusive = Exclusive(fd);
    ::close(fd);
    QStringList differences;
    if (!got)
        differences << QStringLiteral("no settings");
    if (exclusive != 0)
        differences << QStringLiteral("exclusive: %1").arg(exclusive);
    if (cfgetospeed(&t) != speed)
        differences << QStringLiteral("speed constant %1, not %2").arg(cfgetospeed(&t)).arg(speed);
    if (bool(t.c_cflag & CSTOPB) != twoStopBits)
        differences << QStringLiteral("stop bits changed");
    if (t.c_lflag != lflag)
        differences << QStringLiteral("lflag %1, not %2").arg(t.c_lflag, 0, 8).arg(lflag, 0, 8);
    return differences.join(QStringLiteral("; "));
}

} // namespace

class TestCtlLine : public QObject
{
    Q_OBJECT

private slots:
    void aRunLeavesTheDeviceAsItWas_data();
    void aRunLeavesTheDeviceAsItWas();
    void anInterruptedRunLeavesTheDeviceAsItWas_data();
    void anInterruptedRunLeavesTheDeviceAsItWas();
    void theRateIsSetByItsConstant_data();
    void theRateIsSetByItsConstant();
    void noiseBeforeTheReply_data();
    void noiseBeforeTheReply();
    void bytesLeftOnTheLine_data();
    void bytesLeftOnTheLine();
};

void TestCtlLine::aRunLeavesTheDeviceAsItWas_data()
{
    QTest::addColumn<uint>("speed");
    QTest::addColumn<bool>("twoStopBits");
    QTest::addColumn<uint>("lflag");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    const uint cooked = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    QTest::newRow("cooked, 4800, two stop bits") << uint(B4800) << true << cooked << QStringList{} << 0;
    QTest::newRow("raw, 115200") << uint(B115200) << false << 0u << QStringList{} << 0;
    // A run that fails puts the device back too.
    QTest::newRow("no answer") << uint(B2400) << true << uint(ICANON | ECHO)
                               << QStringList{"--station", "9", "--timeout", "100", "--retries", "0"} << 1;
}

void TestCtlLine::aRunLeavesTheDeviceAsItWas()
{
    QFETCH(uint, speed);
    QFETCH(bool, twoStopBits);
    QFETCH(uint, lflag);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed"}), qPrintable(sim.error()));
    QVERIFY(SetUp(sim.linkPath(), speed_t(speed), twoStopBits, tcflag_t(lflag)));

    const CtlRun r = Ctl(QStringList{"read", "temperature", "--channel", "1"} + args, {sim.linkPath()});
    QVERIFY2(r.exitCode == exitCode, Said(r));

    const QString left = AsSetUp(sim.linkPath(), speed_t(speed), twoStopBits, tcflag_t(lflag));
    QVERIFY2(left.isEmpty(), qPrintable(left));
}

void TestCtlLine::anInterruptedRunLeavesTheDeviceAsItWas_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("rate");    // the tool's, once it holds the device
    QTest::addColumn<bool>("caught"); // it ends by itself, saying what it found, exit 1
    QTest::newRow("read") << QStringList{"read", "k", "--timeout", "5000", "--retries", "0"} << 9600 << false;
    QTest::newRow("find") << QStringList{"find", "--rate", "1200", "300"} << 1200 << true;
}

void TestCtlLine::anInterruptedRunLeavesTheDeviceAsItWas()
{
    QFETCH(QStringList, args);
    QFETCH(int, rate);
    QFETCH(bool, caught);
    MasterPty pty;
    QVERIFY(pty.master() >= 0);
    const uint cooked = ICANON | ECHO | ISIG;
    QVERIFY(SetUp(pty.slave(), B4800, true, cooked));
    QProcess ctl;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KD7263_PORTS"), pty.slave());
    ctl.setProcessEnvironment(env);
    ctl.start(CtlProgram(), args);
    QVERIFY(QTest::qWaitFor([&] { return kernelLineRate(pty.master()) == rate; }, 10000));
    // Ctrl-C while nobody answers: it ends there.
    ::kill(pid_t(ctl.processId()), SIGINT);
    QVERIFY(ctl.waitForFinished(5000));
    QCOMPARE(ctl.exitStatus(), caught ? QProcess::NormalExit : QProcess::CrashExit);
    if (caught)
        QCOMPARE(ctl.exitCode(), 1);
    const QString left = AsSetUp(pty.slave(), B4800, true, cooked);
    QVERIFY2(left.isEmpty(), qPrintable(left));
}

void TestCtlLine::theRateIsSetByItsConstant_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<uint>("constant"); // 0: none, a custom rate
    QTest::newRow("9600") << 9600 << uint(B9600);
    QTest::newRow("115200") << 115200 << uint(B115200);
    QTest::newRow("56000") << 56000 << 0u;
}

void TestCtlLine::theRateIsSetByItsConstant()
{
    QFETCH(int, rate);
    QFETCH(uint, constant);
    MasterPty pty;
    QVERIFY(pty.master() >= 0);
    QVERIFY(SetUp(pty.slave(), B1200, false, 0));

    // Nobody answers: watch holds the device and misses every row.
    QProcess watch;
    watch.start(CtlProgram(),
                {"watch", "--port", pty.slave(), "--baud", QString::number(rate), "--interval", "100", "--timeout",
                 "50", "--retries", "0"});
    QVERIFY(watch.waitForStarted());
    QVERIFY(QTest::qWaitFor([&] { return kernelLineRate(pty.master()) == rate; }, 10000));
    termios t{};
    QCOMPARE(tcgetattr(pty.master(), &t), 0);
    if (constant) {
        QCOMPARE(uint(cfgetospeed(&t)), constant);
        QVERIFY(!kernelRateIsCustom(pty.master()));
    } else {
        QVERIFY(kernelRateIsCustom(pty.master()));
    }
    // Held exclusively meanwhile: a later open is refused, or (root) sees it.
    const int other = OpenFresh(pty.slave());
    const int err = errno;
    if (other >= 0) {
        QCOMPARE(Exclusive(other), 1);
        ::close(other);
    } else {
        QCOMPARE(err, EBUSY);
    }

    ::kill(pid_t(watch.processId()), SIGINT);
    QVERIFY(watch.waitForFinished(5000));
    QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
    QCOMPARE(kernelLineRate(pty.master()), 1200L);
    const int after = OpenFresh(pty.slave());
    QVERIFY(after >= 0);
    QCOMPARE(Exclusive(after), 0);
    ::close(after);
}

void TestCtlLine::noiseBeforeTheReply_data()
{
    QTest::addColumn<QString>("garbage");
    QTest::newRow("FF") << "FF";
    QTest::newRow("00") << "00";
    // What could be the start of a reply.
    QTest::newRow("01 03") << "01 03";
    QTest::newRow("a longer run") << "FF 00 FF 00 01 03 02";
}

void TestCtlLine::noiseBeforeTheReply()
{
    QFETCH(QString, garbage);
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed", "--temp", "1=21.5", "--garbage", garbage}), qPrintable(sim.error()));
    const CtlRun r = Ctl({"read", "temperature", "--channel", "1", "--json", "--retries", "0"}, {sim.linkPath()});
    QVERIFY2(r.exitCode == 0, Said(r));
    QCOMPARE(r.json().object().value("temperature").toObject().value("1").toDouble(), 21.5);
    QVERIFY(!sim.waitForLine(QStringLiteral("^FAULT garbage ")).isEmpty());
}

void TestCtlLine::bytesLeftOnTheLine_data()
{
    QTest::addColumn<QByteArray>("left");
    QTest::newRow("noise") << QByteArray::fromHex("FFFF130055");
    // A whole reply to the very request, from a run that was cut short:
    // 99.9 degrees where the module has 21.5.
    QTest::newRow("an old reply") << QByteArray::fromHex("01030203E7F8FE");
}

void TestCtlLine::bytesLeftOnTheLine()
{
    QFETCH(QByteArray, left);
    // The module behind a pair of pseudo-terminals, so the test can put bytes
    // on the line from the module's side.
    PtyPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.error()));
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--device", pair.pathB(), "--fixed", "--temp", "1=21.5"}), qPrintable(sim.error()));
    const int tool = OpenFresh(pair.pathA()); // to see what waits there
    QVERIFY(tool >= 0);
    const int module = OpenFresh(pair.pathB());
    QVERIFY(module >= 0);
    const bool sent = ::write(module, left.constData(), size_t(left.size())) == left.size();
    ::close(module);
    QVERIFY(sent);
    QVERIFY(QTest::qWaitFor(
        [&] {
            int waiting = 0;
            return ioctl(tool, FIONREAD, &waiting) == 0 && waiting >= left.size();
        },
        5000));

    const CtlRun r = Ctl({"read", "temperature", "--channel", "1", "--json", "--retries", "0"}, {pair.pathA()});
    ::close(tool);
    QVERIFY2(r.exitCode == 0, Said(r));
    QCOMPARE(r.json().object().value("temperature").toObject().value("1").toDouble(), 21.5);
}

QTEST_GUILESS_MAIN(TestCtlLine)
#include "tst_ctl_line.moc"
