#include "csvlog.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace kd {

namespace {
constexpr qint64 HourMs = 60LL * 60 * 1000;

QString degrees(int16_t tenths)
{
    return QString::number(tenths / 10.0, 'f', 1);
}

QString failure(const QFileDevice &f)
{
    return QStringLiteral("%1: %2").arg(f.fileName(), f.errorString());
}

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

QStringList Header(const LogSource &source, qint64 startMs)
{
    QStringList types;
    for (int c = 0; c < ChannelCount; ++c)
        types << QStringLiteral("CH%1 %2").arg(c + 1).arg(source.identity.typeName(c));
    const std::optional<uint16_t> id = source.identity.id;
    QStringList lines{
        QStringLiteral("# kd7263-tool %1, live samples from %2").arg(QStringLiteral(KD_VERSION), Time(startMs)),
        QStringLiteral("# port: %1").arg(source.port),
        QStringLiteral("# rate: %1 %2").arg(source.rate).arg(source.framing),
        QStringLiteral("# station: %1").arg(source.station),
        QStringLiteral("# module id: %1").arg(id ? QString::number(*id) : QStringLiteral("?")),
        QStringLiteral("# sensor types: %1").arg(types.join(QStringLiteral(", "))),
        QStringLiteral("# interval: %1 ms").arg(source.intervalMs),
    };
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
    if (resistance)
        for (int c = 0; c < ChannelCount; ++c)
            cells << (s.hasOhms ? QString::number(s.ohms[size_t(c)]) : QString());
    cells << StatusText(s);
    return cells.join(QLatin1Char(','));
}

} // namespace Csv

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
    m_path = path;
    m_source = source;
    m_hourly = hourly;
    return start(hourly ? HourlyName(path, startMs) : path, startMs, error);
}

bool CsvLog::start(const QString &file, qint64 startMs, QString *error)
{
    m_file.close();
    m_file.setFileName(file);
    m_hour = startMs / HourMs;
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        if (error)
            *error = failure(m_file);
        return false;
    }
    return write(Csv::Header(m_source, startMs), error);
}

void CsvLog::close()
{
    m_file.close();
}

bool CsvLog::append(const Sample &s, QString *error)
{
    if (!m_file.isOpen())
        return false;
    if (m_hourly && s.ms / HourMs != m_hour) {
        // Named by the full hour it starts at.
        const qint64 from = s.ms / HourMs * HourMs;
        if (!start(HourlyName(m_path, from), from, error))
            return false;
    }
    return write({Csv::Row(s, m_source.resistance)}, error);
}

bool CsvLog::write(const QStringList &lines, QString *error)
{
    const QByteArray bytes = text(lines);
    if (m_file.write(bytes) != bytes.size() || !m_file.flush()) {
        if (error)
            *error = failure(m_file);
        m_file.close();
        return false;
    }
    return true;
}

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
