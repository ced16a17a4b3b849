// The main window on the offscreen platform, the fake serial library and
// simulated time: layout, connection panel, saved settings, monitor, and the
// 29 operations with their checks.
#include "catalogue.h"
#include "frametext.h"
#include "indicator.h"
#include "module_words.h"
#include "productinfo.h"
#include "ui/windowharness.h"

#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QtTest>

using namespace kd;

using Icon = MessageBoxes::Icon;
Q_DECLARE_METATYPE(MessageBoxes::Icon)

namespace {
// Group boxes keep their caption in the title, labels, buttons and text boxes in the text
// property. A widget without such a property, like the monitor box, gives an empty string, which
// is why its layout row has an empty text although the box starts with a line in it.
QString captionOf(QWidget *w)
{
    if (auto *g = qobject_cast<QGroupBox *>(w))
        return g->title();
    return w->property("text").toString();
}

// Frame text plus CRC as it goes on the line.
QByteArray onLine(const QString &text)
{
    // The CRC goes out low byte first. For "01 03 00 28 00 01" it is 0x0204, so the frame ends in
    // 04 02.
    QByteArray b = kd::GetByteArrForHexString(text, " ");
    const uint16_t crc = kd::Crc16(b);
    b.append(char(crc & 0xFF));
    b.append(char(crc >> 8));
    return b;
}
} // namespace

// The slots that test the window each build a WindowHarness of their own, so no port, setting or
// message carries over from one row to the next. Slots ending in _data fill the table for the slot
// of the same name. What a click did is read from three places: the calls and bytes the fake
// library recorded, the recorded messages, and the window's own widgets.
class TestFrmMain : public QObject
{
    Q_OBJECT
private slots:
    void layout_data();
    void layout();
    void window();
    void listEntries();
    void captionsUseChineseFontAndColours();
    void loadState();
    void noPortFound();
    void portEntriesNameTheirDevices();
    void savedSettings_data();
    void savedSettings();
    void openSavesPositionsAsText();
    void openOpensTheNumberedPort_data();
    void openOpensTheNumberedPort();
    void openFailed_data();
    void openFailed();
    void refusedPortsStayListed_data();
    void refusedPortsStayListed();
    void open43000();
    void openWithoutBaud();
    void closeEnablesLists();
    void closingTheWindowClosesThePort();
    void monitorAppend();
    void monitorClear();
    void monitorKeepsUserText();
    void operations_data();
    void operations();
    void portClosed_data();
    void portClosed();
    void failedChecks_data();
    void failedChecks();
    void invalidInput_data();
    void invalidInput();
    void guardOnBt();
    void typedSensorTextFollowsEntries();
    void realMessageBox();
};

// One row for each control: its parent, its place inside that parent in twips, its font size, its
// caption and its tooltip. Moving a control to another group box changes both the parent and the
// coordinates.
void TestFrmMain::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("twips");
    QTest::addColumn<double>("points");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tip");
    // The tooltip defaults to an empty string, and layout() compares that too, so a row without a
    // tip states that the control has none.
    auto row = [](const char *name, const char *parent, int l, int t, int w, int h, double pt, const char *text,
                  const char *tip = "") {
        QTest::newRow(name) << QString(name) << QString(parent) << QRect(l, t, w, h) << pt << QString(text)
                            << QString(tip);
    };
    const char *M = "frmMain";
    row("Label5", M, 225, 120, 9120, 615, 27.75, "KD7263 调试软件");
    row("Frame1", M, 240, 840, 3810, 1095, 9, "通迅口");
    row("Frame15", M, 4200, 1080, 975, 810, 10.5, "站地址");
    row("Frame10", M, 5280, 1080, 1215, 810, 10.5, "通道选择");
    row("Command83", M, 6600, 1200, 1335, 495, 9, "复位通信参数",
        "在模块上电2秒内发送指令可进行波特率，校验，停止位，站地址复位成9600，8 N 1 1");
    row("Command59", M, 8040, 1080, 1335, 615, 14.25, "重启模块");
    row("Frame3", M, 240, 2025, 2655, 900, 10.5, "实时温度(℃)");
    row("Frame2", M, 3240, 2040, 2895, 900, 10.5, "偏移值设置", "(-12.8-12.7)");
    row("Frame4", M, 6480, 2040, 3135, 915, 10.5, "传感器类型设置");
    row("Command12", M, 8400, 2040, 1095, 285, 9, "set all CH");
    row("Frame9", M, 240, 3120, 2655, 810, 10.5, "电阻值");
    row("Frame8", M, 3240, 3120, 2895, 855, 10.5, "K值设置");
    row("Frame7", M, 6480, 3120, 3135, 855, 10.5, "波特率");
    row("Frame6", M, 240, 4200, 2655, 855, 10.5, "模块温度");
    row("B_setmain", M, 3240, 4200, 2895, 855, 10.5, "B值设置");
    row("Frame24", M, 6480, 4200, 3135, 855, 10.5, "停止位");
    row("Frame11", M, 240, 5280, 2655, 810, 10.5, "ID");
    row("Frame5", M, 3240, 5280, 2910, 855, 10.5, "站地址设置");
    row("Frame23", M, 6480, 5280, 3135, 795, 10.5, "校验");
    row("Frame13", M, 240, 6240, 3015, 855, 10.5, "IO输入");
    row("Frame12", M, 6480, 6240, 3135, 915, 10.5, "通道使能");
    row("cmdLive", M, 4020, 6480, 1335, 495, 9, "实时曲线", "实时曲线 (Ctrl+L)");
    row("Command23", M, 8400, 7200, 825, 330, 14.25, "CLR");
    row("txtMonitor", M, 225, 7320, 9330, 1605, 9, "");
    row("ComboPort", "Frame1", 120, 240, 975, 300, 9, "");
    row("Combt", "Frame1", 1200, 240, 1215, 330, 10.5, "", "不支持43000");
    row("StopBit", "Frame1", 2520, 240, 1215, 330, 10.5, "", "PC端停止位不支持1.5位");
    row("Parity", "Frame1", 2520, 600, 1215, 330, 10.5, "", "校验");
    row("cmdClosePort", "Frame1", 480, 600, 555, 345, 9, "关闭");
    row("cmdOpenPort", "Frame1", 1440, 585, 585, 345, 9, "打开");
    // This button is placed and captioned like the others although the window hides it; see
    // window().
    row("Command1", "Frame1", 4200, 225, 1335, 735, 9, "自动查找", "请先关闭串口");
    row("Slaveaddr", "Frame15", 105, 315, 735, 375, 10.5, "0", "需要配置的设备的站地址，广播请用0");
    row("CHx", "Frame10", 120, 360, 975, 330, 10.5, "", "传感器与模拟量共用通道选择");
    row("CH1", "Frame3", 120, 315, 1455, 375, 10.5, "");
    row("Command8", "Frame3", 1680, 315, 840, 375, 10.5, "读取");
    row("Command3", "Frame2", 120, 360, 855, 375, 10.5, "设置");
    row("just1", "Frame2", 1080, 360, 855, 375, 10.5, "0", "设置范围为(-12.8~12.7)");
    row("Command2", "Frame2", 2040, 360, 735, 375, 10.5, "读取");
    row("Command26", "Frame4", 135, 360, 735, 375, 10.5, "设置");
    row("Array_type_CH1", "Frame4", 990, 360, 1215, 330, 10.5, "");
    row("Command27", "Frame4", 2295, 360, 750, 375, 10.5, "读取");
    row("resistance", "Frame9", 105, 315, 1455, 375, 10.5, "");
    row("Command11", "Frame9", 1680, 315, 855, 375, 10.5, "读取");
    // Top 0 puts the button on the title line of its group box, as with the other "set all CH"
    // buttons inside a group.
    row("Command13", "Frame8", 1680, 0, 1095, 285, 9, "set all CH");
    row("Command10", "Frame8", 75, 360, 735, 375, 10.5, "设置");
    row("Array_Rp", "Frame8", 960, 360, 975, 375, 10.5, "", "1-65535");
    row("Command9", "Frame8", 2040, 360, 735, 375, 10.5, "读取");
    row("Command6", "Frame7", 120, 360, 735, 375, 10.5, "设置");
    row("bt", "Frame7", 960, 360, 1215, 330, 10.5, "", "PC端不支持43000");
    row("Command7", "Frame7", 2280, 360, 735, 375, 10.5, "读取");
    row("NtcTemp", "Frame6", 120, 360, 1455, 375, 10.5, "", "LN33A无此功能");
    row("Command25", "Frame6", 1680, 360, 855, 375, 10.5, "读取");
    row("Command14", "B_setmain", 1680, 0, 1095, 285, 9, "set all CH");
    row("B_set", "B_setmain", 75, 360, 735, 375, 10.5, "设置");
    row("Array_Bx", "B_setmain", 960, 360, 975, 375, 10.5, "", "1-65535");
    row("B_read", "B_setmain", 2040, 360, 735, 375, 10.5, "读取");
    row("Command64", "Frame24", 120, 360, 735, 375, 10.5, "设置");
    row("usart_stop", "Frame24", 960, 360, 1215, 330, 10.5, "", "PC端不支持1.5，可使用2.0停止位测试");
    row("Command65", "Frame24", 2280, 360, 735, 375, 10.5, "读取");
    row("random_ID", "Frame11", 105, 315, 1455, 375, 10.5, "", "随机ID，会重复");
    row("Command58", "Frame11", 1680, 315, 855, 375, 10.5, "读取");
    row("Command21", "Frame5", 75, 360, 855, 375, 10.5, "设置");
    row("fhGPRSaddr", "Frame5", 1035, 360, 855, 375, 10.5, "");
    row("Command20", "Frame5", 1935, 360, 855, 375, 10.5, "读取");
    row("Command60", "Frame23", 120, 240, 735, 375, 10.5, "设置");
    row("usart_PS", "Frame23", 960, 240, 1215, 330, 10.5, "");
    row("Command57", "Frame23", 2280, 240, 735, 375, 10.5, "读取");
    row("Command18", "Frame13", 120, 360, 855, 375, 10.5, "读取");
    row("IOIN1", "Frame13", 1080, 360, 375, 375, 10.5, "");
    row("IOIN2", "Frame13", 1560, 360, 375, 375, 10.5, "");
    row("IOIN3", "Frame13", 2040, 360, 375, 375, 10.5, "");
    row("IOIN4", "Frame13", 2520, 360, 375, 375, 10.5, "");
    row("Command17", "Frame12", 1920, 0, 1095, 285, 9, "set all CH");
    row("Command16", "Frame12", 120, 360, 735, 375, 10.5, "设置");
    row("CH_EN", "Frame12", 960, 360, 1215, 330, 10.5, "");
    row("Command15", "Frame12", 2280, 360, 735, 375, 10.5, "读取");
}

