/*
 * Copies the rows of one select into CSV lines over a read-only SQLite connection of its own.
 * SqliteCsvRows opens, prepares, binds and then steps; after each step RowWriter formats the row
 * the statement stands on, before the next step moves it. Connection and statement each sit in a
 * unique_ptr, and the statement, made later, is finalized first. RowWriter appends cells to the
 * caller's buffer and reports each finished line through the same CsvLines.
 */
#include "sqlitecsv.h"

#include "record.h"
#include "recordstore.h"

#include <QByteArrayView>
#include <sqlite3.h>

#include <charconv>
#include <climits>
#include <memory>

namespace kd::records {

namespace {

struct Closer
{
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};

// SQLite keeps one message per connection, that of its latest call, so this is read before another
// call on `db`. simplified() folds line breaks into spaces, so the reason stays on one line.
QString Said(sqlite3 *db)
{
    return QString::fromUtf8(sqlite3_errmsg(db)).simplified();
}

// A value that is not text, as the Qt driver gives it: a row of a store
// changed by hand reads the same on every path.
QVariant ValueOf(sqlite3_stmt *row, int c)
{
    switch (sqlite3_column_type(row, c)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(row, c)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(row, c));
    case SQLITE_NULL:
        return QVariant();
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char *>(sqlite3_column_blob(row, c)), sqlite3_column_bytes(row, c));
    default:
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(row, c)),
                                 sqlite3_column_bytes(row, c));
    }
}

class RowWriter
{
public:
    explicit RowWriter(const CsvLines &lines) : m_lines(lines), m_out(lines.out) {}

    void row(sqlite3_stmt *row)
    {
        // A row kept before the device was: its port holds both.
        const bool storedPort = sqlite3_column_type(row, Device) == SQLITE_NULL;
        // Must come before the loop: the Port and Device cells below are taken from what split()
        // leaves in m_port and m_device.
        if (storedPort)
            split(row);
        for (size_t i = 0; i < CsvOrder.size(); ++i) {
            const int c = CsvOrder[i];
            if (i > 0)
                m_out += ',';
            // The order of the cases matters: with the general text case ahead of the stored-port
            // cases, the Port cell would get the undivided text. A row without a kind counts as
            // provisioning; any other NULL writes nothing and leaves an empty cell between its
            // commas.
            if (IsNumberColumn(c))
                number(row, c);
            else if (storedPort && c == Port)
                text(m_port.constData(), m_port.size());
            else if (storedPort && c == Device)
                text(m_device.constData(), m_device.size());
            else if (c == KindColumn && sqlite3_column_type(row, c) == SQLITE_NULL)
                text(m_provisioning.constData(), m_provisioning.size());
            else if (sqlite3_column_type(row, c) == SQLITE_TEXT)
                text(reinterpret_cast<const char *>(sqlite3_column_text(row, c)), sqlite3_column_bytes(row, c));
            else if (sqlite3_column_type(row, c) != SQLITE_NULL)
                text(ValueOf(row, c).toString());
        }
        m_out += '\n';
        m_lines.lineDone();
    }

private:
    void number(sqlite3_stmt *row, int c)
    {
        // Read before the value is fetched: once SQLite has converted a column, its type is no
        // longer defined.
        const int type = sqlite3_column_type(row, c);
        if (type == SQLITE_NULL)
            return;
        const sqlite3_int64 n = sqlite3_column_int64(row, c);
        // An integer that fits is cast directly; anything else goes through QVariant, where the
        // text "12" gives 12 and text that is no number gives 0.
        const int value = type == SQLITE_INTEGER && n >= INT_MIN && n <= INT_MAX ? int(n) : ValueOf(row, c).toInt();
        // The longest int, -2147483648, takes 11 characters, so to_chars cannot run out of room
        // and its error code needs no look.
        char digits[16];
        const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
        m_out.append(digits, qsizetype(r.ptr - digits));
    }

