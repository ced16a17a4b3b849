// End to end: the main window on the real serial library, talking to the
// module simulator over a pseudo-terminal in real time. Read buttons must
// show the simulator's values; set buttons must change its registers (its
// log says "SET 0xADDR = value"); faults on the line must change nothing.
#include "e2e_ui/e2ewindow.h"
#include "indicator.h"
#include "support/ptypair.h"

#include <QtTest>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

using namespace kd;

namespace {
// Long enough for a reply over the pty, the end-of-burst silence and the
// reply wait, with room for a loaded machine.
constexpr int ReplyTimeoutMs = 5000;
} // namespace

// Each test builds its own simulator or pseudo-terminal pair and its own window as locals, so
// registers, monitor text and messages start fresh and a test or a data row can run alone. Where a
// test waits on both sides, it checks the simulator's log first and the window's reply count after
// it, so a failure tells which end went quiet.
class TestE2EWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void readButtons_data();
    void readButtons();
    void inputIndicators();
    void setButtons_data();
    void setButtons();
    void corruptedReplyChangesNothing();
    void splitReplyIsOneFrame();
    void delayedReplyLandsInItsField();
    void refusalIsNamed();
    void lostLineClosesThePanel();
    void lostWhileIdleClosesThePanel();
    void noisyLineStillEndsAtTheDeadline();
    void failedOpensSayWhy_data();
    void failedOpensSayWhy();
    void restartTakesTheNewStation();
    void resetWithinTheWindow();
};

void TestE2EWindow::initTestCase()
{
    // A failure in initTestCase makes Qt Test skip the test functions, so an unbuilt simulator
    // gives one clear message instead of a timeout in each test.
    if (!QFileInfo(ModuleSimulator::program()).isExecutable())
        QFAIL(qPrintable("the module simulator is not built: " + ModuleSimulator::program()));
}

void TestE2EWindow::readButtons_data()
{
    // The channel column is the zero-based position in CHx, and -1 clears the selection: those
    // rows read values of the whole module and must work with no channel picked. The control
    // column names the box or list in which the answer must appear.
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("expected");
    // No temperature is set for channel 1 in readButtons, so 25 is the simulator's own default.
    // The same holds for the other expected values that have no matching start option there, such
    // as K, B and the types.
    QTest::newRow("temperature CH1") << "Command8" << 0 << "CH1"
                                     << "25";
    // Channel 2's value is still expected in the control called CH1: one box serves whichever
    // channel is picked in CHx.
    QTest::newRow("temperature CH2") << "Command8" << 1 << "CH1"
                                     << "-12.5";
    // A broken sensor must show the error word, not a number that could pass for a temperature.
    QTest::newRow("broken sensor CH3") << "Command8" << 2 << "CH1"
                                       << "错误";
    QTest::newRow("resistance CH4") << "Command11" << 3 << "resistance"
                                    << "1234";
    QTest::newRow("module temperature") << "Command25" << -1 << "NtcTemp"
                                        << "31.5";
    QTest::newRow("id") << "Command58" << -1 << "random_ID"
                        << "4660";
    QTest::newRow("offset CH4") << "Command2" << 3 << "just1"
                                << "-1.5";
    QTest::newRow("K CH1") << "Command9" << 0 << "Array_Rp"
                           << "1000";
    QTest::newRow("B CH1") << "B_read" << 0 << "Array_Bx"
                           << "3950";
    QTest::newRow("type CH4") << "Command27" << 3 << "Array_type_CH1"
                              << "NTC";
    QTest::newRow("type CH3") << "Command27" << 2 << "Array_type_CH1"
                              << "K";
    QTest::newRow("enable CH1") << "Command15" << 0 << "CH_EN"
                                << "开启";
    // Depends on "--disabled 3" in readButtons. The option counts channels from 1 while this
    // column counts from 0, so channel 3 is position 2.
    QTest::newRow("enable CH3 off") << "Command15" << 2 << "CH_EN"
                                    << "关闭";
    QTest::newRow("station address") << "Command20" << -1 << "fhGPRSaddr"
                                     << "1";
    QTest::newRow("baud") << "Command7" << -1 << "bt"
                          << "9600";
    QTest::newRow("stop bits") << "Command65" << -1 << "usart_stop"
                               << "1.0";
    QTest::newRow("parity") << "Command57" << -1 << "usart_PS"
                            << "NONE";
}