void TestFrmMain::layout()
{
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, twips);
    QFETCH(double, points);
    QFETCH(QString, text);
    QFETCH(QString, tip);
    WindowHarness h;
    frmMain &w = h.load();
    auto *c = h.get<QWidget>(name);
    QCOMPARE(c->parentWidget()->objectName(), parent);
    // 1440 twips make an inch, so at 96 dpi a pixel is 15 twips. Label5 at 225, 120 with size 9120
    // x 615 must come out at 15, 8 with size 608 x 41.
    const double px = w.logicalDpiX() / 1440.0;
    const double py = w.logicalDpiY() / 1440.0;
    const QRect expected(qRound(twips.x() * px), qRound(twips.y() * py), qRound(twips.width() * px),
                         qRound(twips.height() * py));
    // geometry() is relative to the parent, as the table is, so a control in a group box is
    // checked independently of where that box stands.
    QCOMPARE(c->geometry(), expected);
    QCOMPARE(c->font().pointSizeF(), points);
    // A list with no text in its row is passed over; its entries and selection are checked in
    // listEntries() and loadState(). Other widgets are compared even when the row's text is empty,
    // so a result box must start out blank.
    if (!text.isEmpty() || !qobject_cast<QComboBox *>(c))
        QCOMPARE(captionOf(c), text);
    QCOMPARE(c->toolTip(), tip);
}

