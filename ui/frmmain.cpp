#include "frmmain.h"

#include "appicon.h"
#include "frametext.h"
#include "indicator.h"
#include "monitorbox.h"
#include "productinfo.h"
#include "uifont.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalBlocker>
#include <vector>

using namespace kd;

namespace {
constexpr int TwipsPerInch = 1440;
constexpr int ReplyWaitMs = 300;
constexpr int BtUnsupportedRate = 8;  // "43000": the module cannot run it
constexpr int BtFallbackRate = 5;     // "9600"

const QString CrLf = QStringLiteral("\r\n");

// Auto-find's probe: read five registers from 0 at the broadcast address.
constexpr char ProbeText[] = "00 03 00 00 00 05";

// Frame text -> the frame's bytes with their CRC appended, low byte first.
QByteArray FrameWithCrc(const QString &text)
{
    QByteArray frame = GetByteArrForHexString(text, QStringLiteral(" "));
    const auto n = int16_t(frame.size());
    frame.resize(n + 2);
    uint8_t crcL = 0;
    uint8_t crcH = 0;
    GetCRC(frame, n, crcL, crcH);
    frame[n] = char(crcL);
    frame[n + 1] = char(crcH);
    return frame;
}

const QStringList &PcBaudEntries()
{
    static const QStringList entries{"300",   "600",   "1200",  "2400",  "4800",  "9600",
                                     "19200", "38400", "43000", "56000", "57600", "115200"};
    return entries;
}
} // namespace

frmMain::frmMain(const MainWindowEnv &env, QWidget *parent) : QWidget(parent), m_env(env)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("KD7263 调试软件 %1 %2")
                       .arg(QString::fromLatin1(MakerUrl), QString::fromLatin1(ProductVersion)));
    setWindowIcon(AppIcon());
    // Fixed border with a close box only.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                   | Qt::MSWindowsFixedSizeDialogHint);
    setFont(SongFont(14.25));
    buildLayout();
    setFixedSize(twipsX(9765), twipsY(9075));

    m_timerPCComm = m_env.makeTimer(this);
    m_timerPCComm->setObjectName(QStringLiteral("timerPCComm"));
    m_Timer1 = m_env.makeTimer(this);
    m_Timer1->setObjectName(QStringLiteral("Timer1"));
    m_Timer1->setEnabled(false);
    m_Timer1->setInterval(ReplyWaitMs);
    connect(m_Timer1, &Timer::tick, this, &frmMain::Timer1_Timer);

    connectOperations();
    connect(cmdOpenPort, &QPushButton::clicked, this, &frmMain::cmdOpenPort_Click);
    connect(cmdClosePort, &QPushButton::clicked, this, &frmMain::cmdClosePort_Click);
    connect(Command1, &QPushButton::clicked, this, &frmMain::Command1_Click);
    connect(findChild<QPushButton *>(QStringLiteral("Command23")), &QPushButton::clicked, this,
            &frmMain::Command23_Click);
    connect(bt, &QComboBox::currentIndexChanged, this, &frmMain::guardBt);
    bt->installEventFilter(this);
    connect(Array_type_CH1, &QComboBox::editTextChanged, this, &frmMain::followTypedEntry);
}

frmMain::~frmMain()
{
    Unload();
}

int frmMain::twipsX(int twips) const
{
    return qRound(twips * logicalDpiX() / double(TwipsPerInch));
}

int frmMain::twipsY(int twips) const
{
    return qRound(twips * logicalDpiY() / double(TwipsPerInch));
}

