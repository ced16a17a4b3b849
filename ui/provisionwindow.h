#pragma once
// "生产配置…": a module from fresh to ready by a recipe, as kd7263ctl
// provision does it (provision/): each step shown as it goes with the lines
// kd7263ctl prints, the result, and the record kept as kd7263ctl keeps it:
// in the store, else in the spool, else the failure said. One module, or
// "下一个模块" after each, the module just done not taken again.

#include "attempt.h"
#include "keeper.h"
#include "leasedlink.h"

#include <QWidget>
#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace kd {

// Where provisioning starts: the line the window lent, or the ports it
// lent to look on.
struct ProvisionLine
{
    client::LinkOptions link; // endpoint, rate, framing, station
    bool portGiven = false;   // only that port; else every one of `ports`
    QStringList ports, devices;
};

struct ProvisionHost
{
    // The line for a run (the window's port closed, or its ports lent);
    // nullopt with why.
    std::function<std::optional<ProvisionLine>(QString *why)> take;
    // Back to the window: its line reopened unless lost.
    std::function<void(bool lost)> giveBack;
    std::function<void(bool sent, const QByteArray &bytes)> monitor;
    std::function<QString(const QString &caption, const QString &filter)> openFile;
    QString store;    // where records go (records::StoreLocation())
    QString spoolDir; // and where they wait when it is away
};

class ProvisionWindow : public QWidget
{
    Q_OBJECT
public:
    ProvisionWindow(ProvisionHost host, QWidget *parent);
    ~ProvisionWindow() override;

    void setRecipe(const QString &path);
    void setOperator(const QString &name);
    void setLoop(bool on);
    // Provisions the module on the line (the next one in a loop); false
    // (said) when it cannot start.
    bool start();
    void cancel();
    bool busy() const { return m_work.running(); }

    QString status() const;
    QString log() const;
    // The last run's record, and where it was kept.
    const std::optional<records::Record> &lastRecord() const { return m_last; }
    const records::Kept &lastKept() const { return m_kept; }
    int passed() const { return m_passed; }
    int failed() const { return m_failed; }

signals:
    void finished();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void showStep(int step, bool stopped = false);
    void ended(const records::Record &r, bool same, const records::Kept &kept);

    ProvisionHost m_host;
    LineWork m_work;
    std::optional<provision::Recipe> m_recipe;
    std::optional<records::Record> m_last;
    records::Kept m_kept;
    int m_lastId = -1;
    int m_step = -1; // the step under way or last begun
    int m_passed = 0, m_failed = 0, m_aborted = 0;
    QLineEdit *m_recipePath;
    QLineEdit *m_operator;
    QCheckBox *m_loop;
    QPushButton *m_start;
    QPushButton *m_cancel;
    QListWidget *m_steps;
    QLabel *m_result;
    QLabel *m_status;
    QPlainTextEdit *m_log;
};

} // namespace kd
