/*
 * Writes records as CSV cells, with the heading and the rows both following CsvOrder so that their
 * columns match. Line ends are left to the caller.
 */
#include "csvrows.h"

#include <cstring>

namespace kd::records {

const std::array<int, RowColumns> CsvOrder{
    Uuid,    Time,           Host,          Operator, Version,  Port,       Device,
    Station, ModuleId,       Rate,          Parity,   StopBits, DataBits,   ResultColumn,
    Reason,  SettingsBefore, SettingsAfter, Readings, Checks,   KindColumn, CalibrationColumn};

bool IsNumberColumn(int c)
{
    return c == Station || c == ModuleId || c == Rate || c == StopBits || c == DataBits;
}

QByteArray CsvHeading()
{
    QByteArray out;
    for (size_t i = 0; i < CsvOrder.size(); ++i)
        out += (i > 0 ? "," : "") + QByteArray(ColumnNames[size_t(CsvOrder[i])]);
    return out;
}

// Numbers do not come through here, so a negative one is not taken for a formula.
void AppendCsvCell(QByteArray &out, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    AppendCsvCell(out, utf8.constData(), utf8.size());
}

void AppendCsvCell(QByteArray &out, const char *data, qsizetype size)
{
    // Looked at and copied in runs: most cells need no quotes at all.
    const char *const begin = data;
    const char *const end = begin + size;
    // The test for 0 is needed because strchr also matches the terminating zero of its list.
    const bool formula = begin != end && *begin != 0 && std::strchr("=+-@\t\r", *begin) != nullptr;
    const char *special = begin;
    while (special != end && *special != ',' && *special != '"' && *special != '\n' && *special != '\r')
        ++special;
    const bool quoted = special != end;
    if (!quoted && !formula) {
        out.append(begin, size);
        return;
    }
    if (quoted)
        out += '"';
    // Goes inside the quotes, as part of the cell's text: =1+1 becomes '=1+1.
    if (formula)
        out += '\'';
    const char *run = begin;
    for (const char *p = special; p != end; ++p)
        if (*p == '"') {
            out.append(run, qsizetype(p - run + 1)); // the quote, then once more
            // The next run starts at the quote just copied, which doubles it: a"b becomes "a""b".
            run = p;
        }
    out.append(run, qsizetype(end - run));
    if (quoted)
        out += '"';
}

void AppendCsvRow(QByteArray &out, const Row &row, const CsvShown &shown)
{
    for (size_t i = 0; i < CsvOrder.size(); ++i) {
        if (i > 0)
            out += ',';
        // A row is indexed by column number, not by its place in the CSV.
        const QVariant &v = row[size_t(CsvOrder[i])];
        // A null number leaves the cell empty, so it cannot be mistaken for 0.
        if (IsNumberColumn(CsvOrder[i]))
            out += v.isNull() ? QByteArray() : QByteArray::number(v.toInt());
        else
            AppendCsvCell(out, shown ? shown(v.toString()) : v.toString());
    }
}

} // namespace kd::records
