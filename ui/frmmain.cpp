/*
 * Main window for configuring the module: it places its controls from fixed twip coordinates,
 * opens one serial or network line and sends requests over it through m_session. A button runs its
 * operation's steps; the session's signals bring the reply back, to be shown in a control and
 * logged in the monitor. Load() must run before opening or auto-find does anything, and Unload()
 * closes the line once. Other windows get the line through lendLine() or borrowLine(); m_lineLent,
 * m_borrowed and m_oAC record who has it.
 */
#include "frmmain.h"

#include "portmap.h"

#include "appicon.h"
#include "frametext.h"
#include "findwindow.h"
#include "helpwindows.h"
#include "provisionwindow.h"
#include "recordswindow.h"
#include "settingsstore.h"
#include "spool.h"
#include "scanwindow.h"
#include "settingsfilewindow.h"
#include "recordstore.h"
#include "framing.h"
#include "serialline.h"
#include "indicator.h"
#include "monitorbox.h"
#include "operations.h"
#include "productinfo.h"
#include "uifont.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QInputDialog>
#include <QDateTime>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QSaveFile>
#include <QCoreApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QSignalBlocker>
#include <algorithm>
#include <vector>

namespace kd {

namespace {
// A twip is 1/1440 inch, so at 96 dpi 15 twips make one pixel.
constexpr int TwipsPerInch = 1440;
// Also the rate handed to the provisioning window when the panel has no rate selected.
constexpr int FallbackRate = 9600; // what `bt` shows instead of the unsupported rate
// The monitor keeps this many of its newest lines; older ones go whole.
constexpr int MonitorLines = 5000;

const QString CrLf = QStringLiteral("\r\n");

// Auto-find's probe: read five registers from 0 at the broadcast address.
constexpr char ProbeText[] = "00 03 00 00 00 05";

QStringList numbers(const std::vector<int32_t> &rates)
{
    QStringList out;
    for (int32_t r : rates)
        out << QString::number(r);
    return out;
}

QStringList names(const char *const *first, size_t count)
{
    QStringList out;
    for (size_t i = 0; i < count; ++i)
        out << QString::fromLatin1(first[i]);
    return out;
}

// The module's baud codes as `bt` lists them.
QStringList ModuleBaudEntries()
{
    // An entry's position is the module's code for that rate, so unsupported codes keep a line of
    // their own. Leaving one out would shift the codes after it.
    QStringList out;
    for (int32_t r : ModuleBaudRates)
        out << (r > 0 ? QString::number(r) : QCoreApplication::translate("kd::frmMain", "不支持"));
    return out;
}

QStringList SensorTypeEntries()
{
    // Kept in the table's order, since the selected position is what an operation sends and what a
    // reading selects.
    QStringList out;
    for (const SensorType &t : SensorTypes)
        out << QString::fromLatin1(t.name);
    return out;
}

QStringList EnableEntries()
{
    // Position 0 is off and position 1 is on; the order carries the meaning, as the position can
    // serve as the value. The third argument only tells translators where the word is used.
    return {QCoreApplication::translate("kd::frmMain", "关闭", "channel enable"),
            QCoreApplication::translate("kd::frmMain", "开启", "channel enable")};
}
} // namespace

// The steps depend on each other: the menu bar's height shifts the layout, the layout creates the
// controls, bindControls() finds them by name, and connectOperations() needs that table. The port
// lists are filled later, by Load().
frmMain::frmMain(const MainWindowEnv &env, QWidget *parent) : QWidget(parent), m_env(env)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(tr("KD7263 调试软件 %1 %2").arg(QString::fromLatin1(MakerUrl), QString::fromLatin1(ProductVersion)));
    // Kept so that closing or losing a line can take the network address off the title again.
    m_title = windowTitle();
    setWindowIcon(AppIcon());
    // Fixed border with a close box only.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                   | Qt::MSWindowsFixedSizeDialogHint);
    setFont(SongFont(14.25));
    if (m_env.menuBar) {
        m_menuBar = new QMenuBar(this);
        m_menuBar->setObjectName(QStringLiteral("menuBar"));
        m_menuBar->setFont(SongFont(10.5));
        m_menuBar->setNativeMenuBar(false);
        buildMenus();
        // Measured after the font is set and the menus are in, because both affect the hint. The
        // value moves the whole design down; without a menu bar nothing is added to it here.
        m_designTop = m_menuBar->sizeHint().height();
        m_menuBar->setGeometry(0, 0, twipsX(9765), m_designTop);
    }
    buildLayout();
    // At 96 dpi the design is 9765 / 15 = 651 by 9075 / 15 = 605 pixels, plus the menu bar's
    // height.
    setFixedSize(twipsX(9765), twipsY(9075) + m_designTop);
    // Gives monitor lines written before the first opening a start to count from; opening a line
    // sets it anew.
    m_openedTick = m_env.ticks();
    m_monitorLog.begin(wallNow());
    m_controls = bindControls(*this);

    m_session = std::make_unique<RequestSession>(m_env.serial, m_env.ticks, m_env.makeTimer);
    // Direct connections run the handlers inside the session's signal, so the panel and the
    // monitor are up to date before the session carries on.
    connect(m_session.get(), &RequestSession::Sent, this, &frmMain::oSession_Sent, Qt::DirectConnection);
    connect(m_session.get(), &RequestSession::Received, this, &frmMain::oSession_Received, Qt::DirectConnection);
    connect(m_session.get(), &RequestSession::NoReply, this, &frmMain::oSession_NoReply, Qt::DirectConnection);
    connect(m_session.get(), &RequestSession::LineLost, this, &frmMain::oSession_LineLost, Qt::DirectConnection);

    connectOperations();
    connect(cmdOpenPort, &QPushButton::clicked, this, &frmMain::cmdOpenPort_Click);
    connect(cmdClosePort, &QPushButton::clicked, this, &frmMain::cmdClosePort_Click);
    connect(Command1, &QPushButton::clicked, this, &frmMain::Command1_Click);
    connect(findChild<QPushButton *>(QStringLiteral("Command23")), &QPushButton::clicked, this,
            &frmMain::Command23_Click);
    connect(bt, &QComboBox::currentIndexChanged, this, &frmMain::guardBt);
    // Lets eventFilter() see the list lose focus, a second occasion for guardBt() besides a change
    // of selection.
    bt->installEventFilter(this);
    connect(Array_type_CH1, &QComboBox::editTextChanged, this, &frmMain::followTypedEntry);
    connect(cmdLive, &QPushButton::clicked, this, &frmMain::OpenLiveView);
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this), &QShortcut::activated, this,
            &frmMain::OpenLiveView);
}

frmMain::~frmMain()
{
    // Nothing more is shown once the window goes.
    m_monitorWords = false;
    // The log's callback checks m_monitorWords, which has just been cleared, so an exchange still
    // waiting cannot write to the monitor during destruction.
    m_words.reset();
    // Closes the line when the window is destroyed without having been closed; after a close event
    // this does nothing.
    Unload();
    // It samples on the session, which goes before the window's children.
    delete m_live;
}

int frmMain::twipsX(int twips) const
{
    // For example, 9765 twips at 96 dpi give 9765 * 96 / 1440 = 651 pixels.
    return qRound(twips * logicalDpiX() / double(TwipsPerInch));
}

int frmMain::twipsY(int twips) const
{
    // Vertical lengths use the vertical resolution, which may differ from the horizontal one.
    return qRound(twips * logicalDpiY() / double(TwipsPerInch));
}