void TestE2EWindow::readButtons()
{
    QFETCH(QString, button);
    QFETCH(int, channel);
    QFETCH(QString, control);
    QFETCH(QString, expected);
    E2EWindow e;
    // One set of options serves all the rows, so changing a value here means changing its row in
    // readButtons_data too. The oddities sit on separate channels where they would clash: channel
    // 3 is broken and disabled, channel 4 has the resistance and the offset.
    QVERIFY(e.start({"--temp", "2=-12.5", "--broken", "3", "--resistance", "4=1234", "--id", "4660", "--offset",
                     "4=-1.5", "--disabled", "3"}));
    e.combo("CHx")->setCurrentIndex(channel);
    e.click(button);
    // The three waits follow the exchange: the request reached the module, the module answered,
    // the window took the answer. The box is compared only after the last one, since the simulator
    // logs its reply before the window has to have decoded it.
    QVERIFY(!e.sim.waitForLine("^RX ").isEmpty());
    QVERIFY(!e.sim.waitForLine("^TX ").isEmpty());
    QVERIFY2(QTest::qWaitFor([&] { return e.receivedLines() == 1; }, ReplyTimeoutMs), qPrintable(e.w->MonitorText()));
    QCOMPARE(e.shown(control), expected);
    QVERIFY(e.messages.shown.isEmpty());
}

void TestE2EWindow::inputIndicators()
{
    E2EWindow e;
    // 10 is binary 1010, lowest bit first: bit 0 is clear, so IOIN1 is black; bit 1 is set, so
    // IOIN2 is red; then black and red again for IOIN3 and IOIN4. A pattern that isn't symmetric
    // also catches a reversed bit order.
    QVERIFY(e.start({"--inputs", "10"}));
    e.click("Command18");
    QVERIFY(QTest::qWaitFor([&] { return e.receivedLines() == 1; }, ReplyTimeoutMs));
    const QColor red(255, 0, 0), black(0, 0, 0);
    const QList<QColor> expected{black, red, black, red};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(e.w->findChild<IndicatorCircle *>(QStringLiteral("IOIN%1").arg(i + 1))->fillColor(), expected[i]);
}

void TestE2EWindow::setButtons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("value");    // box text, or list position
    QTest::addColumn<QStringList>("sets"); // the simulator's SET lines, in order

    // Builds one pattern per register. For 0x01F6 and "-128" the number becomes "1f6", then "1F6",
    // then "01F6", giving "^SET 0x01F6 = -128 ". The space at the end matters: without it, an
    // expected value of 1 would also match a line that sets 16.
    auto sets = [](std::initializer_list<int> regs, const QString &v) {
        QStringList out;
        for (int r : regs)
            out << QStringLiteral("^SET 0x%1 = %2 ")
                       .arg(QString::number(r, 16).toUpper().rightJustified(4, QLatin1Char('0')), v);
        return out;
    };
    // The offset goes out in tenths of a degree with its sign kept: -12.8 in the box is -128 in
    // the register.
    QTest::newRow("offset CH3 -12.8") << "Command3" << 2 << "just1"
                                      << "-12.8" << sets({0x01F6}, "-128");
    QTest::newRow("K CH1") << "Command10" << 0 << "Array_Rp"
                           << "2000" << sets({0x0604}, "2000");
    // The button for all channels must fill four registers in a row, one per channel, with no
    // channel selected.
    QTest::newRow("K all") << "Command13" << -1 << "Array_Rp"
                           << "1500" << sets({0x0604, 0x0605, 0x0606, 0x0607}, "1500");
    // B is written as typed, without scaling, and a negative value must survive: -5 stays -5.
    // Channel 2 is the first B register plus one, 0x05F0 + 1 = 0x05F1.
    QTest::newRow("B CH2") << "B_set" << 1 << "Array_Bx"
                           << "-5" << sets({0x05F1}, "-5");
    QTest::newRow("B all") << "Command14" << -1 << "Array_Bx"
                           << "100" << sets({0x05F0, 0x05F1, 0x05F2, 0x05F3}, "100");
    QTest::newRow("type CH4 PT100") << "Command26" << 3 << "Array_type_CH1"
                                    << "0" << sets({0x00DF}, "0");
    // The list position is not the register value here: position 2 is type K and must be written
    // as 16. For PT100 in the row above, the two happen to be equal (0 and 0).
    QTest::newRow("type all K") << "Command12" << -1 << "Array_type_CH1"
                                << "2" << sets({0x00DC, 0x00DD, 0x00DE, 0x00DF}, "16");
    QTest::newRow("enable CH2 off") << "Command16" << 1 << "CH_EN"
                                    << "0" << sets({0x0259}, "0");
    QTest::newRow("enable all on") << "Command17" << -1 << "CH_EN"
                                   << "1" << sets({0x0258, 0x0259, 0x025A, 0x025B}, "1");
    QTest::newRow("station address 5") << "Command21" << -1 << "fhGPRSaddr"
                                       << "5" << sets({0x001E}, "5");
    // For the baud rate, unlike the sensor type, the register takes the list position itself:
    // 19200 is position 6 and is written as 6.
    QTest::newRow("baud 19200") << "Command6" << -1 << "bt"
                                << "6" << sets({0x001F}, "6");
    QTest::newRow("stop bits 2.0") << "Command64" << -1 << "usart_stop"
                                   << "2" << sets({0x0022}, "2");
    QTest::newRow("parity ODD") << "Command60" << -1 << "usart_PS"
                                << "1" << sets({0x0023}, "1");
}

