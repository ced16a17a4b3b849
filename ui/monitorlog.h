#pragma once
// What the traffic monitor has shown since the line was opened, each entry
// with its time, for "保存监视记录…". The box itself keeps only its newest
// lines; this log keeps up to a bound (MaxEntries) in memory, and says in a
// saved file how many of the oldest it had to let go. Chosen a file to write
// to as it goes, it holds nothing itself and every entry reaches the file.

#include <QFile>
#include <QString>
#include <cstdint>
#include <deque>
#include <memory>

class QIODevice;

namespace kd {

// How the monitor shows an entry's time.
enum class MonitorTime {
    None,      // no times (the design's box)
    SinceOpen, // ms since the line was opened
    Wall,      // the clock's time of day
};

struct MonitorStamp
{
    int64_t sinceOpenMs = 0;
    int64_t wallMs = 0; // since the epoch
};

// "12345 ms" or "14:03:07.512" (with the date when `withDate`).
QString StampText(const MonitorStamp &s, MonitorTime how, bool withDate = false);

class MonitorLog
{
public:
    // About 20 MB of text at the monitor's usual entries of 30-60 characters.
    static constexpr size_t MaxEntries = 200000;

    explicit MonitorLog(size_t maxEntries = MaxEntries);
    ~MonitorLog();

    // The line opened at `wallMs`: the log starts afresh (and a file being
    // written to gets a line that says so).
    void begin(int64_t wallMs);
    void add(const MonitorStamp &stamp, const QString &entry);

    // Writes every entry kept, oldest first, each led by its time; false
    // with why when the device refused a write.
    bool write(QIODevice &out, MonitorTime how, QString *why) const;

    // From now on each entry is appended to `path` as it comes (and the
    // entries kept so far first); nothing more is kept in memory. False with
    // why when the file does not open or the writes fail.
    bool streamTo(const QString &path, MonitorTime how, QString *why);
    void stopStreaming();
    bool streaming() const { return m_file != nullptr; }
    QString streamPath() const;
    // Why the file written to stopped taking entries (from then on they are
    // kept in memory again); empty while it takes them.
    QString streamError() const { return m_streamError; }

    size_t size() const { return m_entries.size(); }
    // The oldest entries let go since begin() to stay within the bound.
    uint64_t dropped() const { return m_dropped; }
    int64_t openedAtWallMs() const { return m_openedWallMs; }

private:
    struct Entry
    {
        MonitorStamp stamp;
        QString text;
    };
    bool writeEntry(QIODevice &out, const Entry &e, MonitorTime how) const;

    size_t m_max;
    std::deque<Entry> m_entries;
    uint64_t m_dropped = 0;
    int64_t m_openedWallMs = 0;
    std::unique_ptr<QFile> m_file;
    MonitorTime m_fileTime = MonitorTime::SinceOpen;
    QString m_streamError;
};

} // namespace kd
