/*
 * Runs a search for modules on a worker job and shows what it hears, in a table of modules and a
 * text log of events. start() gathers ports, rates and framings, asks the host to lend its ports,
 * and hands the options to client::FindModules inside m_work. Progress, events and the final
 * result come back through m_work.post, and done() returns the ports and fills the table. Rows and
 * m_found share one order, which lets useRow() turn a row number into the module the host is to
 * use.
 */
#include "findwindow.h"

#include "operations.h"
#include "framing.h"
#include "rates.h"
#include "serialline.h"
#include "uifont.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace kd {

using client::FindEvent;
using client::Found;

namespace {
// The rates a find tries that a PC port runs, fastest first.
std::vector<int> WindowFindRates()
{
    const std::vector<int32_t> pc = PcBaudRates();
    std::vector<int> rates = client::FindRates();
    // remove_if moves the kept rates forward without reordering them, and erase cuts off the
    // leftover tail. A rate missing from PcBaudRates() goes because a PC port could not be opened
    // at it.
    rates.erase(std::remove_if(rates.begin(), rates.end(),
                               [&](int r) { return std::find(pc.begin(), pc.end(), r) == pc.end(); }),
                rates.end());
    return rates;
}
} // namespace

FindWindow::FindWindow(FindHost host, QWidget *parent)
      : ToolWindow(QStringLiteral("find"), tr("查找模块"), parent), m_host(std::move(host))
{
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(tr("串口")));
    m_port = new QComboBox;
    m_port->setObjectName(QStringLiteral("findPort"));
    row->addWidget(m_port);
    m_all = new QCheckBox(tr("找出全部模块"));
    m_all->setObjectName(QStringLiteral("findAll"));
    m_all->setToolTip(tr("每个串口都试遍所有波特率, 不在找到第一个模块时停下"));
    row->addWidget(m_all);
    m_framings = new QCheckBox(tr("所有校验和停止位"));
    m_framings->setObjectName(QStringLiteral("findFramings"));
    row->addWidget(m_framings);
    // The six headings stand in the order of the cells done() gives to addRow(): port, rate,
    // framing, station, ID and the settings the module reports. Change both together.
    build(row, tr("查找"), {tr("串口"), tr("波特率"), tr("格式"), tr("站地址"), tr("ID"), tr("模块自报的设置")},
          tr("填入主窗口"), tr("把所选模块的串口、波特率、格式和站地址填入主窗口 (也可双击一行)"));
    m_events = new QPlainTextEdit;
    m_events->setObjectName(QStringLiteral("findEvents"));
    m_events->setReadOnly(true);
    m_layout->addWidget(m_events, 1);
    // Fills the port list for the first time, so it has to come after m_port is created and m_host
    // is set.
    refreshPorts();
    resize(720, 480);
}

FindWindow::~FindWindow()
{
    // The job reads this window's members: it ends before they go.
    m_work.finish();
}

void FindWindow::refreshPorts()
{
    // The choice is remembered by the port's name, not its position, because rebuilding the list
    // can shift positions.
    const QString chosen = m_port->currentData().toString();
    m_port->clear();
    // This entry carries no port name. start() reads the missing name as "no filter" and takes the
    // whole map.
    m_port->addItem(tr("全部串口"), QString());
    for (const auto &[name, device] : m_host.ports())
        m_port->addItem(QStringLiteral("%1 (%2)").arg(name, device), name);
    // findData gives -1 when the port chosen before has left the map; the list then falls back to
    // entry 0, which stands for the whole map.
    const int again = m_port->findData(chosen);
    m_port->setCurrentIndex(again >= 0 ? again : 0);
}

// Returns false, with nothing lent or started, when a find is running, the main window has its
// line open or there is no port to search. Otherwise the search goes on after the return and
// finishes in done().
bool FindWindow::start()
{
    if (running())
        return false;
    if (m_host.lineOpen()) {
        setStatus(tr("请先在主窗口关闭串口: 查找要自己打开串口"));
        return false;
    }
    client::FindOptions o;
    const QString only = m_port->currentData().toString();
    for (const auto &[name, device] : m_host.ports())
        if (only.isEmpty() || name == only) {
            // Names and devices are appended in pairs, so the same index in both lists means the
            // same port.
            o.ports << name;
            o.devices << device;
        }
    // Also reached when the port picked in the list has since disappeared from the host's map.
    if (o.devices.isEmpty()) {
        setStatus(tr("没有可查找的串口"));
        return false;
    }
    o.rates = WindowFindRates();
    o.framings = client::Framings(m_framings->isChecked());
    o.all = m_all->isChecked();
    m_found.clear();
    m_events->clear();
    // One attempt per combination: 2 ports, 5 rates and 3 framings make 30. The attempted callback
    // below reports its count on the same scale.
    began(int(size_t(o.devices.size()) * o.rates.size() * o.framings.size()));
    setStatus(tr("正在查找…"));
    // Lent before the job starts, so the main window cannot open a port under it. done() is where
    // the loan ends, also after a cancel.
    m_host.lend(true);
    // Qt widgets belong to the GUI thread, so the job's callbacks leave the progress bar and the
    // log alone and post the update instead.
    o.attempted = [this](size_t done, size_t, size_t) {
        m_work.post([this, done] { m_progress->setValue(int(done)); });
    };
    // The lambda owns a copy of the options and is mutable because the cancel descriptor is known
    // only when the job runs and has to be written into that copy.
    m_work.start([this, o](int cancelFd) mutable {
        o.cancelFd = cancelFd;
        const client::FindResult r =
            client::FindModules(o, [this](const FindEvent &e) { m_work.post([this, e] { addEvent(e); }); });
        m_work.post([this, r] { done(r); });
    });
    return true;
}