void frmMain::buildLayout()
{
    auto place = [this](QWidget *w, int l, int t, int wd, int h) {
        w->setGeometry(twipsX(l), twipsY(t), twipsX(wd), twipsY(h));
    };
    auto named = [](QWidget *w, const char *name, const char *tip = nullptr) {
        w->setObjectName(QString::fromLatin1(name));
        if (tip)
            w->setToolTip(QString::fromUtf8(tip));
    };
    const QColor highlight = palette().color(QPalette::Highlight);
    auto frame = [&](const char *name, const char *caption, int l, int t, int w, int h, bool highlighted,
                     qreal pt = 10.5) {
        auto *g = new QGroupBox(QString::fromUtf8(caption), this);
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
        auto *b = new QPushButton(QString::fromUtf8(caption), parent);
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
        c->setCurrentIndex(-1);
        if (pt > 0)
            c->setFont(SongFont(pt));
        place(c, l, t, w, h);
        return c;
    };

    auto *title = new QLabel(QStringLiteral("KD7263 调试软件"), this);
    named(title, "Label5");
    title->setAlignment(Qt::AlignCenter);
    title->setFont(SongFont(27.75, true));
    QPalette titlePal = title->palette();
    titlePal.setColor(QPalette::WindowText, QColor(0, 0, 255));
    title->setPalette(titlePal);
    place(title, 225, 120, 9120, 615);

    // Connection panel.
    QGroupBox *f1 = frame("Frame1", "通迅口", 240, 840, 3810, 1095, false, 9);
    ComboPort = list(f1, "ComboPort", {}, 120, 240, 975, 300, nullptr, 9);
    Combt = list(f1, "Combt", PcBaudEntries(), 1200, 240, 1215, 330, "不支持43000", 10.5);
    StopBit = list(f1, "StopBit", {"1", "2"}, 2520, 240, 1215, 330, "PC端停止位不支持1.5位", 10.5);
    Parity = list(f1, "Parity", {"None", "Odd", "Even"}, 2520, 600, 1215, 330, "校验", 10.5);
    cmdClosePort = button(f1, "cmdClosePort", "关闭", 480, 600, 555, 345, 9);
    cmdOpenPort = button(f1, "cmdOpenPort", "打开", 1440, 585, 585, 345, 9);
    Command1 = button(f1, "Command1", "自动查找", 4200, 225, 1335, 735);
    Command1->setToolTip(QStringLiteral("请先关闭串口"));
    Command1->setVisible(false);

    QGroupBox *f15 = frame("Frame15", "站地址", 4200, 1080, 975, 810, false);
    Slaveaddr = box(f15, "Slaveaddr", "0", 105, 315, 735, 375, "需要配置的设备的站地址，广播请用0");

    QGroupBox *f10 = frame("Frame10", "通道选择", 5280, 1080, 1215, 810, true);
    CHx = list(f10, "CHx", {"CH1", "CH2", "CH3", "CH4"}, 120, 360, 975, 330, "传感器与模拟量共用通道选择");

    button(this, "Command83", "复位通信参数", 6600, 1200, 1335, 495, 9)
        ->setToolTip(QStringLiteral("在模块上电2秒内发送指令可进行波特率，校验，停止位，站地址复位成9600，8 N 1 1"));
    button(this, "Command59", "重启模块", 8040, 1080, 1335, 615);

    QGroupBox *f3 = frame("Frame3", "实时温度(℃)", 240, 2025, 2655, 900, true);
    box(f3, "CH1", "", 120, 315, 1455, 375);
    button(f3, "Command8", "读取", 1680, 315, 840, 375);

    QGroupBox *f2 = frame("Frame2", "偏移值设置", 3240, 2040, 2895, 900, true);
    f2->setToolTip(QStringLiteral("(-12.8-12.7)"));
    button(f2, "Command3", "设置", 120, 360, 855, 375);
    box(f2, "just1", "0", 1080, 360, 855, 375, "设置范围为(-12.8~12.7)");
    button(f2, "Command2", "读取", 2040, 360, 735, 375);

    QGroupBox *f4 = frame("Frame4", "传感器类型设置", 6480, 2040, 3135, 915, true);
    button(f4, "Command26", "设置", 135, 360, 735, 375);
    Array_type_CH1 = list(f4, "Array_type_CH1", SensorTypeEntries(), 990, 360, 1215, 330);
    Array_type_CH1->setEditable(true);
    Array_type_CH1->setInsertPolicy(QComboBox::NoInsert);
    Array_type_CH1->setCurrentIndex(-1);
    Array_type_CH1->setEditText(QStringLiteral("请选择"));
    button(f4, "Command27", "读取", 2295, 360, 750, 375);
    // On the window, across the top edge of the sensor panel.
    button(this, "Command12", "set all CH", 8400, 2040, 1095, 285, 9)->raise();

    QGroupBox *f9 = frame("Frame9", "电阻值", 240, 3120, 2655, 810, true);
    box(f9, "resistance", "", 105, 315, 1455, 375);
    button(f9, "Command11", "读取", 1680, 315, 855, 375);

    QGroupBox *f8 = frame("Frame8", "K值设置", 3240, 3120, 2895, 855, true);
    button(f8, "Command13", "set all CH", 1680, 0, 1095, 285, 9);
    button(f8, "Command10", "设置", 75, 360, 735, 375);
    box(f8, "Array_Rp", "", 960, 360, 975, 375, "1-65535");
    button(f8, "Command9", "读取", 2040, 360, 735, 375);

    QGroupBox *f7 = frame("Frame7", "波特率", 6480, 3120, 3135, 855, false);
    button(f7, "Command6", "设置", 120, 360, 735, 375);
    bt = list(f7, "bt", DeviceBaudEntries(), 960, 360, 1215, 330, "PC端不支持43000");
    button(f7, "Command7", "读取", 2280, 360, 735, 375);

    QGroupBox *f6 = frame("Frame6", "模块温度", 240, 4200, 2655, 855, false);
    box(f6, "NtcTemp", "", 120, 360, 1455, 375, "LN33A无此功能");
    button(f6, "Command25", "读取", 1680, 360, 855, 375);

    QGroupBox *fb = frame("B_setmain", "B值设置", 3240, 4200, 2895, 855, true);
    button(fb, "Command14", "set all CH", 1680, 0, 1095, 285, 9);
    button(fb, "B_set", "设置", 75, 360, 735, 375);
    box(fb, "Array_Bx", "", 960, 360, 975, 375, "1-65535");
    button(fb, "B_read", "读取", 2040, 360, 735, 375);

    QGroupBox *f24 = frame("Frame24", "停止位", 6480, 4200, 3135, 855, false);
    button(f24, "Command64", "设置", 120, 360, 735, 375);
    list(f24, "usart_stop", DeviceStopEntries(), 960, 360, 1215, 330, "PC端不支持1.5，可使用2.0停止位测试");
    button(f24, "Command65", "读取", 2280, 360, 735, 375);

    QGroupBox *f11 = frame("Frame11", "ID", 240, 5280, 2655, 810, false);
    box(f11, "random_ID", "", 105, 315, 1455, 375, "随机ID，会重复");
    button(f11, "Command58", "读取", 1680, 315, 855, 375);

    QGroupBox *f5 = frame("Frame5", "站地址设置", 3240, 5280, 2910, 855, false);
    button(f5, "Command21", "设置", 75, 360, 855, 375);
    box(f5, "fhGPRSaddr", "", 1035, 360, 855, 375);
    button(f5, "Command20", "读取", 1935, 360, 855, 375);

    QGroupBox *f23 = frame("Frame23", "校验", 6480, 5280, 3135, 795, false);
    button(f23, "Command60", "设置", 120, 240, 735, 375);
    list(f23, "usart_PS", DeviceParityEntries(), 960, 240, 1215, 330);
    button(f23, "Command57", "读取", 2280, 240, 735, 375);

    QGroupBox *f13 = frame("Frame13", "IO输入", 240, 6240, 3015, 855, false);
    button(f13, "Command18", "读取", 120, 360, 855, 375);
    for (int i = 0; i < 4; ++i) {
        IOIN[i] = new IndicatorCircle(f13);
        IOIN[i]->setObjectName(QStringLiteral("IOIN%1").arg(i + 1));
        place(IOIN[i], 1080 + 480 * i, 360, 375, 375);
    }

    QGroupBox *f12 = frame("Frame12", "通道使能", 6480, 6240, 3135, 915, true);
    button(f12, "Command17", "set all CH", 1920, 0, 1095, 285, 9);
    button(f12, "Command16", "设置", 120, 360, 735, 375);
    list(f12, "CH_EN", EnableEntries(), 960, 360, 1215, 330);
    button(f12, "Command15", "读取", 2280, 360, 735, 375);

    txtMonitor = new MonitorBox(this);
    named(txtMonitor, "txtMonitor");
    txtMonitor->setFont(SongFont(9));
    txtMonitor->setText(QStringLiteral("本软件不支持43000波特率") + CrLf);
    place(txtMonitor, 225, 7320, 9330, 1605);
    // Overlaps the monitor's top edge, so it goes above it.
    button(this, "Command23", "CLR", 8400, 7200, 825, 330)->raise();
}

