// Auto-find in the main window: the hidden Command1 runs a scan of a fresh
// detector on the window's own port object and Timer1. Time is simulated; the
// fake serial library plays a module that answers the probe at one rate only.
#include "cautocomm.h"
#include "catalogue.h"
#include "ui/windowharness.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QtTest>

using namespace kd;

namespace {

const QString Initial = QStringLiteral("本软件不支持43000波特率\r\n");
const QByteArray Probe = QByteArray::fromHex("0003000000058418");
// A module's answer to the probe: five registers from station 1.
const QByteArray Reply = QByteArray::fromHex("01030A00010002000300040005C5A2");
const QString ReplyText = QStringLiteral("01 03 0A 00 01 00 02 00 03 00 04 00 05 C5 A2");
const QString Done = QStringLiteral("检测完成!");
// The rates a port that opens goes through when nothing answers; 56000 has
// no baud code and ends the port at once.
const QList<int> TriedRates{300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000};

QString startEntry(int port, int rate)
{
    return QStringLiteral("开始检测: COM-%1, 波特率 = %2").arg(port).arg(rate);
}

QString endEntry(int port, int rate, bool ok)
{
    return QStringLiteral("完成检测: COM-%1, 波特率 = %2, %3")
        .arg(port)
        .arg(rate)
        .arg(ok ? QStringLiteral("通讯正常") : QStringLiteral("通讯超时"));
}

// Every entry of a scan, in order, for these ports present and (when
// modulePort is not 0) a module that answers `answerText` at moduleRate only.
QStringList expectedScan(const QList<int> &present, int modulePort, int moduleRate, const QString &answerText)
{
    QStringList out;
    for (int port = 1; port <= 16; ++port) {
        if (!present.contains(port)) {
            out << startEntry(port, 300) << endEntry(port, 300, false);
            continue;
        }
        for (int rate : TriedRates) {
            out << startEntry(port, rate);
            if (port == modulePort && rate == moduleRate) {
                out << QStringLiteral("收到: \r\n    ") + answerText << endEntry(port, rate, true) << Done;
                return out;
            }
            out << endEntry(port, rate, false);
        }
    }
    return out << Done;
}

QString joined(const QStringList &entries)
{
    QString s;
    for (const QString &e : entries)
        s += e + QStringLiteral("\r\n");
    return s;
}

// A module on `port` that answers every probe sent at `rate`, and only then.
void module(WindowHarness &h, int port, int rate, const QByteArray &answer = Reply)
{
    h.lib.onWrite = [&h, port, rate, answer](int p, const QByteArray &) {
        if (p == port && FakeSerialLib::rateOfCode(h.lib.baudCode.value(p, -1)) == rate)
            h.lib.incoming[p] += answer;
    };
}

QPushButton *command1(const WindowHarness &h)
{
    return h.get<QPushButton>(QStringLiteral("Command1"));
}

// Runs a started scan until the window has released its detector, checking
// on the way that the button stays disabled and PendingCmd stays -1.
bool runScan(WindowHarness &h, uint64_t limitMs = 200000)
{
    for (uint64_t t = 0; t < limitMs && h.window->oAC(); t += 10) {
        if (command1(h)->isEnabled() || h.window->PendingCmd() != kd::Pending::AutoFind)
            return false;
        h.clock.advance(10);
    }
    return !h.window->oAC();
}

// Every complete monitor line with the simulated time it was written at.
struct StampedLog
{
    QStringList lines;
    QList<uint64_t> times;
    int seen = 0;

    StampedLog(WindowHarness &h)
    {
        auto *box = h.get<QPlainTextEdit>(QStringLiteral("txtMonitor"));
        seen = int(h.window->MonitorText().size());
        QObject::connect(box, &QPlainTextEdit::textChanged, box, [this, &h] {
            const QString text = h.window->MonitorText();
            for (qsizetype nl; (nl = text.indexOf(QStringLiteral("\r\n"), seen)) >= 0;) {
                lines << text.mid(seen, nl - seen);
                times << h.clock.elapsed();
                seen = int(nl + 2);
            }
        });
    }
    uint64_t timeOf(const QString &line) const { return times.value(lines.indexOf(line), 0); }
};

} // namespace

class TestFrmMainAutoFind : public QObject
{
    Q_OBJECT
private slots:
    void wholeScan_data();
    void wholeScan();
    void startClearsFourFields();
    void entryTimes();
    void secondClickStartsANewScan();
    void closingDuringAScan_data();
    void closingDuringAScan();
    void replyPathStaysAsideAfterAScan();
    void notWhileThePortIsOpen();
};

