#pragma once
// The live view's samples as CSV: a block of '#' lines that says where they
// come from, a line of column names, then one row a sample:
//
//   time,CH1,CH2,CH3,CH4,module-temperature,status
//   2026-12-14T09:30:00.100Z,25.0,,,23.5,31.5,CH2 disabled; CH3 broken
//
// Times are ISO 8601 in UTC with ms, values in °C; a value the sample lacks
// is an empty cell and the status says why. With resistance read, R1..R4 (Ω)
// come before the status. The log writes each row through to the file at
// once, so a crash loses at most the row being written; it can start a new
// file at each full hour, named by its start time.

#include "appendfile.h"
#include "sample.h"
#include "samplering.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace kd {

// "no space left on device": the system's words for an errno.
QString ErrorText(int error);
// "FILE: no space left on device".
QString SystemError(const QString &file, int error);

// Where the samples come from, for the '#' lines.
struct LogSource
{
    QString port; // "COM1 (/dev/ttyUSB0)"
    int32_t rate = 0; // 0: not known (a network line)
    QString framing; // "8N1"
    int station = 0;
    int intervalMs = 0;
    bool resistance = false;
    ModuleIdentity identity;
    QString program = QStringLiteral("kd7263-tool"); // that wrote the samples
};

namespace Csv {
// "2026-12-14T09:30:00.100Z".
QString Time(qint64 ms);
// The '#' lines and the column names, each without its line end.
QStringList Header(const LogSource &source, qint64 startMs);
// The '#' lines alone, for samples of one or more stations on one line:
// what they share once, then station, module id and sensor types of each.
QStringList Comments(const std::vector<LogSource> &sources, qint64 startMs);
QString Row(const Sample &s, bool resistance);
} // namespace Csv

// What an append did beyond writing its row.
struct LogNews
{
    QString error;       // why the row was not written; empty when it was
    int gapRows = 0;     // rows not written before this one, now marked in the file
    bool reopened = false; // the file had been removed and was made afresh
};

// Each row goes to the file in one write, whole or not at all: a write cut
// short (a full disk) is cut back to where the row began. Rows that cannot be
// written are counted, and the first one written after them is preceded by a
// '#' line that says how many are missing and between which times. A file
// removed while the log writes it is made afresh at its path.
class CsvLog
{
public:
    ~CsvLog() { close(); }

    // Starts writing to `path`; with `hourly`, to files named after it by
    // their start time (HourlyName), a new one at each full hour.
    bool open(const QString &path, const LogSource &source, bool hourly, qint64 startMs, QString *error);
    void close();
    bool isOpen() const { return m_on; }
    // Writes the row and hands it to the system before returning. False,
    // with news.error, when it could not; the log stays on and tries again
    // with the next row.
    bool append(const Sample &s, LogNews *news = nullptr);
    // The file being written.
    QString fileName() const { return m_file; }
    // The error number (errno) of the last failure, 0 when there was none:
    // for a caller that words the system's reason in its own language.
    int lastError() const { return m_lastError; }
    // A '#' line at `ms` saying `text`, when the log is open; false when it
    // could not be written.
    bool comment(qint64 ms, const QString &text);

    // "log.csv" started at 09:30:12 UTC -> "log-20261214T093012Z.csv".
    static QString HourlyName(const QString &path, qint64 ms);

private:
    bool start(const QString &file, qint64 startMs, QString *error);
    bool removed() const;
    bool reopen(qint64 ms, QString *error);
    // 0, or the errno that kept the bytes out; the file is then as before.
    int write(const QByteArray &bytes);
    bool written(const QByteArray &bytes, QString *error);
    void shut();

    AppendFile m_out;
    bool m_on = false;
    QString m_file;
    QString m_path;
    LogSource m_source;
    bool m_hourly = false;
    qint64 m_hour = 0; // the hour the file belongs to, in hours since the epoch
    // Rows not written since the last that was.
    int m_gapRows = 0;
    qint64 m_gapFrom = 0;
    qint64 m_gapTo = 0;
    QString m_gapWhy;
    int m_lastError = 0;
};

// Everything the ring holds, as one CSV file written whole or not at all.
bool ExportCsv(const SampleRing &ring, const LogSource &source, const QString &path, QString *error);

} // namespace kd
