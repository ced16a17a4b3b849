/*
 * Runs one provisioning attempt at a time from a small form and shows its progress, result and
 * record. start() checks the operator and the recipe, borrows the line from the host and hands the
 * run to m_work. The attempt and the keeping of its record happen there and report back through
 * m_work.post(). ended() closes the run: it returns the line, resets the buttons, and updates the
 * counters and the module ID the next start() may compare with. Each take() that succeeds must be
 * matched by one giveBack().
 */
#include "provisionwindow.h"

#include "accountname.h"
#include "recordkeeper.h"
#include "uifont.h"
#include "wake.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kd {

using records::Record;
using records::Result;

namespace {
// The steps as the window names them, in provision::Steps()' order.
const char *const StepNames[] = {
    QT_TRANSLATE_NOOP("kd::ProvisionWindow", "查找模块"), QT_TRANSLATE_NOOP("kd::ProvisionWindow", "读取设置"),
    QT_TRANSLATE_NOOP("kd::ProvisionWindow", "写入设置"), QT_TRANSLATE_NOOP("kd::ProvisionWindow", "写入通信设置"),
    QT_TRANSLATE_NOOP("kd::ProvisionWindow", "重启"),     QT_TRANSLATE_NOOP("kd::ProvisionWindow", "读回核对"),
    QT_TRANSLATE_NOOP("kd::ProvisionWindow", "检查"),
};

// Matches Unicode category Cc, such as a tab or line feed. start() trims the name first, so a line
// feed at the end does not count but one inside does.
bool HasControl(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}
} // namespace

// openFile, take and giveBack of the host are called without a test, so they must be set. Widgets
// made here without a parent become children of this window through its layouts and are deleted
// with it.
ProvisionWindow::ProvisionWindow(ProvisionHost host, QWidget *parent)
      : QWidget(parent, Qt::Window), m_host(std::move(host))
{
    setObjectName(QStringLiteral("provisionWindow"));
    setWindowTitle(tr("生产配置"));
    setFont(SongFont(10.5));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    auto *recipeRow = new QHBoxLayout;
    m_recipePath = new QLineEdit;
    m_recipePath->setObjectName(QStringLiteral("provisionRecipe"));
    auto *choose = new QPushButton(tr("选择…"));
    choose->setObjectName(QStringLiteral("provisionChoose"));
    recipeRow->addWidget(m_recipePath);
    recipeRow->addWidget(choose);
    form->addRow(tr("配方"), recipeRow);
    m_operator = new QLineEdit(records::LoggedInAccount().name);
    m_operator->setObjectName(QStringLiteral("provisionOperator"));
    form->addRow(tr("操作员"), m_operator);
    layout->addLayout(form);
    auto *buttons = new QHBoxLayout;
    m_loop = new QCheckBox(tr("连续配置 (每做完一个接上下一个模块)"));
    m_loop->setObjectName(QStringLiteral("provisionLoop"));
    m_start = new QPushButton(tr("开始"));
    m_start->setObjectName(QStringLiteral("provisionStart"));
    m_cancel = new QPushButton(tr("取消"));
    m_cancel->setObjectName(QStringLiteral("provisionCancel"));
    m_cancel->setEnabled(false);
    buttons->addWidget(m_loop);
    buttons->addStretch();
    buttons->addWidget(m_start);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);
    auto *middle = new QHBoxLayout;
    m_steps = new QListWidget;
    m_steps->setObjectName(QStringLiteral("provisionSteps"));
    // One item for each StepNames entry, which keeps the index showStep() uses on that array in
    // range.
    for (const char *name : StepNames)
        m_steps->addItem(tr(name));
    m_steps->setMaximumWidth(180);
    middle->addWidget(m_steps);
    m_log = new QPlainTextEdit;
    m_log->setObjectName(QStringLiteral("provisionLog"));
    m_log->setReadOnly(true);
    middle->addWidget(m_log, 1);
    layout->addLayout(middle, 1);
    m_result = new QLabel;
    m_result->setObjectName(QStringLiteral("provisionResult"));
    m_result->setFont(SongFont(14.25, true));
    m_result->setWordWrap(true);
    layout->addWidget(m_result);
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("provisionStatus"));
    m_status->setWordWrap(true);
    layout->addWidget(m_status);

    connect(choose, &QPushButton::clicked, this, [this] {
        const QString path = m_host.openFile(tr("选择配方"), tr("JSON 文件 (*.json)"));
        // An empty path means nothing was chosen, and the recipe already entered stays.
        if (!path.isEmpty())
            setRecipe(path);
    });
    connect(m_start, &QPushButton::clicked, this, &ProvisionWindow::start);
    connect(m_cancel, &QPushButton::clicked, this, &ProvisionWindow::cancel);
    connect(&m_work, &LineWork::finished, this, &ProvisionWindow::finished);
    resize(720, 520);
}

