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
// One row's cells, no line end; `shown`, when given, makes each text fit
// where it goes (a terminal).
void AppendCsvRow(QByteArray &out, const Row &row, const std::function<QString(const QString &)> &shown = {});

} // namespace kd::records
