#include "spool.h"
#include "storefiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>
#include <algorithm>

namespace kd::records {

namespace {

const QString Suffix = QStringLiteral(".json");
// A file a sync has taken: NAME.json.claim-PID.
const QString ClaimMark = QStringLiteral(".claim-");
// A record on its way to the spool: .NAME.json.part.
const QString PartSuffix = QStringLiteral(".part");
constexpr int StalePartSeconds = 3600;

// Writes `bytes` to `path` whole or not at all, through .NAME.json.part.
bool WriteWhole(const QString &path, const QByteArray &bytes, QString *error)
{
    return records::WriteWhole(
        path, QFileInfo(path).absolutePath() + QStringLiteral("/.") + QFileInfo(path).fileName() + PartSuffix, bytes,
        error);
}

bool Rename(const QString &from, const QString &to, QString *why = nullptr)
{
    return RenameOnly(from, to, why);
}
// A record's file is a few kilobytes; anything much larger is not one.
constexpr qint64 MaxRecordBytes = 1 << 20;

// The record in a spool file, or why it cannot be had.
std::optional<Record> Read(const QString &path, QString *why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = file.errorString();
        return std::nullopt;
    }
    if (file.size() > MaxRecordBytes) {
        *why = QStringLiteral("%1 bytes, too large for a record").arg(file.size());
        return std::nullopt;
    }
    QJsonParseError parsed;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parsed);
    if (file.error() != QFileDevice::NoError) {
        *why = file.errorString();
        return std::nullopt;
    }
    if (parsed.error != QJsonParseError::NoError) {
        *why = QStringLiteral("not JSON (%1 at byte %2)").arg(parsed.errorString(), QString::number(parsed.offset));
        return std::nullopt;
    }
    std::optional<Record> r = Record::fromJson(doc.object());
    if (!r)
        *why = QStringLiteral("not a record (no uuid, time or result)");
    return r;
}

} // namespace

QString DefaultSpoolDir()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("kd7263/spool"));
}

Spool::Spool(QString dir) : m_dir(std::move(dir)) {}

QString Spool::damagedDir() const
{
    return QDir(m_dir).filePath(QStringLiteral("damaged"));
}

QString Spool::fileOf(const QUuid &uuid) const
{
    return QDir(m_dir).filePath(uuid.toString(QUuid::WithoutBraces) + Suffix);
}

bool Spool::keep(const Record &r, QString *error)
{
    if (!QDir().mkpath(m_dir)) {
        *error = QStringLiteral("cannot make the spool folder %1").arg(m_dir);
        return false;
    }
    return WriteWhole(fileOf(r.uuid), QJsonDocument(r.toJson()).toJson(QJsonDocument::Indented), error);
}

std::vector<Record> Spool::pending() const
{
    std::vector<Record> out;
    const QStringList names = QDir(m_dir).entryList({QLatin1Char('*') + Suffix}, QDir::Files);
    for (const QString &name : names) {
        QString ignored;
        if (const std::optional<Record> r = Read(QDir(m_dir).filePath(name), &ignored))
            out.push_back(*r);
    }
    std::sort(out.begin(), out.end(), [](const Record &a, const Record &b) { return a.time < b.time; });
    return out;
}

int Spool::waiting() const
{
    // Files a sync took count too: a sync that was killed leaves them.
    return int(QDir(m_dir)
                   .entryList({QLatin1Char('*') + Suffix, QLatin1Char('*') + Suffix + ClaimMark + QLatin1Char('*')},
                              QDir::Files)
                   .size());
}

Spool::Synced Spool::sync(RecordStore &store)
{
    Synced s;
    const QDir dir(m_dir);
    // What a writer killed mid-write left behind was never said to be kept:
    // gone once it is older than any write in progress could be.
    const QDateTime stale = QDateTime::currentDateTimeUtc().addSecs(-StalePartSeconds);
    for (const QFileInfo &part :
         dir.entryInfoList({QStringLiteral(".*") + Suffix + PartSuffix}, QDir::Files | QDir::Hidden))
        if (part.lastModified().toUTC() < stale)
            QFile::remove(part.filePath());
    // Files a sync took and never finished with (it was killed) wait again.
    for (const QString &name : dir.entryList({QLatin1Char('*') + Suffix + ClaimMark + QLatin1Char('*')}, QDir::Files)) {
        const qsizetype mark = name.lastIndexOf(ClaimMark);
        if (ProcessGone(name.mid(mark + ClaimMark.size()).toLongLong()))
            Rename(dir.filePath(name), dir.filePath(name.left(mark)));
    }
    struct Claimed
    {
        QString name, claim;
        Record record;
    };
    std::vector<Claimed> claimed;
    const QString mine = ClaimMark + QString::number(QCoreApplication::applicationPid());
    for (const QString &name : dir.entryList({QLatin1Char('*') + Suffix}, QDir::Files)) {
        const QString claim = dir.filePath(name + mine);
        if (!Rename(dir.filePath(name), claim))
            continue; // another sync took it
        QString why;
        const std::optional<Record> r = Read(claim, &why);
        if (r) {
            claimed.push_back({name, claim, *r});
            continue;
        }
        // Kept for a person to look at, never synced again unseen.
        QDir().mkpath(damagedDir());
        QString aside = QDir(damagedDir()).filePath(name);
        if (QFile::exists(aside))
            aside += QStringLiteral(".") + QString::number(QDateTime::currentMSecsSinceEpoch());
        QString cause;
        if (!Rename(claim, aside, &cause)) {
            Rename(claim, dir.filePath(name));
            aside = QStringLiteral("nowhere (%1), left where it was").arg(cause);
        }
        s.damaged << QStringLiteral("%1: %2, moved to %3").arg(dir.filePath(name), why, aside);
    }
    std::sort(claimed.begin(), claimed.end(),
              [](const Claimed &a, const Claimed &b) { return a.record.time < b.record.time; });
    for (const Claimed &c : claimed) {
        bool inserted = false;
        if (s.error.isEmpty() && store.write(c.record, &s.error, &inserted)) {
            QFile::remove(c.claim);
            ++(inserted ? s.written : s.already);
        } else {
            Rename(c.claim, dir.filePath(c.name));
            ++s.left;
        }
    }
    return s;
}

} // namespace kd::records