ProvisionWindow::~ProvisionWindow() = default;

void ProvisionWindow::setRecipe(const QString &path)
{
    m_recipePath->setText(path);
}

void ProvisionWindow::setOperator(const QString &name)
{
    m_operator->setText(name);
}

void ProvisionWindow::setLoop(bool on)
{
    m_loop->setChecked(on);
}

QString ProvisionWindow::status() const
{
    return m_status->text();
}

QString ProvisionWindow::log() const
{
    return m_log->toPlainText();
}

// Only asks for a stop: the line stays lent and the buttons stay as they are until ended() runs.
// When idle it does nothing, so closeEvent() can call it without a test.
void ProvisionWindow::cancel()
{
    if (busy()) {
        m_status->setText(tr("正在取消: 正在进行的一步做完后停止…"));
        m_work.cancel();
    }
}

void ProvisionWindow::closeEvent(QCloseEvent *event)
{
    cancel();
    QWidget::closeEvent(event);
}

// Rebuilds each text from StepNames, so marks do not pile up. With step 3, items 0 to 2 get ✓ and
// item 3 gets ▶, or ✗ when stopped. A step of -1 matches no item and clears the marks; a step
// equal to the item count ticks them all.
void ProvisionWindow::showStep(int step, bool stopped)
{
    m_step = step;
    for (int i = 0; i < m_steps->count(); ++i) {
        QString mark;
        if (i < step)
            mark = QStringLiteral("✓ ");
        else if (i == step)
            mark = stopped ? QStringLiteral("✗ ") : QStringLiteral("▶ ");
        m_steps->item(i)->setText(mark + tr(StepNames[i]));
    }
}

