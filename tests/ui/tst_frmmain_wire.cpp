// What the window does with what really comes back on a faulty line: only a
// reply to the awaited request is shown, refusals are named, one request is
// on the line at a time and each has a deadline, a lost line is seen, values
// go out as typed, and the monitor stays bounded. Simulated time at 9600.
#include "catalogue.h"
#include "frames.h"
#include "frametext.h"
#include "operations.h"
#include "ui/windowharness.h"

#include <QtTest>
#include <functional>

using namespace kd;

using Icon = MessageBoxes::Icon;

namespace {
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

QByteArray withCrc(QByteArray body)
{
    kd::AppendCrc(body);
    return body;
}

const QString CrLf = QStringLiteral("\r\n");
const QByteArray Temp25 = hex("01030200FA3807");
// At 9600 8N1: request and reply take 16 ms on the wire, the module has 1 s
// more; the port is read at the deadline.
constexpr int NoReplyAfterMs = 1000 + 16;
// Bytes that began by the deadline are read to their end: on a line that
// keeps sending, at most the reply's wire time (8 ms) and an end of burst
// (100 ms) more. The next request then waits for quiet no longer than the
// frame silence, a copy's horizon seen a poll late and its margin
// (4 + 120 + 50 + 10 ms).
constexpr int NoisyEndMs = 8 + 100;
constexpr int NoisyQuietCapMs = 4 + 120 + 50 + 10;

// Loads, opens COM3 at 9600, station 1, CH1.
frmMain &ready(WindowHarness &h)
{
    frmMain &w = h.loadOpen();
    h.edit("Slaveaddr")->setText("1");
    h.combo("CHx")->setCurrentIndex(0);
    return w;
}
} // namespace

class TestFrmMainWire : public QObject
{
    Q_OBJECT
private slots:
    void refusalIsNamed_data();
    void refusalIsNamed();
    void exceptionNames();
    void aGatewaysExceptionIsNotTheModulesRefusal();
    void secondRequestWaitsForTheFirst();
    void noReplyAtTheDeadline();
    void lateReplyIsOnlyLogged();
    void replyInTimeIsDecodedAfterTheDeadline();
    void writeFailureClosesThePanel();
    void noiseDoesNotHoldTheDeadline();
    void idleNoiseIsLogged();
    void lineLostWhileIdle();
    void valuesGoOutAsTyped_data();
    void valuesGoOutAsTyped();
    void monitorKeepsNewestWholeLines();
    void everyControlIsBound();
};

void TestFrmMainWire::refusalIsNamed_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("field"); // blanked by the click, stays blank
    QTest::addColumn<QByteArray>("refusal");
    const QByteArray read = withCrc(hex("018302"));
    for (const kd::Operation &op : kd::Operations()) {
        const kd::OpInfo &info = kd::OpInfoOf(op.op);
        if (info.action != kd::Action::Read)
            continue;
        const char *field = kd::ReadingControl(info.param);
        QTest::addRow("%s", op.button) << op.button << (field ? field : "") << read;
    }
    QTest::newRow("set station address") << "Command21"
                                         << "" << withCrc(hex("018602"));
    QTest::newRow("reset") << "Command83"
                           << "" << withCrc(hex("018602"));
    QTest::newRow("set K all") << "Command13"
                               << "" << withCrc(hex("019002"));
}

void TestFrmMainWire::refusalIsNamed()
{
    QFETCH(QString, button);
    QFETCH(QString, field);
    QFETCH(QByteArray, refusal);
    WindowHarness h;
    frmMain &w = ready(h);
    for (const char *name : {"fhGPRSaddr", "Array_Rp"})
        h.edit(name)->setText("7");
    h.click(button);
    QVERIFY(h.messages.shown.isEmpty());
    QString before;
    if (auto *box = w.findChild<QLineEdit *>(field))
        before = box->text();
    const QString monitor = w.MonitorText();
    h.reply(refusal);
    QCOMPARE(w.MonitorText(),
             monitor + QStringLiteral("接收: ") + CrLf + kd::GetHEXString(refusal) + CrLf
                 + QStringLiteral("异常应答: 非法数据地址 (02)") + CrLf);
    QCOMPARE(h.messages.texts(), QStringList{QStringLiteral("模块拒绝了该操作: 非法数据地址 (02)")});
    QCOMPARE(h.messages.shown[0].icon, Icon::Warning);
    if (auto *box = w.findChild<QLineEdit *>(field))
        QCOMPARE(box->text(), before);
    else if (auto *list = w.findChild<QComboBox *>(field))
        QCOMPARE(list->currentIndex(), -1);
    // The refusal ended the request: the next one goes out at once.
    h.lib.written.clear();
    h.click("Command25");
    QCOMPARE(h.lib.written.size(), 8);
}

