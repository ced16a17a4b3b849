/*
 * Builds two small text windows, the text and the widget made by separate functions. Both go
 * through makeWindow, which adds the font, title, size and close button and returns the window
 * without showing it, so showing it is left to the caller.
 */
#include "helpwindows.h"

#include "uifont.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace kd {

namespace {
// Carries no data: the macro gives the free functions here a tr() with a translation context of
// its own.
struct HelpWindows
{
    Q_DECLARE_TR_FUNCTIONS(kd::HelpWindows)
};

QWidget *makeWindow(QWidget *parent, const char *objectName, const QString &title, QWidget *body, QSize size)
{
    auto *w = new QWidget(parent, Qt::Window);
    w->setObjectName(QString::fromLatin1(objectName));
    // Closing deletes the window, so a pointer kept by the caller must be a guarded one such as
    // QPointer.
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setWindowTitle(title);
    w->setFont(SongFont(10.5));
    auto *layout = new QVBoxLayout(w);
    layout->addWidget(body);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, w);
    buttons->button(QDialogButtonBox::Close)->setText(HelpWindows::tr("关闭"));
    // A Close button has the reject role, so its click arrives as rejected.
    QObject::connect(buttons, &QDialogButtonBox::rejected, w, &QWidget::close);
    layout->addWidget(buttons);
    w->resize(size);
    return w;
}
} // namespace

QString AboutText(const AboutFacts &facts)
{
    const QString store =
        facts.recordServer ? HelpWindows::tr("%1 (共享数据库)").arg(facts.recordStore) : facts.recordStore;
    // One arg() call fills all three places in a single pass, so a "%2" inside a file path stays
    // as it is.
    return HelpWindows::tr("KD7263 调试软件\n版本: %1\n设置文件: %2\n记录存放: %3")
        .arg(facts.version, facts.settingsFile, store);
}

QString FirstStepsText()
{
    return HelpWindows::tr(
        "入门\n\n"
        "1. 在 \"通迅口\" 选择串口 (例如 COM1) 和波特率 (例如 9600), 按 \"打开\";\n"
        "2. 在 \"通道选择\" 选择 CH1;\n"
        "3. 在 \"实时温度(℃)\" 按 \"读取\": 温度显示出来, 下方的监视框显示十六进制的请求和应答。\n\n"
        "站地址框开始是 0, 即广播地址, 每个模块都会应答。\n"
        "不知道模块的串口、波特率或站地址时, 用 \"工具\" 菜单的 \"查找模块…\"。\n"
        "打开串口需要权限: 请把当前用户加入 dialout 组 (sudo usermod -aG dialout $USER), 然后注销并重新登录。");
}

QWidget *MakeAboutWindow(const AboutFacts &facts, QWidget *parent)
{
    auto *label = new QLabel(AboutText(facts));
    label->setObjectName(QStringLiteral("aboutText"));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    return makeWindow(parent, "aboutWindow", HelpWindows::tr("关于"), label, QSize(520, 200));
}

QWidget *MakeFirstStepsWindow(QWidget *parent)
{
    auto *text = new QTextBrowser;
    text->setObjectName(QStringLiteral("firstStepsText"));
    text->setPlainText(FirstStepsText());
    return makeWindow(parent, "firstStepsWindow", HelpWindows::tr("入门"), text, QSize(560, 320));
}

} // namespace kd