bool ProvisionWindow::start()
{
    if (busy())
        return false;
    const QString who = m_operator->text().trimmed();
    if (who.isEmpty() || HasControl(who)) {
        m_status->setText(who.isEmpty() ? tr("请填写操作员") : tr("操作员的名字不能含控制字符 (换行、制表符等)"));
        return false;
    }
    QStringList errors;
    m_recipe = provision::LoadRecipe(m_recipePath->text(), &errors);
    if (!m_recipe) {
        m_status->setText(tr("配方有误:\n%1").arg(errors.join(QLatin1Char('\n'))));
        return false;
    }
    QString why;
    // Taken only once the operator and recipe have passed, so those refusals have no line to give
    // back.
    const std::optional<ProvisionLine> line = m_host.take(&why);
    if (!line) {
        m_status->setText(why);
        return false;
    }
    provision::Setup setup;
    setup.link = line->link;
    setup.portGiven = line->portGiven;
    setup.ports = line->ports;
    setup.devices = line->devices;
    setup.operatorName = who;
    setup.version = QStringLiteral(KD_VERSION);
    // The station is tested after the recipe's factory settings are applied, so either the window
    // or the recipe may supply it. 0 is the broadcast address and names no single module. The line
    // is already lent here, so it must go back before returning.
    if (provision::Moved(setup.link, m_recipe->factory).station == 0) {
        m_host.giveBack(false);
        m_status->setText(tr("生产配置要写入模块: 请在站地址框填入模块的站地址 (1 到 247), 或在配方的 factory 中给出"));
        return false;
    }
    m_log->clear();
    m_result->clear();
    showStep(-1);
    m_status->setText(tr("正在配置…"));
    m_start->setEnabled(false);
    m_cancel->setEnabled(true);
    // -1 means no module to compare with, so outside a loop the same module can be done again at
    // once. In a loop whose last ID was 1234, 1234 is passed, and meeting that module again is
    // reported by sameAsBefore().
    const int previous = m_loop->isChecked() ? m_lastId : -1;
    // Setup, recipe and paths are captured by value, so editing the form during a run does not
    // affect it. The lambda is mutable because its copy of setup still has to receive the cancel
    // descriptor.
    m_work.start([this, setup, recipe = *m_recipe, previous, store = m_host.store,
                  spool = m_host.spoolDir](int cancelFd) mutable {
        setup.link.wakeFd = cancelFd;
        provision::Hooks hooks;
        // The hooks are called from within the attempt, so they touch the widgets only through
        // post().
        hooks.say = [this](const QString &line) { m_work.post([this, line] { m_log->appendPlainText(line); }); };
        hooks.step = [this](int step) { m_work.post([this, step] { showStep(step); }); };
        hooks.interrupted = [cancelFd] { return IsRaised(cancelFd); };
        // True after a full wait, false when a cancel comes within it.
        hooks.sleep = [cancelFd](int ms) { return !RaisedWithin(cancelFd, ms); };
        Record r;
        bool same = false;
        {
            // The attempt holds the device: it goes before the window takes
            // the line back.
            provision::Attempt attempt(setup, recipe, hooks, previous);
            r = attempt.run();
            same = attempt.sameAsBefore();
        }
        records::Kept kept;
        // Meeting the same module again makes no record, and kept stays at its default. Keeping
        // may wait for a store, so it is done here and not in ended().
        if (!same) {
            records::Keeper keeper(store, spool);
            kept = keeper.keep(r);
        }
        m_work.post([this, r, same, kept] { ended(r, same, kept); });
    });
    return true;
}

// Relies on the hooks' posts having run before it, since m_step must already name the step at
// which a run stopped.
void ProvisionWindow::ended(const Record &r, bool same, const records::Kept &kept)
{
    m_host.giveBack(false);
    m_start->setEnabled(true);
    m_cancel->setEnabled(false);
    // Returns before m_last, the counters and m_lastId change, so the next press in a loop is
    // still compared with the same module.
    if (same) {
        m_status->setText(tr("这是刚做完的模块 (ID %1): 请换上下一个模块再按 \"开始\"").arg(r.moduleId));
        return;
    }
    m_last = r;
    m_kept = kept;
    // Every step done, or the one it stopped at.
    if (r.result == Result::Pass)
        showStep(m_steps->count());
    else
        showStep(m_step, true);
    // Set whatever the result. When no module was found it becomes -1, which leaves the next run
    // in a loop nothing to compare with.
    m_lastId = r.moduleId;
    const QString module = r.moduleId < 0 ? tr("(未找到模块)") : tr("模块 %1").arg(r.moduleId);
    QString result;
    switch (r.result) {
    case Result::Pass:
        ++m_passed;
        result = tr("合格 %1").arg(module);
        break;
    case Result::Fail:
        ++m_failed;
        result = tr("不合格 %1").arg(module);
        break;
    case Result::Aborted:
        ++m_aborted;
        result = tr("中止 %1").arg(module);
        break;
    }
    if (!r.reason.isEmpty())
        result += QStringLiteral(": ") + r.reason;
    m_result->setText(result);
    QString said = KeptText(kept);
    // The counters also grow in single runs and are not reset between runs; they are just shown in
    // a loop.
    if (m_loop->isChecked())
        said += QLatin1Char('\n')
            + tr("合格 %1, 不合格 %2, 中止 %3。接上下一个模块后按 \"开始\"")
                  .arg(QString::number(m_passed), QString::number(m_failed), QString::number(m_aborted));
    m_status->setText(said);
}

} // namespace kd
