/*
 * Saves a module's settings to a JSON file and brings a module into line with such a file in two
 * steps. load() checks the file, reads the module and leaves the differing settings in m_changes;
 * write() sends those and reads them back. Each job starts with begin(), which borrows the line,
 * and finishes with ended(), which gives it back and sets the buttons. m_station ties the
 * differences to the station they were read from, so write() refuses them for another one.
 */
#include "settingsfilewindow.h"

#include "smallfile.h"
#include "uifont.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kd {

using client::Change;

namespace {
// Turns a raw register word into the text shown for its parameter, so the module's value and the
// file's are displayed alike.
QString Value(const client::Cell &c, uint16_t word)
{
    return client::ShownText(c.param, client::Shown(c.param, word));
}
} // namespace

SettingsFileWindow::SettingsFileWindow(SettingsFileHost host, QWidget *parent)
      : QWidget(parent, Qt::Window), m_host(std::move(host))
{
    setObjectName(QStringLiteral("settingsFileWindow"));
    setWindowTitle(tr("模块设置文件"));
    setFont(SongFont(10.5));
    auto *layout = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    auto *save = new QPushButton(tr("保存模块设置…"));
    save->setObjectName(QStringLiteral("settingsSave"));
    auto *load = new QPushButton(tr("载入模块设置…"));
    load->setObjectName(QStringLiteral("settingsLoad"));
    m_dryRun = new QCheckBox(tr("试运行 (只显示不同之处, 不写入)"));
    m_dryRun->setObjectName(QStringLiteral("settingsDryRun"));
    row->addWidget(save);
    row->addWidget(load);
    row->addWidget(m_dryRun);
    row->addStretch();
    layout->addLayout(row);
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("settingsStatus"));
    m_status->setWordWrap(true);
    layout->addWidget(m_status);
    m_table = new QTableWidget(0, 3);
    m_table->setObjectName(QStringLiteral("settingsTable"));
    m_table->setHorizontalHeaderLabels({tr("设置"), tr("模块现值"), tr("文件中的值")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_table);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    m_write = new QPushButton(tr("写入"));
    m_write->setObjectName(QStringLiteral("settingsWrite"));
    // There is nothing to write until a load has found differences.
    m_write->setEnabled(false);
    m_cancel = new QPushButton(tr("取消"));
    m_cancel->setObjectName(QStringLiteral("settingsCancel"));
    m_cancel->setEnabled(false);
    bottom->addWidget(m_write);
    bottom->addWidget(m_cancel);
    layout->addLayout(bottom);

    connect(save, &QPushButton::clicked, this, &SettingsFileWindow::chooseAndSave);
    connect(load, &QPushButton::clicked, this, &SettingsFileWindow::chooseAndLoad);
    connect(m_write, &QPushButton::clicked, this, &SettingsFileWindow::write);
    connect(m_cancel, &QPushButton::clicked, this, &SettingsFileWindow::cancel);
    // Leaving the dry run makes differences that are already loaded writable without another load.
    // Ticking it takes the button away at once.
    connect(m_dryRun, &QCheckBox::toggled, this,
            [this](bool on) { m_write->setEnabled(!on && !busy() && !m_changes.empty()); });
    connect(&m_work, &LineWork::finished, this, &SettingsFileWindow::finished);
    resize(560, 420);
}

SettingsFileWindow::~SettingsFileWindow() = default;

QString SettingsFileWindow::status() const
{
    return m_status->text();
}

void SettingsFileWindow::setDryRun(bool on)
{
    m_dryRun->setChecked(on);
}

// Only asks the job to stop. The line is still lent until the job posts its result and ended()
// runs, which also replaces this text.
void SettingsFileWindow::cancel()
{
    if (busy()) {
        m_status->setText(tr("正在取消…"));
        m_work.cancel();
    }
}

void SettingsFileWindow::chooseAndSave()
{
    // An empty path means that no file was chosen, so nothing is started.
    const QString path =
        m_host.saveFile(tr("保存模块设置"), QStringLiteral("kd7263-settings.json"), tr("JSON 文件 (*.json)"));
    if (!path.isEmpty())
        save(path);
}

void SettingsFileWindow::chooseAndLoad()
{
    const QString path = m_host.openFile(tr("载入模块设置"), tr("JSON 文件 (*.json)"));
    if (!path.isEmpty())
        load(path);
}

// When this returns true the caller holds the line and must see that it is given back, normally
// through ended(). On false nothing is borrowed and the two outputs are untouched.
bool SettingsFileWindow::begin(LineLease *lease, int *station)
{
    if (busy())
        return false;
    QString why;
    // The station is settled before borrowing, so a bad station box doesn't take the line.
    // Whichever step fails leaves its reason in why.
    const std::optional<int> s = m_host.station(&why);
    const std::optional<LineLease> l = s ? m_host.line.borrow(&why) : std::nullopt;
    if (!l) {
        m_status->setText(why);
        return false;
    }
    *lease = *l;
    *station = *s;
    m_write->setEnabled(false);
    m_cancel->setEnabled(true);
    return true;
}