// Creates the controls under the names that bindControls(), findChild() and the operation table
// look up; renaming one here means renaming it there. Positions and sizes are in twips and, inside
// a group box, relative to that box.
void frmMain::buildLayout()
{
    auto place = [this](QWidget *w, int l, int t, int wd, int h) {
        // Only direct children of the window move down by the menu bar's height. A control in a
        // group box moves with its box, and adding the offset again would shift it twice.
        const int top = w->parentWidget() == this ? m_designTop : 0;
        w->setGeometry(twipsX(l), twipsY(t) + top, twipsX(wd), twipsY(h));
    };
    auto named = [](QWidget *w, const char *name, const char *tip = nullptr) {
        w->setObjectName(QString::fromLatin1(name));
        if (tip)
            w->setToolTip(tr(tip));
    };
    // Read once and shared by the frames whose caption is drawn in the highlight colour.
    const QColor highlight = palette().color(QPalette::Highlight);
    auto frame = [&](const char *name, const char *caption, int l, int t, int w, int h, bool highlighted,
                     qreal pt = 10.5) {
        auto *g = new QGroupBox(tr(caption), this);
        named(g, name);
        g->setFont(SongFont(pt));
        if (highlighted) {
            QPalette pal = g->palette();
            pal.setColor(QPalette::WindowText, highlight);
            g->setPalette(pal);
        }
        place(g, l, t, w, h);
        return g;
    };
    auto button = [&](QWidget *parent, const char *name, const char *caption, int l, int t, int w, int h,
                      qreal pt = 0) {
        auto *b = new QPushButton(tr(caption), parent);
        named(b, name);
        if (pt > 0)
            b->setFont(SongFont(pt));
        place(b, l, t, w, h);
        return b;
    };
    auto box = [&](QWidget *parent, const char *name, const char *text, int l, int t, int w, int h,
                   const char *tip = nullptr) {
        auto *e = new QLineEdit(QString::fromUtf8(text), parent);
        named(e, name, tip);
        e->setAlignment(Qt::AlignCenter);
        place(e, l, t, w, h);
        return e;
    };
    auto list = [&](QWidget *parent, const char *name, const QStringList &entries, int l, int t, int w, int h,
                    const char *tip = nullptr, qreal pt = 0) {
        auto *c = new QComboBox(parent);
        named(c, name, tip);
        c->addItems(entries);
        // Adding entries makes a combo box select the first one. Clearing that keeps "nothing
        // chosen" distinguishable, which the Check steps of runOperation() rely on.
        c->setCurrentIndex(-1);
        if (pt > 0)
            c->setFont(SongFont(pt));
        place(c, l, t, w, h);
        return c;
    };

    auto *title = new QLabel(tr("KD7263 调试软件"), this);
    named(title, "Label5");
    title->setAlignment(Qt::AlignCenter);
    title->setFont(SongFont(27.75, true));
    QPalette titlePal = title->palette();
    titlePal.setColor(QPalette::WindowText, QColor(0, 0, 255));
    title->setPalette(titlePal);
    place(title, 225, 120, 9120, 615);

    // Connection panel.
    QGroupBox *f1 = frame("Frame1", QT_TR_NOOP("通迅口"), 240, 840, 3810, 1095, false, 9);
    // Left empty until Load() asks the port object which ports there are.
    ComboPort = list(f1, "ComboPort", {}, 120, 240, 975, 300, nullptr, 9);
    // Filled with the PC's rates, unlike bt below, which holds the module's own rate codes.
    Combt = list(f1, "Combt", numbers(PcBaudRates()), 1200, 240, 1215, 330, QT_TR_NOOP("不支持43000"), 10.5);
    StopBit = list(f1, "StopBit", {"1", "2"}, 2520, 240, 1215, 330, QT_TR_NOOP("PC端停止位不支持1.5位"), 10.5);
    Parity = list(f1, "Parity", {"None", "Odd", "Even"}, 2520, 600, 1215, 330, QT_TR_NOOP("校验"), 10.5);
    cmdClosePort = button(f1, "cmdClosePort", QT_TR_NOOP("关闭"), 480, 600, 555, 345, 9);
    cmdOpenPort = button(f1, "cmdOpenPort", QT_TR_NOOP("打开"), 1440, 585, 585, 345, 9);
    Command1 = button(f1, "Command1", QT_TR_NOOP("自动查找"), 4200, 225, 1335, 735);
    Command1->setToolTip(tr("请先关闭串口"));
    // The button stays hidden, yet lendLine(), setLineChoicesEnabled() and the scan itself still
    // switch its enabled state.
    Command1->setVisible(false);

    QGroupBox *f15 = frame("Frame15", QT_TR_NOOP("站地址"), 4200, 1080, 975, 810, false);
    Slaveaddr = box(f15, "Slaveaddr", "0", 105, 315, 735, 375, QT_TR_NOOP("需要配置的设备的站地址，广播请用0"));

    QGroupBox *f10 = frame("Frame10", QT_TR_NOOP("通道选择"), 5280, 1080, 1215, 810, true);
    // Starts with no channel chosen, so an operation with a CheckChannel step asks for one first.
    CHx = list(f10, "CHx", {"CH1", "CH2", "CH3", "CH4"}, 120, 360, 975, 330, QT_TR_NOOP("传感器与模拟量共用通道选择"));

    button(this, "Command83", QT_TR_NOOP("复位通信参数"), 6600, 1200, 1335, 495, 9)
        ->setToolTip(tr("在模块上电2秒内发送指令可进行波特率，校验，停止位，站地址复位成9600，8 N 1 1"));
    button(this, "Command59", QT_TR_NOOP("重启模块"), 8040, 1080, 1335, 615);

    QGroupBox *f3 = frame("Frame3", QT_TR_NOOP("实时温度(℃)"), 240, 2025, 2655, 900, true);
    box(f3, "CH1", "", 120, 315, 1455, 375);
    button(f3, "Command8", QT_TR_NOOP("读取"), 1680, 315, 840, 375);

    QGroupBox *f2 = frame("Frame2", QT_TR_NOOP("偏移值设置"), 3240, 2040, 2895, 900, true);
    f2->setToolTip(QStringLiteral("(-12.8-12.7)"));
    button(f2, "Command3", QT_TR_NOOP("设置"), 120, 360, 855, 375);
    box(f2, "just1", "0", 1080, 360, 855, 375, QT_TR_NOOP("设置范围为(-12.8~12.7)"));
    button(f2, "Command2", QT_TR_NOOP("读取"), 2040, 360, 735, 375);

    QGroupBox *f4 = frame("Frame4", QT_TR_NOOP("传感器类型设置"), 6480, 2040, 3135, 915, true);
    button(f4, "Command26", QT_TR_NOOP("设置"), 135, 360, 735, 375);
    Array_type_CH1 = list(f4, "Array_type_CH1", SensorTypeEntries(), 990, 360, 1215, 330);
    Array_type_CH1->setEditable(true);
    // A typed text is not added to the list; followTypedEntry() matches it to an existing entry
    // instead, so the positions stay those of the sensor type table.
    Array_type_CH1->setInsertPolicy(QComboBox::NoInsert);
    // Changing the index rewrites the edit text, so the prompt is put in afterwards.
    // followTypedEntry() is not connected yet and does not see either change.
    Array_type_CH1->setCurrentIndex(-1);
    Array_type_CH1->setEditText(tr("请选择"));
    button(f4, "Command27", QT_TR_NOOP("读取"), 2295, 360, 750, 375);
    // On the window, across the top edge of the sensor panel.
    button(this, "Command12", "set all CH", 8400, 2040, 1095, 285, 9)->raise();

    QGroupBox *f9 = frame("Frame9", QT_TR_NOOP("电阻值"), 240, 3120, 2655, 810, true);
    box(f9, "resistance", "", 105, 315, 1455, 375);
    button(f9, "Command11", QT_TR_NOOP("读取"), 1680, 315, 855, 375);

    QGroupBox *f8 = frame("Frame8", QT_TR_NOOP("K值设置"), 3240, 3120, 2895, 855, true);
    button(f8, "Command13", "set all CH", 1680, 0, 1095, 285, 9);
    button(f8, "Command10", QT_TR_NOOP("设置"), 75, 360, 735, 375);
    box(f8, "Array_Rp", "", 960, 360, 975, 375, "1-65535");
    button(f8, "Command9", QT_TR_NOOP("读取"), 2040, 360, 735, 375);

    QGroupBox *f7 = frame("Frame7", QT_TR_NOOP("波特率"), 6480, 3120, 3135, 855, false);
    button(f7, "Command6", QT_TR_NOOP("设置"), 120, 360, 735, 375);
    // The entry's position is the module's rate code; guardBt() moves the selection away from the
    // unsupported one.
    bt = list(f7, "bt", ModuleBaudEntries(), 960, 360, 1215, 330, QT_TR_NOOP("PC端不支持43000"));
    button(f7, "Command7", QT_TR_NOOP("读取"), 2280, 360, 735, 375);

    QGroupBox *f6 = frame("Frame6", QT_TR_NOOP("模块温度"), 240, 4200, 2655, 855, false);
    box(f6, "NtcTemp", "", 120, 360, 1455, 375, QT_TR_NOOP("LN33A无此功能"));
    button(f6, "Command25", QT_TR_NOOP("读取"), 1680, 360, 855, 375);

    QGroupBox *fb = frame("B_setmain", QT_TR_NOOP("B值设置"), 3240, 4200, 2895, 855, true);
    button(fb, "Command14", "set all CH", 1680, 0, 1095, 285, 9);
    button(fb, "B_set", QT_TR_NOOP("设置"), 75, 360, 735, 375);
    box(fb, "Array_Bx", "", 960, 360, 975, 375, "1-65535");
    button(fb, "B_read", QT_TR_NOOP("读取"), 2040, 360, 735, 375);

    QGroupBox *f24 = frame("Frame24", QT_TR_NOOP("停止位"), 6480, 4200, 3135, 855, false);
    button(f24, "Command64", QT_TR_NOOP("设置"), 120, 360, 735, 375);
    // Filled from the module's own table of names, so the position is the code. StopBit in the
    // connection panel is a separate list for the PC side.
    list(f24, "usart_stop", names(StopBitsNames.data(), StopBitsNames.size()), 960, 360, 1215, 330,
         QT_TR_NOOP("PC端不支持1.5，可使用2.0停止位测试"));
    button(f24, "Command65", QT_TR_NOOP("读取"), 2280, 360, 735, 375);

    QGroupBox *f11 = frame("Frame11", "ID", 240, 5280, 2655, 810, false);
    box(f11, "random_ID", "", 105, 315, 1455, 375, QT_TR_NOOP("随机ID，会重复"));
    button(f11, "Command58", QT_TR_NOOP("读取"), 1680, 315, 855, 375);

    QGroupBox *f5 = frame("Frame5", QT_TR_NOOP("站地址设置"), 3240, 5280, 2910, 855, false);
    button(f5, "Command21", QT_TR_NOOP("设置"), 75, 360, 855, 375);
    box(f5, "fhGPRSaddr", "", 1035, 360, 855, 375);
    button(f5, "Command20", QT_TR_NOOP("读取"), 1935, 360, 855, 375);

    QGroupBox *f23 = frame("Frame23", QT_TR_NOOP("校验"), 6480, 5280, 3135, 795, false);
    button(f23, "Command60", QT_TR_NOOP("设置"), 120, 240, 735, 375);
    list(f23, "usart_PS", names(ParityNames.data(), ParityNames.size()), 960, 240, 1215, 330);
    button(f23, "Command57", QT_TR_NOOP("读取"), 2280, 240, 735, 375);

    QGroupBox *f13 = frame("Frame13", QT_TR_NOOP("IO输入"), 240, 6240, 3015, 855, false);
    button(f13, "Command18", QT_TR_NOOP("读取"), 120, 360, 855, 375);
    for (int i = 0; i < 4; ++i) {
        IOIN[i] = new IndicatorCircle(f13);
        IOIN[i]->setObjectName(QStringLiteral("IOIN%1").arg(i + 1));
        // The circles start at 1080, 1560, 2040 and 2520 twips. The last ends at 2895, within the
        // frame's 3015.
        place(IOIN[i], 1080 + 480 * i, 360, 375, 375);
    }

    QGroupBox *f12 = frame("Frame12", QT_TR_NOOP("通道使能"), 6480, 6240, 3135, 915, true);
    button(f12, "Command17", "set all CH", 1920, 0, 1095, 285, 9);
    button(f12, "Command16", QT_TR_NOOP("设置"), 120, 360, 735, 375);
    list(f12, "CH_EN", EnableEntries(), 960, 360, 1215, 330);
    button(f12, "Command15", QT_TR_NOOP("读取"), 2280, 360, 735, 375);

    txtMonitor = new MonitorBox(this);
    named(txtMonitor, "txtMonitor");
    txtMonitor->setFont(SongFont(9));
    txtMonitor->setMaximumBlockCount(MonitorLines);
    // Put straight into the box rather than through AppendMonitor(), so this notice is not part of
    // the monitor log and does not appear in a saved file.
    txtMonitor->setText(tr("本软件不支持43000波特率") + CrLf);
    place(txtMonitor, 225, 7320, 9330, 1605);
    // In the free space between the input and enable panels.
    cmdLive = button(this, "cmdLive", "", 4020, 6480, 1335, 495, 9);
    cmdLive->setText(tr("实时曲线"));
    cmdLive->setToolTip(tr("实时曲线 (Ctrl+L)"));

    // Overlaps the monitor's top edge, so it goes above it.
    button(this, "Command23", "CLR", 8400, 7200, 825, 330)->raise();
}