    void text(const char *data, qsizetype size)
    {
        // Bytes that are not UTF-8 (a store changed by hand) go out as the
        // Qt path gives them: each bad sequence a replacement character.
        if (m_lines.shown || !QByteArrayView(data, size).isValidUtf8())
            text(QString::fromUtf8(data, size));
        else
            AppendCsvCell(m_out, data, size);
    }

    void text(const QString &s) { AppendCsvCell(m_out, m_lines.shown ? m_lines.shown(s) : s); }

    void split(sqlite3_stmt *row)
    {
        // Text first, then its length: sqlite3_column_bytes then counts the UTF-8 bytes of that
        // text.
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(row, Port));
        const QByteArray stored(data ? data : "", sqlite3_column_bytes(row, Port));
        // The flag is needed for a first row with an empty port, which would otherwise match the
        // still empty m_stored and pass as already split.
        if (m_splitDone && stored == m_stored)
            return; // the same port as the row before, as most are
        QString port, device;
        SplitStoredPort(QString::fromUtf8(stored), &port, &device);
        m_stored = stored;
        m_port = port.toUtf8();
        m_device = device.toUtf8();
        m_splitDone = true;
    }

    const CsvLines &m_lines;
    QByteArray &m_out;
    // Converted once for the writer rather than for each row that has no kind.
    const QByteArray m_provisioning = KindName(Kind::Provisioning).toUtf8();
    bool m_splitDone = false;
    QByteArray m_stored, m_port, m_device;
};

} // namespace

bool SqliteCsvRows(const SqliteFile &file, const QString &select, const QVariantList &values, const CsvLines &lines,
                   QString *error)
{
    sqlite3 *opened = nullptr;
    // Read-only also means that a missing file is an error and is not created.
    const int flags = SQLITE_OPEN_READONLY | (file.uri ? SQLITE_OPEN_URI : 0);
    const int rc = sqlite3_open_v2(file.name.toUtf8().constData(), &opened, flags, nullptr);
    // Owned before `rc` is looked at: SQLite mostly returns a handle even when opening fails, and
    // that handle holds the message and still has to be closed. Without one, the text comes from
    // the code alone.
    const std::unique_ptr<sqlite3, Closer> db(opened);
    if (rc != SQLITE_OK) {
        *error = db ? Said(db.get()) : QString::fromUtf8(sqlite3_errstr(rc));
        return false;
    }
    // Set before the statement is prepared, since reading the schema can already meet another
    // process's lock.
    sqlite3_busy_timeout(db.get(), file.busyTimeoutMs);
    sqlite3_stmt *prepared = nullptr;
    if (sqlite3_prepare_v2(db.get(), select.toUtf8().constData(), -1, &prepared, nullptr) != SQLITE_OK) {
        *error = Said(db.get());
        return false;
    }
    const std::unique_ptr<sqlite3_stmt, Closer> statement(prepared);
    for (int i = 0; i < values.size(); ++i) {
        const QVariant &v = values.at(i);
        const bool whole = v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong;
        const QByteArray text = whole ? QByteArray() : v.toString().toUtf8();
        // SQLite numbers placeholders from 1, so value 0 goes to placeholder 1. SQLITE_TRANSIENT
        // makes SQLite copy the bytes, because `text` is gone at the end of this turn of the loop.
        const int bound = whole
            ? sqlite3_bind_int64(prepared, i + 1, v.toLongLong())
            : sqlite3_bind_text(prepared, i + 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        if (bound != SQLITE_OK) {
            *error = Said(db.get());
            return false;
        }
    }
    RowWriter writer(lines);
    for (;;) {
        const int step = sqlite3_step(prepared);
        if (step == SQLITE_DONE)
            return true;
        // Lines written before the failure are not taken back, so false can come with part of the
        // export already in the output.
        if (step != SQLITE_ROW) {
            *error = Said(db.get());
            return false;
        }
        writer.row(prepared);
    }
}

} // namespace kd::records