void TestFrmMain::window()
{
    WindowHarness h;
    frmMain &w = h.load();
    QCOMPARE(w.windowTitle(), QStringLiteral("KD7263 调试软件 %1 V1.0").arg(kd::MakerUrl));
    // The pixel size below holds only at this resolution; if the platform gave another dpi, this
    // check would fail first and say why.
    QCOMPARE(w.logicalDpiX(), 96); // the offscreen screen: 15 twips a pixel
    QCOMPARE(w.size(), QSize(651, 605));
    // Equal limits mean that the user cannot resize the window, which suits controls placed at
    // fixed positions.
    QCOMPARE(w.minimumSize(), w.maximumSize());
    const Qt::WindowFlags f = w.windowFlags();
    QVERIFY(f & Qt::WindowCloseButtonHint);
    QVERIFY(!(f & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(f & Qt::WindowMaximizeButtonHint));
    QVERIFY(!w.windowIcon().isNull());
    QVERIFY(!w.windowIcon().pixmap(32).toImage().isNull());
    // Both timers have their interval from the start but stand still. The 50 ms one begins to run
    // when a port is opened, as openOpensTheNumberedPort() checks.
    QCOMPARE(w.Timer1()->interval(), 300);
    QVERIFY(!w.Timer1()->isEnabled());
    QCOMPARE(w.timerPCComm()->interval(), 50);
    QVERIFY(!w.timerPCComm()->isEnabled());
    QVERIFY(w.AllowMonitor);
    QCOMPARE(w.PendingCmd(), 0);
    // The greeting ends with its own line break, so the first entry appended later starts on a new
    // line.
    QCOMPARE(w.MonitorText(), QStringLiteral("本软件不支持43000波特率\r\n"));
    QCOMPARE(h.get<QPlainTextEdit>("txtMonitor")->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QVERIFY(!h.get<QPlainTextEdit>("txtMonitor")->isReadOnly());
    // isHidden() rather than !isVisible(): the window has not been shown yet, so at this point
    // isVisible() would be false for every control.
    QVERIFY(h.get<QPushButton>("Command1")->isHidden());
    // Title: centred, blue, bold.
    auto *title = h.get<QLabel>("Label5");
    QVERIFY(title->alignment() & Qt::AlignHCenter);
    QCOMPARE(title->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    QVERIFY(title->font().bold());
    // Text boxes show their text centred; the sensor list takes typing.
    for (QLineEdit *e : w.findChildren<QLineEdit *>())
        if (!qobject_cast<QComboBox *>(e->parentWidget()))
            QCOMPARE(e->alignment(), Qt::AlignCenter);
    // Being editable, this list can show a prompt that is not one of its entries. The selection is
    // therefore -1, and an operation that needs a type treats it as not chosen.
    QVERIFY(h.combo("Array_type_CH1")->isEditable());
    QCOMPARE(h.combo("Array_type_CH1")->currentText(), QStringLiteral("请选择"));
    QCOMPARE(h.combo("Array_type_CH1")->currentIndex(), -1);
    // Indicators start dark grey.
    for (int i = 1; i <= 4; ++i)
        QCOMPARE(h.get<IndicatorCircle>(QStringLiteral("IOIN%1").arg(i))->fillColor(), QColor(64, 64, 64));
    // Centred on the screen when first shown.
    w.show();
    // The frame's final position can be relied on only once the window is on the screen.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QRect screen = w.screen()->availableGeometry();
    // One pixel of slack: QRect::center() rounds to whole pixels, and the window's width and
    // height are odd.
    QVERIFY(qAbs(w.frameGeometry().center().x() - screen.center().x()) <= 1);
    QVERIFY(qAbs(w.frameGeometry().center().y() - screen.center().y()) <= 1);
}

// The order of the entries matters as much as their text, since positions are what the program
// saves, restores and in part sends to the module.
void TestFrmMain::listEntries()
{
    WindowHarness h;
    h.load();
    auto entries = [&](const char *name) {
        QStringList out;
        QComboBox *c = h.combo(name);
        for (int i = 0; i < c->count(); ++i)
            out << c->itemText(i);
        return out;
    };
    // The saved Baudrate is a position in this list: 5 is 9600, 6 is 19200, 8 is the 43000 that
    // the program refuses to open.
    QCOMPARE(entries("Combt"),
             QStringList({"300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "43000", "56000", "57600",
                          "115200"}));
    QCOMPARE(entries("StopBit"), QStringList({"1", "2"}));
    QCOMPARE(entries("Parity"), QStringList({"None", "Odd", "Even"}));
    QCOMPARE(entries("CHx"), QStringList({"CH1", "CH2", "CH3", "CH4"}));
    // Positions here are not the codes on the line: entry 12, NTC, is sent as 00 1F and entry 10
    // as 00 23, as operations_data() shows.
    QCOMPARE(entries("Array_type_CH1"),
             QStringList({"PT100", "PT1000", "K", "J", "R", "S", "T", "E", "B", "N", "+-100mV", "RES", "NTC"}));
    // Here the position is the code written to the module: 9600 is entry 5 and goes out as 00 05.
    // The two unsupported entries at the top hold codes 0 and 1, so removing them would shift
    // every rate after them.
    QCOMPARE(entries("bt"),
             QStringList({"不支持", "不支持", "1200", "2400", "4800", "9600", "19200", "38400", "43000", "56000",
                          "57600", "115200"}));
    QCOMPARE(entries("usart_stop"), QStringList({"1.0", "1.5", "2.0"}));
    QCOMPARE(entries("usart_PS"), QStringList({"NONE", "ODD", "EVEN"}));
    QCOMPARE(entries("CH_EN"), QStringList({"关闭", "开启"}));
    // No selection at the start: the window does not know the module's settings before they are
    // read, and a write with nothing chosen is refused.
    for (const char *name : {"CHx", "bt", "usart_stop", "usart_PS", "CH_EN"})
        QCOMPARE(h.combo(name)->currentIndex(), -1);
}

void TestFrmMain::captionsUseChineseFontAndColours()
{
    WindowHarness h;
    frmMain &w = h.load();
    // Drawn with a Simplified Chinese face, not the Japanese default.
    for (const char *name : {"Label5", "Frame3", "Command8", "txtMonitor"}) {
        // QFontInfo gives the face really used after font matching, where font() would only repeat
        // what was asked for. The result therefore depends on the fonts installed on the machine.
        const QString family = QFontInfo(h.get<QWidget>(name)->font()).family();
        QVERIFY2(family.contains("SC") || family.contains("SimSun") || family.contains("宋体"), qPrintable(family));
    }
    const QColor highlight = w.palette().color(QPalette::Highlight);
    const QColor normal = w.palette().color(QPalette::WindowText);
    // If the two colours were the same, the checks below would pass without telling the groups
    // apart.
    QVERIFY(highlight != normal);
    // The highlighted groups are the channel list and those whose operations work on the chosen
    // channel. The second list holds the groups that concern the port or the module as a whole.
    for (const char *name : {"Frame10", "Frame3", "Frame2", "Frame4", "Frame9", "Frame8", "B_setmain", "Frame12"})
        QCOMPARE(h.get<QGroupBox>(name)->palette().color(QPalette::WindowText), highlight);
    for (const char *name :
         {"Frame1", "Frame15", "Frame7", "Frame6", "Frame24", "Frame11", "Frame5", "Frame23", "Frame13"})
        QCOMPARE(h.get<QGroupBox>(name)->palette().color(QPalette::WindowText), normal);
}

void TestFrmMain::loadState()
{
    WindowHarness h;
    frmMain &w = h.load({1, 3, 12});
    QCOMPARE(h.combo("ComboPort")->count(), 3);
    // Entries carry the port's number, not its place in the list: the third entry is COM12.
    QCOMPARE(h.combo("ComboPort")->itemText(2), QStringLiteral("COM12"));
    // First run: first port and "300".
    QCOMPARE(h.combo("ComboPort")->currentIndex(), 0);
    // With nothing saved the first entry is taken, which is why the rate is 300 and not a more
    // usual one.
    QCOMPARE(h.combo("Combt")->currentText(), QStringLiteral("300"));
    QCOMPARE(h.combo("StopBit")->currentText(), QStringLiteral("1"));
    QCOMPARE(h.combo("Parity")->currentText(), QStringLiteral("None"));
    QVERIFY(h.combo("ComboPort")->isEnabled());
    QVERIFY(h.get<QPushButton>("cmdOpenPort")->isEnabled());
    QVERIFY(!h.get<QPushButton>("cmdClosePort")->isEnabled());
    for (const char *name : {"Combt", "StopBit", "Parity", "Command1"})
        QVERIFY(h.get<QWidget>(name)->isEnabled());
    QVERIFY(h.messages.shown.isEmpty());
    // Load() has called sio_open 100 times by now, as counted below, far more than the three ports
    // present. None of those opens may leave a port open.
    QVERIFY(!w.oComm()->PortOpen());
    // The poll timer was lent to the port object.
    QVERIFY(h.lib.callsTo("sio_open").size() == 100);
}

void TestFrmMain::noPortFound()
{
    WindowHarness h;
    // Position 6 is 19200. It must be restored even when there is no port to go with it.
    h.saveSetting("Baudrate", "6");
    frmMain &w = h.load({});
    QCOMPARE(h.messages.shown.size(), 1);
    QCOMPARE(h.messages.shown[0].text, QStringLiteral("未发现串口!"));
    QCOMPARE(h.messages.shown[0].icon, Icon::Information);
    QCOMPARE(h.messages.shown[0].title, QStringLiteral("警告"));
    QCOMPARE(h.combo("ComboPort")->count(), 0);
    QCOMPARE(h.combo("Combt")->currentText(), QStringLiteral("19200"));
    // The open button says why it cannot open anything.
    h.lib.calls.clear();
    // The calls made by Load() were cleared just before, so any call found now would come from
    // this click.
    h.click("cmdOpenPort");
    QVERIFY(h.lib.calls.isEmpty());
    // The same text twice: once from Load(), once from the click.
    QCOMPARE(h.messages.texts(), QStringList(2, QStringLiteral("未发现串口!")));
    QVERIFY(!w.oComm()->PortOpen());
    QVERIFY(h.combo("Combt")->isEnabled());
    // A click that opened nothing must not save a port position.
    QVERIFY(h.savedSetting("ComPort").isEmpty());
}

void TestFrmMain::portEntriesNameTheirDevices()
{
    WindowHarness h;
    h.load({2, 7});
    // The entry shows only the COM number; the tooltip tells which device stands behind it.
    QCOMPARE(h.combo("ComboPort")->itemData(0, Qt::ToolTipRole).toString(), QStringLiteral("/dev/fake2"));
    QCOMPARE(h.combo("ComboPort")->itemData(1, Qt::ToolTipRole).toString(), QStringLiteral("/dev/fake7"));
}

// Two kinds of bad value are kept apart. A whole number outside the list gives no selection, -1. A
// text that is not a whole decimal number counts as not saved and gives the first entry, 0.
void TestFrmMain::savedSettings_data()
{
    QTest::addColumn<QString>("comPort"); // "" = not saved
    QTest::addColumn<QString>("baudrate");
    QTest::addColumn<int>("ports");
    QTest::addColumn<int>("portIndex");
    QTest::addColumn<int>("baudIndex");
    QTest::newRow("nothing saved") << ""
                                   << "" << 2 << 0 << 0;
    QTest::newRow("second port, 9600") << "1"
                                       << "5" << 2 << 1 << 5;
    // Two ports have positions 0 and 1, so 2 is just outside. The selection stays empty rather
    // than falling back to another port, which the user might then open by mistake.
    QTest::newRow("port 2 of two is outside") << "2"
                                              << "5" << 2 << -1 << 5;
    QTest::newRow("negative") << "-1"
                              << "-1" << 2 << -1 << -1;
    // The list has 12 entries, so 11 is the last valid position and 12 the first one outside.
    QTest::newRow("baud 12 is outside") << "0"
                                        << "12" << 2 << 0 << -1;
    QTest::newRow("last baud") << "0"
                               << "11" << 2 << 0 << 11;
    QTest::newRow("not a number counts as missing") << "abc"
                                                    << "x9" << 3 << 0 << 0;
    // "2.0" is refused as well, although its value is whole: only the plain integer form is taken.
    QTest::newRow("a fraction counts as missing") << "1.5"
                                                  << "2.0" << 3 << 0 << 0;
    QTest::newRow("hex text counts as missing") << "0x1"
                                                << "0x5" << 3 << 0 << 0;
    // A saved 43000 is selected again like any other rate; it is refused only when the port is
    // opened, see open43000().
    QTest::newRow("43000 again") << "0"
                                 << "8" << 1 << 0 << 8;
}

void TestFrmMain::savedSettings()
{
    QFETCH(QString, comPort);
    QFETCH(QString, baudrate);
    QFETCH(int, ports);
    QFETCH(int, portIndex);
    QFETCH(int, baudIndex);
    WindowHarness h;
    // An empty column leaves the key out altogether, which is not the same as saving an empty
    // text.
    if (!comPort.isEmpty())
        h.saveSetting("ComPort", comPort);
    if (!baudrate.isEmpty())
        h.saveSetting("Baudrate", baudrate);
    // The ports are numbered from 4 up, so that a position mistaken for a port number would show.
    QList<int> present;
    for (int i = 0; i < ports; ++i)
        present << 4 + i;
    h.load(present);
    QCOMPARE(h.combo("ComboPort")->currentIndex(), portIndex);
    QCOMPARE(h.combo("Combt")->currentIndex(), baudIndex);
    // A bad saved value is handled silently; only a missing port calls for a message at the start.
    QVERIFY(h.messages.shown.isEmpty());
    // Lists stay usable after a restart, whatever was saved.
    QVERIFY(h.combo("Combt")->isEnabled());
    if (portIndex < 0) {
        // No port selected: the open button does nothing.
        h.lib.calls.clear();
        // Unlike the case of no port at all, this click makes no library call and leaves the
        // button ready for another try.
        h.click("cmdOpenPort");
        QVERIFY(h.lib.calls.isEmpty());
        QVERIFY(h.get<QPushButton>("cmdOpenPort")->isEnabled());
    }
}

void TestFrmMain::openSavesPositionsAsText()
{
    WindowHarness h;
    h.load({2, 5});
    // Position 1 is COM5 and position 6 is 19200. Both differ from the first entries, so restoring
    // them later cannot succeed by default.
    h.combo("ComboPort")->setCurrentIndex(1);
    h.combo("Combt")->setCurrentIndex(6);
    h.click("cmdOpenPort");
    QVERIFY(h.window->oComm()->PortOpen());
    // The file itself is read here, not through the settings class, to pin the section and key
    // names as they stand on disk.
    QFile f(h.window->settingsFile());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString ini = QString::fromUtf8(f.readAll());
    QVERIFY2(ini.contains("[Config]"), qPrintable(ini));
    // The list position, 1, and not the port's number, 5. With another set of ports at the next
    // start the same position can therefore mean a different port.
    QVERIFY2(ini.contains("ComPort=1"), qPrintable(ini));
    QVERIFY2(ini.contains("Baudrate=6"), qPrintable(ini));
    QVERIFY(h.window->settingsFile().endsWith("kd7263-tool.ini"));

    // Restored at the next start.
    h.window.reset();
    h.load({2, 5});
    // The same two ports are present again, so position 1 leads back to COM5.
    QCOMPARE(h.combo("ComboPort")->currentText(), QStringLiteral("COM5"));
    QCOMPARE(h.combo("Combt")->currentText(), QStringLiteral("19200"));
}

void TestFrmMain::openOpensTheNumberedPort_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("stopBit");
    QTest::addColumn<int>("parity");
    // The recorded call in the form port, rate code, mode. The mode is 3 for 8N1; odd parity adds
    // 8, giving 11, while the second stop bit adds 4 and even parity 24, giving 31.
    QTest::addColumn<QString>("ioctl");
    QTest::newRow("COM12 8N1") << 12 << 0 << 0 << "sio_ioctl(12,12,3)";
    // The highest number in the table, with three digits: the number must come through whole from
    // the entry's text to the library.
    QTest::newRow("COM100 2 stop bits even") << 100 << 1 << 2 << "sio_ioctl(100,12,31)";
    QTest::newRow("COM1 odd") << 1 << 0 << 1 << "sio_ioctl(1,12,11)";
}

void TestFrmMain::openOpensTheNumberedPort()
{
    QFETCH(int, port);
    QFETCH(int, stopBit);
    QFETCH(int, parity);
    QFETCH(QString, ioctl);
    WindowHarness h;
    frmMain &w = h.load({port});
    h.combo("Combt")->setCurrentIndex(5);
    h.combo("StopBit")->setCurrentIndex(stopBit);
    h.combo("Parity")->setCurrentIndex(parity);
    // Load() made many sio_open calls of its own. Without clearing them the exact comparison below
    // could not hold.
    h.lib.calls.clear();
    h.click("cmdOpenPort");
    // Compared as a whole list, so a second open, or an open of another port, fails as well.
    QCOMPARE(h.lib.callsTo("sio_open"), QStringList{QStringLiteral("sio_open(%1)").arg(port)});
    QCOMPARE(h.lib.callsTo("sio_ioctl"), QStringList{ioctl});
    QVERIFY(w.oComm()->PortOpen());
    // The timer that polls the port runs only from here on.
    QVERIFY(w.timerPCComm()->isEnabled());
    // The line settings are locked while the port is open, so what the panel shows stays what the
    // port was opened with.
    QVERIFY(!h.combo("ComboPort")->isEnabled());
    QVERIFY(!h.get<QPushButton>("cmdOpenPort")->isEnabled());
    QVERIFY(h.get<QPushButton>("cmdClosePort")->isEnabled());
    for (const char *name : {"Combt", "StopBit", "Parity", "Command1"})
        QVERIFY(!h.get<QWidget>(name)->isEnabled());
    // Opening changes whether this button is enabled, not that it is hidden.
    QVERIFY(h.get<QPushButton>("Command1")->isHidden());
    QVERIFY(h.messages.shown.isEmpty());
}

// op names the library call that is made to fail, result is the code it returns, and says is a
// part of the message the user must see for that code.
void TestFrmMain::openFailed_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("says");
    // Each cause is named; the device behind the port is in the message.
    QTest::newRow("held by another program") << "sio_open" << SIO_BUSY << "已被其他程序占用";
    QTest::newRow("permission denied") << "sio_open" << SIO_NOACCESS << "sudo usermod -aG dialout $USER";
    QTest::newRow("device missing") << "sio_open" << SIO_BADPORT << "不存在";
    // In this row and the next sio_open succeeds and the failure comes one step later, when the
    // line is set up. The port must count as closed all the same.
    QTest::newRow("rate the port cannot use") << "sio_ioctl" << SIO_BADPARM << "不能使用所选的波特率 9600";
    QTest::newRow("not a serial port") << "sio_ioctl" << SIO_OUTCONTROL << "不是可用的串口";
}

void TestFrmMain::openFailed()
{
    QFETCH(QString, op);
    QFETCH(int, result);
    QFETCH(QString, says);
    WindowHarness h;
    frmMain &w = h.load({3, 4});
    h.combo("Combt")->setCurrentIndex(5);
    // Set after load(), so the search for ports went undisturbed and both ports are in the list.
    h.lib.results[op] = result;
    h.click("cmdOpenPort");
    QVERIFY(!w.oComm()->PortOpen());
    // One message for one failure, even where two library calls were involved.
    QCOMPARE(h.messages.shown.size(), 1);
    QVERIFY2(h.messages.shown[0].text.contains(says), qPrintable(h.messages.shown[0].text));
    // The COM number alone would not tell a Linux user which device to look at, so the path is
    // part of the message.
    QVERIFY2(h.messages.shown[0].text.contains("COM3 (/dev/fake3)"), qPrintable(h.messages.shown[0].text));
    QCOMPARE(h.messages.shown[0].icon, Icon::Warning);
    // The panel stays usable and a failed choice is not remembered.
    QVERIFY(h.combo("ComboPort")->isEnabled());
    QVERIFY(h.get<QPushButton>("cmdOpenPort")->isEnabled());
    QVERIFY(!h.get<QPushButton>("cmdClosePort")->isEnabled());
    for (const char *name : {"Combt", "StopBit", "Parity", "Command1"})
        QVERIFY(h.get<QWidget>(name)->isEnabled());
    // The positions are saved only after a successful open; otherwise the next start would offer a
    // choice that did not work.
    QCOMPARE(h.savedSetting("ComPort"), QString());
    QCOMPARE(h.savedSetting("Baudrate"), QString());
    // Another port, same line settings.
    h.lib.results.remove(op);
    // Only the port is changed. The rate is still at position 5 from before the failure, as the
    // saved value below confirms.
    h.combo("ComboPort")->setCurrentIndex(1);
    h.click("cmdOpenPort");
    QVERIFY(w.oComm()->PortOpen());
    QCOMPARE(h.savedSetting("ComPort"), QStringLiteral("1"));
    QCOMPARE(h.savedSetting("Baudrate"), QStringLiteral("5"));
}

void TestFrmMain::refusedPortsStayListed_data()
{
    QTest::addColumn<int>("refusal");
    // The tooltip gives the cause in short and the message box may say more: for a missing
    // permission the tip only has to name the group, the message the whole command.
    QTest::addColumn<QString>("tip");
    QTest::addColumn<QString>("says");
    QTest::newRow("held by another program") << SIO_BUSY << "已被其他程序占用"
                                             << "已被其他程序占用";
    QTest::newRow("user not in dialout") << SIO_NOACCESS << "dialout"
                                         << "sudo usermod -aG dialout $USER";
    QTest::newRow("fails to open") << SIO_OPENFAIL << "无法打开"
                                   << "无法打开";
}

// A port that exists is listed even when it will not open, and says why, so
// the user is not told that there is no port at all.
void TestFrmMain::refusedPortsStayListed()
{
    QFETCH(int, refusal);
    QFETCH(QString, tip);
    QFETCH(QString, says);
    WindowHarness h;
    // Port 3 opens normally while port 4 answers with the refusal.
    h.lib.present = {3};
    h.lib.refusing[4] = refusal;
    // The window is made here by hand, once the refusal is in place, because Load() is what opens
    // the ports to find them and must already meet it.
    h.window = std::make_unique<frmMain>(h.env());
    h.window->Load();
    QCOMPARE(h.combo("ComboPort")->count(), 2);
    QCOMPARE(h.combo("ComboPort")->itemText(1), QStringLiteral("COM4"));
    const QString tip4 = h.combo("ComboPort")->itemData(1, Qt::ToolTipRole).toString();
    // The path comes first, then the cause in brackets. The port that opens, checked next, has the
    // bare path.
    QVERIFY2(tip4.startsWith("/dev/fake4 (") && tip4.contains(tip), qPrintable(tip4));
    QCOMPARE(h.combo("ComboPort")->itemData(0, Qt::ToolTipRole).toString(), QStringLiteral("/dev/fake3"));
    // A refused port is no reason for a message at the start; the user learns of it from the
    // tooltip or on opening.
    QVERIFY(h.messages.shown.isEmpty());

    h.combo("ComboPort")->setCurrentIndex(1);
    h.combo("Combt")->setCurrentIndex(5);
    // The refusal still holds at this point, so the click runs into the same cause that the
    // tooltip names.
    h.click("cmdOpenPort");
    QVERIFY(!h.window->oComm()->PortOpen());
    QCOMPARE(h.messages.shown.size(), 1);
    QVERIFY2(h.messages.shown[0].text.contains(says) && h.messages.shown[0].text.contains("COM4 (/dev/fake4)"),
             qPrintable(h.messages.shown[0].text));
}

void TestFrmMain::open43000()
{
    WindowHarness h;
    frmMain &w = h.load({3});
    // Position 8 is 43000.
    h.combo("Combt")->setCurrentIndex(8);
    h.lib.calls.clear();
    h.click("cmdOpenPort");
    // The rate is refused before the port is touched, so there is nothing to close or undo
    // afterwards.
    QVERIFY(h.lib.callsTo("sio_open").isEmpty());
    QVERIFY(h.lib.written.isEmpty());
    QVERIFY(!w.oComm()->PortOpen());
    QCOMPARE(h.messages.texts(), QStringList{QStringLiteral("本软件不支持43000波特率, 请选择其他波特率")});
    QVERIFY(h.get<QPushButton>("cmdOpenPort")->isEnabled());
    QVERIFY(!h.get<QPushButton>("cmdClosePort")->isEnabled());
    for (const char *name : {"Combt", "StopBit", "Parity"})
        QVERIFY(h.get<QWidget>(name)->isEnabled());
    // As with a failed open, the refused rate is not remembered.
    QCOMPARE(h.savedSetting("Baudrate"), QString());
}

void TestFrmMain::openWithoutBaud()
{
    WindowHarness h;
    // Position 20 is outside the 12 entries, so the window comes up with a port but no rate
    // selected.
    h.saveSetting("Baudrate", "20");
    frmMain &w = h.load({3});
    h.lib.calls.clear();
    h.click("cmdOpenPort");
    // The check for a rate comes before any library call.
    QVERIFY(h.lib.calls.isEmpty());
    QVERIFY(!w.oComm()->PortOpen());
    QCOMPARE(h.messages.texts(), QStringList{QStringLiteral("请先选择波特率")});
    // Nothing was locked: the user can pick a rate and open.
    QVERIFY(h.combo("Combt")->isEnabled());
    h.combo("Combt")->setCurrentIndex(5);
    h.click("cmdOpenPort");
    // The same window opens at once after the rate is picked, without a restart.
    QVERIFY(w.oComm()->PortOpen());
}

void TestFrmMain::closeEnablesLists()
{
    WindowHarness h;
    frmMain &w = h.loadOpen();
    h.click("cmdClosePort");
    QVERIFY(!w.oComm()->PortOpen());
    // Closed once, by the number of the port that loadOpen() had opened.
    QCOMPARE(h.lib.callsTo("sio_close"), QStringList{"sio_close(3)"});
    QVERIFY(h.combo("ComboPort")->isEnabled());
    QVERIFY(h.get<QPushButton>("cmdOpenPort")->isEnabled());
    QVERIFY(!h.get<QPushButton>("cmdClosePort")->isEnabled());
    for (const char *name : {"Combt", "StopBit", "Parity", "Command1"})
        QVERIFY(h.get<QWidget>(name)->isEnabled());
    // Enabled again together with the lists, but still not shown.
    QVERIFY(h.get<QPushButton>("Command1")->isHidden());
}

void TestFrmMain::closingTheWindowClosesThePort()
{
    WindowHarness h;
    frmMain &w = h.loadOpen();
    // The window is shown first so that close() goes the way it does when a user closes it.
    w.show();
    QVERIFY(w.close());
    // Both sides are asked: the fake library must have no open port left, and the port object must
    // agree.
    QVERIFY(h.lib.openPorts.isEmpty());
    QVERIFY(!w.oComm()->PortOpen());
}

void TestFrmMain::monitorAppend()
{
    WindowHarness h;
    frmMain &w = h.load();
    // Replaces the greeting with a text that has no line break at its end.
    h.get<QPlainTextEdit>("txtMonitor")->setPlainText("x");
    w.AppendMonitor("a");
    // The break goes after the appended text, not before it, so the entry continues an unfinished
    // line: "x" and "a" become one line.
    QCOMPARE(w.MonitorText(), QStringLiteral("xa\r\n"));
    w.AppendMonitor(QStringLiteral("发送: \r\n01 02"));
    // A break inside the text stays a single break when the content is read back.
    QCOMPARE(w.MonitorText(), QStringLiteral("xa\r\n发送: \r\n01 02\r\n"));
    // The caret is at the end, so the last line shows.
    auto *box = h.get<QPlainTextEdit>("txtMonitor");
    // characterCount() includes the paragraph mark that ends the document, so the last position
    // for the caret is one less.
    QCOMPARE(box->textCursor().position(), box->document()->characterCount() - 1);
}

void TestFrmMain::monitorClear()
{
    WindowHarness h;
    frmMain &w = h.load();
    w.AppendMonitor("line");
    h.click("Command23");
    // Clearing leaves one space rather than nothing, and the next entry follows directly after it.
    QCOMPARE(w.MonitorText(), QStringLiteral(" "));
    w.AppendMonitor("next");
    QCOMPARE(w.MonitorText(), QStringLiteral(" next\r\n"));
}

void TestFrmMain::monitorKeepsUserText()
{
    WindowHarness h;
    frmMain &w = h.loadOpen();
    auto *box = h.get<QPlainTextEdit>("txtMonitor");
    box->setFocus();
    // The caret is put at the end so that the typed word lands after the greeting, where the next
    // entry will be appended.
    box->moveCursor(QTextCursor::End);
    QTest::keyClicks(box, "note");
    h.combo("CHx")->setCurrentIndex(0);
    h.edit("Slaveaddr")->setText("1");
    h.click("Command8");
    // The typed word stays and the entry joins its line. The frame is station 01, function 03,
    // register 00 28, one register, then the CRC 04 02.
    QCOMPARE(w.MonitorText(), QStringLiteral("本软件不支持43000波特率\r\nnote发送: \r\n01 03 00 28 00 01 04 02\r\n"));
}

// One row or more for each of the numbered operations, with valid input; portClosed() runs the
// same table. In the channel frames the register is the channel 1 address plus the position in the
// list: K starts at 06 04, so position 2 reads 06 06.
void TestFrmMain::operations_data()
{
    QTest::addColumn<QString>("button");
    // Position in the channel list. -1 leaves it empty, which also shows that the operation does
    // not need a channel.
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("valueControl");
    QTest::addColumn<QString>("value"); // text, or list position for a list
    QTest::addColumn<QString>("frame");
    // The code left behind for the expected reply. Reads each set a code other than 0; writes set
    // 0, apart from the reset, which sets 7.
    QTest::addColumn<int>("pending");
    QTest::addColumn<QString>("blanked"); // control that the operation clears
    QTest::addColumn<QString>("blankText");

    auto row = [](const char *tag, const char *button, int ch, const char *valueControl, const char *value,
                  const QString &frame, int pending, const char *blanked = "", const char *blank = "") {
        QTest::newRow(tag) << QString(button) << ch << QString(valueControl) << QString(value) << frame << pending
                           << QString(blanked) << QString(blank);
    };
    // The words are taken from the program's constants and written high byte first, as register
    // values go on the line.
    const QString restart = kd::HexByte(kd::RestartWord >> 8) + ' ' + kd::HexByte(kd::RestartWord & 0xFF);
    const QString reset = kd::HexByte(kd::ResetWord >> 8) + ' ' + kd::HexByte(kd::ResetWord & 0xFF);
    row("1 temperature", "Command8", 0, "", "", "01 03 00 28 00 01", 2, "CH1", " ");
    row("2 resistance", "Command11", 3, "", "", "01 03 06 6B 00 01", 6, "resistance", " ");
    // This field is emptied completely, where the other result boxes are set to a single space.
    row("3 module temperature", "Command25", -1, "", "", "01 03 00 20 00 01", 8, "NtcTemp", "");
    row("4 id", "Command58", -1, "", "", "01 03 00 21 00 01", 30, "random_ID", " ");
    // No text box is cleared by this one; operations() looks at the four indicators instead.
    row("5 inputs", "Command18", -1, "", "", "01 03 00 04 00 01", 31);
    row("6 offset", "Command2", 1, "", "", "01 03 01 F5 00 01", 5, "just1", " ");
    // Offsets go out in tenths as a signed 16-bit value: -12.8 is -128, which is FF 80.
    row("7 set offset", "Command3", 2, "just1", "-12.8", "01 06 01 F6 FF 80", 0);
    row("8 K", "Command9", 2, "", "", "01 03 06 06 00 01", 3, "Array_Rp", " ");
    row("9 set K", "Command10", 0, "Array_Rp", "65535", "01 06 06 04 FF FF", 0);
    // Function 10 writes all channels at once: start 06 04, four registers, eight bytes, then 1000
    // = 03 E8 four times.
    row("10 set K all", "Command13", -1, "Array_Rp", "1000", "01 10 06 04 00 04 08 03 E8 03 E8 03 E8 03 E8", 0);
    row("11 B", "B_read", 1, "", "", "01 03 05 F1 00 01", 4, "Array_Bx", " ");
    // B may be given as a signed number: -1 goes out as FF FF, the same word that 65535 would
    // give.
    row("12 set B", "B_set", 0, "Array_Bx", "-1", "01 06 05 F0 FF FF", 0);
    row("13 set B all", "Command14", -1, "Array_Bx", "300", "01 10 05 F0 00 04 08 01 2C 01 2C 01 2C 01 2C", 0);
    row("14 type", "Command27", 3, "", "", "01 03 00 DF 00 01", 20);
    // The type code is looked up, not taken from the position: entry 12 goes out as 1F.
    row("15 set type NTC CH4", "Command26", 3, "Array_type_CH1", "12", "01 06 00 DF 00 1F", 0);
    row("16 set type all", "Command12", -1, "Array_type_CH1", "10", "01 10 00 DC 00 04 08 00 23 00 23 00 23 00 23", 0);
    row("17 enable", "Command15", 0, "", "", "01 03 02 58 00 01", 21);
    row("18 set enable", "Command16", 1, "CH_EN", "1", "01 06 02 59 00 01", 0);
    row("19 set enable all", "Command17", -1, "CH_EN", "1", "01 10 02 58 00 04 08 00 01 00 01 00 01 00 01", 0);
    row("20 station address", "Command20", -1, "", "", "01 03 00 1E 00 01", 9, "fhGPRSaddr", " ");
    // 247 is the highest address accepted.
    row("21 set station address", "Command21", -1, "fhGPRSaddr", "247", "01 06 00 1E 00 F7", 0);
    row("22 baud", "Command7", -1, "", "", "01 03 00 1F 00 01", 10);
    row("23 set baud 9600", "Command6", -1, "bt", "5", "01 06 00 1F 00 05", 0);
    // Picking entry 8 makes the list jump to 9600, entry 5, so the frame is the same as in the row
    // before; guardOnBt() covers the jump itself.
    row("23 after 43000 was picked", "Command6", -1, "bt", "8", "01 06 00 1F 00 05", 0);
    row("24 stop bits", "Command65", -1, "", "", "01 03 00 22 00 01", 50);
    row("25 set stop bits", "Command64", -1, "usart_stop", "1", "01 06 00 22 00 01", 0);
    row("26 parity", "Command57", -1, "", "", "01 03 00 23 00 01", 51);
    row("27 set parity", "Command60", -1, "usart_PS", "2", "01 06 00 23 00 02", 0);
    row("28 restart", "Command59", -1, "", "", "01 06 00 25 " + restart, 0);
    // A write that still expects something: it is the one write here with a code other than 0.
    row("29 reset", "Command83", -1, "", "", "01 06 01 09 " + reset, 7);
}

namespace {
// Fills the operation's inputs; every other field holds "x" and a selection,
// so that what the operation blanks or clears shows.
void prepare(WindowHarness &h, int channel, const QString &valueControl, const QString &value)
{
    // Station 1 makes each frame start with 01. The operation's own value is filled in last, after
    // the placeholders, as it would otherwise be overwritten by them.
    h.edit("Slaveaddr")->setText("1");
    for (const char *name :
         {"CH1", "resistance", "NtcTemp", "random_ID", "just1", "Array_Rp", "Array_Bx", "fhGPRSaddr"})
        h.edit(name)->setText("x");
    // Entry 1 exists in each of these lists and differs from both "nothing selected" and the first
    // entry.
    for (const char *name : {"Array_type_CH1", "CH_EN", "bt", "usart_stop", "usart_PS"})
        h.combo(name)->setCurrentIndex(1);
    h.combo("CHx")->setCurrentIndex(channel);
    if (!valueControl.isEmpty()) {
        // The name belongs either to a list or to a text box. Where no list has that name, the
        // value is typed as text; otherwise it is read as a position.
        if (auto *c = h.window->findChild<QComboBox *>(valueControl))
            c->setCurrentIndex(value.toInt());
        else
            h.edit(valueControl)->setText(value);
    }
    // 77 is not the code of any operation in the table, so finding it afterwards means that the
    // click did not touch the code.
    h.window->SetPendingCmd(77);
}
} // namespace

void TestFrmMain::operations()
{
    QFETCH(QString, button);
    QFETCH(int, channel);
    QFETCH(QString, valueControl);
    QFETCH(QString, value);
    QFETCH(QString, frame);
    QFETCH(int, pending);
    QFETCH(QString, blanked);
    QFETCH(QString, blankText);
    WindowHarness h;
    frmMain &w = h.loadOpen();
    prepare(h, channel, valueControl, value);
    const QString before = w.MonitorText();
    h.click(button);
    // Checked first: if an input was refused, the message says more than the missing frame would.
    QVERIFY2(h.messages.shown.isEmpty(), qPrintable(h.messages.texts().join('|')));
    const QByteArray wire = onLine(frame);
    // Compared as hex text, so that a failure prints readable frames. All bytes written are
    // compared, which rules out a second frame.
    QCOMPARE(kd::GetHEXString(h.lib.written), kd::GetHEXString(wire));
    // The monitor shows the frame with its CRC, exactly as written to the port, and gains nothing
    // else.
    QCOMPARE(w.MonitorText(), before + QStringLiteral("发送: \r\n") + kd::GetHEXString(wire) + "\r\n");
    QCOMPARE(w.PendingCmd(), pending);
    if (!blanked.isEmpty())
        QCOMPARE(h.edit(blanked)->text(), blankText);
    // Reads of a list clear its selection.
    const QMap<QString, QString> clears{{"Command27", "Array_type_CH1"},
                                        {"Command15", "CH_EN"},
                                        {"Command7", "bt"},
                                        {"Command65", "usart_stop"},
                                        {"Command57", "usart_PS"}};
    // The old selection goes when the read is sent, so it cannot be mistaken for the module's
    // answer.
    if (clears.contains(button))
        QCOMPARE(h.combo(clears[button])->currentIndex(), -1);
    // The circles start dark grey; sending the read sets all four to the button colour until an
    // answer comes.
    if (button == "Command18")
        for (int i = 1; i <= 4; ++i)
            QCOMPARE(h.get<IndicatorCircle>(QStringLiteral("IOIN%1").arg(i))->fillColor(),
                     w.palette().color(QPalette::Button));
}

void TestFrmMain::portClosed_data()
{
    // The same rows as with an open port; the frame column is simply not fetched.
    operations_data();
}

void TestFrmMain::portClosed()
{
    QFETCH(QString, button);
    QFETCH(int, channel);
    QFETCH(QString, valueControl);
    QFETCH(QString, value);
    QFETCH(int, pending);
    QFETCH(QString, blanked);
    QFETCH(QString, blankText);
    WindowHarness h;
    frmMain &w = h.load();
    prepare(h, channel, valueControl, value);
    const QString before = w.MonitorText();
    // Load() leaves calls of its own behind; after this, the check for sio_write sees only the
    // click.
    h.lib.calls.clear();
    h.click(button);
    QCOMPARE(h.messages.shown.size(), 1);
    // The inputs are valid, so the closed port is the only thing left to complain about.
    QCOMPARE(h.messages.shown[0].text, QStringLiteral("串口未打开!"));
    QCOMPARE(h.messages.shown[0].icon, Icon::Information);
    QCOMPARE(h.messages.shown[0].title, QString());
    QVERIFY(h.lib.written.isEmpty());
    QVERIFY(h.lib.callsTo("sio_write").isEmpty());
    QCOMPARE(w.MonitorText(), before);
    // The code is set and the result box blanked before the port is looked at, so both end up as
    // if the frame had gone out.
    QCOMPARE(w.PendingCmd(), pending);
    if (!blanked.isEmpty())
        QCOMPARE(h.edit(blanked)->text(), blankText);
}

// Pins the order of steps inside each operation. Where an operation blanks its field or sets its
// code before the check, a failed check leaves those changes; where it checks first, the "x" and
// the 77 from prepare() survive.
void TestFrmMain::failedChecks_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("emptyList"); // list left without a selection
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("pending");   // 77: left as it was
    QTest::addColumn<QString>("field"); // a box or list to look at
    QTest::addColumn<QString>("fieldAfter");

    // The channel message has no line break at its end, the other two do; the texts are compared
    // exactly.
    const QString ch = QStringLiteral("请先选择通道");
    const QString type = QStringLiteral("请先选择类型\r\n");
    const QString sel = QStringLiteral("请先选择\r\n");
    auto row = [](const char *tag, const char *button, int channel, const char *emptyList, const QString &message,
                  int pending, const char *field, const char *after) {
        QTest::newRow(tag) << QString(button) << channel << QString(emptyList) << message << pending << QString(field)
                           << QString(after);
    };
    // Rows 1, 8 and 11 blank and set their code before the check.
    row("1 temperature", "Command8", -1, "", ch, 2, "CH1", " ");
    row("8 K", "Command9", -1, "", ch, 3, "Array_Rp", " ");
    row("11 B", "B_read", -1, "", ch, 4, "Array_Bx", " ");
    // Rows 2, 6, 14 and 17 check first and change nothing.
    row("2 resistance", "Command11", -1, "", ch, 77, "resistance", "x");
    row("6 offset", "Command2", -1, "", ch, 77, "just1", "x");
    // PT1000 is entry 1, the selection prepare() makes, so the list was not cleared.
    row("14 type", "Command27", -1, "", ch, 77, "Array_type_CH1", "PT1000");
    row("17 enable", "Command15", -1, "", ch, 77, "CH_EN", "开启");
    // Writes that check the channel set 0 only after it...
    row("7 set offset", "Command3", -1, "", ch, 77, "just1", "x");
    row("9 set K", "Command10", -1, "", ch, 77, "Array_Rp", "x");
    row("12 set B", "B_set", -1, "", ch, 77, "Array_Bx", "x");
    // ...except 15, 16, 18 and 19, which set 0 before their checks too.
    row("15 set type, no channel", "Command26", -1, "", ch, 0, "Array_type_CH1", "PT1000");
    row("15 set type, no type", "Command26", 0, "Array_type_CH1", type, 0, "", "");
    // No channel is selected either, but a write to all channels asks only for the type.
    row("16 set type all, no type", "Command12", -1, "Array_type_CH1", type, 0, "", "");
    row("18 set enable, no channel", "Command16", -1, "", ch, 0, "CH_EN", "开启");
    // The enable operations use the same wording as the sensor type when no entry is chosen.
    row("18 set enable, no entry", "Command16", 2, "CH_EN", type, 0, "", "");
    row("19 set enable all, no entry", "Command17", -1, "CH_EN", type, 0, "", "");
    row("23 set baud, none", "Command6", -1, "bt", sel, 77, "", "");
    row("25 set stop bits, none", "Command64", -1, "usart_stop", sel, 77, "", "");
    row("27 set parity, none", "Command60", -1, "usart_PS", sel, 77, "", "");
}