// Runs before buildLayout(), so the monitor box does not exist yet. The actions may refer to it
// only inside their handlers, which run on a click.
void frmMain::buildMenus()
{
    QMenu *file = m_menuBar->addMenu(tr("文件"));
    file->setObjectName(QStringLiteral("menuFile"));
    file->addAction(tr("保存模块设置…"), this, [this] { OpenSettingsFileWindow()->chooseAndSave(); })
        ->setObjectName(QStringLiteral("actionSaveSettings"));
    file->addAction(tr("载入模块设置…"), this, [this] { OpenSettingsFileWindow()->chooseAndLoad(); })
        ->setObjectName(QStringLiteral("actionLoadSettings"));
    file->addSeparator();
    QAction *saveLog = file->addAction(tr("保存监视记录…"), this, &frmMain::saveMonitorLog_Click);
    saveLog->setObjectName(QStringLiteral("actionSaveMonitor"));
    // Past the memory bound nothing is lost when every entry goes to a file.
    QAction *stream = file->addAction(tr("持续写入监视记录…"));
    stream->setObjectName(QStringLiteral("actionStreamMonitor"));
    stream->setCheckable(true);
    // Connected to toggled, which also fires on setChecked(). Code that resets the mark therefore
    // has to block the action's signals.
    connect(stream, &QAction::toggled, this, [this, stream](bool on) {
        if (!on) {
            m_monitorLog.stopStreaming();
            return;
        }
        const QString path =
            chooseSaveFile(tr("持续写入监视记录"), QStringLiteral("kd7263-monitor.txt"), tr("文本文件 (*.txt)"));
        QString why;
        // A cancelled dialog and a file that cannot be written both take the mark off again; only
        // the second is worth a message.
        if (path.isEmpty() || !StreamMonitorLog(path, &why)) {
            // Without the blocker, clearing the mark would enter this handler again and call
            // stopStreaming() for a stream that was not started.
            const QSignalBlocker block(stream);
            stream->setChecked(false);
            if (!path.isEmpty())
                showMessage(tr("监视记录未能写入 %1: %2").arg(path, why), MessageBoxes::Icon::Warning);
        }
    });
    file->addSeparator();
    file->addAction(tr("退出"), this, &QWidget::close)->setObjectName(QStringLiteral("actionQuit"));

    QMenu *tools = m_menuBar->addMenu(tr("工具"));
    tools->setObjectName(QStringLiteral("menuTools"));
    tools->addAction(tr("查找模块…"), this, &frmMain::OpenFindWindow)->setObjectName(QStringLiteral("actionFind"));
    tools->addAction(tr("扫描总线…"), this, &frmMain::OpenScanWindow)->setObjectName(QStringLiteral("actionScan"));
    tools->addAction(tr("生产配置…"), this, &frmMain::OpenProvisionWindow)
        ->setObjectName(QStringLiteral("actionProvision"));
    tools->addAction(tr("记录…"), this, &frmMain::OpenRecordsWindow)->setObjectName(QStringLiteral("actionRecords"));
    QAction *live = tools->addAction(tr("实时曲线"), this, &frmMain::OpenLiveView);
    live->setObjectName(QStringLiteral("actionLive"));
    // Ctrl+L is the window's own shortcut already; the menu only names it.
    live->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    // With the default window context both shortcuts would claim Ctrl+L, and Qt treats that as
    // ambiguous and activates neither.
    live->setShortcutContext(Qt::WidgetShortcut);
    QMenu *times = tools->addMenu(tr("监视框时间"));
    times->setObjectName(QStringLiteral("menuMonitorTime"));
    // An action group is exclusive by default, so choosing one way of showing times unchecks the
    // other two.
    auto *group = new QActionGroup(times);
    const std::pair<MonitorTime, const char *> choices[] = {
        {MonitorTime::None, QT_TR_NOOP("不显示时间")},
        {MonitorTime::SinceOpen, QT_TR_NOOP("打开串口后的毫秒数")},
        {MonitorTime::Wall, QT_TR_NOOP("时钟时间")},
    };
    for (const auto &[how, caption] : choices) {
        // how = how makes a plain copy, because a structured binding cannot be captured directly
        // before C++20.
        QAction *a = times->addAction(tr(caption), this, [this, how = how] { setMonitorTime(how); });
        a->setObjectName(QStringLiteral("actionMonitorTime%1").arg(int(how)));
        a->setCheckable(true);
        // Sets only the check mark. setMonitorTime() is called when the user picks an entry, so
        // this must agree with what the monitor box starts with.
        a->setChecked(how == MonitorTime::SinceOpen);
        group->addAction(a);
    }
    QAction *words = tools->addAction(tr("监视框显示报文含义"), this, &frmMain::setMonitorWords);
    words->setObjectName(QStringLiteral("actionMonitorWords"));
    words->setCheckable(true);
    // The flag is set directly and the mark follows it. The action is connected through triggered,
    // which setChecked() does not raise, so the setting is not written back at start.
    m_monitorWords = readSetting("MonitorWords") == 1;
    words->setChecked(m_monitorWords);

    QMenu *help = m_menuBar->addMenu(tr("帮助"));
    help->setObjectName(QStringLiteral("menuHelp"));
    help->addAction(tr("入门"), this, &frmMain::ShowFirstSteps)->setObjectName(QStringLiteral("actionFirstSteps"));
    help->addAction(tr("关于"), this, &frmMain::ShowAbout)->setObjectName(QStringLiteral("actionAbout"));
}

// Wall time in milliseconds since the epoch, from the environment's clock when one is given and
// otherwise from the system.
int64_t frmMain::wallNow() const
{
    return m_env.live.wallClock ? m_env.live.wallClock() : QDateTime::currentMSecsSinceEpoch();
}

// The environment can supply its own chooser in place of Qt's dialog. Callers take an empty path
// as "cancelled".
QString frmMain::chooseSaveFile(const QString &caption, const QString &suggested, const QString &filter)
{
    if (m_env.live.chooseFile)
        return m_env.live.chooseFile(this, caption, suggested, filter);
    return QFileDialog::getSaveFileName(this, caption, suggested, filter);
}