void frmMain::connectOperations()
{
    for (const Operation &op : Operations()) {
        auto *b = findChild<QPushButton *>(QString::fromLatin1(op.button));
        Q_ASSERT(b);
        connect(b, &QPushButton::clicked, this, [this, &op] { runOperation(op); });
    }
}

QString frmMain::settingsFile() const
{
    if (!m_env.settingsDir.isEmpty())
        return QDir(m_env.settingsDir).filePath(m_env.appName + QStringLiteral(".ini"));
    return QSettings(QSettings::IniFormat, QSettings::UserScope, m_env.appName).fileName();
}

int frmMain::readSetting(const char *key) const
{
    const QSettings s(settingsFile(), QSettings::IniFormat);
    bool ok = false;
    // Anything but a whole decimal number counts as missing.
    const int v = s.value(QStringLiteral("Config/") + QLatin1String(key)).toString().trimmed().toInt(&ok, 10);
    return ok ? v : 0;
}

void frmMain::writeSetting(const char *key, int position) const
{
    QSettings s(settingsFile(), QSettings::IniFormat);
    s.setValue(QStringLiteral("Config/") + QLatin1String(key), QString::number(position));
    s.sync();
}

void frmMain::showMessage(const QString &text, MessageBoxes::Icon icon, const QString &title)
{
    m_env.messages.show(this, text, icon, title);
}

