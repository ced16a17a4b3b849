/*
 * Lists stored provisioning and calibration records by filter, shows the day's yield, and writes
 * CSV files and PDF certificates. refresh() turns the filters into a query and reads the store in
 * m_work; the outcome comes back through post() to list(), the one place that fills m_rows,
 * m_records and the tables. Row n of the record table is m_rows[n] and m_records[n], and the
 * details and certificates depend on that. Exports use what was last listed and do not read the
 * store again.
 */
#include "recordswindow.h"

#include "certificate.h"
#include "csvrows.h"
#include "uifont.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>
#include <memory>

namespace kd {

using records::Record;
using records::Row;

namespace {
// Selection is by single whole rows, which suits the use of currentRow() as the chosen record.
// Sorting must stay off for the record table: sorted rows would no longer match m_records by
// number.
QTableWidget *Table(const char *name, const QStringList &columns)
{
    auto *t = new QTableWidget(0, int(columns.size()));
    t->setObjectName(QString::fromLatin1(name));
    t->setHorizontalHeaderLabels(columns);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->horizontalHeader()->setStretchLastSection(true);
    t->verticalHeader()->hide();
    return t;
}

// The table takes ownership of the items. cells must not hold more entries than the table has
// columns.
void AddRow(QTableWidget *t, const QStringList &cells)
{
    const int row = t->rowCount();
    t->insertRow(row);
    for (int c = 0; c < cells.size(); ++c)
        t->setItem(row, c, new QTableWidgetItem(cells[c]));
}
} // namespace

// Reads nothing from the store; the tables stay empty until refresh() is called.
RecordsWindow::RecordsWindow(QString store, ChooseFile chooseFile, QWidget *parent)
      : QWidget(parent, Qt::Window), m_store(std::move(store)), m_choose(std::move(chooseFile))
{
    setObjectName(QStringLiteral("recordsWindow"));
    setWindowTitle(tr("记录"));
    setFont(SongFont(10.5));
    auto *layout = new QVBoxLayout(this);
    auto *filters = new QHBoxLayout;
    m_kind = new QComboBox;
    m_kind->setObjectName(QStringLiteral("recordsKind"));
    // The first entry carries no data and means no filter. The others carry their enum value,
    // which setKind() searches for and refresh() casts back; m_result works the same way.
    m_kind->addItem(tr("全部类型"));
    m_kind->addItem(tr("生产配置"), int(records::Kind::Provisioning));
    m_kind->addItem(tr("校准"), int(records::Kind::Calibration));
    m_result = new QComboBox;
    m_result->setObjectName(QStringLiteral("recordsResult"));
    m_result->addItem(tr("全部结果"));
    m_result->addItem(tr("合格"), int(records::Result::Pass));
    m_result->addItem(tr("不合格"), int(records::Result::Fail));
    m_result->addItem(tr("中止"), int(records::Result::Aborted));
    m_operator = new QLineEdit;
    m_operator->setObjectName(QStringLiteral("recordsOperator"));
    m_operator->setPlaceholderText(tr("操作员"));
    m_module = new QLineEdit;
    m_module->setObjectName(QStringLiteral("recordsModule"));
    m_module->setPlaceholderText(tr("模块 ID"));
    m_sinceOn = new QCheckBox(tr("自"));
    m_sinceOn->setObjectName(QStringLiteral("recordsSinceOn"));
    // Today is just a starting value and filters nothing until m_sinceOn is ticked.
    m_since = new QDateEdit(QDate::currentDate());
    m_since->setObjectName(QStringLiteral("recordsSince"));
    m_since->setCalendarPopup(true);
    m_since->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    auto *refresh = new QPushButton(tr("查询"));
    refresh->setObjectName(QStringLiteral("recordsRefresh"));
    // The list type is spelled out because the widgets are of different classes, and a bare brace
    // list could not deduce one type for them.
    for (QWidget *w :
         std::initializer_list<QWidget *>{m_kind, m_result, m_operator, m_module, m_sinceOn, m_since, refresh})
        filters->addWidget(w);
    layout->addLayout(filters);

    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("recordsStatus"));
    m_status->setWordWrap(true);
    layout->addWidget(m_status);