void TestFrmMain::failedChecks()
{
    QFETCH(QString, button);
    QFETCH(int, channel);
    QFETCH(QString, emptyList);
    QFETCH(QString, message);
    QFETCH(int, pending);
    QFETCH(QString, field);
    QFETCH(QString, fieldAfter);
    WindowHarness h;
    frmMain &w = h.loadOpen();
    prepare(h, channel, QString(), QString());
    // Must come after prepare(), which selects an entry in every one of these lists.
    if (!emptyList.isEmpty())
        h.combo(emptyList)->setCurrentIndex(-1);
    const QString before = w.MonitorText();
    h.click(button);
    QCOMPARE(h.messages.shown.size(), 1);
    QCOMPARE(h.messages.shown[0].text, message);
    // A missing choice is shown without an icon; the closed port uses the information icon and bad
    // input the warning icon.
    QCOMPARE(h.messages.shown[0].icon, Icon::None);
    QCOMPARE(h.messages.shown[0].title, QString());
    QVERIFY(h.lib.written.isEmpty());
    QCOMPARE(w.MonitorText(), before);
    // Either 0, the operation's own code, or still 77, depending on how far the operation got
    // before its check.
    QCOMPARE(w.PendingCmd(), pending);
    if (!field.isEmpty()) {
        // As in prepare(), the name may be a list or a text box; for a list the text of the
        // selected entry is compared.
        if (auto *c = w.findChild<QComboBox *>(field))
            QCOMPARE(c->currentText(), fieldAfter);
        else
            QCOMPARE(h.edit(field)->text(), fieldAfter);
    }
}

