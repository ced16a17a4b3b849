// Reply decoding in the window: the 300 ms reply timer restarted by each end
// of a burst, the CRC gate, what each awaited code shows, and the log. Time is
// simulated; replies are played in through the fake serial library.
#include "catalogue.h"
#include "frametext.h"
#include "indicator.h"
#include "module_words.h"
#include "ui/windowharness.h"

#include <QtTest>

using namespace kd;

namespace {
QByteArray hex(const char *text)
{
    // fromHex skips characters that are not hex digits, so a mistyped test string yields other
    // bytes rather than an error.
    return QByteArray::fromHex(text);
}

// Takes the body by value, so the caller's bytes stay as they were and only the returned copy
// carries the checksum.
QByteArray withCrc(QByteArray body)
{
    const uint16_t crc = kd::Crc16(body);
    // Low byte first, the order Modbus RTU puts a CRC on the wire. Swapped, the frames built here
    // would fail the window's CRC gate and the tests would exercise nothing behind it.
    body.append(char(crc & 0xFF));
    body.append(char(crc >> 8));
    return body;
}

// An eight-byte write echo: station 01, function 06, register 0x0109, the word high byte first,
// then the CRC. The word is a parameter so that a test can build a valid frame carrying the wrong
// word.
QByteArray resetEcho(uint16_t word)
{
    return withCrc(hex("01060109") + QByteArray(1, char(word >> 8)) + QByteArray(1, char(word & 0xFF)));
}

// The header the log puts before each reply it accepts; the hex bytes and another line break
// follow it.
const QString Received = QStringLiteral("接收: \r\n");
} // namespace

// Qt Test pairs each slot with the _data slot of the same name and runs it once per row. Every
// test and row builds its own WindowHarness, so no window, clock or port state carries over.
class TestFrmMainReply : public QObject
{
    Q_OBJECT
private slots:
    void decode_data();
    void decode();
    void inputColours_data();
    void inputColours();
    void resetConfirmedBeforeItsLine();
    void resetEchoWithOtherWord();
    void brokenFrames_data();
    void brokenFrames();
    void shortFrameWithRightCrcIsOnlyLogged();
    void writeEchoIsOnlyLogged();
    void waitCountsFromTheLatestBurst();
    void sameReplyTwiceIsDecodedOnce();
    void autoFindOwnsTheTimer();
    void monitorOffLogsNothing();
};

// The button decides how the reply is read, so the same bytes can appear in several rows with
// different results. Rows use a literal checksum or let withCrc add one.
void TestFrmMainReply::decode_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("shows"); // text of the box, or of the list's selection ("" = none)

    // One frame, read differently by each request: 0xF800 is an error mark for the temperatures,
    // -2048 tenths or -204.8 for the offset, and 63488 unsigned for K.
    const QByteArray errorMark = hex("010302F800FB84");
    // Temperatures are signed tenths: 0x00FA is 250 and shows 25 without a decimal, while 0xFF38
    // in the next row is -200 and shows -20.
    QTest::newRow("temperature 25") << "Command8" << hex("01030200FA3807") << "CH1"
                                    << "25";
    QTest::newRow("temperature -20") << "Command8" << hex("010302FF38F866") << "CH1"
                                     << "-20";
    QTest::newRow("temperature error mark") << "Command8" << errorMark << "CH1"
                                            << "错误";
    QTest::newRow("module temperature error") << "Command25" << errorMark << "NtcTemp"
                                              << "错误";
    QTest::newRow("module temperature -0.5") << "Command25" << withCrc(hex("010302FFFB")) << "NtcTemp"
                                             << "-0.5";
    QTest::newRow("offset -204.8") << "Command2" << errorMark << "just1"
                                   << "-204.8";
    QTest::newRow("K 63488") << "Command9" << errorMark << "Array_Rp"
                             << "63488";
    QTest::newRow("B 65535") << "B_read" << withCrc(hex("010302FFFF")) << "Array_Bx"
                             << "65535";
    QTest::newRow("resistance 1000") << "Command11" << withCrc(hex("01030203E8")) << "resistance"
                                     << "1000";
    QTest::newRow("station address 247") << "Command20" << withCrc(hex("01030200F7")) << "fhGPRSaddr"
                                         << "247";
    QTest::newRow("id 0") << "Command58" << withCrc(hex("0103020000")) << "random_ID"
                          << "0";
    QTest::newRow("baud code 8 shows 9600") << "Command7" << hex("0103020008B982") << "bt"
                                            << "9600";
    QTest::newRow("baud code 0x0C none") << "Command7" << hex("010302000CB841") << "bt"
                                         << "";
    // Unlike 0x0C above, code 1 selects an entry, the one that reads "not supported"; an unknown
    // code leaves the list without a selection.
    QTest::newRow("baud code 1") << "Command7" << withCrc(hex("0103020001")) << "bt"
                                 << "不支持";
    QTest::newRow("type +-100mV") << "Command27" << hex("0103020023F99D") << "Array_type_CH1"
                                  << "+-100mV";
    QTest::newRow("type code 2 none") << "Command27" << hex("01030200023985") << "Array_type_CH1"
                                      << "";
    QTest::newRow("enable on") << "Command15" << hex("01030200017984") << "CH_EN"
                               << "开启";
    QTest::newRow("enable code 0x10 none") << "Command15" << hex("0103020010B988") << "CH_EN"
                                           << "";
    QTest::newRow("stop bits 1.5") << "Command65" << withCrc(hex("0103020001")) << "usart_stop"
                                   << "1.5";
    QTest::newRow("stop bits code 3 none") << "Command65" << withCrc(hex("0103020003")) << "usart_stop"
                                           << "";
    // The data word is 0x5502: only the low byte 0x02 picks the entry, and 0x55 must make no
    // difference.
    QTest::newRow("parity EVEN, high byte ignored") << "Command57" << withCrc(hex("0103025502")) << "usart_PS"
                                                    << "EVEN";
}