void TestFrmMainWire::exceptionNames()
{
    QCOMPARE(kd::ExceptionName(1), QStringLiteral("非法功能 (01)"));
    QCOMPARE(kd::ExceptionName(3), QStringLiteral("非法数据值 (03)"));
    QCOMPARE(kd::ExceptionName(4), QStringLiteral("从站设备故障 (04)"));
    QCOMPARE(kd::ExceptionName(0x0B), QStringLiteral("网关目标设备无响应 (0B)"));
    QCOMPARE(kd::ExceptionName(0x41), QStringLiteral("异常码 (41)"));
}

// 0B comes from a gateway whose module did not answer: the message says so
// instead of blaming the module.
void TestFrmMainWire::aGatewaysExceptionIsNotTheModulesRefusal()
{
    WindowHarness h;
    frmMain &w = ready(h);
    h.click("Command25");
    const QByteArray refusal = withCrc(hex("01830B"));
    const QString monitor = w.MonitorText();
    h.reply(refusal);
    QCOMPARE(w.MonitorText(),
             monitor + QStringLiteral("接收: ") + CrLf + kd::GetHEXString(refusal) + CrLf
                 + QStringLiteral("异常应答: 网关目标设备无响应 (0B)") + CrLf);
    QCOMPARE(h.messages.texts(),
             QStringList{QStringLiteral(
                 "网关未能连到模块: 网关目标设备无响应 (0B)。请检查模块的电源、接线、站地址和网关的串口设置")});
    QCOMPARE(kd::RefusalMessage(0x02), QStringLiteral("模块拒绝了该操作: 非法数据地址 (02)"));
}

void TestFrmMainWire::secondRequestWaitsForTheFirst()
{
    // Once a K read clicked while the temperature's reply was late took the
    // temperature into the K field.
    WindowHarness h;
    frmMain &w = ready(h);
    h.click("Command8");
    h.clock.advance(100);
    h.click("Command9");
    QCOMPARE(kd::GetHEXString(h.lib.written), QStringLiteral("01 03 00 28 00 01 04 02"));
    QCOMPARE(w.MonitorText().count(QStringLiteral("发送")), 1);
    h.clock.advance(500);
    h.reply(Temp25);
    QCOMPARE(h.edit("CH1")->text(), QStringLiteral("25"));
    QCOMPARE(h.edit("Array_Rp")->text(), QStringLiteral(" "));
    // The K read went out once the temperature was answered.
    QCOMPARE(kd::GetHEXString(h.lib.written.mid(8)).left(17), QStringLiteral("01 03 06 04 00 01"));
    h.reply(withCrc(hex("01030203E8")));
    QCOMPARE(h.edit("Array_Rp")->text(), QStringLiteral("1000"));
    QCOMPARE(h.edit("CH1")->text(), QStringLiteral("25"));
    QVERIFY(!w.MonitorText().contains(QStringLiteral("无应答")));
}

void TestFrmMainWire::noReplyAtTheDeadline()
{
    WindowHarness h;
    frmMain &w = ready(h);
    h.click("Command8");
    h.click("Command25"); // waits behind the silent one
    h.clock.advance(NoReplyAfterMs - 1);
    QVERIFY(!w.MonitorText().contains(QStringLiteral("无应答")));
    QCOMPARE(h.lib.written.size(), 8);
    h.clock.advance(1);
    QVERIFY(w.MonitorText().endsWith(QStringLiteral("无应答") + CrLf + QStringLiteral("发送: ") + CrLf
                                     + QStringLiteral("01 03 00 20 00 01 85 C0") + CrLf));
    QCOMPARE(h.lib.written.size(), 16);
    QVERIFY(h.messages.shown.isEmpty());
}

void TestFrmMainWire::lateReplyIsOnlyLogged()
{
    WindowHarness h;
    frmMain &w = ready(h);
    h.click("Command8");
    h.clock.advance(1500); // past the deadline: "无应答"
    h.reply(Temp25);
    QCOMPARE(h.edit("CH1")->text(), QStringLiteral(" "));
    QVERIFY(w.MonitorText().endsWith(QStringLiteral("无应答") + CrLf + QStringLiteral("接收: ") + CrLf
                                     + kd::GetHEXString(Temp25) + CrLf));
}

void TestFrmMainWire::replyInTimeIsDecodedAfterTheDeadline()
{
    // The reply completes inside the deadline but is reported and decoded
    // after it (end of burst, then the 300 ms wait): it still counts.
    WindowHarness h;
    frmMain &w = ready(h);
    h.click("Command8");
    h.clock.advance(950);
    h.reply(Temp25);
    QCOMPARE(h.edit("CH1")->text(), QStringLiteral("25"));
    h.clock.advance(2000);
    QVERIFY(!w.MonitorText().contains(QStringLiteral("无应答")));
}

