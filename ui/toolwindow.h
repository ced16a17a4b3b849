#pragma once
// What the bench's line tools (find, scan) have in common: a non-modal
// window with a row of choices, a start button and Cancel, a progress bar, a
// status line, a table of what was found and a button that puts the chosen
// row into the main window. The job itself runs on a LineWork.

#include "linework.h"

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QVBoxLayout;

namespace kd {

class ToolWindow : public QWidget
{
    Q_OBJECT
public:
    ~ToolWindow() override;

    // Starts the job as the controls say; false (and said) when it cannot.
    virtual bool start() = 0;
    void cancel();
    bool running() const { return m_work.running(); }
    // Puts row `row` of the table into the main window.
    virtual bool useRow(int row) = 0;
    QString status() const;

signals:
    void finished();

protected:
    // Controls are named `prefix` + Start, Cancel, Progress, Status, Table, Use.
    ToolWindow(const QString &prefix, const QString &title, QWidget *parent);
    // Lays the window out: `choices` first, then the start button.
    void build(QHBoxLayout *choices, const QString &startCaption, const QStringList &columns,
               const QString &useCaption, const QString &useTip);
    // The buttons, progress and table as a job of `steps` begins (the
    // table emptied unless `keepRows`), and back.
    void began(int steps, bool keepRows = false);
    void ended();
    void addRow(const QStringList &cells);
    void setStatus(const QString &text);
    void closeEvent(QCloseEvent *event) override;

    LineWork m_work;
    QVBoxLayout *m_layout;
    QProgressBar *m_progress = nullptr;
    QTableWidget *m_table = nullptr;

private:
    QString m_prefix;
    QPushButton *m_start = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_use = nullptr;
    QLabel *m_status = nullptr;
};

} // namespace kd