void frmMain::Load()
{
    AllowMonitor = true;
    m_oComm = std::make_unique<cComm>(m_env.serial, m_env.ticks);
    connect(m_oComm.get(), &cComm::OnComm, this, &frmMain::oComm_OnComm);
    StopBit->setCurrentIndex(0);
    Parity->setCurrentIndex(0);
    m_oComm->InitObject(m_timerPCComm);
    SetButtonState();

    std::vector<int32_t> ports;
    const int found = m_oComm->GetComPortList(ports);
    if (found <= 0) {
        showMessage(QStringLiteral("未发现串口!"), MessageBoxes::Icon::Information, QStringLiteral("警告"));
    } else {
        ComboPort->clear();
        for (int i = 0; i < found; ++i) {
            const int n = ports[size_t(i)];
            ComboPort->addItem(QStringLiteral("COM%1").arg(n));
            // "COM3" alone does not say which adapter it is.
            const QString device = m_oComm->portDevice(n);
            if (!device.isEmpty())
                ComboPort->setItemData(i, device, Qt::ToolTipRole);
        }
        const int saved = readSetting("ComPort");
        ComboPort->setCurrentIndex(saved >= 0 && saved < ComboPort->count() ? saved : -1);
    }
    const int baud = readSetting("Baudrate");
    Combt->setCurrentIndex(baud >= 0 && baud < Combt->count() ? baud : -1);
}

void frmMain::Unload()
{
    if (m_unloaded || !m_oComm)
        return;
    m_unloaded = true;
    m_oComm->CloseComm();
    if (m_oAC) {
        // A scan cut short ends as a finished one would: detector gone, the
        // borrowed timer stopped. The detector goes before the port object.
        m_oAC.reset();
        m_Timer1->setEnabled(false);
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
    if (m_centred)
        return;
    m_centred = true;
    if (const QScreen *s = screen()) {
        QRect outer = frameGeometry();
        outer.moveCenter(s->availableGeometry().center());
        move(outer.topLeft());
    }
}

void frmMain::SetButtonState()
{
    const bool open = m_oComm && m_oComm->PortOpen();
    ComboPort->setEnabled(!open);
    cmdOpenPort->setEnabled(!open);
    cmdClosePort->setEnabled(open);
}

// The PC-side line settings and auto-find: usable only while no port is open.
void frmMain::setLineChoicesEnabled(bool on)
{
    for (QWidget *w : {static_cast<QWidget *>(Command1), static_cast<QWidget *>(Combt),
                       static_cast<QWidget *>(StopBit), static_cast<QWidget *>(Parity)})
        w->setEnabled(on);
}

void frmMain::cmdOpenPort_Click()
{
    if (ComboPort->currentText().isEmpty() || !m_oComm)
        return;
    if (Combt->currentIndex() < 0) {
        // Only after a saved position outside the list: nothing to open at.
        showMessage(QStringLiteral("请先选择波特率"));
        return;
    }
    const int port = ComboPort->currentText().mid(3).toInt();
    const int baud = Combt->currentText().toInt();
    m_oComm->OpenComm(port, baud, StopBit->currentIndex(), Parity->currentIndex());
    SetButtonState();
    writeSetting("ComPort", ComboPort->currentIndex());
    writeSetting("Baudrate", Combt->currentIndex());
    setLineChoicesEnabled(false);
}

void frmMain::cmdClosePort_Click()
{
    m_oComm->CloseComm();
    SetButtonState();
    setLineChoicesEnabled(true);
}

void frmMain::Command23_Click()
{
    txtMonitor->setText(QStringLiteral(" "));
}

void frmMain::AppendMonitor(const QString &text)
{
    txtMonitor->appendRaw(text + CrLf);
}

QString frmMain::MonitorText() const
{
    return txtMonitor->text();
}

void frmMain::guardBt()
{
    if (bt->currentIndex() == BtUnsupportedRate)
        bt->setCurrentIndex(BtFallbackRate);
}

bool frmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == bt && event->type() == QEvent::FocusOut)
        guardBt();
    return QWidget::eventFilter(watched, event);
}