void frmMain::setMonitorTime(MonitorTime how)
{
    txtMonitor->setTimeShown(how);
}

MonitorTime frmMain::monitorTime() const
{
    return txtMonitor->timeShown();
}

// Switches the plain-language lines in the monitor on or off and remembers the choice in the
// settings file. The menu calls it with the new state, and a call that changes nothing returns at
// once.
void frmMain::setMonitorWords(bool on)
{
    if (on == m_monitorWords)
        return;
    // Has to come before the flag is cleared: the log's callback drops its line once
    // m_monitorWords is false, and the last exchange would go unsaid.
    if (!on)
        endWords();
    m_monitorWords = on;
    writeSetting("MonitorWords", on ? 1 : 0);
    if (auto *a = findChild<QAction *>(QStringLiteral("actionMonitorWords")))
        a->setChecked(on);
}

// Feeds one frame to the log that puts exchanges into words. ends tells it that no more frames
// belong to this exchange: false for a request whose answer is still to come, true for the reply.
void frmMain::wordsOf(const char *direction, const QByteArray &bytes, bool ends)
{
    if (!m_monitorWords || !AllowMonitor)
        return;
    if (!m_words) {
        // The line's own rate and framing, which the panel holds while it is open.
        std::optional<int> rate;
        // A network line leaves the rate unset, because the box shows a PC-side rate that has no
        // bearing on the far end.
        if (selectedPort() != client::NetworkPort)
            rate = Combt->currentText().toInt();
        const char parity = ParityLetterOfCode(std::max(0, Parity->currentIndex()));
        // Position 0 means 1 stop bit and position 1 means 2. With nothing selected, -1 + 1 gives
        // 0, and 1 is used instead.
        const int stopBits = StopBit->currentIndex() + 1 > 0 ? StopBit->currentIndex() + 1 : 1;
        // Created at the first frame and kept for later ones, so it holds the rate and framing of
        // that moment. It has to be reset when another line is opened.
        m_words = std::make_unique<client::ExchangeLog>(
            rate, parity, stopBits,
            [this](const QString &line) {
                // Checked again here because the log can also speak while it is being ended or
                // destroyed.
                if (m_monitorWords)
                    AppendMonitor(line);
            },
            [this] { return double(TicksBetween(m_openedTick, m_env.ticks())); });
    }
    m_words->frame(direction, bytes, bytes);
    if (ends)
        m_words->end();
}

void frmMain::endWords()
{
    // What waits for its answer is said before the words stop.
    if (m_words)
        m_words->end();
    // The next frame builds a new log with the settings the panel has by then.
    m_words.reset();
}

bool frmMain::SaveMonitorLog(const QString &path)
{
    // A file the log is being written to already holds it all.
    if (path == m_monitorLog.streamPath())
        return true;
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failed save
    // leaves an earlier file of that name as it was.
    QSaveFile out(path);
    QString why;
    // A file gets elapsed times even when the box shows none, since times left out could not be
    // recovered later.
    const MonitorTime how = monitorTime() == MonitorTime::None ? MonitorTime::SinceOpen : monitorTime();
    // The three steps stop at the first failure, and commit is not reached after an incomplete
    // write.
    if (!out.open(QIODevice::WriteOnly) || !m_monitorLog.write(out, how, &why) || !out.commit()) {
        // write() reports its own reason. When opening or committing failed, that reason is empty
        // and the file object's error is used.
        if (why.isEmpty())
            why = out.errorString();
        showMessage(tr("监视记录未能保存到 %1: %2").arg(path, why), MessageBoxes::Icon::Warning);
        return false;
    }
    return true;
}

bool frmMain::StreamMonitorLog(const QString &path, QString *why)
{
    // The style is fixed when streaming starts; changing the box's time display later does not
    // pass through here.
    const MonitorTime how = monitorTime() == MonitorTime::None ? MonitorTime::SinceOpen : monitorTime();
    return m_monitorLog.streamTo(path, how, why);
}

void frmMain::saveMonitorLog_Click()
{
    const QString suggested =
        QStringLiteral("kd7263-monitor-%1.txt")
            .arg(QDateTime::fromMSecsSinceEpoch(wallNow()).toString(QStringLiteral("yyyyMMdd-HHmmss")));
    const QString path = chooseSaveFile(tr("保存监视记录"), suggested, tr("文本文件 (*.txt)"));
    if (!path.isEmpty())
        SaveMonitorLog(path);
}

FindWindow *frmMain::OpenFindWindow()
{
    // Created at the first use and kept. As a child of this window it is destroyed with it, so the
    // callbacks capturing this do not outlive it.
    if (!m_find) {
        FindHost host;
        host.ports = [this] { return portMap(); };
        // The design's auto-find holds the ports as well while it scans.
        host.lineOpen = [this] { return oComm()->PortOpen() || m_oAC != nullptr; };
        host.lend = [this](bool lent) { lendLine(lent); };
        host.use = [this](const client::Found &f) { return UseFound(f); };
        m_find = new FindWindow(host, this);
    }
    // Done at each opening, because the port map may have changed since the window was last shown.
    m_find->refreshPorts();
    m_find->show();
    m_find->raise();
    return m_find;
}

ScanWindow *frmMain::OpenScanWindow()
{
    if (!m_scan) {
        ScanHost host;
        host.line = lineHost();
        // Copies the station into the panel. The live view follows only while it is not sampling,
        // so a curve under way does not switch modules.
        host.useStation = [this](int station) {
            Slaveaddr->setText(QString::number(station));
            if (m_live && !m_live->polling())
                m_live->setStation(uint8_t(station));
        };
        m_scan = new ScanWindow(host, this);
    }
    m_scan->show();
    m_scan->raise();
    return m_scan;
}

SettingsFileWindow *frmMain::OpenSettingsFileWindow()
{
    if (!m_settingsFile) {
        SettingsFileHost host;
        host.line = lineHost();
        // Read when the tool asks, not when the window is made, so an edit in the station box
        // counts. Text that is no station gives nullopt and a reason.
        host.station = [this](QString *why) -> std::optional<int> {
            const std::optional<uint8_t> s = StationByte(Slaveaddr->text());
            if (!s)
                *why = BadInputMessage(BadInput::Station);
            return s ? std::optional<int>(*s) : std::nullopt;
        };
        host.saveFile = [this](const QString &caption, const QString &suggested, const QString &filter) {
            return chooseSaveFile(caption, suggested, filter);
        };
        host.openFile = [this](const QString &caption, const QString &filter) {
            return QFileDialog::getOpenFileName(this, caption, QString(), filter);
        };
        m_settingsFile = new SettingsFileWindow(host, this);
    }
    m_settingsFile->show();
    m_settingsFile->raise();
    return m_settingsFile;
}

QList<QPair<QString, QString>> frmMain::portMap() const
{
    QList<QPair<QString, QString>> out;
    // Numbers are taken as assigned without gaps from 1 upwards: the first one without a device
    // ends the list.
    for (int n = 1; n <= CommTiming::PortCount; ++n) {
        const QString device = oComm()->portDevice(n);
        if (device.isEmpty())
            break;
        out.append({PortMap::portName(n), device});
    }
    return out;
}

ProvisionWindow *frmMain::OpenProvisionWindow()
{
    if (!m_provision) {
        ProvisionHost host;
        // Takes the line in one of two ways. An open port is borrowed with its settings, to be
        // reopened later; otherwise the ports are merely lent and the panel's choices serve as the
        // starting point. The ports of the map are passed along in both cases.
        host.take = [this](QString *why) -> std::optional<ProvisionLine> {
            ProvisionLine line;
            for (const auto &[name, device] : portMap()) {
                line.ports << name;
                line.devices << device;
            }
            // Checked before anything is borrowed or lent, so a bad station can return without
            // having to give a line back.
            const std::optional<uint8_t> station = StationByte(Slaveaddr->text());
            if (!station) {
                *why = BadInputMessage(BadInput::Station);
                return std::nullopt;
            }
            line.link.station = *station;
            if (oComm()->PortOpen()) {
                const std::optional<LineLease> lease = borrowLine(why);
                if (!lease)
                    return std::nullopt;
                QString unused;
                line.link.endpoint =
                    client::ParseEndpoint(lease->device, QString(), &unused).value_or(client::Endpoint{});
                line.link.baud = lease->rate;
                line.link.parity = lease->parity;
                line.link.stopBits = lease->stopBits;
                line.portGiven = true;
                return line;
            }
            // With no port open, the ports may still be in use by an auto-find or lent to another
            // window.
            if (m_oAC || m_lineLent) {
                *why = tr("串口正被使用, 请稍后再试");
                return std::nullopt;
            }
            // No line open: the port and rate chosen in the panel, else every port.
            if (const int port = selectedPort(); port > 0 && !oComm()->portDevice(port).isEmpty()) {
                line.link.endpoint.port = oComm()->portDevice(port);
                line.portGiven = true;
            }
            line.link.baud = Combt->currentIndex() >= 0 ? Combt->currentText().toInt() : FallbackRate;
            line.link.parity = ParityLetterOfCode(std::max(0, Parity->currentIndex()));
            line.link.stopBits = StopBit->currentIndex() + 1 > 0 ? StopBit->currentIndex() + 1 : 1;
            // The last step, after the returns that refuse; from here on the line must come back
            // through giveBack.
            lendLine(true);
            return line;
        };
        // m_borrowed tells the two ways of take apart: a borrowed port has to be reopened, while a
        // mere loan only frees the buttons.
        host.giveBack = [this](bool lost) {
            if (m_borrowed)
                giveBackLine(lost);
            else
                lendLine(false);
        };
        host.monitor = lineHost().monitor;
        host.openFile = [this](const QString &caption, const QString &filter) {
            return QFileDialog::getOpenFileName(this, caption, QString(), filter);
        };
        host.store = records::StoreLocation();
        host.spoolDir = records::DefaultSpoolDir();
        m_provision = new ProvisionWindow(host, this);
    }
    m_provision->show();
    m_provision->raise();
    return m_provision;
}