void TestE2EWindow::setButtons()
{
    QFETCH(QString, button);
    QFETCH(int, channel);
    QFETCH(QString, control);
    QFETCH(QString, value);
    QFETCH(QStringList, sets);
    E2EWindow e;
    QVERIFY(e.start({}));
    e.combo("CHx")->setCurrentIndex(channel);
    // The row doesn't say what kind of control it names. When combo() finds no list of that name,
    // the value is typed into a text box; otherwise it is read as a list position.
    if (QComboBox *c = e.combo(control))
        c->setCurrentIndex(value.toInt());
    else
        e.edit(control)->setText(value);
    e.click(button);
    // Checked straight after the click, so a value the window turns down with a message fails here
    // and not as a timeout on a request that never went out.
    QVERIFY(e.messages.shown.isEmpty());
    QVERIFY(!e.sim.waitForLine("^RX ").isEmpty());
    for (const QString &set : sets)
        QVERIFY2(!e.sim.waitForLine(set).isEmpty(), qPrintable(set));
    // The echo comes back and is logged.
    QVERIFY(!e.sim.waitForLine("^TX ").isEmpty());
    QVERIFY(QTest::qWaitFor([&] { return e.receivedLines() == 1; }, ReplyTimeoutMs));
    // After the echo no command may stay pending, or a later reply could be matched to this one.
    QCOMPARE(e.w->PendingCmd(), 0);
}

void TestE2EWindow::delayedReplyLandsInItsField()
{
    // The temperature's reply is 700 ms late and a K read is clicked in
    // between: the K read waits, and each value lands where it belongs.
    E2EWindow e;
    // The fault count of 1 delays the first reply only, so the K read is answered at once when its
    // turn comes.
    QVERIFY(e.start({"--delay", "700", "--fault-count", "1"}));
    e.combo("CHx")->setCurrentIndex(0);
    e.click("Command8");
    // The temperature's request is on the module's side, its reply held back.
    QVERIFY(!e.sim.waitForLine("^RX ").isEmpty());
    // Clicked only after the simulator has logged the first request, so the temperature read is
    // certainly under way and the K read has to queue behind it.
    e.click("Command9");
    QVERIFY(QTest::qWaitFor([&] { return e.receivedLines() == 2; }, 3 * ReplyTimeoutMs));
    QCOMPARE(e.edit("CH1")->text(), QStringLiteral("25"));
    QCOMPARE(e.edit("Array_Rp")->text(), QStringLiteral("1000"));
    // The 700 ms delay must stay inside the window's reply deadline; a "no reply" line would mean
    // the first read was given up and not waited for.
    QVERIFY(!e.w->MonitorText().contains(QStringLiteral("无应答")));
}

void TestE2EWindow::refusalIsNamed()
{
    E2EWindow e;
    // The simulator refuses one request with exception code 2, which the window must put into
    // words.
    QVERIFY(e.start({"--exception", "2", "--fault-count", "1"}));
    e.combo("CHx")->setCurrentIndex(0);
    e.click("Command8");
    QVERIFY(QTest::qWaitFor([&] { return !e.messages.shown.isEmpty(); }, ReplyTimeoutMs));
    QCOMPARE(e.messages.texts(), QStringList{QStringLiteral("模块拒绝了该操作: 非法数据地址 (02)")});
    // With no value to show, the box holds a single space, not an empty string; the comparison is
    // exact.
    QCOMPARE(e.edit("CH1")->text(), QStringLiteral(" "));
    // The reply reads as station 01, function 83 (the read function 03 with its top bit set, the
    // Modbus mark of an exception), code 02, then the checksum C0 F1. The explanation must follow
    // the raw bytes as the last line of the monitor.
    QVERIFY(e.w->MonitorText().endsWith(QStringLiteral("接收: \r\n01 83 02 C0 F1\r\n异常应答: 非法数据地址 (02)\r\n")));
    // The fault was for one reply only: the next read shows its value.
    e.click("Command8");
    QVERIFY(QTest::qWaitFor([&] { return e.edit("CH1")->text() == QStringLiteral("25"); }, ReplyTimeoutMs));
}

