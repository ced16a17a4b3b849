/*
 * Scans the stations typed into the box over a line lent by the host, lists the answers in a
 * table, and can move a single module to another station. start() and readdress() both borrow the
 * line, run a job through m_work, and post the outcome back, where the line is returned before
 * ended() is called. Table rows appear while the scan runs, but m_result is filled by done() at
 * the end. After that, a row number also serves as an index into m_result.answers, so the two must
 * stay in step.
 */
#include "scanwindow.h"

#include "finder.h"
#include "operations.h"
#include "uifont.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <memory>

namespace kd {

using client::StationAnswer;

// Besides the widgets, this ties the readdress button to the selection. The click handler passes
// the current row on unchecked, because readdress() repeats the checks itself.
ScanWindow::ScanWindow(ScanHost host, QWidget *parent)
      : ToolWindow(QStringLiteral("scan"), tr("扫描总线"), parent), m_host(std::move(host))
{
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(tr("站地址")));
    m_stations = new QLineEdit(QStringLiteral("1-247"));
    m_stations->setObjectName(QStringLiteral("scanStations"));
    m_stations->setToolTip(tr("例如 1-247 或 1-10,20"));
    row->addWidget(m_stations);
    build(row, tr("扫描"), {tr("站地址"), tr("ID"), tr("模块自报的设置"), tr("备注")}, tr("用于主窗口"),
          tr("把所选站地址填入主窗口的站地址框和实时曲线 (也可双击一行)"));
    auto *move = new QHBoxLayout;
    move->addStretch();
    move->addWidget(new QLabel(tr("新站地址")));
    m_to = new QSpinBox;
    m_to->setObjectName(QStringLiteral("scanNewStation"));
    // Station 0 is left out because a write to it reaches every module on the line.
    m_to->setRange(1, 247);
    move->addWidget(m_to);
    m_readdress = new QPushButton(tr("改站地址"));
    m_readdress->setObjectName(QStringLiteral("scanReaddress"));
    m_readdress->setToolTip(tr("所选模块须单独在其站地址上, 新站地址须空闲; 模块写入后重启"));
    m_readdress->setEnabled(false);
    move->addWidget(m_readdress);
    m_layout->addLayout(move);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, [this] {
        const int r = m_table->currentRow();
        // During a scan m_result.answers is still empty, so the size test also keeps the button
        // off for rows that have appeared before done() ran. Shared and refused stations stay
        // disabled too, since no single identified module stands behind them.
        m_readdress->setEnabled(!running() && r >= 0 && size_t(r) < m_result.answers.size()
                                && m_result.answers[size_t(r)].kind == StationAnswer::Kind::Module);
    });
    connect(m_readdress, &QPushButton::clicked, this, [this] { readdress(m_table->currentRow(), m_to->value()); });
    resize(620, 460);
}

ScanWindow::~ScanWindow()
{
    // The job reads this window's members: it ends before they go.
    m_work.finish();
}

void ScanWindow::setStations(const QString &text)
{
    m_stations->setText(text);
}