RecordsWindow *frmMain::OpenRecordsWindow()
{
    if (!m_records)
        m_records = new RecordsWindow(
            records::StoreLocation(),
            [this](QWidget *, const QString &caption, const QString &suggested, const QString &filter) {
                return chooseSaveFile(caption, suggested, filter);
            },
            this);
    m_records->show();
    m_records->raise();
    // Reads the records again at each opening, so the window does not keep the list from its first
    // use.
    m_records->refresh();
    return m_records;
}

// The set of callbacks through which a tool window takes the line, returns it and reports its
// traffic. They capture this, so whoever holds them must not outlive the main window.
LineHost frmMain::lineHost()
{
    LineHost host;
    host.borrow = [this](QString *why) { return borrowLine(why); };
    host.giveBack = [this](bool lost) { giveBackLine(lost); };
    // While a tool has the line the session is closed and its signals bring no frames, so the
    // tool's traffic is logged here in the same form.
    host.monitor = [this](bool sent, const QByteArray &bytes) {
        if (AllowMonitor)
            AppendMonitor((sent ? tr("发送: ") : tr("接收: ")) + CrLf + GetHEXString(bytes));
        // A tool waits for each reply before it asks again.
        wordsOf(sent ? "TX" : "RX", bytes, !sent);
    };
    host.tell = [this](const QString &text) { showMessage(text, MessageBoxes::Icon::Warning); };
    return host;
}

// Hands the open line to a tool: notes its settings, closes the session's port and marks the line
// as lent. Refused, with a reason in why, when no port is open, it is already borrowed or the live
// view is sampling. Each successful call needs one giveBackLine().
std::optional<LineLease> frmMain::borrowLine(QString *why)
{
    if (!oComm()->PortOpen() || m_borrowed) {
        *why = tr("请先在主窗口打开串口");
        return std::nullopt;
    }
    // The live view samples through the same session, which is about to be closed.
    if (m_live && m_live->polling()) {
        *why = tr("实时曲线正在采集, 请先停止采集");
        return std::nullopt;
    }
    LineLease lease;
    lease.port = ComboPort->currentText();
    lease.device = oComm()->portDevice(selectedPort());
    lease.where = portName();
    lease.rate = Combt->currentText().toInt();
    lease.parity = ParityLetterOfCode(std::max(0, Parity->currentIndex()));
    lease.stopBits = StopBit->currentText().toInt();
    // Keeps the list positions that Open() takes, so the return does not depend on what the panel
    // shows by then.
    m_borrowed = Borrowed{selectedPort(), lease.rate, StopBit->currentIndex(), Parity->currentIndex()};
    m_session->Close();
    lendLine(true);
    return lease;
}

// Ends a loan. With lost false the port is reopened as it was; when the line was lost, or
// reopening fails, the panel is left as after a close.
void frmMain::giveBackLine(bool lost)
{
    // Copied and cleared first, so the state already says "not borrowed" while the port is
    // reopened and messages are shown.
    const std::optional<Borrowed> b = m_borrowed;
    m_borrowed.reset();
    lendLine(false);
    if (!b)
        return;
    if (!lost) {
        const int status = m_session->Open(b->port, b->rate, b->stopIndex, b->parityIndex);
        if (status == cComm::Opened) {
            // Elapsed times in the monitor count from this reopening, although the monitor log
            // itself is not started afresh.
            m_openedTick = m_env.ticks();
            SetButtonState();
            return;
        }
        showMessage(openFailure(status), MessageBoxes::Icon::Warning);
    }
    // Closed, as after a line lost: the panel is free again.
    SetButtonState();
    // The choices were disabled when the port was first opened and stayed so during the loan; with
    // no port open they have to be usable again.
    setLineChoicesEnabled(true);
}

// Puts a found module into the connection panel and the station box. Returns false while a port is
// open or when the panel has no entry for one of the values.
bool frmMain::UseFound(const client::Found &f)
{
    if (oComm()->PortOpen())
        return false;
    // Everything is looked up and checked before the first control changes, so a refusal leaves
    // the panel as it was.
    const int port = ComboPort->findText(f.port, Qt::MatchExactly);
    const int rate = Combt->findText(QString::number(f.rate), Qt::MatchExactly);
    const int parity = ParityCodeOf(f.framing.parity);
    if (port < 0 || rate < 0 || parity < 0 || f.framing.stopBits < 1 || f.framing.stopBits > StopBit->count())
        return false;
    ComboPort->setCurrentIndex(port);
    Combt->setCurrentIndex(rate);
    Parity->setCurrentIndex(parity);
    // The list starts at 1 stop bit, so 2 stop bits are position 1.
    StopBit->setCurrentIndex(f.framing.stopBits - 1);
    Slaveaddr->setText(QString::number(f.station));
    return true;
}

void frmMain::lendLine(bool lent)
{
    // Set before SetButtonState(), which reads it to keep both the open and the close button
    // disabled during a loan.
    m_lineLent = lent;
    SetButtonState();
    // SetButtonState() leaves this button alone. It needs a line that is neither lent, nor being
    // scanned, nor open.
    Command1->setEnabled(!lent && !m_oAC && !oComm()->PortOpen());
}

QWidget *frmMain::ShowAbout()
{
    // The facts are gathered at the first opening and stay with the window from then on.
    if (!m_about) {
        AboutFacts facts;
        facts.version = QStringLiteral("%1 (%2)").arg(QLatin1String(KD_VERSION), QLatin1String(ProductVersion));
        facts.settingsFile = settingsFile();
        const QString store = records::StoreLocation();
        facts.recordStore = records::Redacted(store);
        facts.recordServer = records::IsServerUrl(store);
        m_about = MakeAboutWindow(facts, this);
    }
    m_about->show();
    m_about->raise();
    return m_about;
}

QWidget *frmMain::ShowFirstSteps()
{
    if (!m_firstSteps)
        m_firstSteps = MakeFirstStepsWindow(this);
    m_firstSteps->show();
    m_firstSteps->raise();
    return m_firstSteps;
}

void frmMain::connectOperations()
{
    // The handler captures the operation by reference, so the table Operations() returns has to
    // live at least as long as this window.
    for (const Operation &op : Operations())
        connect(control<QPushButton>(op.button), &QPushButton::clicked, this, [this, &op] { runOperation(op); });
}

QString frmMain::settingsFile() const
{
    // A directory given by the environment wins and holds a file named after the application;
    // otherwise the default place for that name is used.
    if (!m_env.settingsDir.isEmpty())
        return QDir(m_env.settingsDir).filePath(m_env.appName + QStringLiteral(".ini"));
    return DefaultSettingsStore(m_env.appName);
}

int frmMain::readSetting(const char *key) const
{
    const std::unique_ptr<QSettings> s = OpenSettings(settingsFile());
    bool ok = false;
    // Anything but a whole decimal number counts as missing.
    const int v = s->value(QStringLiteral("Config/") + QLatin1String(key)).toString().trimmed().toInt(&ok, 10);
    // A missing value reads as 0. Load() takes that as the first entry of a list, and buildMenus()
    // takes it as "words off".
    return ok ? v : 0;
}

void frmMain::writeSetting(const char *key, int position) const
{
    const std::unique_ptr<QSettings> s = OpenSettings(settingsFile());
    s->setValue(QStringLiteral("Config/") + QLatin1String(key), QString::number(position));
    // Written out at once rather than when the event loop gets round to it.
    s->sync();
}

void frmMain::showMessage(const QString &text, MessageBoxes::Icon icon, const QString &title)
{
    m_env.messages.show(this, text, icon, title);
}

// The cast is unchecked, so T must be the class the control was created with; asking for a
// QLineEdit under a combo box's name would be undefined behaviour.
template <class T> T *frmMain::control(const char *name) const
{
    // Every name was checked once by bindControls.
    return static_cast<T *>(m_controls.value(QByteArray(name)));
}