// A line that keeps sending and never answers: each request still ends at its
// own deadline, the waiting one goes out after it (not in a burst once the
// noise stops), and the noise is logged when it ends.
void TestFrmMainWire::noiseDoesNotHoldTheDeadline()
{
    WindowHarness h;
    frmMain &w = ready(h);
    h.click("Command8");
    h.click("Command25");
    int noise = 0;
    const auto noiseFor = [&](int ms) {
        for (int t = 0; t < ms; t += 10, ++noise) {
            h.lib.incoming[3] += QByteArray(1, char(0xAA));
            h.clock.advance(10);
        }
    };
    // Noise every 10 ms until `done` holds; when it did (0: not in `ms`).
    const auto noiseUntil = [&](const std::function<bool()> &done, int ms) -> uint64_t {
        for (int t = 0; t < ms && !done(); t += 10)
            noiseFor(10);
        return done() ? h.clock.elapsed() : 0;
    };
    const auto noReplies = [&] { return w.MonitorText().count(QStringLiteral("无应答")); };
    const uint64_t sent = h.clock.elapsed();
    noiseFor(NoReplyAfterMs - 10);
    QCOMPARE(noReplies(), 0);
    QCOMPARE(h.lib.written.size(), 8);
    const uint64_t first = noiseUntil([&] { return noReplies() == 1; }, NoisyEndMs + 20);
    QVERIFY(first > 0);
    QVERIFY2(first - sent <= uint64_t(NoReplyAfterMs + NoisyEndMs + 10), qPrintable(QString::number(first - sent)));
    // The module temperature read, once the line was quiet or the wait ran out.
    const uint64_t second = noiseUntil([&] { return h.lib.written.size() == 16; }, NoisyQuietCapMs + 20);
    QVERIFY(second > 0);
    QVERIFY(second - first <= uint64_t(NoisyQuietCapMs + 10));
    noiseFor(NoReplyAfterMs - 20);
    QCOMPARE(noReplies(), 1);
    QVERIFY(noiseUntil([&] { return noReplies() == 2; }, NoisyEndMs + 30) > 0);
    QCOMPARE(h.lib.written.size(), 16);
    QVERIFY(!w.MonitorText().contains(QStringLiteral("接收")));
    // Silence: the noise is shown for what it is, nothing is decoded.
    h.clock.advance(1000);
    QVERIFY(w.MonitorText().endsWith(QStringLiteral("接收: ") + CrLf + QStringLiteral("AA")
                                     + QStringLiteral(" AA").repeated(noise - 1) + CrLf));
    QCOMPARE(h.edit("CH1")->text(), QStringLiteral(" "));
    QCOMPARE(h.edit("NtcTemp")->text(), QString());
    QVERIFY(h.messages.shown.isEmpty());
}

void TestFrmMainWire::idleNoiseIsLogged()
{
    WindowHarness h;
    frmMain &w = ready(h);
    const QString before = w.MonitorText();
    h.reply(hex("00FF13"));
    QCOMPARE(w.MonitorText(), before + QStringLiteral("接收: ") + CrLf + QStringLiteral("00 FF 13") + CrLf);
}

// The device goes away while nothing is asked: the next poll notices, the
// panel says so once and closes, ready to open again.
void TestFrmMainWire::lineLostWhileIdle()
{
    WindowHarness h;
    frmMain &w = ready(h);
    h.lib.hungUp.insert(3);
    h.clock.advance(50);
    QCOMPARE(h.messages.shown.size(), 1);
    QVERIFY2(h.messages.shown[0].text.contains(QStringLiteral("COM3 (/dev/fake3) 已断开"))
                 && h.messages.shown[0].text.contains(QStringLiteral("串口已关闭")),
             qPrintable(h.messages.shown[0].text));
    QVERIFY(!w.oComm()->PortOpen());
    QVERIFY(h.lib.openPorts.isEmpty());
    QVERIFY(h.get<QPushButton>("cmdOpenPort")->isEnabled());
    QVERIFY(!h.get<QPushButton>("cmdClosePort")->isEnabled());
    QVERIFY(h.combo("Combt")->isEnabled());
    h.clock.advance(1000);
    QCOMPARE(h.messages.shown.size(), 1);
    // Back again: it opens and works.
    h.lib.hungUp.clear();
    h.click("cmdOpenPort");
    QVERIFY(w.oComm()->PortOpen());
    h.click("Command8");
    h.reply(Temp25);
    QCOMPARE(h.edit("CH1")->text(), QStringLiteral("25"));
    QCOMPARE(h.messages.shown.size(), 1);
}