// Returns true once the job has started, not when the scan has succeeded; the outcome comes later
// through done(). The station text is parsed before the line is borrowed, so a typing mistake
// leaves the line untouched and there is nothing to give back.
bool ScanWindow::start()
{
    if (running())
        return false;
    QString why;
    const std::optional<std::vector<int>> stations = client::ParseStations(m_stations->text().trimmed(), &why);
    if (!stations) {
        setStatus(tr("站地址范围有误: %1").arg(why));
        return false;
    }
    const std::optional<LineLease> lease = m_host.line.borrow(&why);
    if (!lease) {
        setStatus(why);
        return false;
    }
    // Kept as a member because done() names the line in its message after the job has ended. The
    // job works from its own copy.
    m_lease = *lease;
    // Emptied first so that old answers can't be matched with rows of the new scan.
    m_result = {};
    began(int(stations->size()));
    setStatus(tr("正在扫描 %1, %2…")
                          .arg(m_lease.where, client::FramingText(m_lease.rate, {m_lease.parity, m_lease.stopBits})));
    m_work.start([this, stations = *stations, lease = m_lease](int cancelFd) {
        client::LinkFailure failure;
        // A failed open still goes through done(), with an empty scan and the reason as text,
        // because the borrowed line has to be given back on this path too.
        std::unique_ptr<client::Link> link = OpenLeasedLink(lease, 1, cancelFd, m_work, m_host.line, &failure);
        if (!link) {
            const QString text = LeasedLinkFailureText(lease, failure);
            m_work.post([this, text] { done({}, text, false); });
            return;
        }
        // The time allowed for an answer follows from the line's rate and framing, and the same
        // value goes with each request of the scan.
        const int window = client::ScanWindowMs(lease.rate, {lease.parity, lease.stopBits});
        const client::BusScan scan =
            client::ScanStations([&](const QByteArray &request) { return link->ask(request, window); }, stations, 0,
                                 [this](size_t asked, const StationAnswer *a) {
                                     // The posted function runs after this callback may have
                                     // returned, so it gets a copy of the answer instead of the
                                     // pointer. A null pointer means there is nothing to list for
                                     // that station, yet the progress still advances.
                                     std::optional<StationAnswer> answer;
                                     if (a)
                                         answer = *a;
                                     m_work.post([this, asked, answer] {
                                         m_progress->setValue(int(asked));
                                         if (answer)
                                             addAnswer(*answer);
                                     });
                                 });
        const bool lost = scan.ended == client::Outcome::Lost;
        // The device is closed before the window takes the line back, or its
        // own open would find it still held.
        link.reset();
        m_work.post([this, scan, lost] { done(scan, QString(), lost); });
    });
    return true;
}

// Column 0 must hold the plain station number, because useRow() reads it back from the cell.
// Shared and refused stations get a note in place of an ID and settings.
void ScanWindow::addAnswer(const StationAnswer &a)
{
    QString id, says, note;
    switch (a.kind) {
    case StationAnswer::Kind::Module:
        id = QString::number(a.identity.id);
        says = client::SaysText(a.identity.says);
        break;
    case StationAnswer::Kind::Shared:
        note = tr("地址重复: 不止一个模块应答, 应答互相损坏");
        break;
    case StationAnswer::Kind::Refused:
        note = tr("拒绝告知其设置 (%1)").arg(ExceptionName(uint8_t(a.exception)));
        break;
    }
    addRow({QString::number(a.station), id, says, note});
}

// Ends a scan whichever way it went. An open failure outranks a lost line, which outranks a
// cancelled scan; the count of shared stations is added to whichever text was chosen.
void ScanWindow::done(const client::BusScan &scan, const QString &lineError, bool lost)
{
    m_result = scan;
    m_host.line.giveBack(lost);
    // Adds one per shared station: three answers of which two are Shared give 2.
    int shared = 0;
    for (const StationAnswer &a : scan.answers)
        shared += a.kind == StationAnswer::Kind::Shared;
    QString text;
    if (!lineError.isEmpty())
        text = lineError;
    else if (lost)
        text = tr("%1 已断开, 扫描已停止: 找到 %2 个模块").arg(m_lease.where, QString::number(scan.modules()));
    else if (scan.ended == client::Outcome::Stopped)
        text = tr("已取消: 找到 %1 个模块").arg(scan.modules());
    else
        text = tr("扫描完成: 找到 %1 个模块").arg(scan.modules());
    if (shared)
        text += tr("; %1 个站地址上不止一个模块 (地址重复)").arg(shared);
    setStatus(text);
    // The host is told of line trouble, but a cancelled or completed scan stays in this window's
    // status.
    if (lost || !lineError.isEmpty())
        m_host.line.tell(text);
    ended();
}

bool ScanWindow::useRow(int row)
{
    if (row < 0 || row >= m_table->rowCount())
        return false;
    // Taken from the cell, not from m_result, so it also works for rows listed before the scan is
    // done and gives the new station after a move.
    const int station = m_table->item(row, 0)->text().toInt();
    m_host.useStation(station);
    setStatus(tr("站地址 %1 已填入主窗口").arg(station));
    return true;
}