// Second half of the start-up, kept out of the constructor because it can show a message. It fills
// the port list and restores the saved choices, and sets m_loaded, without which the open and
// auto-find handlers return at once.
void frmMain::Load()
{
    AllowMonitor = true;
    m_loaded = true;
    StopBit->setCurrentIndex(0);
    Parity->setCurrentIndex(0);
    SetButtonState();

    // An endpoint that is already set takes precedence over the remembered one. A saved text that
    // does not parse, or names no network line, is passed over silently.
    if (m_env.network && !m_env.network->endpoint()) {
        // The network line that last opened, remembered as the port is.
        const std::unique_ptr<QSettings> s = OpenSettings(settingsFile());
        QString why;
        const std::optional<client::Endpoint> e = client::ParseEndpoint(
            s->value(QStringLiteral("Config/Network")).toString(), QStringLiteral("Network"), &why);
        if (e && e->isNetwork())
            m_env.network->setEndpoint(*e);
    }
    std::vector<int32_t> ports;
    const int found = oComm()->GetComPortList(ports);
    if (found <= 0) {
        // A network line already named (on the command line, or the last
        // that opened) is what will be opened: no serial port is missed.
        if (!m_env.network || !m_env.network->endpoint())
            showMessage(tr("未发现串口!"), MessageBoxes::Icon::Information, tr("警告"));
        ComboPort->clear();
    } else {
        ComboPort->clear();
        for (int i = 0; i < found; ++i) {
            // The port's number, which need not equal the position i: the list has just the ports
            // that were found.
            const int n = ports[size_t(i)];
            ComboPort->addItem(PortMap::portName(n));
            // "COM3" alone does not say which adapter it is, nor why it may
            // not open.
            QString tip = oComm()->portDevice(n);
            switch (oComm()->portState(n)) {
            case SIO_OK:
                break;
            case SIO_BUSY:
                tip += tr(" (已被其他程序占用)");
                break;
            case SIO_NOACCESS:
                tip += tr(" (没有权限: 请把当前用户加入 dialout 组)");
                break;
            default:
                tip += tr(" (无法打开)");
                break;
            }
            if (!tip.isEmpty())
                ComboPort->setItemData(i, tip, Qt::ToolTipRole);
        }
    }
    // Comes after the list is cleared and filled, and before the saved position is restored, since
    // that position may be the network entry.
    addNetworkEntry();
    if (found > 0 || m_env.network) {
        const int saved = readSetting("ComPort");
        // A position beyond the list, for instance after an adapter was unplugged, selects
        // nothing.
        ComboPort->setCurrentIndex(saved >= 0 && saved < ComboPort->count() ? saved : -1);
    }
    const int baud = readSetting("Baudrate");
    // A saved position outside the list leaves no rate selected; cmdOpenPort_Click() then asks for
    // one.
    Combt->setCurrentIndex(baud >= 0 && baud < Combt->count() ? baud : -1);
}

void frmMain::Unload()
{
    // Runs once, from the close event or the destructor, whichever comes first, and does nothing
    // for a window that was never loaded.
    if (m_unloaded || !m_loaded)
        return;
    m_unloaded = true;
    m_session->Close();
    if (m_oAC) {
        // A scan cut short ends as a finished one would: detector gone, the
        // borrowed timer stopped. The detector goes before the port object.
        m_oAC.reset();
        Timer1()->setEnabled(false);
    }
}

void frmMain::closeEvent(QCloseEvent *event)
{
    Unload();
    event->accept();
}

void frmMain::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Centred at the first showing only, so a window the user has moved stays where it was put.
    if (m_centred)
        return;
    m_centred = true;
    if (const QScreen *s = screen()) {
        // The frame's size, title bar included, is what gets centred, and move() places that same
        // outer corner.
        QRect outer = frameGeometry();
        outer.moveCenter(s->availableGeometry().center());
        move(outer.topLeft());
    }
}

void frmMain::SetButtonState()
{
    // Derived afresh from the port and the loan, so it can be called after any change. With the
    // line lent and the port closed, neither button works.
    const bool open = oComm()->PortOpen();
    ComboPort->setEnabled(!open);
    cmdOpenPort->setEnabled(!open && !m_lineLent);
    cmdClosePort->setEnabled(open && !m_lineLent);
}

// The PC-side line settings and auto-find: usable only while no port is open.
void frmMain::setLineChoicesEnabled(bool on)
{
    for (QWidget *w : {static_cast<QWidget *>(Command1), static_cast<QWidget *>(Combt), static_cast<QWidget *>(StopBit),
                       static_cast<QWidget *>(Parity)})
        w->setEnabled(on);
}

int frmMain::selectedPort() const
{
    // The network entry is recognised by its item data, because its text is an address that
    // changes.
    if (m_env.network && ComboPort->currentIndex() >= 0
        && ComboPort->itemData(ComboPort->currentIndex()).toInt() == client::NetworkPort)
        return client::NetworkPort;
    // A text that is no port name gives 0, which callers treat as no port.
    return PortMap::portNumber(ComboPort->currentText()).value_or(0);
}

void frmMain::addNetworkEntry()
{
    if (!m_env.network)
        return;
    // Added with an empty text, which showNetworkEntry() fills in at once and again whenever the
    // address changes.
    ComboPort->addItem(QString(), client::NetworkPort);
    showNetworkEntry();
    // activated comes from the user's choice and not from setCurrentIndex(), so restoring the
    // saved port at start does not open the dialog. Picking the entry again lets the address be
    // changed.
    connect(ComboPort, qOverload<int>(&QComboBox::activated), this, [this](int i) {
        if (ComboPort->itemData(i).toInt() == client::NetworkPort && !oComm()->PortOpen())
            askEndpoint();
    });
}

void frmMain::showNetworkEntry()
{
    const int i = ComboPort->findData(client::NetworkPort);
    if (i < 0)
        return;
    const std::optional<client::Endpoint> &e = m_env.network->endpoint();
    ComboPort->setItemText(i, e ? e->text() : tr("网络…"));
    ComboPort->setItemData(i, tr("Modbus TCP 网关 (tcp://主机[:端口]) 或串口服务器 (rtu+tcp://主机:端口)"),
                           Qt::ToolTipRole);
}

// Asks for the network address and stores it when it parses as a network endpoint. A cancel or a
// bad entry keeps the previous one, so callers have to check endpoint() afterwards.
void frmMain::askEndpoint()
{
    const std::optional<client::Endpoint> &now = m_env.network->endpoint();
    bool ok = false;
    const QString text = QInputDialog::getText(
        this, tr("网络连接"), tr("Modbus TCP 网关: tcp://主机[:端口]\n串口服务器 (RTU over TCP): rtu+tcp://主机:端口"),
        QLineEdit::Normal, now ? now->text() : QStringLiteral("rtu+tcp://"), &ok);
    if (!ok)
        return;
    QString why;
    const std::optional<client::Endpoint> e = client::ParseEndpoint(text, tr("网络地址"), &why);
    if (!e || !e->isNetwork()) {
        // Two cases: text that parses but is no network address gets the hint about the expected
        // forms, and text that does not parse gets the parser's reason.
        showMessage(e ? tr("请输入 tcp://主机[:端口] 或 rtu+tcp://主机:端口") : why, MessageBoxes::Icon::Warning);
        return;
    }
    m_env.network->setEndpoint(*e);
    showNetworkEntry();
}

QString frmMain::networkText() const
{
    const std::optional<client::Endpoint> &e = m_env.network->endpoint();
    if (!e)
        return {};
    return QStringLiteral("%1 (%2)").arg(
        e->text(), e->kind == client::Endpoint::Kind::ModbusTcp ? tr("Modbus TCP 网关") : tr("串口服务器"));
}

// Opens the line the panel describes. StartLive() calls it directly as well, so it tests for
// itself what a disabled button would otherwise prevent.
void frmMain::cmdOpenPort_Click()
{
    if (!m_loaded || m_lineLent)
        return;
    if (ComboPort->count() == 0) {
        showMessage(tr("未发现串口!"), MessageBoxes::Icon::Information, tr("警告"));
        return;
    }
    if (ComboPort->currentText().isEmpty())
        return;
    if (Combt->currentIndex() < 0) {
        // Only after a saved position outside the list: nothing to open at.
        showMessage(tr("请先选择波特率"));
        return;
    }
    const int port = selectedPort();
    if (port == client::NetworkPort && !m_env.network->endpoint()) {
        askEndpoint();
        // The dialog may have been cancelled, so the endpoint is tested again before going on.
        if (!m_env.network->endpoint())
            return;
    }
    const int baud = Combt->currentText().toInt();
    const int status = m_session->Open(port, baud, StopBit->currentIndex(), Parity->currentIndex());
    // Called whatever the result; the buttons follow the port's real state, not the status
    // returned.
    SetButtonState();
    if (status != cComm::Opened) {
        // The lists stay usable and nothing is saved, so the user can pick
        // another port or rate and try again.
        showMessage(openFailure(status), MessageBoxes::Icon::Warning);
        return;
    }
    // Saved only once the line is open, so a choice that failed is not what the next start
    // restores. Both values are list positions, not a port number or a rate.
    writeSetting("ComPort", ComboPort->currentIndex());
    writeSetting("Baudrate", Combt->currentIndex());
    if (port == client::NetworkPort) {
        const std::unique_ptr<QSettings> s = OpenSettings(settingsFile());
        s->setValue(QStringLiteral("Config/Network"), m_env.network->endpoint()->text());
        s->sync();
        // The rate and framing are the far end's own; the window says where it is connected.
        AppendMonitor(tr("已连接 %1").arg(networkText()));
        setWindowTitle(m_title + QStringLiteral(" - ") + networkText());
    }
    setLineChoicesEnabled(false);
    // Origin of the "since open" times that AppendMonitor() computes.
    m_openedTick = m_env.ticks();
    m_monitorLog.begin(wallNow());
    // Words of the line before start afresh with this one.
    m_words.reset();
}