void TestFrmMainWire::writeFailureClosesThePanel()
{
    WindowHarness h;
    frmMain &w = ready(h);
    const QString monitor = w.MonitorText();
    h.lib.results["sio_write"] = SIO_ABORTWRITE;
    h.click("Command25");
    QCOMPARE(w.MonitorText(), monitor); // nothing claims it went out
    QCOMPARE(h.messages.shown.size(), 1);
    QVERIFY(h.messages.shown[0].text.contains(QStringLiteral("串口已关闭")));
    QVERIFY(!w.oComm()->PortOpen());
    QVERIFY(h.get<QPushButton>("cmdOpenPort")->isEnabled());
    QVERIFY(!h.get<QPushButton>("cmdClosePort")->isEnabled());
    for (const char *name : {"ComboPort", "Combt", "StopBit", "Parity"})
        QVERIFY(h.get<QWidget>(name)->isEnabled());
    // Once: the next click only says the port is closed.
    h.click("Command25");
    QCOMPARE(h.messages.texts().last(), QStringLiteral("串口未打开!"));
    // And it can be opened again.
    h.lib.results.remove("sio_write");
    h.click("cmdOpenPort");
    QVERIFY(w.oComm()->PortOpen());
}

void TestFrmMainWire::valuesGoOutAsTyped_data()
{
    QTest::addColumn<QString>("set");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("word"); // on the wire
    QTest::addColumn<QString>("read");
    QTest::addColumn<QString>("shows"); // after reading it back
    QTest::newRow("K 65535") << "Command10"
                             << "Array_Rp"
                             << "65535"
                             << "FF FF"
                             << "Command9"
                             << "65535";
    QTest::newRow("B 40000") << "B_set"
                             << "Array_Bx"
                             << "40000"
                             << "9C 40"
                             << "B_read"
                             << "40000";
    QTest::newRow("B -1") << "B_set"
                          << "Array_Bx"
                          << "-1"
                          << "FF FF"
                          << "B_read"
                          << "65535";
    QTest::newRow("B 65535, as shown") << "B_set"
                                       << "Array_Bx"
                                       << "65535"
                                       << "FF FF"
                                       << "B_read"
                                       << "65535";
}

void TestFrmMainWire::valuesGoOutAsTyped()
{
    QFETCH(QString, set);
    QFETCH(QString, box);
    QFETCH(QString, typed);
    QFETCH(QString, word);
    QFETCH(QString, read);
    QFETCH(QString, shows);
    WindowHarness h;
    ready(h);
    h.edit(box)->setText(typed);
    h.click(set);
    QVERIFY(h.messages.shown.isEmpty());
    const QByteArray frame = h.lib.written;
    QCOMPARE(kd::GetHEXString(frame.mid(4, 2)), word);
    h.reply(frame); // the module echoes a write
    h.lib.written.clear();
    h.click(read);
    QByteArray value = hex("010302");
    value += frame.mid(4, 2);
    h.reply(withCrc(value));
    QCOMPARE(h.edit(box)->text(), shows);
}

void TestFrmMainWire::monitorKeepsNewestWholeLines()
{
    WindowHarness h;
    frmMain &w = h.load();
    for (int i = 0; i < 6000; ++i)
        w.AppendMonitor(QStringLiteral("line %1").arg(i));
    const QStringList lines = w.MonitorText().split(CrLf);
    QCOMPARE(lines.size(), 5000);
    QCOMPARE(lines.last(), QString());
    QCOMPARE(lines.first(), QStringLiteral("line 1001"));
    QCOMPARE(lines[lines.size() - 2], QStringLiteral("line 5999"));
    h.click("Command23");
    w.AppendMonitor(QStringLiteral("a"));
    QCOMPARE(w.MonitorText(), QStringLiteral(" a") + CrLf);
}

void TestFrmMainWire::everyControlIsBound()
{
    // The tables name only controls the window has, of the right kind; a bare
    // widget lacks them all, which stops the program (checked in a child
    // process, since it ends the process).
    WindowHarness h;
    frmMain &w = h.load();
    const auto bound = kd::bindControls(w);
    for (const kd::Operation &op : kd::Operations())
        QVERIFY2(bound.value(op.button), op.button);
    if (qEnvironmentVariableIsSet("KD_BIND_BARE")) {
        QWidget bare;
        kd::bindControls(bare);
        return;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KD_BIND_BARE", "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"everyControlIsBound"});
    QVERIFY(child.waitForFinished(30000));
    QVERIFY(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0);
    QVERIFY2(child.readAll().contains("the window has no QPushButton named Command8"),
             "the first missing name is reported");
}

QTEST_MAIN(TestFrmMainWire)
#include "tst_frmmain_wire.moc"