void TestFrmMainAutoFind::wholeScan_data()
{
    QTest::addColumn<QList<int>>("atLoad"); // ports present when the window loads
    QTest::addColumn<QList<int>>("atScan"); // ports present during the scan
    QTest::addColumn<int>("modulePort");    // 0: nothing answers
    QTest::addColumn<int>("moduleRate");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("portBefore"); // ComboPort position at the click
    QTest::addColumn<int>("baudBefore"); // Combt position at the click
    QTest::addColumn<QString>("portAfter");
    QTest::addColumn<int>("baudAfter");
    QTest::addColumn<QStringList>("entries");

    QTest::newRow("COM3 at 9600, COM1 missing, COM2 silent")
        << QList<int>{2, 3, 5} << QList<int>{2, 3, 5} << 3 << 9600 << Reply << 0 << 0 << "COM3" << 5
        << expectedScan({2, 3, 5}, 3, 9600, ReplyText);
    QTest::newRow("19200 is the seventh entry, before 43000 and 56000")
        << QList<int>{3, 4} << QList<int>{3, 4} << 3 << 19200 << Reply << 1 << 11 << "COM3" << 6
        << expectedScan({3, 4}, 3, 19200, ReplyText);
    QTest::newRow("port found has no entry: only the rate is selected")
        << QList<int>{2} << QList<int>{2, 4} << 4 << 1200 << Reply << 0 << 7 << "COM2" << 2
        << expectedScan({2, 4}, 4, 1200, ReplyText);
    QTest::newRow("one stray byte is an answer")
        << QList<int>{1} << QList<int>{1} << 1 << 300 << QByteArray("\xFF", 1) << 0 << 5 << "COM1" << 0
        << expectedScan({1}, 1, 300, QStringLiteral("FF"));
    QTest::newRow("nothing answers: selections stay")
        << QList<int>{5, 16} << QList<int>{5, 16} << 0 << 0 << QByteArray() << 1 << 7 << "COM16" << 7
        << expectedScan({5, 16}, 0, 0, QString());
    QTest::newRow("no port at all") << QList<int>{} << QList<int>{} << 0 << 0 << QByteArray() << -1 << 3 << "" << 3
                                    << expectedScan({}, 0, 0, QString());
}

void TestFrmMainAutoFind::wholeScan()
{
    QFETCH(QList<int>, atLoad);
    QFETCH(QList<int>, atScan);
    QFETCH(int, modulePort);
    QFETCH(int, moduleRate);
    QFETCH(QByteArray, answer);
    QFETCH(int, portBefore);
    QFETCH(int, baudBefore);
    QFETCH(QString, portAfter);
    QFETCH(int, baudAfter);
    QFETCH(QStringList, entries);

    WindowHarness h;
    frmMain &w = h.load(atLoad);
    const int loadMessages = int(h.messages.shown.size());
    h.lib.present = QSet<int>(atScan.begin(), atScan.end());
    if (modulePort)
        module(h, modulePort, moduleRate, answer);
    h.combo("ComboPort")->setCurrentIndex(portBefore);
    h.combo("Combt")->setCurrentIndex(baudBefore);
    QVERIFY(command1(h)->isEnabled());

    command1(h)->click();
    QVERIFY(w.oAC());
    QVERIFY(!command1(h)->isEnabled());
    QCOMPARE(w.PendingCmd(), kd::Pending::AutoFind);
    QVERIFY(runScan(h));

    QCOMPARE(w.MonitorText(), Initial + joined(entries));
    QCOMPARE(h.combo("ComboPort")->currentText(), portAfter);
    QCOMPARE(h.combo("Combt")->currentIndex(), baudAfter);
    // The scan's end: button back, detector gone, reply path still aside,
    // timer stopped at the detector's last interval, port closed.
    QVERIFY(command1(h)->isEnabled());
    QVERIFY(command1(h)->isHidden());
    QCOMPARE(w.PendingCmd(), kd::Pending::AutoFind);
    QVERIFY(!w.Timer1()->isEnabled());
    QCOMPARE(w.Timer1()->interval(), modulePort ? 300 : 10);
    QVERIFY(!w.oComm()->PortOpen());
    QVERIFY(h.lib.openPorts.isEmpty());
    QVERIFY(h.combo("ComboPort")->isEnabled());
    QVERIFY(h.get<QPushButton>("cmdOpenPort")->isEnabled());
    QVERIFY(!h.get<QPushButton>("cmdClosePort")->isEnabled());
    QCOMPARE(h.messages.shown.size(), loadMessages);
    // The line saw only the probe, once per attempt on a port that opened,
    // and the window logged none of it.
    int probes = 0;
    for (const QString &e : entries)
        for (int port : atScan)
            for (int rate : TriedRates)
                if (rate != 56000 && e == startEntry(port, rate))
                    ++probes;
    QCOMPARE(h.lib.written, Probe.repeated(probes));
    QVERIFY(!w.MonitorText().contains(QStringLiteral("发送")));
    QVERIFY(!w.MonitorText().contains(QStringLiteral("接收")));
}

