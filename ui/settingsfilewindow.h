#pragma once
// "保存模块设置…" / "载入模块设置…": the module's whole state to a JSON file,
// the same as kd7263ctl snapshot writes, and back. A load first reads the
// module and shows the settings that differ from the file; nothing is
// written until "写入" (never in a dry run); what was written is read back
// and the outcome shown. Jobs run on the window's lent line.

#include "leasedlink.h"
#include "moduleops.h"

#include <QWidget>
#include <functional>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace kd {

struct SettingsFileHost
{
    LineHost line;
    // The station box's station, or nullopt (said) when it holds none.
    std::function<std::optional<int>(QString *why)> station;
    // File dialogs: a file to write, a file to read.
    std::function<QString(const QString &caption, const QString &suggested, const QString &filter)> saveFile;
    std::function<QString(const QString &caption, const QString &filter)> openFile;
};

class SettingsFileWindow : public QWidget
{
    Q_OBJECT
public:
    SettingsFileWindow(SettingsFileHost host, QWidget *parent);
    ~SettingsFileWindow() override;

    // Reads the module's state and writes it to `path`.
    bool save(const QString &path);
    // Reads `path`, then the module, and shows what differs.
    bool load(const QString &path);
    // Writes the differences shown, then reads them back.
    bool write();
    void setDryRun(bool on);
    void cancel();
    bool busy() const { return m_work.running(); }
    QString status() const;
    // The differences of the last load: each cell, the module's word and the file's.
    const std::vector<client::Change> &differences() const { return m_changes; }

    void chooseAndSave();
    void chooseAndLoad();

signals:
    void finished();

private:
    // Borrows the line for a job at the station box's station; false (said) when it cannot.
    bool begin(LineLease *lease, int *station);
    void ended(bool lost, const QString &text);

    SettingsFileHost m_host;
    LineWork m_work;
    std::vector<client::Change> m_wanted;
    std::vector<client::Change> m_changes;
    int m_station = -1;
    QLabel *m_status;
    QTableWidget *m_table;
    QCheckBox *m_dryRun;
    QPushButton *m_write;
    QPushButton *m_cancel;
};

} // namespace kd