// Returns false without a message when a job is running or the row holds no single module. True
// means the move has begun; the posted function reports how it ended.
bool ScanWindow::readdress(int row, int to)
{
    if (running() || row < 0 || size_t(row) >= m_result.answers.size()
        || m_result.answers[size_t(row)].kind != StationAnswer::Kind::Module)
        return false;
    const int from = m_result.answers[size_t(row)].station;
    if (from == to) {
        setStatus(tr("新站地址与原站地址相同"));
        return false;
    }
    QString why;
    const std::optional<LineLease> lease = m_host.line.borrow(&why);
    if (!lease) {
        setStatus(why);
        return false;
    }
    m_lease = *lease;
    m_readdress->setEnabled(false);
    began(0, true);
    setStatus(tr("正在把站地址 %1 的模块改到 %2…").arg(QString::number(from), QString::number(to)));
    m_work.start([this, from, to, row, lease = m_lease](int cancelFd) {
        client::LinkFailure failure;
        std::unique_ptr<client::Link> link = OpenLeasedLink(lease, from, cancelFd, m_work, m_host.line, &failure);
        client::Readdressed r;
        if (link)
            r = client::Readdress(*link, from, to);
        // The text must be worked out before link is reset, as the null test is what tells a
        // failed open from a completed attempt.
        const QString text = link ? QString() : LeasedLinkFailureText(lease, failure);
        link.reset();
        m_work.post([this, r, text, from, to, row, lease] {
            using Kind = client::Readdressed::Kind;
            const bool lost = r.kind == Kind::Lost;
            m_host.line.giveBack(lost);
            QString said = text;
            // An empty text means the link opened, so r holds a real outcome. Otherwise the open
            // failure is shown as it is and the switch is skipped.
            if (said.isEmpty())
                switch (r.kind) {
                case Kind::Done:
                    said = tr("模块 %1 已从站地址 %2 改到 %3")
                               .arg(QString::number(r.id), QString::number(from), QString::number(to));
                    // Answer and cell change together, so a second move starts from the new
                    // station and useRow() hands on the same one. The other outcomes leave both at
                    // the old station.
                    m_result.answers[size_t(row)].station = to;
                    m_table->item(row, 0)->setText(QString::number(to));
                    break;
                case Kind::Lost:
                case Kind::Stopped:
                case Kind::NotWritten:
                    said = LeasedLinkFailureText(lease, r.failure);
                    break;
                case Kind::NoModule:
                    said = tr("站地址 %1 没有模块应答, 未写入").arg(from);
                    break;
                case Kind::Shared:
                case Kind::TwoIds:
                    said =
                        tr("站地址 %1 上不止一个模块: 请只接上其中一个 (或断开其他模块的电源) 再改, 未写入").arg(from);
                    break;
                case Kind::Refused:
                    said = tr("站地址 %1 拒绝告知其 ID (%2), 未写入")
                               .arg(QString::number(from), ExceptionName(uint8_t(r.exception)));
                    break;
                case Kind::Taken:
                    said = tr("站地址 %1 已被模块 %2 占用: 请选一个空闲的站地址, 未写入")
                               .arg(QString::number(to), QString::number(r.other));
                    break;
                case Kind::Occupied:
                    said = tr("站地址 %1 上有设备应答: 请选一个空闲的站地址, 未写入").arg(to);
                    break;
                // The new station is stored here but not yet in use, so the row keeps the old one.
                case Kind::NotRestarted:
                    said = tr("新站地址已写入, 但重启失败: 模块重启后才使用站地址 %1").arg(to);
                    break;
                case Kind::NotBack:
                    said = tr("模块 %1 重启后没有在站地址 %2 应答: 请再扫描总线")
                               .arg(QString::number(r.id), QString::number(to));
                    break;
                }
            setStatus(said);
            if (lost)
                m_host.line.tell(said);
            ended();
            // The selection handler runs on a change of selection, which may not have happened, so
            // the button is switched back on here if the same row is still current.
            m_readdress->setEnabled(m_table->currentRow() == row);
        });
    });
    return true;
}

} // namespace kd