    auto *split = new QSplitter(Qt::Vertical);
    m_table = Table("recordsTable",
                    {tr("时间"), tr("类型"), tr("模块 ID"), tr("操作员"), tr("结果"), tr("原因"), tr("UUID")});
    split->addWidget(m_table);
    m_details = new QPlainTextEdit;
    m_details->setObjectName(QStringLiteral("recordsDetails"));
    m_details->setReadOnly(true);
    split->addWidget(m_details);
    auto *yield = new QWidget;
    auto *yieldLayout = new QVBoxLayout(yield);
    yieldLayout->setContentsMargins(0, 0, 0, 0);
    m_yieldTitle = new QLabel;
    m_yieldTitle->setObjectName(QStringLiteral("recordsYieldTitle"));
    yieldLayout->addWidget(m_yieldTitle);
    auto *yieldTables = new QHBoxLayout;
    m_operators = Table("recordsYieldOperators", {tr("操作员"), tr("数量"), tr("合格"), tr("合格率")});
    m_reasons = Table("recordsYieldReasons", {tr("失败原因"), tr("次数")});
    yieldTables->addWidget(m_operators);
    yieldTables->addWidget(m_reasons);
    yieldLayout->addLayout(yieldTables);
    split->addWidget(yield);
    layout->addWidget(split, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *csv = new QPushButton(tr("导出 CSV…"));
    csv->setObjectName(QStringLiteral("recordsCsv"));
    auto *certificate = new QPushButton(tr("证书 PDF…"));
    certificate->setObjectName(QStringLiteral("recordsCertificate"));
    buttons->addWidget(csv);
    buttons->addWidget(certificate);
    layout->addLayout(buttons);

    connect(refresh, &QPushButton::clicked, this, &RecordsWindow::refresh);
    connect(csv, &QPushButton::clicked, this, &RecordsWindow::chooseAndExport);
    connect(certificate, &QPushButton::clicked, this, &RecordsWindow::chooseAndCertify);
    // This can also fire when the selection goes away; details() then returns an empty text if the
    // row has no record.
    connect(m_table, &QTableWidget::itemSelectionChanged, this,
            [this] { m_details->setPlainText(details(m_table->currentRow())); });
    connect(&m_work, &LineWork::finished, this, &RecordsWindow::finished);
    resize(820, 600);
}

RecordsWindow::~RecordsWindow() = default;

QString RecordsWindow::status() const
{
    return m_status->text();
}

// No kind selects entry 0. For a kind without an entry findData() gives -1, which refresh() also
// treats as no filter. The listing does not change until the next refresh().
void RecordsWindow::setKind(std::optional<records::Kind> kind)
{
    m_kind->setCurrentIndex(kind ? m_kind->findData(int(*kind)) : 0);
}

void RecordsWindow::setResult(std::optional<records::Result> result)
{
    m_result->setCurrentIndex(result ? m_result->findData(int(*result)) : 0);
}

void RecordsWindow::setOperator(const QString &text)
{
    m_operator->setText(text);
}

void RecordsWindow::setModule(const QString &text)
{
    m_module->setText(text);
}

// Without a day the box is just unticked; the date stays in the field for later.
void RecordsWindow::setSince(std::optional<QDate> day)
{
    m_sinceOn->setChecked(day.has_value());
    if (day)
        m_since->setDate(*day);
}

// Does nothing while a read is under way. A bad module ID stops it before any work starts, so the
// old listing stays on screen beside the message.
void RecordsWindow::refresh()
{
    if (busy())
        return;
    records::Query q;
    if (m_kind->currentIndex() > 0)
        q.kind = records::Kind(m_kind->currentData().toInt());
    if (m_result->currentIndex() > 0)
        q.result = records::Result(m_result->currentData().toInt());
    // Blank means any module. " 12 " is trimmed and becomes 12, while "70000" and "12a" are
    // refused.
    if (!m_module->text().trimmed().isEmpty()) {
        bool ok = false;
        const int id = m_module->text().trimmed().toInt(&ok);
        if (!ok || id < 0 || id > 65535) {
            m_status->setText(tr("模块 ID 应为 0 到 65535 之间的数字, 而不是 '%1'").arg(m_module->text()));
            return;
        }
        q.moduleId = id;
    }
    // Counts from the start of the chosen day in local time, so that day itself is included.
    if (m_sinceOn->isChecked())
        q.since = m_since->date().startOfDay();
    // The operator does not go into the query. It is matched row by row below, as part of a name
    // and without regard to case, so "li" finds "Ali".
    const QString who = m_operator->text().trimmed();
    // The location is shown through Redacted(), here and in list(); the full text goes only to
    // open().
    m_status->setText(tr("正在读取 %1…").arg(records::Redacted(m_store)));
    // The query, name and store are captured by value, so editing the filters during the read does
    // not affect it.
    m_work.start([this, q, who, store = m_store](int) {
        QString error;
        const std::unique_ptr<records::RecordStore> s =
            records::RecordStore::open(store, &error, records::RecordStore::Access::Read);
        std::vector<Row> rows;
        records::Yield yield;
        bool server = false;
        // When the store does not open, rows and yield stay empty and list() still runs, which is
        // how the error reaches the window.
        if (s) {
            server = s->isServer();
            const bool ok = s->visitRows(
                q,
                [&](const Row &row) {
                    if (who.isEmpty() || row[records::Operator].toString().contains(who, Qt::CaseInsensitive))
                        rows.push_back(row);
                },
                &error);
            // The day's yield, whatever the filters.
            records::Query today;
            today.since = QDate::currentDate().startOfDay();
            today.details = false;
            std::vector<Record> day;
            // The second read is skipped when the first failed, so error keeps the first cause.
            // Rows collected before the failure are still listed.
            if (ok
                && s->visit(
                    today, [&](const Record &r) { day.push_back(r); }, &error))
                yield = records::YieldOf(day, QDate::currentDate());
        }
        // mutable lets the rows be moved out of the closure into list(); in a const closure the
        // move would fall back to a copy.
        m_work.post([this, rows = std::move(rows), yield, error, server]() mutable {
            list(std::move(rows), yield, error, server);
        });
    });
}

void RecordsWindow::list(std::vector<Row> rows, const records::Yield &yield, const QString &error, bool server)
{
    m_rows = std::move(rows);
    // Emptied before the table, so a selection change raised while the rows go finds no record and
    // shows nothing.
    m_records.clear();
    m_table->setRowCount(0);
    // Both forms are kept: the raw row for the CSV, the Record for the table, the details and the
    // certificate. One Record is added per row, which keeps their indexes equal.
    for (const Row &row : m_rows) {
        const Record r = records::RecordOf(row);
        m_records.push_back(r);
        // Times are shown in local time, and a negative module ID as a blank cell. Any result
        // other than pass or fail is shown as aborted.
        AddRow(m_table,
               {r.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                r.kind == records::Kind::Calibration ? tr("校准") : tr("生产配置"),
                r.moduleId < 0 ? QString() : QString::number(r.moduleId), r.operatorName,
                r.result == records::Result::Pass       ? tr("合格")
                    : r.result == records::Result::Fail ? tr("不合格")
                                                        : tr("中止"),
                r.reason, r.uuid.toString(QUuid::WithoutBraces)});
    }
    m_yield = yield;
    m_operators->setRowCount(0);
    // A percent() of 90 is shown as "90.0 %". The closing % has no digit after it, so arg() leaves
    // it alone.
    for (const records::OperatorYield &o : yield.byOperator)
        AddRow(m_operators,
               {o.operatorName, QString::number(o.total), QString::number(o.passed),
                QStringLiteral("%1 %").arg(o.percent(), 0, 'f', 1)});
    m_reasons->setRowCount(0);
    for (const records::ReasonCount &r : yield.byReason)
        AddRow(m_reasons, {r.reason.isEmpty() ? tr("(未注明)") : r.reason, QString::number(r.count)});
    // With 9 of 10 passed on a server the text ends in "9 / 10, 共享数据库"; otherwise %4 is filled
    // with nothing.
    m_yieldTitle->setText(tr("今日 (%1) 合格率: %2 / %3%4")
                              .arg(QDate::currentDate().toString(Qt::ISODate), QString::number(yield.passed),
                                   QString::number(yield.total), server ? tr(", 共享数据库") : QString()));
    // An error takes the place of the count, even when some rows were listed.
    if (!error.isEmpty())
        m_status->setText(tr("记录存储不可用: %1").arg(error));
    else
        m_status->setText(tr("%1: %2 条记录").arg(records::Redacted(m_store), QString::number(m_records.size())));
    m_details->clear();
}

// currentRow() is -1 when there is no current row, and that gives an empty string, as does a row
// past the end. The sign is tested before the cast, which would turn -1 into a huge index.
QString RecordsWindow::details(int row) const
{
    if (row < 0 || size_t(row) >= m_records.size())
        return QString();
    return QString::fromUtf8(QJsonDocument(m_records[size_t(row)].toJson()).toJson(QJsonDocument::Indented));
}

// Writes all of m_rows, whatever is selected; filters edited since the last refresh() have no
// effect. With nothing listed the file holds just the heading.
bool RecordsWindow::exportCsv(const QString &path)
{
    QByteArray out = records::CsvHeading() + '\n';
    for (const Row &row : m_rows) {
        records::AppendCsvRow(out, row);
        out += '\n';
    }
    // QSaveFile writes to a temporary file and replaces the target in commit(), so a failed write
    // leaves an existing file as it was. The order of the tests matters: commit() is reached only
    // when every byte was accepted.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit()) {
        m_status->setText(tr("无法写入 %1: %2").arg(path, file.errorString()));
        return false;
    }
    m_status->setText(tr("已导出 %1 条记录: %2").arg(QString::number(m_rows.size()), path));
    return true;
}