// Callers must bring m_changes up to date first, because the write button is set from it here.
void SettingsFileWindow::ended(bool lost, const QString &text)
{
    m_host.line.giveBack(lost);
    m_status->setText(text);
    if (lost)
        m_host.line.tell(text);
    m_cancel->setEnabled(false);
    m_write->setEnabled(!m_dryRun->isChecked() && !m_changes.empty());
}

// Needs no earlier load and leaves m_changes alone, so differences already shown can still be
// written after a save.
bool SettingsFileWindow::save(const QString &path)
{
    LineLease lease;
    int station = 0;
    if (!begin(&lease, &station))
        return false;
    m_status->setText(tr("正在读取站地址 %1 的模块…").arg(station));
    m_work.start([this, lease, station, path](int cancelFd) {
        client::LinkFailure failure;
        QString text;
        bool lost = false;
        // The link lives as long as this if statement, so the device is closed before ended() is
        // posted and the line goes back. broken() therefore has to be read inside the block.
        if (const std::unique_ptr<client::Link> link =
                OpenLeasedLink(lease, station, cancelFd, m_work, m_host.line, &failure)) {
            QJsonObject snapshot;
            if (client::Snapshot(*link, &snapshot, &failure)) {
                QSaveFile out(path);
                const QByteArray bytes = QJsonDocument(snapshot).toJson(QJsonDocument::Indented);
                // QSaveFile replaces the target at commit(). If opening or a full write fails,
                // commit() is skipped and a file already at that path keeps its old content.
                if (out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit())
                    text = tr("站地址 %1 的模块设置已保存到 %2").arg(QString::number(station), path);
                else
                    text = tr("无法写入 %1: %2").arg(path, out.errorString());
            } else {
                text = LeasedLinkFailureText(lease, failure);
            }
            lost = link->broken();
        } else {
            text = LeasedLinkFailureText(lease, failure);
        }
        m_work.post([this, lost, text] { ended(lost, text); });
    });
    return true;
}

// Everything that can be checked without the module is checked first, so a bad file or station
// leaves the line, the table and the earlier differences as they were.
bool SettingsFileWindow::load(const QString &path)
{
    QString why;
    const std::optional<QByteArray> text = ReadSmallFile(path, &why);
    QJsonParseError error{};
    const QJsonDocument doc = text ? QJsonDocument::fromJson(*text, &error) : QJsonDocument();
    // Text that isn't valid JSON gives an empty document, so "settings" is missing and it is
    // reported like JSON of the wrong shape.
    const QJsonValue settings = doc.object().value(QLatin1String("settings"));
    std::vector<Change> wanted;
    if (!text)
        why = tr("无法读取 %1: %2").arg(path, why);
    else if (!settings.isObject())
        why = tr("%1 不是模块设置文件 (应有 \"settings\")").arg(path);
    else if (!client::SettingsFromJson(settings.toObject(), &wanted, &why))
        why = tr("%1: %2").arg(path, why);
    else
        why.clear();
    // From here why serves as the error flag: the successful branch cleared it, and any text left
    // in it stops the load.
    if (!why.isEmpty()) {
        m_status->setText(why);
        return false;
    }
    // A missing station and station 0 both end up as 0. The text tells them apart: the host gives
    // a reason for the first, while an empty why means that 0 itself was entered.
    if (!m_host.station(&why).value_or(0)) {
        m_status->setText(why.isEmpty() ? tr("写入站地址 0 会到达线上的每个模块: 请在站地址框填入模块的站地址") : why);
        return false;
    }
    LineLease lease;
    int station = 0;
    if (!begin(&lease, &station))
        return false;
    m_wanted = wanted;
    // Old differences go before the job starts, so if the read fails nothing from the earlier file
    // can be written.
    m_changes.clear();
    // Remembered for write(), which compares it with the station box at that time.
    m_station = station;
    m_table->setRowCount(0);
    m_status->setText(tr("正在读取站地址 %1 的模块…").arg(station));
    m_work.start([this, lease, station, wanted](int cancelFd) {
        client::LinkFailure failure;
        QString text;
        bool lost = false;
        std::vector<Change> changes;
        client::Words now;
        if (const std::unique_ptr<client::Link> link =
                OpenLeasedLink(lease, station, cancelFd, m_work, m_host.line, &failure)) {
            // Reads just the cells named in the file; settings the file leaves out are neither
            // compared nor changed.
            std::vector<client::Cell> cells;
            for (const Change &c : wanted)
                cells.push_back(c.cell);
            // On a failed read changes stays empty, so the table loop below has no rows to look up
            // in now.
            if (client::ReadCells(*link, cells, now, &failure))
                changes = client::Differing(wanted, now);
            else
                text = LeasedLinkFailureText(lease, failure);
            lost = link->broken();
        } else {
            text = LeasedLinkFailureText(lease, failure);
        }
        m_work.post([this, lost, text, changes, now] {
            // Set before ended() is called, which enables writing according to it. With a file of
            // ten settings of which three differ, three rows appear and the button comes on unless
            // this is a dry run.
            m_changes = changes;
            for (const Change &c : m_changes) {
                const int row = m_table->rowCount();
                m_table->insertRow(row);
                m_table->setItem(row, 0, new QTableWidgetItem(client::CellName(c.cell)));
                m_table->setItem(row, 1, new QTableWidgetItem(Value(c.cell, now.at(c.cell.reg()))));
                m_table->setItem(row, 2, new QTableWidgetItem(Value(c.cell, c.word)));
            }
            QString said = text;
            if (said.isEmpty())
                said = m_changes.empty()    ? tr("模块的设置与文件相同, 无需写入")
                    : m_dryRun->isChecked() ? tr("试运行: %1 项设置不同, 未写入").arg(m_changes.size())
                                            : tr("%1 项设置不同: 按 \"写入\" 写入模块").arg(m_changes.size());
            ended(lost, said);
        });
    });
    return true;
}

