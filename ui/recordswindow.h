#pragma once
// "记录…": the store kd7263ctl keeps its records in (SQLite by default,
// PostgreSQL when shared), read-only: filtered by kind, date, operator,
// module and result; a record's details; the listing as CSV; a record's
// certificate as PDF; and the day's yield by operator and by failure reason.
// The store is read on a thread of its own (a server may keep it waiting).

#include "linework.h"
#include "recordstore.h"
#include "yield.h"

#include <QWidget>
#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace kd {

class RecordsWindow : public QWidget
{
    Q_OBJECT
public:
    using ChooseFile =
        std::function<QString(QWidget *, const QString &caption, const QString &suggested, const QString &filter)>;
    RecordsWindow(QString store, ChooseFile chooseFile, QWidget *parent);
    ~RecordsWindow() override;

    // Reads the store again with the filters as they are; finished() follows.
    void refresh();
    bool busy() const { return m_work.running(); }
    // The records listed, oldest first.
    const std::vector<records::Record> &listed() const { return m_records; }
    const records::Yield &dayYield() const { return m_yield; }
    QString status() const;

    // The filters.
    void setKind(std::optional<records::Kind> kind);
    void setResult(std::optional<records::Result> result);
    void setOperator(const QString &text);
    void setModule(const QString &text);
    void setSince(std::optional<QDate> day);

    // Writes the listing as CSV to `path`, or the certificate of the
    // record in row `row`; false (and said in the status) when it cannot.
    bool exportCsv(const QString &path);
    bool writeCertificate(int row, const QString &path);
    // The details shown for row `row`.
    QString details(int row) const;

signals:
    void finished();

private:
    void list(std::vector<records::Row> rows, const records::Yield &yield, const QString &error, bool server);
    void chooseAndExport();
    void chooseAndCertify();

    QString m_store;
    ChooseFile m_choose;
    LineWork m_work;
    std::vector<records::Row> m_rows;
    std::vector<records::Record> m_records;
    records::Yield m_yield;
    QComboBox *m_kind;
    QComboBox *m_result;
    QLineEdit *m_operator;
    QLineEdit *m_module;
    QCheckBox *m_sinceOn;
    QDateEdit *m_since;
    QLabel *m_status;
    QTableWidget *m_table;
    QPlainTextEdit *m_details;
    QTableWidget *m_operators;
    QTableWidget *m_reasons;
    QLabel *m_yieldTitle;
};

} // namespace kd