// Checks the row itself and does not rely on the caller, so any number may be passed.
bool RecordsWindow::writeCertificate(int row, const QString &path)
{
    if (row < 0 || size_t(row) >= m_records.size()) {
        m_status->setText(tr("请先选择一条记录"));
        return false;
    }
    QString why;
    if (!report::WriteCertificate(m_records[size_t(row)].toJson(), path, &why)) {
        m_status->setText(tr("无法写入证书: %1").arg(why));
        return false;
    }
    m_status->setText(tr("证书已保存: %1").arg(path));
    return true;
}

void RecordsWindow::chooseAndExport()
{
    const QString path = m_choose(this, tr("导出 CSV"), QStringLiteral("kd7263-records.csv"), tr("CSV 文件 (*.csv)"));
    // An empty path means no file was chosen, and the status stays as it was.
    if (!path.isEmpty())
        exportCsv(path);
}

void RecordsWindow::chooseAndCertify()
{
    const int row = m_table->currentRow();
    // Tested before the dialog opens, so no file is chosen in vain, and because the row is used as
    // an index for the suggested name.
    if (row < 0) {
        m_status->setText(tr("请先选择一条记录"));
        return;
    }
    // Uses the first 8 characters of the UUID: one starting 123e4567-e89b gives
    // kd7263-123e4567.pdf.
    const QString suggested =
        QStringLiteral("kd7263-%1.pdf").arg(m_records[size_t(row)].uuid.toString(QUuid::WithoutBraces).left(8));
    const QString path = m_choose(this, tr("证书 PDF"), suggested, tr("PDF 文件 (*.pdf)"));
    if (!path.isEmpty())
        writeCertificate(row, path);
}

} // namespace kd