void frmMain::followTypedEntry(const QString &text)
{
    // A typed text selects the entry it names, and no entry when it names
    // none, so a set never writes a type the box does not show.
    const int match = Array_type_CH1->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (match == Array_type_CH1->currentIndex())
        return;
    QLineEdit *edit = Array_type_CH1->lineEdit();
    const int cursor = edit ? edit->cursorPosition() : 0;
    const QSignalBlocker block(Array_type_CH1);
    Array_type_CH1->setCurrentIndex(match);
    Array_type_CH1->setEditText(text);
    if (edit)
        edit->setCursorPosition(cursor);
}

void frmMain::runOperation(const Operation &op)
{
    for (const Step &step : op.steps) {
        const QString control = QString::fromLatin1(step.control ? step.control : "");
        switch (step.kind) {
        case StepKind::SetPending:
            m_PendingCmd = step.pending;
            break;
        case StepKind::BlankSpace:
            findChild<QLineEdit *>(control)->setText(QStringLiteral(" "));
            break;
        case StepKind::BlankEmpty:
            findChild<QLineEdit *>(control)->setText(QString());
            break;
        case StepKind::ClearSelection:
            findChild<QComboBox *>(control)->setCurrentIndex(-1);
            break;
        case StepKind::PaintInputsFace:
            for (IndicatorCircle *c : IOIN)
                c->setFillColor(palette().color(QPalette::Button));
            break;
        case StepKind::CheckChannel:
            if (CHx->currentIndex() < 0) {
                showMessage(QStringLiteral("请先选择通道"));
                return;
            }
            break;
        case StepKind::CheckType:
            if (findChild<QComboBox *>(control)->currentIndex() < 0) {
                showMessage(QStringLiteral("请先选择类型") + CrLf);
                return;
            }
            break;
        case StepKind::CheckSelected:
            if (findChild<QComboBox *>(control)->currentIndex() < 0) {
                showMessage(QStringLiteral("请先选择") + CrLf);
                return;
            }
            break;
        case StepKind::Send: {
            QString value;
            const QString source = QString::fromLatin1(op.valueControl ? op.valueControl : "");
            if (op.valueFrom == ValueFrom::Text)
                value = findChild<QLineEdit *>(source)->text();
            else if (op.valueFrom == ValueFrom::Position)
                value = QString::number(findChild<QComboBox *>(source)->currentIndex());
            const Request r = BuildRequest(op.op, Slaveaddr->text(), CHx->currentIndex(), value);
            if (!r.ok()) {
                showMessage(BadInputMessage(r.bad), MessageBoxes::Icon::Warning);
                return;
            }
            SendCommand(r.text);
            break;
        }
        }
    }
}

void frmMain::SendCommand(const QString &text)
{
    const QByteArray frame = FrameWithCrc(text);
    if (m_oComm && m_oComm->PortOpen()) {
        m_oComm->SendData(frame);
        if (AllowMonitor)
            AppendMonitor(QStringLiteral("发送: ") + CrLf + GetHEXString(frame));
    } else {
        showMessage(QStringLiteral("串口未打开!"), MessageBoxes::Icon::Information);
    }
}