// Text that is no number, and values just outside each range. The expected message comes from the
// program, so the range is also spelled out here by hand; a change of either alone makes the row
// fail.
void TestFrmMain::invalidInput_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("range"); // named in the message in plain numbers
    const QString station = kd::BadInputMessage(kd::BadInput::Station);
    const QString offset = kd::BadInputMessage(kd::BadInput::Offset);
    const QString k = kd::BadInputMessage(kd::BadInput::KValue);
    const QString b = kd::BadInputMessage(kd::BadInput::BValue);
    const QString addr = kd::BadInputMessage(kd::BadInput::StationAddress);
    // Station 0 is allowed here, as the address for broadcasts, unlike the address a module is
    // given below.
    const char *st = "0 ~ 247";
    const char *ofs = "-3276.8 ~ 3276.7";
    const char *kr = "0 ~ 65535";
    const char *br = "-32768 ~ 65535";
    const char *ar = "1 ~ 247";
    QTest::newRow("station text, read") << "Command25"
                                        << "Slaveaddr"
                                        << "abc" << station << st;
    QTest::newRow("station empty, restart") << "Command59"
                                            << "Slaveaddr"
                                            << "" << station << st;
    QTest::newRow("station 248, set all") << "Command13"
                                          << "Slaveaddr"
                                          << "248" << station << st;
    // 256 would become 0 if it were cut to one byte, and so address every module.
    QTest::newRow("station 256") << "Command25"
                                 << "Slaveaddr"
                                 << "256" << station << st;
    QTest::newRow("station -1") << "Command25"
                                << "Slaveaddr"
                                << "-1" << station << st;
    QTest::newRow("offset text") << "Command3"
                                 << "just1"
                                 << "12.x" << offset << ofs;
    // 3276.8 times 10 is 32768, one more than a signed 16-bit value can hold.
    QTest::newRow("offset x10 above 16 bits") << "Command3"
                                              << "just1"
                                              << "3276.8" << offset << ofs;
    // The decimal sign is a point, whatever the locale; a comma is refused rather than cut off.
    QTest::newRow("offset decimal comma") << "Command3"
                                          << "just1"
                                          << "1,5" << offset << ofs;
    QTest::newRow("K text") << "Command10"
                            << "Array_Rp"
                            << "ten" << k << kr;
    QTest::newRow("K empty, all") << "Command13"
                                  << "Array_Rp"
                                  << "" << k << kr;
    QTest::newRow("K 65536") << "Command10"
                             << "Array_Rp"
                             << "65536" << k << kr;
    QTest::newRow("K -1, all") << "Command13"
                               << "Array_Rp"
                               << "-1" << k << kr;
    // B takes signed and unsigned 16-bit values, so its range runs from -32768 to 65535; K, by
    // contrast, refuses negative numbers.
    QTest::newRow("B 65536") << "B_set"
                             << "Array_Bx"
                             << "65536" << b << br;
    QTest::newRow("B -32769, all") << "Command14"
                                   << "Array_Bx"
                                   << "-32769" << b << br;
    // The start of a number in exponent form, but not a complete one.
    QTest::newRow("B text") << "B_set"
                            << "Array_Bx"
                            << "1e" << b << br;
    QTest::newRow("address text") << "Command21"
                                  << "fhGPRSaddr"
                                  << "COM1" << addr << ar;
    // A module cannot be given 0, the broadcast address.
    QTest::newRow("address 0") << "Command21"
                               << "fhGPRSaddr"
                               << "0" << addr << ar;
    QTest::newRow("address 248") << "Command21"
                                 << "fhGPRSaddr"
                                 << "248" << addr << ar;
    // 300 cut to one byte would be 44, a valid address that nobody asked for.
    QTest::newRow("address 300") << "Command21"
                                 << "fhGPRSaddr"
                                 << "300" << addr << ar;
}

