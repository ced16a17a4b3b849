#include "recordscmd.h"

#include "link.h"
#include "say.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QSettings>

#include <cstdio>

namespace kd::cli {

using records::Record;
using records::RecordStore;

namespace {

// The columns of a listing as CSV, by their names in a record's JSON.
const QStringList CsvColumns{QStringLiteral("uuid"),
                             QStringLiteral("time"),
                             QStringLiteral("host"),
                             QStringLiteral("operator"),
                             QStringLiteral("version"),
                             QStringLiteral("port"),
                             QStringLiteral("rate"),
                             QStringLiteral("module_id"),
                             QStringLiteral("result"),
                             QStringLiteral("reason"),
                             QStringLiteral("settings_before"),
                             QStringLiteral("settings_after"),
                             QStringLiteral("readings"),
                             QStringLiteral("checks")};

QString CsvField(const QJsonValue &v)
{
    QString text;
    if (v.isObject())
        text = QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    else if (v.isArray())
        text = QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    else if (v.isDouble())
        text = QString::number(v.toInteger());
    else
        text = v.toString();
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return text;
    return QLatin1Char('"') + QString(text).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

// An ISO date or date and time; without a zone, in local time.
std::optional<QDateTime> SinceOf(const QString &text)
{
    // QDate would take the date of a date and time too.
    const QDate day = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (day.isValid())
        return day.startOfDay();
    const QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (t.isValid())
        return t;
    return std::nullopt;
}

QString Line(const Record &r)
{
    return QStringLiteral("%1  %2  %3  %4  %5  %6%7")
        .arg(records::TimeText(r.time), r.uuid.toString(QUuid::WithoutBraces))
        .arg(r.moduleId < 0 ? QStringLiteral("-") : QString::number(r.moduleId), 5)
        .arg(records::ResultName(r.result), -7)
        .arg(r.operatorName, r.host)
        .arg(r.reason.isEmpty() ? QString() : QStringLiteral("  ") + r.reason);
}

std::unique_ptr<RecordStore> Open(const QString &where, Failure *failure)
{
    QString why;
    std::unique_ptr<RecordStore> store = RecordStore::open(where, &why);
    if (!store)
        *failure = {Failed,
                    why + QStringLiteral(": check --records, ") + RecordsEnvVar
                        + QStringLiteral(" or the "
                                         "server")};
    return store;
}

// Standard output in large writes: a listing may run to many thousands of lines.
class Output
{
public:
    ~Output() { flush(); }
    void line(const QString &text)
    {
        m_buffer += text.toUtf8();
        m_buffer += '\n';
        if (m_buffer.size() > 1 << 16)
            flush();
    }

private:
    void flush()
    {
        std::fwrite(m_buffer.constData(), 1, size_t(m_buffer.size()), stdout);
        std::fflush(stdout);
        m_buffer.resize(0); // keeps its room
    }
    QByteArray m_buffer;
};

int List(RecordStore &store, const RecordsOptions &o)
{
    records::Query q;
    q.moduleId = o.moduleId;
    if (!o.since.isEmpty())
        q.since = SinceOf(o.since);
    if (!o.result.isEmpty())
        q.result = records::ResultByName(o.result);
    q.details = o.json || o.csv;
    Output out;
    // JSON as an array, a record at a time.
    qsizetype listed = 0;
    const auto each = [&](const Record &r) {
        if (o.json) {
            const QByteArray object = QJsonDocument(r.toJson()).toJson(QJsonDocument::Indented).trimmed();
            out.line((listed == 0 ? QStringLiteral("[\n") : QStringLiteral(",\n")) + QString::fromUtf8(object));
        } else if (o.csv) {
            const QJsonObject j = r.toJson();
            QStringList fields;
            for (const QString &c : CsvColumns)
                fields << CsvField(j.value(c));
            out.line(fields.join(QLatin1Char(',')));
        } else {
            out.line(Line(r));
        }
        ++listed;
    };
    if (o.csv)
        out.line(CsvColumns.join(QLatin1Char(',')));
    QString why;
    if (!store.visit(q, each, &why))
        return Fail({Failed, why});
    if (o.json)
        out.line(listed == 0 ? QStringLiteral("[]") : QStringLiteral("]"));
    return Ok;
}

int Show(RecordStore &store, const QUuid &uuid)
{
    records::Query q;
    q.uuid = uuid;
    QString why;
    const std::optional<std::vector<Record>> found = store.query(q, &why);
    if (!found)
        return Fail({Failed, why});
    if (found->empty())
        return Fail({Failed,
                     QStringLiteral("no record %1 in %2: `kd7263ctl records` lists them")
                         .arg(uuid.toString(QUuid::WithoutBraces), store.location())});
    PrintJson(found->front().toJson());
    return Ok;
}

int Sync(RecordStore &store)
{
    records::Spool spool(records::DefaultSpoolDir());
    const records::Spool::Synced s = spool.sync(store);
    Say(QStringLiteral("%1 spooled records written to %2, %3 left").arg(s.written).arg(store.location()).arg(s.left));
    if (s.left > 0)
        return Fail({Failed, s.error + QStringLiteral(": run `kd7263ctl records sync` again")});
    return Ok;
}

} // namespace

QString StoreLocation(const QString &given)
{
    if (!given.isEmpty())
        return given;
    const QString env = qEnvironmentVariable(RecordsEnvVar);
    if (!env.isEmpty())
        return env;
    const QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("kd7263ctl"));
    const QString configured = settings.value(QLatin1String(RecordsKey)).toString();
    return configured.isEmpty() ? records::DefaultStoreLocation() : configured;
}

RecordKeeper::RecordKeeper(const QString &where) : m_where(where), m_spool(records::DefaultSpoolDir()) {}

RecordKeeper::~RecordKeeper() = default;

bool RecordKeeper::reach(QString *why)
{
    if (!m_store)
        m_store = RecordStore::open(m_where, why);
    if (!m_store)
        return false;
    if (m_spool.pending().empty())
        return true;
    const records::Spool::Synced s = m_spool.sync(*m_store);
    if (s.written > 0)
        Say(QStringLiteral("%1 spooled records written to %2").arg(s.written).arg(m_store->location()));
    if (s.left == 0)
        return true;
    *why = s.error;
    m_store.reset();
    return false;
}

void RecordKeeper::start()
{
    QString why;
    if (!reach(&why))
        Say(QStringLiteral("the record store is away (%1): records wait in the spool %2 until it is back")
                .arg(why, m_spool.dir()));
}

bool RecordKeeper::keep(const Record &r)
{
    const QString uuid = r.uuid.toString(QUuid::WithoutBraces);
    QString why;
    // A connection the server dropped since is opened afresh, once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (reach(&why) && m_store->write(r, &why)) {
            Say(QStringLiteral("record %1 written to %2").arg(uuid, m_store->location()));
            return true;
        }
        m_store.reset();
    }
    QString spoolWhy;
    if (!m_spool.keep(r, &spoolWhy)) {
        Say(QStringLiteral("record %1 is lost: %2; and %3").arg(uuid, why, spoolWhy));
        return false;
    }
    Say(QStringLiteral("the record store is away (%1): record %2 kept in the spool %3; "
                       "`kd7263ctl records sync` writes it once the store is back")
            .arg(why, uuid, m_spool.dir()));
    return true;
}

int Records(const RecordsOptions &o)
{
    if (o.json && o.csv)
        return Usage(QStringLiteral("give --json or --csv, not both"));
    if (o.moduleId && (*o.moduleId < 0 || *o.moduleId > 0xFFFF))
        return Usage(QStringLiteral("--id takes a module ID, 0 to 65535"));
    if (!o.since.isEmpty() && !SinceOf(o.since))
        return Usage(QStringLiteral("--since takes a date or a date and time, as 2026-12-01 or 2026-12-01T08:00"));
    if (!o.result.isEmpty() && !records::ResultByName(o.result))
        return Usage(QStringLiteral("--result takes pass, fail or aborted"));
    const QUuid uuid = QUuid::fromString(o.uuid);
    if (o.show && uuid.isNull())
        return Usage(QStringLiteral("records show takes a record's UUID, as `kd7263ctl records` lists it"));
    DriverHost host;
    Failure failure;
    const std::unique_ptr<RecordStore> store = Open(StoreLocation(o.where), &failure);
    if (!store)
        return Fail(failure);
    if (o.sync)
        return Sync(*store);
    if (o.show)
        return Show(*store, uuid);
    return List(*store, o);
}

} // namespace kd::cli