// Sends a request by its button, plays the row's reply in and checks the control, the log, the
// pending code and the timer together.
void TestFrmMainReply::decode()
{
    QFETCH(QString, button);
    QFETCH(QByteArray, reply);
    QFETCH(QString, control);
    QFETCH(QString, shows);
    WindowHarness h;
    frmMain &w = h.loadOpen();
    h.edit("Slaveaddr")->setText("1");
    h.combo("CHx")->setCurrentIndex(0);
    h.click(button);
    QVERIFY(h.messages.shown.isEmpty());
    const int pending = w.PendingCmd();
    // Taken after the click, so whatever sending added to the log is already in it and the
    // comparison below sees only what the reply adds.
    const QString before = w.MonitorText();
    h.reply(reply);
    // The row names either a list or a text box; findChild returns null when no list has that
    // name, and the box is checked instead.
    if (auto *c = w.findChild<QComboBox *>(control)) {
        QCOMPARE(c->currentText(), shows);
        // An empty currentText could also come from an entry with blank text; index -1 proves that
        // nothing is selected.
        if (shows.isEmpty())
            QCOMPARE(c->currentIndex(), -1);
    } else {
        QCOMPARE(h.edit(control)->text(), shows);
    }
    QCOMPARE(w.MonitorText(), before + Received + kd::GetHEXString(reply) + "\r\n");
    // Since the code outlives the decoding, it cannot tell by itself whether a reply is still
    // awaited; sameReplyTwiceIsDecodedOnce covers that case.
    QCOMPARE(w.PendingCmd(), pending); // the decoder never clears it
    QVERIFY(!w.Timer1()->isEnabled());
}

void TestFrmMainReply::inputColours_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QList<bool>>("red");
    // 0x0005 has bits 0 and 2 set, which are inputs 1 and 3. In the last row 0x0010 sets only bit
    // 4, beyond the four inputs, so none turns red.
    QTest::newRow("inputs 1 and 3") << hex("01030200057847") << QList<bool>{true, false, true, false};
    QTest::newRow("all four, high bits ignored") << withCrc(hex("010302FFFF")) << QList<bool>{true, true, true, true};
    QTest::newRow("none") << withCrc(hex("0103020010")) << QList<bool>{false, false, false, false};
}

void TestFrmMainReply::inputColours()
{
    QFETCH(QByteArray, reply);
    QFETCH(QList<bool>, red);
    WindowHarness h;
    frmMain &w = h.loadOpen();
    h.click("Command18");
    h.reply(reply);
    for (int i = 0; i < 4; ++i) {
        // Bit i belongs to the circle numbered i + 1, as the names count from 1.
        const auto *c = h.get<IndicatorCircle>(QStringLiteral("IOIN%1").arg(i + 1));
        QCOMPARE(c->fillColor(), red[i] ? QColor(255, 0, 0) : QColor(0, 0, 0));
    }
    QVERIFY(w.MonitorText().endsWith(kd::GetHEXString(reply) + "\r\n"));
}