QString frmMain::portName() const
{
    if (selectedPort() == client::NetworkPort)
        return networkText();
    const QString device = oComm()->portDevice(selectedPort());
    // Joins the short name and the device, as in "COM1 (device)"; the short name alone is used
    // when no device is known.
    return device.isEmpty() ? ComboPort->currentText()
                            : QStringLiteral("%1 (%2)").arg(ComboPort->currentText(), device);
}

// Turns a failed opening into a message. A refused rate comes first and a network line gives its
// own reason; the remaining cases rest on the port object's last open error, so call this before
// another opening.
QString frmMain::openFailure(int status) const
{
    if (status == cComm::RateNotSupported)
        return RateRefusal(Combt->currentText());
    if (selectedPort() == client::NetworkPort)
        return tr("无法连接 %1: %2").arg(networkText(), m_env.network->why());
    switch (oComm()->openError()) {
    case SIO_BUSY:
        return tr("%1 已被其他程序占用, 请先关闭占用它的程序").arg(portName());
    case SIO_NOACCESS:
        return tr("没有权限打开 %1。请把当前用户加入 dialout 组:\n%2\n然后注销并重新登录")
            .arg(portName(), QLatin1String(DialoutCommand));
    case SIO_BADPORT:
        return tr("%1 不存在, 设备可能已被拔出").arg(portName());
    case SIO_BADPARM:
        return tr("%1 不能使用所选的波特率 %2、停止位或校验").arg(portName(), Combt->currentText());
    case SIO_OUTCONTROL:
        return tr("%1 不是可用的串口").arg(portName());
    default:
        return tr("无法打开 %1").arg(portName());
    }
}

void frmMain::cmdClosePort_Click()
{
    // Before the session closes, so that a request still waiting for its answer is put into words.
    endWords();
    m_session->Close();
    setWindowTitle(m_title);
    SetButtonState();
    setLineChoicesEnabled(true);
}

void frmMain::Command23_Click()
{
    // Clears the box only: m_monitorLog keeps its entries, and saving afterwards still writes
    // them. The text left behind is a single space.
    txtMonitor->setText(QStringLiteral(" "));
}

// Adds one entry to both the box and the log, with the same stamp. The stamp carries elapsed and
// wall time, so either can be shown later.
void frmMain::AppendMonitor(const QString &text)
{
    const MonitorStamp stamp{int64_t(TicksBetween(m_openedTick, m_env.ticks())), wallNow()};
    txtMonitor->appendEntry(text + CrLf, stamp);
    // Compared with the state after add(): a change from streaming to not streaming means this
    // very write failed. The message therefore appears once per failure and not for later entries.
    const bool streaming = m_monitorLog.streaming();
    m_monitorLog.add(stamp, text + CrLf);
    if (streaming && !m_monitorLog.streaming()) {
        if (auto *stream = findChild<QAction *>(QStringLiteral("actionStreamMonitor"))) {
            // Keeps the unchecked mark from running the menu's handler, which would treat it as
            // the user stopping the stream.
            const QSignalBlocker block(stream);
            stream->setChecked(false);
        }
        showMessage(tr("监视记录文件写入失败: %1。之后的记录保存在内存中, 可用 \"保存监视记录…\" 保存")
                        .arg(m_monitorLog.streamError()),
                    MessageBoxes::Icon::Warning);
    }
}

QString frmMain::MonitorText() const
{
    return txtMonitor->text();
}

void frmMain::guardBt()
{
    // Moving the selection raises the change signal and enters this method again; the second call
    // finds the fallback rate and stops.
    if (bt->currentIndex() == ModuleBaudCode(UnsupportedRate))
        bt->setCurrentIndex(ModuleBaudCode(FallbackRate));
}

bool frmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == bt && event->type() == QEvent::FocusOut)
        guardBt();
    // The event is only watched, not consumed, so the list still handles losing its focus.
    return QWidget::eventFilter(watched, event);
}

void frmMain::followTypedEntry(const QString &text)
{
    // A typed text selects the entry it names, and no entry when it names
    // none, so a set never writes a type the box does not show.
    const int match = Array_type_CH1->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // The selection already agrees with the text, which includes text that names no entry while
    // none is selected.
    if (match == Array_type_CH1->currentIndex())
        return;
    QLineEdit *edit = Array_type_CH1->lineEdit();
    // Putting the text back moves the cursor to the end, which would disturb typing in the middle
    // of a word.
    const int cursor = edit ? edit->cursorPosition() : 0;
    // Both calls below change the edit text, and without the blocker they would enter this method
    // again.
    const QSignalBlocker block(Array_type_CH1);
    Array_type_CH1->setCurrentIndex(match);
    // After setCurrentIndex(), which replaces the text and empties it for -1; in the other order
    // the user's typing would be lost.
    Array_type_CH1->setEditText(text);
    if (edit)
        edit->setCursorPosition(cursor);
}

// Carries out an operation's steps in their listed order. A failed check returns at once, so the
// steps after it, a Send among them, do not run, while the earlier ones keep their effect. The
// table's order therefore matters, as in blanking a field before or after a check.
void frmMain::runOperation(const Operation &op)
{
    for (const Step &step : op.steps) {
        switch (step.kind) {
        case StepKind::SetPending:
            // Records what the coming reply is to be taken for. The Send step reads it back
            // through PendingCmd(), so it has to come earlier in the list.
            SetPendingCmd(step.pending);
            break;
        case StepKind::BlankSpace:
            control<QLineEdit>(step.control)->setText(QStringLiteral(" "));
            break;
        case StepKind::BlankEmpty:
            control<QLineEdit>(step.control)->setText(QString());
            break;
        case StepKind::ClearSelection:
            control<QComboBox>(step.control)->setCurrentIndex(-1);
            break;
        case StepKind::PaintInputsFace:
            for (IndicatorCircle *c : IOIN)
                c->setFillColor(palette().color(QPalette::Button));
            break;
        case StepKind::CheckChannel:
            if (CHx->currentIndex() < 0) {
                showMessage(tr("请先选择通道"));
                return;
            }
            break;
        case StepKind::CheckType:
            if (control<QComboBox>(step.control)->currentIndex() < 0) {
                showMessage(tr("请先选择类型") + CrLf);
                return;
            }
            break;
        case StepKind::CheckSelected:
            if (control<QComboBox>(step.control)->currentIndex() < 0) {
                showMessage(tr("请先选择") + CrLf);
                return;
            }
            break;
        case StepKind::Send: {
            // Stays empty for an operation that takes no value from a control. A list supplies its
            // position rather than its text.
            QString value;
            const ValueFrom from = OpInfoOf(op.op).valueFrom;
            if (from == ValueFrom::Text)
                value = control<QLineEdit>(op.valueControl)->text();
            else if (from == ValueFrom::Position)
                value = QString::number(control<QComboBox>(op.valueControl)->currentIndex());
            const Request r = BuildRequest(op.op, Slaveaddr->text(), CHx->currentIndex(), value);
            // The inputs are validated while the frame is built, so a bad station, channel or
            // value is explained here and nothing is sent.
            if (!r.ok()) {
                showMessage(BadInputMessage(r.bad), MessageBoxes::Icon::Warning);
                return;
            }
            SendCommand(r.frame, PendingCmd());
            break;
        }
        }
    }
}

void frmMain::SendCommand(const QByteArray &frame, int32_t pending)
{
    // "发送" is logged when the frame really goes out (oSession_Sent): a
    // request may wait behind the one in flight.
    if (m_session->Send(frame, pending) == RequestSession::SendResult::PortClosed)
        showMessage(tr("串口未打开!"), MessageBoxes::Icon::Information);
}

void frmMain::oSession_Sent(const QByteArray &frame)
{
    if (AllowMonitor)
        AppendMonitor(tr("发送: ") + CrLf + GetHEXString(frame));
    // The exchange stays open: its reply, or its absence, ends it.
    wordsOf("TX", frame, false);
}

void frmMain::oSession_Received(const QByteArray &bytes, const ReplyOutcome &outcome)
{
    // A decoded reading is shown before its frame is logged (a reset's
    // message comes before its line); a refusal is logged, then explained.
    if (outcome.kind == ReplyOutcome::Kind::Decoded)
        applyReading(outcome.reading);
    if (AllowMonitor)
        AppendMonitor(tr("接收: ") + CrLf + GetHEXString(bytes));
    if (outcome.kind == ReplyOutcome::Kind::Refused) {
        const QString name = ExceptionName(outcome.exception);
        AppendMonitor(tr("异常应答: ") + name);
        // Comes after the raw bytes and the exception's name have been logged, so the monitor
        // holds the facts while the message is up.
        showMessage(RefusalMessage(outcome.exception), MessageBoxes::Icon::Warning);
    }
    wordsOf("RX", bytes, true);
}

