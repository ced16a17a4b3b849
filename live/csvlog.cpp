/*
 * Turns samples into CSV text and puts it on disk in two ways: a running log that adds one row at
 * a time, and an export that writes a whole ring at once. Both take their '#' lines, column names
 * and rows from the same Csv functions. The log has to be opened first; each append then settles
 * which file the row belongs in, moving on to the next hour's or making a removed one again,
 * before it writes. A row that fails is not kept, but its count, times and reason wait for a later
 * row to carry them into the file.
 */
#include "csvlog.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace kd {

namespace {
constexpr qint64 HourMs = 60LL * 60 * 1000;

// 235 gives "23.5" and -5 gives "-0.5". QString::number ignores the locale, so the decimal sign is
// a point and cannot be taken for the comma between cells.
QString degrees(int16_t tenths)
{
    return QString::number(tenths / 10.0, 'f', 1);
}

QString failure(const QFileDevice &f)
{
    return QStringLiteral("%1: %2").arg(f.fileName(), f.errorString());
}

// The last line gets its line end too, so the next row can follow directly.
QByteArray text(const QStringList &lines)
{
    QByteArray out;
    for (const QString &l : lines)
        out += l.toUtf8() + '\n';
    return out;
}
} // namespace

namespace Csv {

QString Time(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

// Needs at least one source: program, port, rate and interval are taken from the first and hold
// for the whole line.
QStringList Comments(const std::vector<LogSource> &sources, qint64 startMs)
{
    const LogSource &first = sources.front();
    QStringList lines{
        QStringLiteral("# %1 %2, live samples from %3").arg(first.program, QStringLiteral(KD_VERSION), Time(startMs)),
        QStringLiteral("# port: %1").arg(first.port),
        // A network line runs at its far end's setting, which is not known here.
        first.rate > 0 ? QStringLiteral("# rate: %1 %2").arg(QString::number(first.rate), first.framing)
                       : QStringLiteral("# rate: the far end's own setting"),
    };
    for (const LogSource &source : sources) {
        QStringList types;
        for (int c = 0; c < ChannelCount; ++c)
            types << QStringLiteral("CH%1 %2").arg(c + 1).arg(source.identity.typeName(c));
        const std::optional<uint16_t> id = source.identity.id;
        lines << QStringLiteral("# station: %1").arg(source.station)
              << QStringLiteral("# module id: %1").arg(id ? QString::number(*id) : QStringLiteral("?"))
              << QStringLiteral("# sensor types: %1").arg(types.join(QStringLiteral(", ")));
    }
    lines << QStringLiteral("# interval: %1 ms").arg(first.intervalMs);
    return lines;
}

// The columns must keep the order and number of the cells Row() makes; a change to one needs the
// same change in the other.
QStringList Header(const LogSource &source, qint64 startMs)
{
    QStringList lines = Comments({source}, startMs);
    QStringList columns{QStringLiteral("time")};
    for (int c = 0; c < ChannelCount; ++c)
        columns << QStringLiteral("CH%1").arg(c + 1);
    columns << QString::fromLatin1(Info(Param::ModuleTemperature).name);
    if (source.resistance)
        for (int c = 0; c < ChannelCount; ++c)
            columns << QStringLiteral("R%1").arg(c + 1);
    columns << QStringLiteral("status");
    lines << columns.join(QLatin1Char(','));
    return lines;
}

QString Row(const Sample &s, bool resistance)
{
    QStringList cells{Time(s.ms)};
    for (int i = 0; i < SeriesCount; ++i)
        cells << (s.state[size_t(i)] == ValueState::Value ? degrees(s.tenths[size_t(i)]) : QString());
    // Whether the cells exist depends on the log's setting, not on this sample: a failed
    // resistance read leaves them empty, and the status stays in its column.
    if (resistance)
        for (int c = 0; c < ChannelCount; ++c)
            cells << (s.hasOhms ? QString::number(s.ohms[size_t(c)]) : QString());
    cells << StatusText(s);
    return cells.join(QLatin1Char(','));
}

} // namespace Csv

QString ErrorText(int error)
{
    QString why = AppendFile::errorText(error);
    if (!why.isEmpty())
        why[0] = why[0].toLower();
    return why;
}

QString SystemError(const QString &file, int error)
{
    return QStringLiteral("%1: %2").arg(file, ErrorText(error));
}

// Only the last suffix is split off: "a.b.csv" becomes "a.b-20261214T093012Z.csv". The stamp is
// UTC, so a change to or from summer time cannot give two hours the same name.
QString CsvLog::HourlyName(const QString &path, qint64 ms)
{
    const QFileInfo info(path);
    const QString stamp = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    return info.dir().filePath(info.completeBaseName() + QLatin1Char('-') + stamp + suffix);
}

bool CsvLog::open(const QString &path, const LogSource &source, bool hourly, qint64 startMs, QString *error)
{
    close();
    m_lastError = 0;
    m_path = path;
    m_source = source;
    m_hourly = hourly;
    // An hourly log's first file carries the real start time; the later ones carry the full hour.
    // The log counts as on only once the header is written.
    m_on = start(hourly ? HourlyName(path, startMs) : path, startMs, error);
    if (!m_on)
        shut();
    return m_on;
}

bool CsvLog::start(const QString &file, qint64 startMs, QString *error)
{
    shut();
    m_file = file;
    // Set before the file is opened: if that fails, further rows of the same hour do not come back
    // here to replace the file, but go through reopen(), which appends.
    m_hour = startMs / HourMs;
    if (const int e = m_out.open(file, AppendFile::Mode::Replace)) {
        m_lastError = e;
        if (error)
            *error = SystemError(file, e);
        return false;
    }
    return written(text(Csv::Header(m_source, startMs)), error);
}

void CsvLog::shut()
{
    m_out.close();
}

void CsvLog::close()
{
    shut();
    m_on = false;
    m_gapRows = 0;
}

bool CsvLog::removed() const
{
    return m_out.replacedAt(m_file);
}

bool CsvLog::reopen(qint64 ms, QString *error)
{
    // Whatever now sits at the path is not ours to truncate: add to it.
    shut();
    if (const int e = m_out.open(m_file, AppendFile::Mode::Append)) {
        m_lastError = e;
        if (error)
            *error = SystemError(m_file, e);
        return false;
    }
    QStringList lines;
    // A file that already has content keeps it and gets the note alone; an empty one gets the
    // header as well, below the note.
    if (m_out.size() == 0)
        lines = Csv::Header(m_source, ms);
    lines.prepend(QStringLiteral("# %1: the file was removed while being written; written afresh from here")
                      .arg(Csv::Time(ms)));
    return written(text(lines), error);
}

bool CsvLog::append(const Sample &s, LogNews *news)
{
    LogNews scratch;
    LogNews &n = news ? *news : scratch;
    n = LogNews();
    if (!m_on)
        return false;
    bool ok = true;
    // Whole hours since the epoch are compared: a sample at 7250000 ms is in hour 2, so its file
    // is named for 7200000 ms, even when the first sample of that hour comes late.
    if (m_hourly && s.ms / HourMs != m_hour) {
        // Named by the full hour it starts at.
        const qint64 from = s.ms / HourMs * HourMs;
        ok = start(HourlyName(m_path, from), from, &n.error);
    } else if (!m_out.isOpen() || removed()) {
        n.reopened = m_out.isOpen() || !m_file.isEmpty();
        ok = reopen(s.ms, &n.error);
    }
    // The note on missing rows and the row itself go out in one write, so both land or neither
    // does. The count is cleared only after that write, and a failed try repeats the note with the
    // next row.
    QByteArray row;
    if (m_gapRows > 0)
        row = QStringLiteral("# %1 rows not written, from %2 to %3: %4\n")
                  .arg(m_gapRows)
                  .arg(Csv::Time(m_gapFrom), Csv::Time(m_gapTo), m_gapWhy)
                  .toUtf8();
    row += Csv::Row(s, m_source.resistance).toUtf8() + '\n';
    int why = 0;
    // The write is tried only when the file is ready. Thus why stays 0 when opening failed, and
    // the branches below use it to tell that case, where n.error is already filled in, from a
    // failed write.
    if (ok && (why = write(row)) == 0) {
        n.gapRows = m_gapRows;
        m_gapRows = 0;
        return true;
    }
    if (why != 0) {
        m_lastError = why;
        n.error = SystemError(m_file, why);
        m_gapWhy = ErrorText(why);
    } else {
        m_gapWhy = n.error;
    }
    // Only the first lost row sets the start of the gap, while each one moves its end: losses at
    // 1000, 2000 and 3000 ms are noted as 3 rows from 1000 to 3000. The reason noted is the latest
    // one.
    if (m_gapRows++ == 0)
        m_gapFrom = s.ms;
    m_gapTo = s.ms;
    n.reopened = false;
    return false;
}

// For headers and comments, whose loss is not counted as a gap. A success leaves m_lastError
// alone; open() is what clears it.
bool CsvLog::written(const QByteArray &bytes, QString *error)
{
    const int why = write(bytes);
    if (why != 0)
        m_lastError = why;
    if (why != 0 && error)
        *error = SystemError(m_file, why);
    return why == 0;
}

bool CsvLog::comment(qint64 ms, const QString &text)
{
    if (!m_on || !m_out.isOpen())
        return false;
    return written(QStringLiteral("# %1: %2\n").arg(Csv::Time(ms), text).toUtf8(), nullptr);
}

int CsvLog::write(const QByteArray &bytes)
{
    return m_out.write(bytes);
}

// QSaveFile writes to a temporary file that takes the place of the target in commit(); on an
// earlier return the old file at the path stays as it was. An empty ring gives a file with the
// header only, its start time shown as the epoch.
bool ExportCsv(const SampleRing &ring, const LogSource &source, const QString &path, QString *error)
{
    QSaveFile f(path);
    bool ok = f.open(QIODevice::WriteOnly | QIODevice::Text);
    if (ok) {
        const QByteArray head = text(Csv::Header(source, ring.empty() ? 0 : ring.at(0).ms));
        ok = f.write(head) == head.size();
    }
    for (size_t i = 0; ok && i < ring.size(); ++i) {
        const QByteArray row = Csv::Row(ring.at(i), source.resistance).toUtf8() + '\n';
        ok = f.write(row) == row.size();
    }
    if (ok && f.commit())
        return true;
    if (error)
        *error = failure(f);
    return false;
}

} // namespace kd