void TestFrmMainReply::resetConfirmedBeforeItsLine()
{
    WindowHarness h;
    frmMain &w = h.loadOpen();
    h.edit("Slaveaddr")->setText("1");
    h.click("Command83");
    QCOMPARE(w.PendingCmd(), 7);
    QString monitorWhileShown;
    // Records the log at the moment the message appears. Comparing that with the text before the
    // reply proves the order: message first, log line second.
    h.messages.onShow = [&](const RecordingMessages::Shown &) { monitorWhileShown = w.MonitorText(); };
    const QString before = w.MonitorText();
    const QByteArray echo = resetEcho(kd::ResetWord);
    h.reply(echo);
    QCOMPARE(h.messages.texts(), QStringList{QStringLiteral("复位成功")});
    QCOMPARE(h.messages.shown[0].icon, MessageBoxes::Icon::None);
    QCOMPARE(h.messages.shown[0].title, QString());
    QCOMPARE(monitorWhileShown, before);
    QCOMPARE(w.MonitorText(), before + Received + kd::GetHEXString(echo) + "\r\n");
}

void TestFrmMainReply::resetEchoWithOtherWord()
{
    WindowHarness h;
    frmMain &w = h.loadOpen();
    h.click("Command83");
    // Flips one bit of the word's high byte. The CRC is computed over the changed word, so the
    // frame passes the gate and only the comparison of the word can withhold the message.
    const QByteArray echo = resetEcho(uint16_t(kd::ResetWord ^ 0x0100));
    h.reply(echo);
    QVERIFY(h.messages.shown.isEmpty());
    QVERIFY(w.MonitorText().endsWith(Received + kd::GetHEXString(echo) + "\r\n"));
}

void TestFrmMainReply::brokenFrames_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray good = hex("01030200FA3807");
    for (int i = 0; i < good.size(); ++i) {
        QByteArray b = good;
        // Flips a single bit in each byte in turn, the two CRC bytes included; a CRC-16 detects
        // every single-bit error, so all seven rows must be rejected.
        b[i] = char(b[i] ^ 0x10);
        QTest::addRow("byte %d changed", i) << b;
    }
    QTest::newRow("one byte") << hex("01");
    QTest::newRow("last byte missing") << good.left(6);
}

void TestFrmMainReply::brokenFrames()
{
    QFETCH(QByteArray, bytes);
    WindowHarness h;
    frmMain &w = h.loadOpen();
    h.combo("CHx")->setCurrentIndex(0);
    h.click("Command8");
    const QString before = w.MonitorText();
    h.reply(bytes);
    // A box with nothing decoded into it holds one space, not an empty string.
    QCOMPARE(h.edit("CH1")->text(), QStringLiteral(" "));
    // A frame that fails the CRC leaves no trace in the log, whereas a short one with a right CRC
    // is logged.
    QCOMPARE(w.MonitorText(), before);
    // The bytes were consumed: a good reply afterwards decodes alone.
    h.reply(hex("01030200FA3807"));
    QCOMPARE(h.edit("CH1")->text(), QStringLiteral("25"));
}

void TestFrmMainReply::shortFrameWithRightCrcIsOnlyLogged()
{
    WindowHarness h;
    frmMain &w = h.loadOpen();
    h.click("Command83");
    // The checksum is right but the frame ends before the register and word are complete, so the
    // decoder must check the length before it reads them.
    const QByteArray five = withCrc(hex("010601"));
    h.reply(five);
    QVERIFY(h.messages.shown.isEmpty());
    QVERIFY(w.MonitorText().endsWith(Received + kd::GetHEXString(five) + "\r\n"));

    // Three bytes under a read: no field changes, still logged.
    h.clock.advance(1000); // the reset's deadline passes
    h.combo("CHx")->setCurrentIndex(0);
    h.click("Command8");
    const QByteArray three = withCrc(hex("01"));
    h.reply(three);
    QCOMPARE(h.edit("CH1")->text(), QStringLiteral(" "));
    QVERIFY(w.MonitorText().endsWith(Received + kd::GetHEXString(three) + "\r\n"));
}

void TestFrmMainReply::writeEchoIsOnlyLogged()
{
    WindowHarness h;
    frmMain &w = h.loadOpen();
    h.edit("Slaveaddr")->setText("1");
    h.edit("fhGPRSaddr")->setText("247");
    h.click("Command21");
    // A write leaves no awaited code, so its echo has no decoder to go to, though it still passes
    // the CRC gate into the log.
    QCOMPARE(w.PendingCmd(), 0);
    const QByteArray echo = withCrc(hex("0106001E00F7"));
    const QString before = w.MonitorText();
    h.reply(echo);
    // The expected bytes are spelled out except the CRC, which is the last five characters: two
    // hex pairs and the space between them.
    QCOMPARE(w.MonitorText(), before + Received + "01 06 00 1E 00 F7 " + kd::GetHEXString(echo).right(5) + "\r\n");
    QCOMPARE(h.edit("fhGPRSaddr")->text(), QStringLiteral("247"));
    QVERIFY(h.messages.shown.isEmpty());
}