QString FindWindow::eventText(const FindEvent &e) const
{
    using Kind = FindEvent::Kind;
    const QString at = client::FramingText(e.rate, e.framing);
    // Unopened and Unset share their texts and are told apart by the line error. NoAnswer leaves
    // the switch and gets the closing sentence.
    switch (e.kind) {
    case Kind::Unopened:
    case Kind::Unset:
        switch (e.line) {
        case LineError::Missing:
            return tr("%1: 没有设备 %2").arg(e.port, e.device);
        case LineError::Busy:
            return tr("%1: %2 已被其他程序占用").arg(e.port, e.device);
        case LineError::Permission:
            return tr("%1: 没有权限打开 %2。请把当前用户加入 dialout 组: %3, 然后注销并重新登录")
                .arg(e.port, e.device, QLatin1String(DialoutCommand));
        default:
            return tr("%1: 无法打开 %2").arg(e.port, e.device);
        }
    case Kind::Lost:
        return tr("%1: 串口已断开").arg(e.port);
    case Kind::Answered:
        return tr("%1: 站地址 %2 在 %3 应答").arg(e.port, QString::number(e.station), at);
    case Kind::Disagrees:
        return tr("%1: 模块自报的设置是 %2, 但在 %3 应答").arg(e.port, client::SaysText(e.says), at);
    case Kind::Refused:
        return tr("%1: 站地址 %2 在 %3 应答, 但不肯告知其设置 (%4)")
            .arg(e.port, QString::number(e.station), at, ExceptionName(uint8_t(e.exception)));
    case Kind::Overlapping:
        return tr("%1: 在 %2 收到损坏的应答, 像是几个模块同时应答: 逐个询问站地址").arg(e.port, at);
    case Kind::Shared:
        return tr("%1: 站地址 %2 上不止一个模块 (地址重复)").arg(e.port, QString::number(e.station));
    case Kind::NoneAlone:
        return tr("%1: 在 %2 没有站地址单独应答").arg(e.port, at);
    case Kind::Unconfirmed:
        return tr("%1: 在 %2 的应答未能确认 (可能是迟到的应答)").arg(e.port, at);
    case Kind::WentBack:
        return tr("%1: 在 %2 的探询收到迟到的应答: 回到该速率重试, 允许模块 %3 ms")
            .arg(e.port, at, QString::number(e.turnaroundMs));
    case Kind::NoAnswer:
        break;
    }
    return tr("%1: 无应答").arg(e.port);
}

void FindWindow::addEvent(const FindEvent &e)
{
    m_events->appendPlainText(eventText(e));
}

// Takes the outcome of a job that ran to its end or was cancelled; modules found before a cancel
// are still listed and can be used.
void FindWindow::done(const client::FindResult &r)
{
    m_host.lend(false);
    m_found = r.found;
    for (const Found &f : m_found)
        addRow({f.port, QString::number(f.rate), kd::FramingText(f.framing), QString::number(f.station),
                QString::number(f.id), client::SaysText(f.says)});
    if (!m_found.empty())
        m_table->selectRow(0);
    // all_of is true for an empty range, so without the first test a search that had no failed
    // port would count as a permission problem.
    const bool permission = !r.unopened.empty()
        && std::all_of(r.unopened.begin(), r.unopened.end(), [](LineError e) { return e == LineError::Permission; });
    // The order decides the text: a cancel comes first, then modules found, and the permission
    // advice appears only when no port was scanned and each failure was a refused permission.
    QString text;
    if (r.cancelled)
        text = tr("已取消, 找到 %1 个模块").arg(m_found.size());
    else if (!m_found.empty())
        text = tr("找到 %1 个模块").arg(m_found.size());
    else if (r.scanned == 0 && permission)
        text = tr("没有权限打开串口。请把当前用户加入 dialout 组: %1, 然后注销并重新登录")
                   .arg(QLatin1String(DialoutCommand));
    else
        text = tr("没有找到模块");
    if (!r.shared.empty())
        text += tr("; %1 个站地址上不止一个模块").arg(r.shared.size());
    setStatus(text);
    // A search that stops at its first module may leave attempts untried, so the bar is moved to
    // its end here. After a cancel it stays where it stopped.
    if (!r.cancelled)
        m_progress->setValue(m_progress->maximum());
    ended();
}

// Fills the main window from a table row. An index outside m_found is refused silently, while a
// refusal by the host is explained in the status line.
bool FindWindow::useRow(int row)
{
    if (row < 0 || size_t(row) >= m_found.size())
        return false;
    if (!m_host.use(m_found[size_t(row)])) {
        setStatus(tr("无法填入主窗口: 请先关闭主窗口的串口"));
        return false;
    }
    const Found &f = m_found[size_t(row)];
    setStatus(tr("已填入主窗口: %1, %2, 站地址 %3")
                          .arg(f.port, client::FramingText(f.rate, f.framing), QString::number(f.station)));
    return true;
}

} // namespace kd
