#include "toolwindow.h"

#include "uifont.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kd {

ToolWindow::ToolWindow(const QString &prefix, const QString &title, QWidget *parent)
      : QWidget(parent, Qt::Window), m_layout(new QVBoxLayout(this)), m_prefix(prefix)
{
    setObjectName(prefix + QStringLiteral("Window"));
    setWindowTitle(title);
    setFont(SongFont(10.5));
    connect(&m_work, &LineWork::finished, this, &ToolWindow::finished);
}

ToolWindow::~ToolWindow() = default;

void ToolWindow::build(QHBoxLayout *choices, const QString &startCaption, const QStringList &columns,
                       const QString &useCaption, const QString &useTip)
{
    const auto named = [this](QWidget *w, const char *part) {
        w->setObjectName(m_prefix + QLatin1String(part));
        return w;
    };
    choices->addStretch();
    m_start = new QPushButton(startCaption);
    m_cancel = new QPushButton(tr("取消"));
    m_cancel->setEnabled(false);
    choices->addWidget(named(m_start, "Start"));
    choices->addWidget(named(m_cancel, "Cancel"));
    m_layout->addLayout(choices);
    m_progress = new QProgressBar;
    m_layout->addWidget(named(m_progress, "Progress"));
    m_status = new QLabel;
    m_status->setWordWrap(true);
    m_layout->addWidget(named(m_status, "Status"));
    m_table = new QTableWidget(0, int(columns.size()));
    m_table->setHorizontalHeaderLabels(columns);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_layout->addWidget(named(m_table, "Table"), 2);
    m_use = new QPushButton(useCaption);
    m_use->setToolTip(useTip);
    m_use->setEnabled(false);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(named(m_use, "Use"));
    m_layout->addLayout(bottom);

    connect(m_start, &QPushButton::clicked, this, &ToolWindow::start);
    connect(m_cancel, &QPushButton::clicked, this, &ToolWindow::cancel);
    connect(m_use, &QPushButton::clicked, this, [this] { useRow(m_table->currentRow()); });
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this](int r, int) { useRow(r); });
    connect(m_table, &QTableWidget::itemSelectionChanged, this,
            [this] { m_use->setEnabled(!running() && m_table->currentRow() >= 0); });
}

QString ToolWindow::status() const
{
    return m_status->text();
}

void ToolWindow::setStatus(const QString &text)
{
    m_status->setText(text);
}

void ToolWindow::began(int steps, bool keepRows)
{
    if (!keepRows)
        m_table->setRowCount(0);
    m_progress->setRange(0, steps);
    m_progress->setValue(0);
    m_start->setEnabled(false);
    m_cancel->setEnabled(true);
    m_use->setEnabled(false);
}

void ToolWindow::ended()
{
    m_start->setEnabled(true);
    m_cancel->setEnabled(false);
    m_use->setEnabled(m_table->currentRow() >= 0);
}

void ToolWindow::addRow(const QStringList &cells)
{
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    for (int c = 0; c < cells.size(); ++c)
        m_table->setItem(row, c, new QTableWidgetItem(cells[c]));
}

void ToolWindow::cancel()
{
    if (!running())
        return;
    m_cancel->setEnabled(false);
    m_status->setText(tr("正在取消…"));
    m_work.cancel();
}

void ToolWindow::closeEvent(QCloseEvent *event)
{
    cancel();
    QWidget::closeEvent(event);
}

} // namespace kd
