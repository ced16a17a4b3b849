#include "spool.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>

namespace kd::records {

QString DefaultSpoolDir()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("kd7263/spool"));
}

Spool::Spool(QString dir) : m_dir(std::move(dir)) {}

QString Spool::fileOf(const QUuid &uuid) const
{
    return QDir(m_dir).filePath(uuid.toString(QUuid::WithoutBraces) + QStringLiteral(".json"));
}

bool Spool::keep(const Record &r, QString *error)
{
    if (!QDir().mkpath(m_dir)) {
        *error = QStringLiteral("cannot make the spool folder %1").arg(m_dir);
        return false;
    }
    QSaveFile file(fileOf(r.uuid));
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write to the spool %1: %2").arg(m_dir, file.errorString());
        return false;
    }
    file.write(QJsonDocument(r.toJson()).toJson(QJsonDocument::Indented));
    if (!file.commit()) {
        *error = QStringLiteral("cannot write to the spool %1: %2").arg(m_dir, file.errorString());
        return false;
    }
    return true;
}

std::vector<Record> Spool::pending() const
{
    std::vector<Record> out;
    const QStringList names = QDir(m_dir).entryList({QStringLiteral("*.json")}, QDir::Files);
    for (const QString &name : names) {
        QFile file(QDir(m_dir).filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        if (const std::optional<Record> r = Record::fromJson(QJsonDocument::fromJson(file.readAll()).object()))
            out.push_back(*r);
    }
    std::sort(out.begin(), out.end(), [](const Record &a, const Record &b) { return a.time < b.time; });
    return out;
}

Spool::Synced Spool::sync(RecordStore &store)
{
    Synced s;
    const std::vector<Record> waiting = pending();
    for (const Record &r : waiting) {
        if (!s.error.isEmpty()) {
            ++s.left;
            continue;
        }
        if (store.write(r, &s.error)) {
            QFile::remove(fileOf(r.uuid));
            ++s.written;
        } else {
            ++s.left;
        }
    }
    return s;
}

} // namespace kd::records
