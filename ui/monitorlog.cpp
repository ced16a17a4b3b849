/*
 * Sends each entry either to a bounded queue in memory or to an open file, and formats both the
 * same way through writeEntry. streamTo first replays the queue into the new file with write, then
 * makes that file the destination. When a write to it fails, begin or add closes it, keeps the
 * reason in m_streamError, and the queue takes over again.
 */
#include "monitorlog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QIODevice>

namespace kd {

namespace {
struct MonitorLogText
{
    Q_DECLARE_TR_FUNCTIONS(kd::MonitorLog)
};

const QString CrLf = QStringLiteral("\r\n");

// Compares UTF-8 bytes, not characters, so a short write counts as a failure just as an error
// return of -1 does.
bool put(QIODevice &out, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return out.write(bytes) == bytes.size();
}
} // namespace

QString StampText(const MonitorStamp &s, MonitorTime how, bool withDate)
{
    switch (how) {
    case MonitorTime::None:
        return QString();
    case MonitorTime::SinceOpen:
        return QStringLiteral("%1 ms").arg(s.sinceOpenMs);
    case MonitorTime::Wall:
        return QDateTime::fromMSecsSinceEpoch(s.wallMs).toString(withDate ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")
                                                                          : QStringLiteral("HH:mm:ss.zzz"));
    }
    return QString();
}

// A bound of zero becomes 1, so the entry just added survives the trimming in add.
MonitorLog::MonitorLog(size_t maxEntries) : m_max(maxEntries ? maxEntries : 1) {}

MonitorLog::~MonitorLog() = default;

void MonitorLog::begin(int64_t wallMs)
{
    m_entries.clear();
    m_dropped = 0;
    m_openedWallMs = wallMs;
    if (m_file) {
        const MonitorStamp at{0, wallMs};
        if (!put(*m_file, MonitorLogText::tr("串口打开于 %1").arg(StampText(at, MonitorTime::Wall, true)) + CrLf)
            || !m_file->flush()) {
            // The reason has to be read before the reset destroys the file object.
            m_streamError = m_file->errorString();
            m_file.reset();
        }
    }
}

bool MonitorLog::writeEntry(QIODevice &out, const Entry &e, MonitorTime how) const
{
    QString text = e.text;
    if (text.endsWith(CrLf))
        text.chop(2);
    const QString lead = StampText(e.stamp, how, true);
    // Later lines are indented to line up under the first: the lead "12 ms" has 5 characters, so
    // they get 7 spaces. The final break is cut beforehand, or it would gain a trailing indent.
    if (!lead.isEmpty())
        text.replace(CrLf, CrLf + QString(lead.size() + 2, QLatin1Char(' ')));
    return put(out, lead.isEmpty() ? text + CrLf : lead + QStringLiteral("  ") + text + CrLf);
}

void MonitorLog::add(const MonitorStamp &stamp, const QString &entry)
{
    Entry e{stamp, entry};
    if (m_file) {
        // Flushing per entry makes a full disk show up at the entry it hits, while e is still at
        // hand to be queued.
        if (writeEntry(*m_file, e, m_fileTime) && m_file->flush())
            return;
        // The file stops taking entries (a full disk): they are kept in
        // memory again from this one on, and the caller is told once.
        m_streamError = m_file->errorString();
        m_file.reset();
    }
    m_entries.push_back(std::move(e));
    while (m_entries.size() > m_max) {
        m_entries.pop_front();
        ++m_dropped;
    }
}

bool MonitorLog::write(QIODevice &out, MonitorTime how, QString *why) const
{
    const MonitorStamp opened{0, m_openedWallMs};
    bool ok = put(out, MonitorLogText::tr("串口打开于 %1").arg(StampText(opened, MonitorTime::Wall, true)) + CrLf);
    if (ok && m_dropped)
        ok =
            put(out, MonitorLogText::tr("(最早的 %1 条已删去: 内存中最多保留 %2 条)").arg(m_dropped).arg(m_max) + CrLf);
    for (auto it = m_entries.begin(); ok && it != m_entries.end(); ++it)
        ok = writeEntry(out, *it, how);
    if (!ok && why)
        *why = out.errorString();
    return ok;
}

bool MonitorLog::streamTo(const QString &path, MonitorTime how, QString *why)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (why)
            *why = file->errorString();
        return false;
    }
    // The new file stays local until the queue is written and flushed; on failure the queue and
    // any current stream remain as they were.
    if (!write(*file, how, why) || !file->flush()) {
        if (why && why->isEmpty())
            *why = file->errorString();
        return false;
    }
    m_file = std::move(file);
    m_fileTime = how;
    m_streamError.clear();
    m_entries.clear();
    return true;
}

// Entries already streamed are not read back; the queue carries on with whatever it holds.
void MonitorLog::stopStreaming()
{
    m_file.reset();
    m_streamError.clear();
}

QString MonitorLog::streamPath() const
{
    return m_file ? m_file->fileName() : QString();
}

} // namespace kd