void TestFrmMainAutoFind::startClearsFourFields()
{
    WindowHarness h;
    frmMain &w = h.load({3});
    module(h, 3, 300);
    h.edit("CH1")->setText("25");
    h.edit("just1")->setText("-1.5");
    h.edit("fhGPRSaddr")->setText("7");
    h.combo("bt")->setCurrentIndex(5);
    command1(h)->click();
    for (const char *field : {"CH1", "just1", "fhGPRSaddr"})
        QCOMPARE(h.edit(field)->text(), QStringLiteral(" "));
    QCOMPARE(h.combo("bt")->currentIndex(), 0);
    QCOMPARE(h.combo("bt")->currentText(), QStringLiteral("不支持"));
    // The answer (a valid frame) is not decoded into them.
    QVERIFY(runScan(h));
    QVERIFY(w.MonitorText().contains(ReplyText));
    for (const char *field : {"CH1", "just1", "fhGPRSaddr"})
        QCOMPARE(h.edit(field)->text(), QStringLiteral(" "));
    QCOMPARE(h.combo("bt")->currentIndex(), 0);
}

void TestFrmMainAutoFind::entryTimes()
{
    WindowHarness h;
    h.load({2});
    StampedLog log(h);
    const uint64_t click = h.clock.elapsed();
    command1(h)->click();
    h.clock.advance(299);
    QVERIFY(log.lines.isEmpty());
    h.clock.advance(1);
    QCOMPARE(log.lines, QStringList{startEntry(1, 300)} << endEntry(1, 300, false));
    QCOMPARE(log.times, (QList<uint64_t>{click + 300, click + 300}));

    QVERIFY(runScan(h));
    // A port that cannot be opened: its two entries at the same moment, the
    // next port 10 ms after the previous one ended.
    QCOMPARE(log.timeOf(startEntry(2, 300)), click + 310);
    const uint64_t port2End = log.timeOf(endEntry(2, 56000, false));
    QVERIFY(port2End > click + 310);
    QCOMPARE(log.timeOf(startEntry(3, 300)), port2End + 10);
    QCOMPARE(log.timeOf(endEntry(3, 300, false)), port2End + 10);
    QCOMPARE(log.timeOf(startEntry(4, 300)), port2End + 20);
    // After port 16, the end one step later.
    QCOMPARE(log.lines.last(), Done);
    QCOMPARE(log.times.last(), log.timeOf(endEntry(16, 300, false)) + 10);
}

void TestFrmMainAutoFind::secondClickStartsANewScan()
{
    WindowHarness h;
    frmMain &w = h.load({3, 4});
    module(h, 3, 9600);
    command1(h)->click();
    const QPointer<cAutoComm> first = w.oAC();
    QVERIFY(runScan(h));
    QVERIFY(first.isNull());
    const QString firstLog = w.MonitorText();
    QCOMPARE(h.combo("Combt")->currentText(), QStringLiteral("9600"));

    // The module now runs at 2400 on COM4.
    module(h, 4, 2400);
    h.edit("CH1")->setText("25");
    command1(h)->click();
    QVERIFY(w.oAC());
    QCOMPARE(h.edit("CH1")->text(), QStringLiteral(" "));
    QVERIFY(runScan(h));
    QCOMPARE(w.MonitorText(), firstLog + joined(expectedScan({3, 4}, 4, 2400, ReplyText)));
    QCOMPARE(h.combo("ComboPort")->currentText(), QStringLiteral("COM4"));
    QCOMPARE(h.combo("Combt")->currentText(), QStringLiteral("2400"));
    QVERIFY(command1(h)->isEnabled());
}

void TestFrmMainAutoFind::closingDuringAScan_data()
{
    QTest::addColumn<int>("closeAtPump"); // 0: at closeAtMs instead
    QTest::addColumn<int>("closeAtMs");   // -1: as soon as the answer is reported
    QTest::addColumn<bool>("destroy");    // the window object goes, not just closes
    QTest::addColumn<bool>("answered");   // the module's answer was reported before
    QTest::newRow("in the pump before an open") << 1 << 0 << false << false;
    QTest::newRow("in the pump after the probe") << 2 << 0 << false << false;
    QTest::newRow("while waiting for an answer") << 0 << 1000 << false << false;
    QTest::newRow("answer reported, not yet taken") << 0 << -1 << false << true;
    QTest::newRow("window destroyed mid-scan") << 0 << 4655 << true << false;
}