void TestE2EWindow::lostLineClosesThePanel()
{
    // The module's end of the line goes away (an adapter pulled): the next
    // request cannot be written, and the panel says so once and closes.
    E2EWindow e;
    QVERIFY(e.start({}));
    const QString monitor = e.w->MonitorText();
    QVERIFY(e.sim.stop());
    e.click("Command25");
    // There is no wait between the click and these checks: the failed write must be reported and
    // the port closed before the click returns.
    QCOMPARE(e.messages.shown.size(), 1);
    QVERIFY2(e.messages.shown[0].text.contains(QStringLiteral("串口已关闭")), qPrintable(e.messages.shown[0].text));
    // The monitor stays as it was, so a request that could not be written is not logged as sent.
    QCOMPARE(e.w->MonitorText(), monitor);
    QVERIFY(!e.w->oComm()->PortOpen());
    // The open button and the rate list must be usable again, so that the user can plug the
    // adapter back in and reopen.
    QVERIFY(e.w->findChild<QPushButton *>("cmdOpenPort")->isEnabled());
    QVERIFY(e.combo("Combt")->isEnabled());
}

void TestE2EWindow::lostWhileIdleClosesThePanel()
{
    // Nothing is asked when the module's end goes away: the poll notices.
    E2EWindow e;
    QVERIFY(e.start({}));
    QVERIFY(e.sim.stop());
    // No button is clicked after the simulator stops, so the event loop has to run here for the
    // window's own polling to find the loss.
    QTRY_COMPARE_WITH_TIMEOUT(e.messages.shown.size(), 1, ReplyTimeoutMs);
    QVERIFY2(e.messages.shown[0].text.contains(QStringLiteral("已断开")), qPrintable(e.messages.shown[0].text));
    QVERIFY(!e.w->oComm()->PortOpen());
    QVERIFY(e.w->findChild<QPushButton *>("cmdOpenPort")->isEnabled());
    // Later polls would meet the same dead port; half a second more shows that the message is not
    // repeated.
    QTest::qWait(500);
    QCOMPARE(e.messages.shown.size(), 1);
}