void TestFrmMain::invalidInput()
{
    QFETCH(QString, button);
    QFETCH(QString, control);
    QFETCH(QString, text);
    QFETCH(QString, message);
    QFETCH(QString, range);
    QVERIFY2(message.contains(range), qPrintable(message));
    WindowHarness h;
    frmMain &w = h.loadOpen();
    prepare(h, 0, QString(), QString());
    // prepare() left "x" in these fields. They get a valid value first, so that the one field set
    // afterwards is the only bad input.
    for (const char *name : {"just1", "Array_Rp", "Array_Bx", "fhGPRSaddr"})
        h.edit(name)->setText("1");
    h.edit(control)->setText(text);
    const QString before = w.MonitorText();
    h.click(button);
    // Exactly one message, even when the button acts on all channels.
    QCOMPARE(h.messages.texts(), QStringList{message});
    QCOMPARE(h.messages.shown[0].icon, Icon::Warning);
    QVERIFY(h.lib.written.isEmpty());
    // A refused value leaves no trace in the monitor, since entries there stand for frames that
    // were sent.
    QCOMPARE(w.MonitorText(), before);
}

// Entry 8, 43000, cannot stay selected in the module's rate list: the list falls back to entry 5,
// 9600. The test reaches entry 8 by the keyboard, by the program, and by a change the guard did
// not hear of.
void TestFrmMain::guardOnBt()
{
    WindowHarness h;
    h.load();
    QComboBox *bt = h.combo("bt");
    // The user's pick: one step down from "38400" with the keyboard.
    bt->setCurrentIndex(7);
    bt->setFocus();
    // Key Down moves from entry 7 to 8, and the guard answers at once with 5.
    QTest::keyClick(bt, Qt::Key_Down);
    QCOMPARE(bt->currentText(), QStringLiteral("9600"));
    QCOMPARE(bt->currentIndex(), 5);
    // The program's.
    bt->setCurrentIndex(8);
    QCOMPARE(bt->currentIndex(), 5);
    // Codes 0 and 1 pass.
    bt->setCurrentIndex(0);
    QCOMPARE(bt->currentIndex(), 0);
    bt->setCurrentIndex(9);
    // The neighbour of 43000 stays, so only that one entry is turned away.
    QCOMPARE(bt->currentIndex(), 9);
    // Focus leaving the list.
    {
        // With its signals blocked the list keeps 43000, as the guard is not told. The block ends
        // with the braces, so signals work again before the focus event below.
        const QSignalBlocker quiet(bt);
        bt->setCurrentIndex(8);
    }
    QFocusEvent out(QEvent::FocusOut);
    // sendEvent() delivers the event before it returns, so the result can be checked on the next
    // line without running the event loop.
    QApplication::sendEvent(bt, &out);
    QCOMPARE(bt->currentIndex(), 5);
}