void TestFrmMainAutoFind::closingDuringAScan()
{
    QFETCH(int, closeAtPump);
    QFETCH(int, closeAtMs);
    QFETCH(bool, destroy);
    QFETCH(bool, answered);

    WindowHarness h;
    frmMain &w = h.load({1, 2, 3, 4, 5});
    w.show();
    // Found at COM5, 600 baud, if the scan got that far.
    module(h, 5, 600);
    bool closed = false;
    int pumps = 0;
    h.pump = [&] {
        if (++pumps == closeAtPump && !closed) {
            closed = true;
            w.close();
        }
    };
    QSignalSpy bursts(w.oComm(), &cComm::OnComm);
    command1(h)->click();
    const QPointer<cAutoComm> detector = w.oAC();
    if (closeAtPump) {
        QVERIFY(h.clock.advanceUntil([&] { return closed; }, 1000));
    } else {
        if (closeAtMs < 0)
            QVERIFY(h.clock.advanceUntil([&] { return !bursts.isEmpty(); }, 100000));
        else
            h.clock.advance(uint64_t(closeAtMs));
        QVERIFY(detector);
        QCOMPARE(bursts.size() > 0, answered);
        if (destroy) {
            h.window.reset();
        } else {
            w.close();
        }
        closed = true;
    }
    QVERIFY(detector.isNull());
    QVERIFY(h.lib.openPorts.isEmpty());
    if (destroy) {
        h.clock.advance(100000);
        QVERIFY(h.lib.openPorts.isEmpty());
        return;
    }
    QVERIFY(!w.oAC());
    QVERIFY(!w.Timer1()->isEnabled());
    const QString atClose = w.MonitorText();
    const QByteArray writtenAtClose = h.lib.written;
    h.clock.advance(100000);
    QCOMPARE(w.MonitorText(), atClose);
    QCOMPARE(h.lib.written, writtenAtClose);
    QVERIFY(!atClose.contains(Done));
    QVERIFY(!atClose.contains(QStringLiteral("收到")));
    QVERIFY(h.lib.openPorts.isEmpty());
}

void TestFrmMainAutoFind::replyPathStaysAsideAfterAScan()
{
    WindowHarness h;
    frmMain &w = h.load({3});
    module(h, 3, 9600);
    command1(h)->click();
    QVERIFY(runScan(h));
    h.lib.onWrite = nullptr;

    // The user opens the port found; a reply that comes in is not the
    // window's while PendingCmd is still -1.
    h.click("cmdOpenPort");
    QVERIFY(w.oComm()->PortOpen());
    QCOMPARE(h.lib.openPorts, QSet<int>{3});
    QCOMPARE(FakeSerialLib::rateOfCode(h.lib.baudCode.value(3)), 9600L);
    const QString before = w.MonitorText();
    QSignalSpy bursts(w.oComm(), &cComm::OnComm);
    h.reply(QByteArray::fromHex("01030200FA3807"));
    QCOMPARE(bursts.size(), 1);
    QVERIFY(!w.Timer1()->isEnabled());
    QCOMPARE(w.MonitorText(), before);
    QCOMPARE(h.edit("CH1")->text(), QStringLiteral(" "));
    QCOMPARE(w.PendingCmd(), kd::Pending::AutoFind);

    // A read sets its own code and the reply path works again, with the
    // timer the detector left (300 ms after an answer).
    h.combo("CHx")->setCurrentIndex(0);
    w.oComm()->GetData(); // drop the stray bytes the window left alone
    h.click("Command8");
    QCOMPARE(w.PendingCmd(), 2);
    h.reply(QByteArray::fromHex("01030200FA3807"));
    QCOMPARE(h.edit("CH1")->text(), QStringLiteral("25"));
    QVERIFY(w.MonitorText().endsWith(QStringLiteral("接收: \r\n01 03 02 00 FA 38 07\r\n")));
}

void TestFrmMainAutoFind::notWhileThePortIsOpen()
{
    WindowHarness h;
    frmMain &w = h.loadOpen();
    const QString before = w.MonitorText();
    QVERIFY(!command1(h)->isEnabled());
    command1(h)->click();
    h.clock.advance(5000);
    QVERIFY(!w.oAC());
    QCOMPARE(w.MonitorText(), before);
    QVERIFY(w.oComm()->PortOpen());
    QCOMPARE(w.PendingCmd(), 0);
}

QTEST_MAIN(TestFrmMainAutoFind)
#include "tst_frmmain_autofind.moc"
