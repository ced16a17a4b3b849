#include "csvrows.h"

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

void AppendCsvCell(QByteArray &out, QString text)
{
    if (!text.isEmpty() && QStringLiteral("=+-@\t\r").contains(text.front()))
        text.prepend(QLatin1Char('\''));
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r'))) {
        out += text.toUtf8();
        return;
    }
    out += '"';
    out += text.replace(QLatin1Char('"'), QStringLiteral("\"\"")).toUtf8();
    out += '"';
}

void AppendCsvRow(QByteArray &out, const Row &row, const std::function<QString(const QString &)> &shown)
{
    for (size_t i = 0; i < CsvOrder.size(); ++i) {
        if (i > 0)
            out += ',';
        const QVariant &v = row[size_t(CsvOrder[i])];
        if (IsNumberColumn(CsvOrder[i]))
            out += v.isNull() ? QByteArray() : QByteArray::number(v.toInt());
        else
            AppendCsvCell(out, shown ? shown(v.toString()) : v.toString());
    }
}

} // namespace kd::records