void TestFrmMain::typedSensorTextFollowsEntries()
{
    WindowHarness h;
    frmMain &w = h.loadOpen();
    QComboBox *types = h.combo("Array_type_CH1");
    h.combo("CHx")->setCurrentIndex(0);
    h.edit("Slaveaddr")->setText("1");
    types->setCurrentIndex(2); // "K"
    types->lineEdit()->selectAll();
    // Typing replaces the selected text. Once it equals an entry, that entry counts as selected:
    // "NTC" gives position 12.
    QTest::keyClicks(types->lineEdit(), "NTC");
    QCOMPARE(types->currentIndex(), 12);
    QTest::keyClicks(types->lineEdit(), "x");
    // One more letter and the text matches no entry, so the selection is dropped while the typed
    // text stays.
    QCOMPARE(types->currentIndex(), -1);
    QCOMPARE(types->currentText(), QStringLiteral("NTCx"));
    // An unknown type is treated like none chosen: the user gets the message and no frame is sent,
    // rather than one with the type chosen before.
    h.click("Command26");
    QCOMPARE(h.messages.texts(), QStringList{QStringLiteral("请先选择类型\r\n")});
    QVERIFY(h.lib.written.isEmpty());
    QCOMPARE(w.PendingCmd(), 0);
}

// The other tests record messages instead of showing them; this one runs the real box, to check
// how text, title and icon reach it.
void TestFrmMain::realMessageBox()
{
    QWidget parent;
    QtMessageBoxes boxes;
    QString text, title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    // show() returns only when the box is closed, so the box must be examined and closed from
    // inside its event loop. The timer is set before the call and fires once that loop runs.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        text = box->text();
        title = box->windowTitle();
        icon = box->icon();
        buttons = int(box->buttons().size());
        // A real click on OK ends the box and lets show() return.
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    boxes.show(&parent, QStringLiteral("未发现串口!"), Icon::Information, QStringLiteral("警告"));
    QCOMPARE(text, QStringLiteral("未发现串口!"));
    QCOMPARE(title, QStringLiteral("警告"));
    QCOMPARE(icon, QMessageBox::Information);
    // The OK button is the only one.
    QCOMPARE(buttons, 1);

    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        text = box->text();
        title = box->windowTitle();
        icon = box->icon();
        box->accept();
    });
    boxes.show(&parent, QStringLiteral("请先选择\r\n"), Icon::None, QString());
    // The message's CR LF reaches the box as a plain line feed.
    QCOMPARE(text, QStringLiteral("请先选择\n"));
    // Without a title of its own the box takes the application's display name.
    QCOMPARE(title, QApplication::applicationDisplayName());
    QCOMPARE(icon, QMessageBox::NoIcon);
}

// Widgets need a QApplication, which this macro creates before the slots run.
QTEST_MAIN(TestFrmMain)
#include "tst_frmmain.moc"
