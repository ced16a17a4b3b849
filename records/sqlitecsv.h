#pragma once
// An SQLite store's rows as CSV straight from SQLite's own UTF-8 through its
// C interface: each text goes from the row into the output as bytes, with
// no conversion to UTF-16 and back on the way, so an export of any length
// costs little more than reading it. The cells are those of AppendCsvRow.

#include "csvrows.h"
#include "recordstore.h"

#include <QString>
#include <QVariant>

namespace kd::records {

// Runs `select` (the columns of a Row in their order; `values` bound to its
// placeholders, in order) and writes a CSV line a row to `lines`. False with
// SQLite's reason in `error` when the file cannot be opened or read.
bool SqliteCsvRows(const SqliteFile &file, const QString &select, const QVariantList &values, const CsvLines &lines,
                   QString *error);

} // namespace kd::records