void frmMain::oSession_NoReply()
{
    // Ends the exchange in words as well, so the unanswered request is not joined with a later
    // frame.
    AppendMonitor(tr("无应答"));
    if (m_words)
        m_words->end();
}

void frmMain::oSession_LineLost(RequestSession::Loss why)
{
    // The session has closed the port; the panel follows, once.
    endWords();
    SetButtonState();
    setLineChoicesEnabled(true);
    setWindowTitle(m_title);
    if (selectedPort() == client::NetworkPort) {
        showMessage(
            tr("与 %1 的连接已断开 (%2)。连接已关闭, 请检查后重新打开").arg(networkText(), m_env.network->why()),
            MessageBoxes::Icon::Warning);
        return;
    }
    // A failed write does not name the port, whereas a port that has gone is named with its
    // device.
    showMessage(why == RequestSession::Loss::WriteFailed
                    ? tr("串口写入失败, 设备可能已断开。串口已关闭, 请检查后重新打开")
                    : tr("%1 已断开, 设备可能已被拔出。串口已关闭, 请检查后重新打开").arg(portName()),
                MessageBoxes::Icon::Warning);
}

// Shows a decoded reply in the control that belongs to its parameter. ReadingControl() names that
// control, and its class has to match the reading's kind.
void frmMain::applyReading(const Reading &r)
{
    const char *name = ReadingControl(r.param);
    switch (r.kind) {
    case Reading::Kind::Nothing:
        break;
    case Reading::Kind::Number: {
        // The plain number is the default, tenths replace it, and the error mark is tested last so
        // that it overrides both.
        QString text = QString::number(r.value);
        if (Info(r.param).kind == Kind::Tenths)
            text = TenthsText(r.value);
        // The offset has no error mark; the temperatures do.
        if (r.value == TemperatureErrorMark && (r.param == Param::Temperature || r.param == Param::ModuleTemperature))
            text = tr("错误");
        control<QLineEdit>(name)->setText(text);
        break;
    }
    case Reading::Kind::Position:
        // The module's code is the entry's position, which is why the lists must keep the codes'
        // order.
        control<QComboBox>(name)->setCurrentIndex(r.value);
        break;
    case Reading::Kind::Inputs:
        // Red stands for an input that is on and black for one that is off; the button colour
        // painted by PaintInputsFace means not read yet.
        for (size_t i = 0; i < 4; ++i)
            IOIN[i]->setFillColor(r.inputs[i] ? QColor(255, 0, 0) : QColor(0, 0, 0));
        break;
    case Reading::Kind::ResetConfirmed:
        showMessage(tr("复位成功"));
        break;
    }
}

// Starts the built-in auto-find, which borrows the port object and the reply timer. The detector
// reports through the four oAC_ handlers, and m_oAC being set marks the scan as under way.
void frmMain::Command1_Click()
{
    if (!m_loaded || m_lineLent)
        return;
    // The scan takes the port and the reply timer from under the live view.
    if (m_live && m_live->polling()) {
        showMessage(tr("实时曲线正在采集, 请先停止采集再自动查找"), MessageBoxes::Icon::Warning);
        return;
    }
    for (const char *field : {"CH1", "just1", "fhGPRSaddr"})
        control<QLineEdit>(field)->setText(QStringLiteral(" "));
    bt->setCurrentIndex(0);
    // The text gives six bytes, to which AppendCrc() adds the checksum a Modbus RTU frame ends
    // with.
    QByteArray probe = GetByteArrForHexString(QString::fromLatin1(ProbeText), QStringLiteral(" "));
    AppendCrc(probe);
    Command1->setEnabled(false);
    SetPendingCmd(Pending::AutoFind);

    auto ac = std::make_unique<cAutoComm>();
    if (m_env.pumpEvents)
        ac->setEventPump(m_env.pumpEvents);
    // Direct: each handler has returned before the detector goes on, and
    // RecvData answers through its reference.
    connect(ac.get(), &cAutoComm::StartDetect, this, &frmMain::oAC_StartDetect, Qt::DirectConnection);
    connect(ac.get(), &cAutoComm::RecvData, this, &frmMain::oAC_RecvData, Qt::DirectConnection);
    connect(ac.get(), &cAutoComm::EndDetect, this, &frmMain::oAC_EndDetect, Qt::DirectConnection);
    connect(ac.get(), &cAutoComm::AllOK, this, &frmMain::oAC_AllOK, Qt::DirectConnection);
    // Stored before the scan starts, because oAC_RecvData() reads m_oAC and OpenFindWindow()'s
    // host tests it.
    m_oAC = std::move(ac);
    m_oAC->InitComm(oComm(), Timer1(), probe);
    // oAC_AllOK() may destroy the detector during this call, so m_oAC must not be used after it.
    m_oAC->StartAutoDetect();
}

LiveView *frmMain::OpenLiveView()
{
    if (!m_live) {
        // Holds a reference to the session, which is why the destructor deletes the view before
        // the session goes.
        LiveViewEnv env{*m_session, m_env.makeTimer, m_env.messages, [this] { return liveSource(); }, m_env.live};
        m_live = new LiveView(env, this);
    }
    // A view that is sampling keeps its station, and a station box that does not parse leaves the
    // view's own value in place.
    if (!m_live->polling())
        if (const std::optional<uint8_t> station = StationByte(Slaveaddr->text()))
            m_live->setStation(*station);
    m_live->show();
    m_live->raise();
    m_live->activateWindow();
    return m_live;
}

// Describes the line for the live view's log at the moment of asking, from the panel's current
// choices; a rate of 0 stands for a network line.
LogSource frmMain::liveSource() const
{
    LogSource s;
    s.port = portName();
    // A network line's rate is the far end's setting, not the rate box's.
    s.rate = selectedPort() == client::NetworkPort ? 0 : Combt->currentText().toInt();
    s.framing = FramingText({ParityLetterOfCode(std::max(0, Parity->currentIndex())), StopBit->currentText().toInt()});
    return s;
}

// Starts sampling from launch options. Options that are present are put into the panel first, and
// one the panel has no entry for leaves its control unchanged.
LiveView *frmMain::StartLive(const LiveLaunch &launch)
{
    if (launch.port) {
        const int i = *launch.port == client::NetworkPort
            ? ComboPort->findData(client::NetworkPort)
            : ComboPort->findText(PortMap::portName(*launch.port), Qt::MatchExactly);
        if (i >= 0)
            ComboPort->setCurrentIndex(i);
    }
    if (launch.rate) {
        const int i = Combt->findText(QString::number(*launch.rate), Qt::MatchExactly);
        if (i >= 0)
            Combt->setCurrentIndex(i);
    }
    if (launch.station)
        Slaveaddr->setText(QString::number(*launch.station));
    // An opening that fails shows its own message; the view is opened and told to sample
    // regardless.
    if (!oComm()->PortOpen())
        cmdOpenPort_Click();
    // After the station box is set, since OpenLiveView() passes its value on to the view.
    LiveView *live = OpenLiveView();
    if (launch.intervalMs)
        live->setIntervalMs(*launch.intervalMs);
    live->startSampling(launch.logPath, launch.hourly);
    return live;
}

void frmMain::oAC_StartDetect(int32_t CurCommPort, int32_t CurBaudrate)
{
    AppendMonitor(tr("开始检测: COM-%1, 波特率 = %2").arg(CurCommPort).arg(CurBaudrate));
}

void frmMain::oAC_RecvData(QByteArray &outData, bool &isContinue)
{
    AppendMonitor(tr("收到: ") + CrLf + QStringLiteral("    ") + m_oAC->GetHEXString(outData));
    // Answers the detector through its reference: one reply is enough, so the scan need not go on.
    isContinue = false;

    const int port =
        ComboPort->findText(PortMap::portName(m_oAC->ComPort()), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (port >= 0)
        ComboPort->setCurrentIndex(port);
    // Compared as numbers, and the first match wins. If the list lacks the detected rate, the
    // selection stays as it was.
    for (int i = 0; i < Combt->count(); ++i) {
        bool number = false;
        const int rate = Combt->itemText(i).toInt(&number);
        if (number && rate == m_oAC->Baudrate()) {
            Combt->setCurrentIndex(i);
            break;
        }
    }
}

void frmMain::oAC_EndDetect(int32_t CurCommPort, int32_t CurBaudrate, bool isOK)
{
    AppendMonitor(tr("完成检测: COM-%1, 波特率 = %2, %3")
                      .arg(CurCommPort)
                      .arg(CurBaudrate)
                      .arg(isOK ? tr("通讯正常") : tr("通讯超时")));
}

// The scan's normal end. Clearing m_oAC lets other windows have the ports again, and the button
// comes back for another scan.
void frmMain::oAC_AllOK()
{
    AppendMonitor(tr("检测完成!"));
    // Safe from inside the detector's own event: raising it is its last act.
    m_oAC.reset();
    Command1->setEnabled(true);
}

} // namespace kd