void TestE2EWindow::noisyLineStillEndsAtTheDeadline()
{
    // Another device chatters on the line at about the line's rate and never
    // answers: the request ends with "无应答" all the same, and the chatter is
    // shown once it stops.
    PtyPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.error()));
    E2EWindow e;
    QVERIFY(e.open(pair.pathA()));
    // Non-blocking, because the noise is written from the same thread that runs the window: a full
    // terminal buffer would otherwise freeze both. O_NOCTTY keeps the device from becoming the
    // test's controlling terminal.
    const int peer = ::open(QFile::encodeName(pair.pathB()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(peer >= 0);
    QTimer noise;
    noise.setTimerType(Qt::PreciseTimer);
    QObject::connect(&noise, &QTimer::timeout, [peer] { (void)!::write(peer, "\x55\x55\x55\x55\x55", 5); });
    // Five bytes every 5 ms is 1000 bytes a second, while 9600 baud at ten bits a character
    // carries 960. The line therefore hardly falls silent, and a deadline that restarted with each
    // byte would never be reached.
    noise.start(5);
    e.click("Command25");
    QTRY_VERIFY_WITH_TIMEOUT(e.w->MonitorText().contains(QStringLiteral("无应答")), ReplyTimeoutMs);
    // Must be checked before the noise stops: until there is a silence the burst has no end, and
    // its bytes are not shown.
    QVERIFY(!e.w->MonitorText().contains(QStringLiteral("接收")));
    noise.stop();
    QTRY_VERIFY_WITH_TIMEOUT(e.w->MonitorText().contains(QStringLiteral("接收: \r\n55 55 55 55")), ReplyTimeoutMs);
    QCOMPARE(e.shown("NtcTemp"), QString());
    QVERIFY(e.messages.shown.isEmpty());
    ::close(peer);
}

void TestE2EWindow::failedOpensSayWhy_data()
{
    // "missing", "held" and "sim" are keywords that the test turns into paths; another entry, such
    // as /dev/null, is used as the path itself. The last column is only a part of the expected
    // message.
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QString>("says");
    QTest::newRow("not a serial port") << "/dev/null"
                                       << "9600"
                                       << "不是可用的串口";
    QTest::newRow("device gone") << "missing"
                                 << "9600"
                                 << "不存在";
    QTest::newRow("held by another program") << "held"
                                             << "9600"
                                             << "已被其他程序占用";
    QTest::newRow("43000") << "sim"
                           << "43000"
                           << "本软件不支持43000波特率";
}

void TestE2EWindow::failedOpensSayWhy()
{
    QFETCH(QString, device);
    QFETCH(QString, rate);
    QFETCH(QString, says);
    ModuleSimulator sim;
    // Started for all rows, even those that don't use it, because the second library below is
    // built on its path in each case.
    QVERIFY2(sim.start({"--fixed"}), qPrintable(sim.error()));
    QTemporaryDir dir;
    QString path = device;
    if (device == "missing")
        path = dir.filePath("gone");
    else if (device == "sim" || device == "held")
        path = sim.linkPath();
    // Another program (a second window's serial library) holds the device.
    PosixSerialLib other(QStringList{sim.linkPath()});
    // Port 1 is the first path in the library's list. It is opened before the window tries, and
    // "other" lives to the end of the test, so the device stays held throughout.
    if (device == "held")
        QCOMPARE(other.sio_open(1), SIO_OK);
    RecordingMessages messages;
    // The library and the messages are declared before the window, so they are destroyed after it.
    PosixSerialLib lib(QStringList{path});
    MainWindowEnv env{lib,
                      GetTickCount,
                      [](QObject *p) -> Timer * { return new QtTimer(p); },
                      messages,
                      QStringLiteral("kd7263-tool"),
                      dir.path()};
    frmMain w(env);
    // The temporary QFile creates the file and closes it at once. It has to exist before Load, so
    // that the port gets into the list, and is removed before the open button is clicked. In the
    // other rows the removal finds nothing.
    if (device == "missing")
        QFile(path).open(QIODevice::WriteOnly); // present at load, gone at open
    w.Load();
    QFile::remove(dir.filePath("gone"));
    auto *ports = w.findChild<QComboBox *>("ComboPort");
    auto *rates = w.findChild<QComboBox *>("Combt");
    QCOMPARE(ports->count(), 1);
    ports->setCurrentIndex(0);
    rates->setCurrentIndex(rates->findText(rate));
    QTest::mouseClick(w.findChild<QPushButton *>("cmdOpenPort"), Qt::LeftButton);
    // A failed open must leave one message, a closed port and the line settings still enabled, so
    // that the user can change them and try again.
    QVERIFY(!w.oComm()->PortOpen());
    QCOMPARE(messages.shown.size(), 1);
    QVERIFY2(messages.shown[0].text.contains(says), qPrintable(messages.shown[0].text));
    for (const char *name : {"Combt", "StopBit", "Parity"})
        QVERIFY(w.findChild<QWidget *>(name)->isEnabled());
}

void TestE2EWindow::corruptedReplyChangesNothing()
{
    E2EWindow e;
    // Only the first reply has a bad checksum, which lets the second read prove that the window
    // recovers.
    QVERIFY(e.start({"--bad-crc", "--fault-count", "1"}));
    e.combo("CHx")->setCurrentIndex(0);
    e.click("Command8");
    QVERIFY(!e.sim.waitForLine("^FAULT bad crc").isEmpty());
    QVERIFY(!e.sim.waitForLine("^TX ").isEmpty());
    // Taken after the simulator has logged its reply, so the text already holds what the window
    // wrote for the request. Comparing the whole text later shows that just the "no reply" line
    // was added.
    const QString monitor = e.w->MonitorText();
    // Once the request ends (past the end of the burst, the reply wait and
    // the deadline): the corrupted bytes are not shown, the silence is.
    QVERIFY(QTest::qWaitFor([&] { return e.w->MonitorText() != monitor; }, ReplyTimeoutMs));
    QCOMPARE(e.edit("CH1")->text(), QStringLiteral(" "));
    QCOMPARE(e.w->MonitorText(), monitor + QStringLiteral("无应答\r\n"));
    QCOMPARE(e.receivedLines(), 0);
    // The corrupted bytes were dropped: the next reply decodes alone.
    e.click("Command8");
    QVERIFY(QTest::qWaitFor([&] { return e.receivedLines() == 1; }, ReplyTimeoutMs));
    QCOMPARE(e.edit("CH1")->text(), QStringLiteral("25"));
}

void TestE2EWindow::splitReplyIsOneFrame()
{
    E2EWindow e;
    // The reply is cut after three bytes with a 60 ms pause. The window must not take the pause
    // for the end of the reply: it has to join both parts into one frame, counted once.
    QVERIFY(e.start({"--split", "60", "--split-at", "3"}));
    e.click("Command25");
    QVERIFY(QTest::qWaitFor([&] { return e.receivedLines() == 1; }, ReplyTimeoutMs));
    QCOMPARE(e.edit("NtcTemp")->text(), QStringLiteral("31.5"));
}

void TestE2EWindow::restartTakesTheNewStation()
{
    E2EWindow e;
    QVERIFY(e.start({"--restart-ms", "300"}));
    // Writing the station register does not yet move the module: the restart is still sent to the
    // old station, and Slaveaddr is changed only after it.
    e.edit("fhGPRSaddr")->setText("7");
    e.click("Command21");
    QVERIFY(!e.sim.waitForLine("^SET 0x001E = 7 ").isEmpty());
    QVERIFY(QTest::qWaitFor([&] { return e.receivedLines() == 1; }, ReplyTimeoutMs));
    e.click("Command59");
    // The restart leaves nothing pending, unlike the reset in resetWithinTheWindow, which waits
    // for its reply as command 7.
    QCOMPARE(e.w->PendingCmd(), 0);
    QVERIFY(!e.sim.waitForLine("^RESTART$").isEmpty());
    QVERIFY(!e.sim.waitForLine("^RESTARTED ").isEmpty());
    // Its echo is only logged; a request sent before that would have its
    // reply collected together with the echo.
    QVERIFY(QTest::qWaitFor([&] { return e.receivedLines() == 2; }, ReplyTimeoutMs));
    // The module now answers at station 7.
    e.edit("Slaveaddr")->setText("7");
    const int before = e.receivedLines();
    e.click("Command20");
    // On failure both logs are printed, since either side could be at fault: the module may still
    // be at station 1, or the window may have dropped the answer.
    QVERIFY2(QTest::qWaitFor([&] { return e.receivedLines() == before + 1; }, ReplyTimeoutMs),
             qPrintable(e.sim.lines().join('\n') + '\n' + e.w->MonitorText()));
    QCOMPARE(e.edit("fhGPRSaddr")->text(), QStringLiteral("7"));
}

void TestE2EWindow::resetWithinTheWindow()
{
    E2EWindow e;
    // The simulator and the window both start at 19200 and station 9, so the later read at 9600
    // and station 1 can succeed only if the reset took effect. The reset window of 600000 ms is
    // ten minutes, so a slow machine cannot miss it.
    QVERIFY(e.start({"--station", "9", "--baud", "19200", "--reset-window-ms", "600000"}, "19200", "9"));
    e.click("Command83");
    // Checked before the event loop runs again, while the reset still waits for its reply; the
    // success message comes only later.
    QCOMPARE(e.w->PendingCmd(), 7);
    QVERIFY(QTest::qWaitFor([&] { return !e.messages.shown.isEmpty(); }, ReplyTimeoutMs));
    QCOMPARE(e.messages.texts(), QStringList{QStringLiteral("复位成功")});
    QVERIFY(!e.sim.waitForLine("^RESET ").isEmpty());
    QVERIFY(QTest::qWaitFor([&] { return e.receivedLines() == 1; }, ReplyTimeoutMs));

    // Back to 9600, station 1: reopen there and read.
    e.click("cmdClosePort");
    // The rate is chosen between closing and opening, so the port is reopened at the module's new
    // speed.
    e.combo("Combt")->setCurrentIndex(e.combo("Combt")->findText("9600"));
    e.click("cmdOpenPort");
    QVERIFY(e.w->oComm()->PortOpen());
    e.edit("Slaveaddr")->setText("1");
    e.click("Command20");
    // The count goes on from the reset's reply, because closing and reopening the port does not
    // clear it: this read is the second.
    QVERIFY(QTest::qWaitFor([&] { return e.receivedLines() == 2; }, ReplyTimeoutMs));
    QCOMPARE(e.edit("fhGPRSaddr")->text(), QStringLiteral("1"));
}

// Provides the application object and event loop that the widgets and waits need. The moc include
// after it is required because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(TestE2EWindow)
#include "tst_e2e_window.moc"
