#pragma once
// Records as CSV, the one way every program exports them: a heading of the
// columns' JSON names, then a line a record; numbers bare, text quoted where
// it must be, and a text a spreadsheet would take as a formula made text.

#include "recordstore.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <functional>

namespace kd::records {

// The columns in the order a CSV export writes them.
extern const std::array<int, RowColumns> CsvOrder;
// Whether a column holds a whole number (station, id, baud, ...).
bool IsNumberColumn(int c);

// The heading line's cells, no line end.
QByteArray CsvHeading();
// One cell.
void AppendCsvCell(QByteArray &out, const QString &text);
// The same from its UTF-8 bytes, as they are.
void AppendCsvCell(QByteArray &out, const char *data, qsizetype size);
// Makes a text fit where it goes (a terminal), or nothing to leave it as it is.
using CsvShown = std::function<QString(const QString &)>;

// One row's cells, no line end; `shown` as above, for each text.
void AppendCsvRow(QByteArray &out, const Row &row, const CsvShown &shown = {});

// Where an export's lines go: each is appended to `out` with its line end,
// then `lineDone` runs (it may write `out` away and empty it).
struct CsvLines
{
    QByteArray &out;
    std::function<void()> lineDone;
    CsvShown shown;
};

} // namespace kd::records