void frmMain::oComm_OnComm()
{
    if (m_PendingCmd == Pending::AutoFind)
        return;
    // The full wait counts from the latest end of a burst.
    m_Timer1->setEnabled(false);
    m_Timer1->setEnabled(true);
}

void frmMain::Timer1_Timer()
{
    // During auto-find the tick and the timer belong to the detector.
    if (m_PendingCmd == Pending::AutoFind)
        return;
    m_Timer1->setEnabled(false);
    ParseReply();
}

void frmMain::ParseReply()
{
    if (m_PendingCmd == Pending::AutoFind || !m_oComm)
        return;
    const QByteArray data = m_oComm->GetData();
    if (!ReplyAccepted(data))
        return;
    applyReply(DecodeReply(m_PendingCmd, data));
    if (AllowMonitor)
        AppendMonitor(QStringLiteral("接收: ") + CrLf + GetHEXString(data));
}

void frmMain::applyReply(const ReplyView &v)
{
    const QString control = QString::fromLatin1(v.control ? v.control : "");
    switch (v.kind) {
    case ReplyView::Kind::Nothing:
        break;
    case ReplyView::Kind::Text:
        findChild<QLineEdit *>(control)->setText(v.text);
        break;
    case ReplyView::Kind::Select:
        findChild<QComboBox *>(control)->setCurrentIndex(v.position);
        break;
    case ReplyView::Kind::Inputs:
        for (size_t i = 0; i < 4; ++i)
            IOIN[i]->setFillColor(v.inputs[i] ? QColor(255, 0, 0) : QColor(0, 0, 0));
        break;
    case ReplyView::Kind::ResetConfirmed:
        showMessage(QStringLiteral("复位成功"));
        break;
    }
}

void frmMain::Command1_Click()
{
    if (!m_oComm)
        return;
    for (const char *field : {"CH1", "just1", "fhGPRSaddr"})
        findChild<QLineEdit *>(QString::fromLatin1(field))->setText(QStringLiteral(" "));
    bt->setCurrentIndex(0);
    const QByteArray probe = FrameWithCrc(QString::fromLatin1(ProbeText));
    Command1->setEnabled(false);
    m_PendingCmd = Pending::AutoFind;

    auto ac = std::make_unique<cAutoComm>();
    if (m_env.pumpEvents)
        ac->setEventPump(m_env.pumpEvents);
    // Direct: each handler has returned before the detector goes on, and
    // RecvData answers through its reference.
    connect(ac.get(), &cAutoComm::StartDetect, this, &frmMain::oAC_StartDetect, Qt::DirectConnection);
    connect(ac.get(), &cAutoComm::RecvData, this, &frmMain::oAC_RecvData, Qt::DirectConnection);
    connect(ac.get(), &cAutoComm::EndDetect, this, &frmMain::oAC_EndDetect, Qt::DirectConnection);
    connect(ac.get(), &cAutoComm::AllOK, this, &frmMain::oAC_AllOK, Qt::DirectConnection);
    m_oAC = std::move(ac);
    m_oAC->InitComm(m_oComm.get(), m_Timer1, probe);
    m_oAC->StartAutoDetect();
}

void frmMain::oAC_StartDetect(int32_t CurCommPort, int32_t CurBaudrate)
{
    AppendMonitor(QStringLiteral("开始检测: COM-%1, 波特率 = %2").arg(CurCommPort).arg(CurBaudrate));
}

void frmMain::oAC_RecvData(QByteArray &outData, bool &isContinue)
{
    AppendMonitor(QStringLiteral("收到: ") + CrLf + QStringLiteral("    ") + m_oAC->GetHEXString(outData));
    isContinue = false;

    const int port = ComboPort->findText(QStringLiteral("COM%1").arg(m_oAC->ComPort()),
                                         Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (port >= 0)
        ComboPort->setCurrentIndex(port);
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
    AppendMonitor(QStringLiteral("完成检测: COM-%1, 波特率 = %2, %3")
                      .arg(CurCommPort)
                      .arg(CurBaudrate)
                      .arg(isOK ? QStringLiteral("通讯正常") : QStringLiteral("通讯超时")));
}

void frmMain::oAC_AllOK()
{
    AppendMonitor(QStringLiteral("检测完成!"));
    // Safe from inside the detector's own event: raising it is its last act.
    m_oAC.reset();
    Command1->setEnabled(true);
}