void TestFrmMainReply::waitCountsFromTheLatestBurst()
{
    WindowHarness h;
    frmMain &w = h.loadOpen();
    h.combo("CHx")->setCurrentIndex(0);
    h.click("Command8");
    QSignalSpy bursts(w.oComm(), &cComm::OnComm);
    const QByteArray reply = hex("01030200FA3807");
    // Feeds the port directly, because h.reply would let the wait run out before the second part
    // arrives. Neither part passes the CRC alone; only the joined seven bytes do.
    h.lib.incoming[3] += reply.left(3);
    QVERIFY(h.clock.advanceUntil([&] { return bursts.count() == 1; }, 1000));
    QVERIFY(w.Timer1()->isEnabled());
    h.clock.advance(50);
    // A second burst that ends before the wait is over joins the first and
    // restarts the wait.
    h.lib.incoming[3] += reply.mid(3);
    QVERIFY(h.clock.advanceUntil([&] { return bursts.count() == 2; }, 1000));
    QCOMPARE(h.edit("CH1")->text(), QStringLiteral(" "));
    // Had the wait kept running from the first burst, it would have ended by now, at least 349 ms
    // after it. The next single millisecond completes the 300 and decodes.
    h.clock.advance(299);
    QCOMPARE(h.edit("CH1")->text(), QStringLiteral(" "));
    h.clock.advance(1);
    QCOMPARE(h.edit("CH1")->text(), QStringLiteral("25"));
    QVERIFY(!w.Timer1()->isEnabled());
}

void TestFrmMainReply::sameReplyTwiceIsDecodedOnce()
{
    // The first copy answers the request; the second answers nothing and is
    // only logged, so it cannot overwrite what the user did since.
    WindowHarness h;
    frmMain &w = h.loadOpen();
    h.combo("CHx")->setCurrentIndex(0);
    h.click("Command8");
    const QByteArray reply = hex("01030200FA3807");
    h.reply(reply);
    QCOMPARE(h.edit("CH1")->text(), QStringLiteral("25"));
    // A marker no decoding would produce: if the second copy were decoded, the box would read 25
    // again.
    h.edit("CH1")->setText("?");
    h.reply(reply);
    QCOMPARE(h.edit("CH1")->text(), QStringLiteral("?"));
    QCOMPARE(w.MonitorText().count(Received + kd::GetHEXString(reply)), 2);
}

void TestFrmMainReply::autoFindOwnsTheTimer()
{
    WindowHarness h;
    frmMain &w = h.loadOpen();
    // Sets the code directly, without starting a scan, so nothing else in the test drives the
    // timer.
    w.SetPendingCmd(kd::Pending::AutoFind);
    const QString before = w.MonitorText();
    QSignalSpy bursts(w.oComm(), &cComm::OnComm);
    h.lib.incoming[3] += hex("01030200FA3807");
    QVERIFY(h.clock.advanceUntil([&] { return bursts.count() == 1; }, 1000));
    QVERIFY(!w.Timer1()->isEnabled()); // OnComm left it alone
    // A detector's tick: the window leaves the timer as the detector set it.
    w.Timer1()->setInterval(10);
    w.Timer1()->setEnabled(true);
    // Fires the timeout by hand, without moving the clock. The cast holds because the harness
    // gives the window fake timers.
    static_cast<FakeTimer *>(w.Timer1())->fire();
    QVERIFY(w.Timer1()->isEnabled());
    QCOMPARE(w.Timer1()->interval(), 10);
    QCOMPARE(w.MonitorText(), before);
    // The bytes are still there for whoever owns the scan.
    QCOMPARE(kd::GetHEXString(w.oComm()->GetData()), QStringLiteral("01 03 02 00 FA 38 07"));
}

void TestFrmMainReply::monitorOffLogsNothing()
{
    WindowHarness h;
    frmMain &w = h.loadOpen();
    w.AllowMonitor = false;
    h.combo("CHx")->setCurrentIndex(0);
    // Taken before the click, unlike in the other tests, so the final comparison covers the sent
    // line as well as the received one.
    const QString before = w.MonitorText();
    h.click("Command8");
    // The whole eight-byte read request still went out: switching the monitor off silences the
    // log, not the traffic.
    QCOMPARE(h.lib.written.size(), 8);
    h.reply(hex("01030200FA3807"));
    QCOMPARE(h.edit("CH1")->text(), QStringLiteral("25"));
    QCOMPARE(w.MonitorText(), before);
}

// The test class is declared in this .cpp, so the moc output has to be included here, after the
// class, for its slots to be found and linked.
QTEST_MAIN(TestFrmMainReply)
#include "tst_frmmain_reply.moc"