// Works from the differences of the last load and doesn't open the file again, so edits made to it
// since then are not picked up.
bool SettingsFileWindow::write()
{
    if (m_changes.empty() || m_dryRun->isChecked())
        return false;
    LineLease lease;
    int station = 0;
    if (!begin(&lease, &station))
        return false;
    // The module at the new station was never compared with the file. The line is already borrowed
    // here, so it is handed back directly; ended() would switch the write button on again.
    if (station != m_station) {
        m_host.line.giveBack(false);
        m_status->setText(tr("站地址已改变: 请重新载入"));
        m_cancel->setEnabled(false);
        return false;
    }
    m_status->setText(tr("正在写入 %1 项设置…").arg(m_changes.size()));
    // WriteOrder() yields indexes into m_changes. The job gets its own reordered copy, and the
    // counts below refer to positions in that copy.
    std::vector<Change> ordered;
    for (size_t i : client::WriteOrder(m_changes))
        ordered.push_back(m_changes[i]);
    m_work.start([this, lease, station, ordered](int cancelFd) {
        client::LinkFailure failure;
        QString text;
        bool lost = false;
        if (const std::unique_ptr<client::Link> link =
                OpenLeasedLink(lease, station, cancelFd, m_work, m_host.line, &failure)) {
            size_t written = 0, sent = 0;
            QStringList differences;
            bool comm = false;
            // One communication setting among the changes is enough to add the note that such
            // settings apply after a restart.
            for (const Change &c : ordered)
                comm = comm || Info(c.cell.param).comm;
            if (!client::WriteChanges(*link, ordered, &written, &failure, {}, &sent)) {
                // A request whose answer never came may have been carried
                // out: its changes are named as unknown, not as unwritten.
                QStringList unknown;
                // Changes before written are confirmed, those from written up to sent are in
                // doubt, and the rest were not sent. With 5 changes, written 2 and sent 4, the
                // third and fourth are named as unknown.
                for (size_t i = written; i < sent && i < ordered.size(); ++i)
                    unknown << client::CellName(ordered[i].cell);
                const QString count = QString::number(ordered.size()), done = QString::number(written);
                const QString why = LeasedLinkFailureText(lease, failure);
                text = unknown.isEmpty() ? tr("写入了 %1 项中的 %2 项: %3").arg(count, done, why)
                                         : tr("写入了 %1 项中的 %2 项; 未确认, 可能已写入 (请重新载入核对): %3; %4")
                                               .arg(count, done, unknown.join(QStringLiteral(", ")), why);
            } else if (!client::VerifyChanges(*link, ordered, &differences, &failure))
                text = tr("已写入 %1 项, 但读回失败: %2")
                           .arg(QString::number(ordered.size()), LeasedLinkFailureText(lease, failure));
            else if (!differences.isEmpty())
                text = tr("已写入, 但模块没有保持写入的值: %1").arg(differences.join(QStringLiteral("; ")));
            else
                text = tr("已写入 %1 项设置并读回, 与文件一致").arg(ordered.size())
                    + (comm ? tr("; 站地址、波特率、校验和停止位在模块重启后生效") : QString());
            lost = link->broken();
        } else {
            text = LeasedLinkFailureText(lease, failure);
        }
        m_work.post([this, lost, text] {
            // Cleared after success and failure alike, since the module may no longer hold the
            // values that were compared. ended() then leaves the write button off until another
            // load finds differences.
            m_changes.clear();
            ended(lost, text);
        });
    });
    return true;
}

} // namespace kd
