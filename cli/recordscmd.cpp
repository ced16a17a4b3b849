/*
 * Runs the records command and puts new records into the store or the spool. Records() checks the
 * options, then builds the certificate writer, the application object and the store in that order,
 * and hands over to Sync, Show or List. For a listing the store pushes rows into a callback: the
 * plain text form gathers them first to find the column widths, while JSON and CSV stream through
 * Output, which remembers the first write error until finish(). RecordKeeper is the writing side:
 * start() tries the store, keep() places one record, and the callback given to its keeper moves
 * waiting spool files into the store.
 */
#include "recordscmd.h"

#include "accountname.h"
#include "certificatewriter.h"
#include "csvrows.h"
#include "exitstatus.h"
#include "hostsystem.h"
#include "language.h"
#include "say.h"
#include "settingsstore.h"
#include "storefiles.h"
#include "terminaltext.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace kd::cli {

using records::IsNumberColumn;
using records::Record;
using records::RecordStore;
using records::Row;

namespace {

// "1 spooled record", "2 spooled records".
QString Count(qsizetype n, const char *what)
{
    // The plural is a bare "s" for every count but 1, so 0 gives "0 spooled records" and `what`
    // must be a noun that takes one.
    return QStringLiteral("%1 %2%3").arg(n).arg(QLatin1String(what)).arg(n == 1 ? QString() : QStringLiteral("s"));
}

// Standard output in large writes: a listing may run to many thousands of lines.
class Output
{
public:
    // Writes what is left when a caller returns early. An error met here reaches nobody, so a path
    // that ends well has to go through finish().
    ~Output() { flush(); }
    // Everything written, or the listing fails: an export cut short on a
    // full disk must not look whole.
    int finish()
    {
        flush();
        if (m_error == 0)
            return Ok;
        return Fail(
            {Failed, QStringLiteral("the listing could not be written whole: %1").arg(qt_error_string(m_error))});
    }
    // Lets callers append directly, without building a QString for each row. They must call
    // endLine() or flushWhenFull() now and then, or the whole listing piles up in memory.
    QByteArray &buffer() { return m_buffer; }
    void line(const QString &text)
    {
        m_buffer += text.toUtf8();
        endLine();
    }
    void endLine()
    {
        m_buffer += '\n';
        flushWhenFull();
    }
    void flushWhenFull()
    {
        // The limit is 65536 bytes, as the shift binds tighter than the comparison. It is tested
        // after an append, so the buffer can exceed it by what was added last.
        if (m_buffer.size() > 1 << 16)
            flush();
    }

private:
    void flush()
    {
        // The fflush matters: fwrite may only fill stdio's own buffer, and a full disk would then
        // show up after finish() had returned. Once an error is held nothing more is written, but
        // the buffer is still emptied, so a long listing does not grow in memory and the first
        // error is the one reported.
        if (m_error == 0
            && (std::fwrite(m_buffer.constData(), 1, size_t(m_buffer.size()), stdout) != size_t(m_buffer.size())
                || std::fflush(stdout) != 0))
            m_error = errno;
        m_buffer.resize(0); // keeps its room
    }
    QByteArray m_buffer;
    int m_error = 0;
};

// JSON text as written by this program, with what JSON leaves raw but a
// terminal takes as a command (DEL and the C1 controls, in UTF-8 C2 80..9F)
// written as \u escapes; such bytes can only stand inside strings.
void AppendTerminalSafe(QByteArray &out, const char *data, qsizetype size)
{
    qsizetype plain = 0; // start of the bytes not yet appended
    for (qsizetype i = 0; i < size; ++i) {
        const auto b = uchar(data[i]);
        const bool c1 = b == 0xC2 && i + 1 < size && uchar(data[i + 1]) >= 0x80 && uchar(data[i + 1]) <= 0x9F;
        if (b != 0x7F && !c1)
            continue;
        out.append(data + plain, i - plain);
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c1 ? uchar(data[++i]) : b);
        out += escaped;
        plain = i + 1;
    }
    out.append(data + plain, size - plain);
}

// A string as JSON, appended to `out`.
void AppendJsonString(QByteArray &out, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    const char *data = utf8.constData();
    out += '"';
    qsizetype plain = 0;
    // Runs of plain bytes are appended in one go, up to each byte JSON requires to be escaped. The
    // cuts fall only at ASCII bytes, so a two-byte C1 control is never split between two calls of
    // AppendTerminalSafe, which would miss it.
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const auto b = uchar(data[i]);
        if (b >= 0x20 && b != '"' && b != '\\')
            continue;
        AppendTerminalSafe(out, data + plain, i - plain);
        switch (b) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default: {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
            out += escaped;
        }
        }
        plain = i + 1;
    }
    AppendTerminalSafe(out, data + plain, utf8.size() - plain);
    out += '"';
}

// A cheap check that `s` is one JSON value, nothing after it: a stored JSON
// column goes out as it is, and a damaged one must not break the listing.
class JsonCheck
{
public:
    // Keeps pointers into `s` and no copy, so the array must outlive the check.
    explicit JsonCheck(const QByteArray &s) : m_p(s.constData()), m_end(s.constData() + s.size()) {}
    // Good for one call, since it moves m_p through the text. Trailing white space is allowed,
    // anything else after the value is not: "{} " passes, "{} x" fails.
    bool ok() { return value(0) && (space(), m_p == m_end); }

private:
    void space()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }
    bool literal(const char *word)
    {
        // The length is compared first, so memcmp never reads beyond m_end. A word that merely
        // starts right, as "nullx", gets through here and is refused by the caller, which finds
        // the x where the end, a comma or a bracket is due.
        const size_t n = std::strlen(word);
        if (size_t(m_end - m_p) < n || std::memcmp(m_p, word, n) != 0)
            return false;
        m_p += n;
        return true;
    }
    bool string()
    {
        // Skips a byte without looking at it: callers must have seen the quote there. On success
        // m_p stands just after the closing quote; text that ends before that quote fails.
        ++m_p; // the opening quote
        while (m_p < m_end) {
            const auto c = uchar(*m_p++);
            if (c == '"')
                return true;
            // JSON wants control characters inside strings escaped, so a raw newline here marks
            // the column as damaged.
            if (c < 0x20)
                return false;
            if (c == '\\') {
                if (m_p == m_end)
                    return false;
                // Takes the escaped character together with its backslash, so that the quote in \"
                // does not end the string.
                const char e = *m_p++;
                if (e == 'u') {
                    for (int k = 0; k < 4; ++k, ++m_p)
                        if (m_p == m_end || !std::isxdigit(uchar(*m_p)))
                            return false;
                } else if (!std::strchr("\"\\/bfnrt", e) || e == 0) {
                    // strchr also finds the terminating zero of its list, hence the separate test
                    // for e == 0 in the condition.
                    return false;
                }
            }
        }
        return false;
    }
    bool number()
    {
        // Takes the longest run of characters that numbers are made of and asks that the last be a
        // digit: "-12.5e3" passes, "-" and "1." do not. As the default case of value() it also
        // refuses unknown words, for there the run is empty.
        const char *start = m_p;
        if (m_p < m_end && *m_p == '-')
            ++m_p;
        while (m_p < m_end && (std::isdigit(uchar(*m_p)) || (*m_p != 0 && std::strchr(".eE+-", *m_p))))
            ++m_p;
        // The first test guards the second: with an empty run at the start of the text, m_p[-1]
        // would lie before the data.
        return m_p > start && std::isdigit(uchar(m_p[-1]));
    }
    bool value(int depth)
    {
        // Every value may have white space before it, so callers need not skip it. The depth limit
        // keeps deeply nested text from using up the stack: the outermost value has depth 0, and
        // one at depth 65 is refused.
        space();
        if (m_p == m_end || depth > 64)
            return false;
        switch (*m_p) {
        case '{':
        case '[': {
            const char close = *m_p == '{' ? '}' : ']';
            const bool object = close == '}';
            ++m_p;
            space();
            // An empty object or array has to be settled before the loop, which demands a member
            // each time round. That is also why "[1,]" fails: after the comma value() meets the
            // bracket and finds no number.
            if (m_p < m_end && *m_p == close)
                return ++m_p, true;
            for (;;) {
                if (object) {
                    // An object's member is a quoted key and a colon ahead of the value; an array
                    // goes straight to the value.
                    space();
                    if (m_p == m_end || *m_p != '"' || !string())
                        return false;
                    space();
                    if (m_p == m_end || *m_p++ != ':')
                        return false;
                }
                if (!value(depth + 1))
                    return false;
                space();
                if (m_p == m_end)
                    return false;
                const char c = *m_p++;
                if (c == close)
                    return true;
                if (c != ',')
                    return false;
            }
        }
        case '"':
            return string();
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number();
        }
    }
    const char *m_p;
    const char *m_end;
};

// A stored JSON column as it is, or `fallback` when it is damaged.
void AppendStoredJson(QByteArray &out, const QVariant &v, const char *fallback)
{
    // A null column gives empty text, which is no JSON value, so it ends in the fallback as a
    // damaged one does.
    const QByteArray text = v.toString().toUtf8();
    if (JsonCheck(text).ok())
        AppendTerminalSafe(out, text.constData(), text.size());
    else
        out += fallback;
}

// These columns hold JSON as text and go out unquoted. A JSON column left out of this test would
// appear in the listing as a quoted string, with its quotes escaped.
bool IsJsonColumn(int c)
{
    return c == records::SettingsBefore || c == records::SettingsAfter || c == records::Readings
        || c == records::Checks || c == records::CalibrationColumn;
}

// One row as a record's JSON object on one line, written as it comes.
void AppendJsonRow(QByteArray &out, const Row &row)
{
    out += '{';
    for (int c = 0; c < records::RowColumns; ++c) {
        if (c > 0)
            out += ',';
        out += '"';
        out += records::ColumnNames[size_t(c)];
        out += "\":";
        const QVariant &v = row[size_t(c)];
        // The first `else` below belongs to the inner `if`, the later ones to this line. Only the
        // calibration column tells null apart, as a record may have no calibration; elsewhere null
        // takes the same empty value as damaged text, [] for the checks and {} for the rest.
        if (IsJsonColumn(c))
            if (v.isNull() && c == records::CalibrationColumn)
                out += "null";
            else
                AppendStoredJson(out, v, c == records::Checks ? "[]" : "{}");
        else if (IsNumberColumn(c))
            out += v.isNull() ? QByteArray("null") : QByteArray::number(v.toInt());
        else if (v.isNull())
            out += "null";
        else
            AppendJsonString(out, v.toString());
    }
    out += '}';
}

// An ISO date or date and time; without a zone, in local time.
std::optional<QDateTime> SinceOf(const QString &text)
{
    // QDate would take the date of a date and time too.
    const QDate day = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    // A bare date means the start of that day in local time. "2026-12-01T08:00" does not fit the
    // pattern, so it falls through to the ISO parser below.
    if (day.isValid())
        return day.startOfDay();
    const QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (t.isValid())
        return t;
    return std::nullopt;
}

// `failure` is filled in only when null is returned; with a store it stays as the caller left it.
std::unique_ptr<RecordStore> Open(const QString &where, RecordStore::Access access, Failure *failure)
{
    QString why;
    std::unique_ptr<RecordStore> store = RecordStore::open(where, &why, access);
    if (!store)
        *failure = {Failed,
                    why + QStringLiteral(": check --records, ") + RecordsEnvVar + QStringLiteral(" or the server")};
    return store;
}

// Columns stay in line up to this width; a longer name breaks the line up
// only on its own rows, instead of padding every row to its width.
constexpr int MaxColumnWidth = 32;

// The listing for people: a header, and columns in line; every field from
// outside with its control characters written out.
int ListText(RecordStore &store, const records::Query &q)
{
    struct Line
    {
        QString head, operatorName, host, reason;
    };
    // All rows are held until the last has been seen, because the header and the first line
    // already need the final column widths.
    std::vector<Line> lines;
    int operatorWidth = Width(QStringLiteral("OPERATOR")), hostWidth = Width(QStringLiteral("HOST"));
    const auto each = [&](const Row &row) {
        Line l;
        // The fields go in with a single arg() call, which does not look for place markers in the
        // inserted text: a "%2" inside a field stays as it is.
        l.head = QStringLiteral("%1  %2  %3  %4")
                     .arg(Shown(row[records::Time].toString()).leftJustified(24),
                          Shown(row[records::Uuid].toString()).leftJustified(36),
                          (row[records::ModuleId].isNull() ? QStringLiteral("-")
                                                           : QString::number(row[records::ModuleId].toInt()))
                              .rightJustified(6),
                          Shown(row[records::ResultColumn].toString()).leftJustified(7));
        l.operatorName = Shown(row[records::Operator].toString());
        l.host = Shown(row[records::Host].toString());
        l.reason = Shown(row[records::Reason].toString());
        if (row[records::KindColumn].toString() == records::KindName(records::Kind::Calibration))
            l.reason = l.reason.isEmpty() ? QStringLiteral("calibration") : QStringLiteral("calibration: ") + l.reason;
        // The lower bound is the width so far, so a column only grows: from 8, a name of 12 gives
        // 12, a later one of 5 leaves 12, and one of 40 stops at 32. The starting widths must not
        // exceed MaxColumnWidth, since std::clamp needs its bounds in order.
        operatorWidth = std::clamp(Width(l.operatorName), operatorWidth, MaxColumnWidth);
        hostWidth = std::clamp(Width(l.host), hostWidth, MaxColumnWidth);
        lines.push_back(std::move(l));
    };
    QString why;
    if (!store.visitRows(q, each, &why))
        return Fail({Failed, why});
    // Made only after the rows are in, so a store that fails midway leaves no half listing in this
    // form.
    Output out;
    const auto write = [&](const Line &l) {
        // Without a reason the host ends the line and is not padded, which avoids trailing spaces.
        out.line((l.head + QStringLiteral("  ") + Padded(l.operatorName, operatorWidth) + QStringLiteral("  ")
                  + (l.reason.isEmpty() ? l.host : Padded(l.host, hostWidth) + QStringLiteral("  ") + l.reason)));
    };
    // These widths must match those in `each`, or the header drifts from its columns. A negative
    // width pads on the right, as leftJustified does there.
    write({QStringLiteral("%1  %2  %3  %4")
               .arg(QStringLiteral("TIME"), -24)
               .arg(QStringLiteral("UUID"), -36)
               .arg(QStringLiteral("MODULE"), 6)
               .arg(QStringLiteral("RESULT"), -7),
           QStringLiteral("OPERATOR"), QStringLiteral("HOST"), QStringLiteral("REASON")});
    for (const Line &l : lines)
        write(l);
    return out.finish();
}

int List(RecordStore &store, const RecordsOptions &o)
{
    // Relies on Records() having tried the same texts already, so the lookups below are not
    // checked again for a miss. An option not given leaves its field of the query alone.
    records::Query q;
    q.moduleId = o.moduleId;
    if (!o.since.isEmpty())
        q.since = SinceOf(o.since);
    if (!o.result.isEmpty())
        q.result = records::ResultByName(o.result);
    if (!o.kind.isEmpty())
        q.kind = records::KindByName(o.kind);
    // Asks the store for the detail columns only when a format prints them; the text listing does
    // without.
    q.details = o.json || o.csv;
    if (!q.details)
        return ListText(store, q);
    const bool terminal = IsTerminal(Stream::Out);
    Output out;
    QByteArray &buffer = out.buffer();
    QString why;
    if (o.csv) {
        buffer += records::CsvHeading();
        out.endLine();
        // The rows are built straight in Output's buffer, and the callback lets it drain between
        // them. Shown is passed only for a terminal, so that a file or pipe does not get text
        // altered for display.
        const records::CsvLines lines{buffer, [&out] { out.flushWhenFull(); }, terminal ? Shown : records::CsvShown()};
        if (!store.writeCsv(q, lines, &why))
            return Fail({Failed, why});
        return out.finish();
    }
    // JSON: one array, a record a line, written as the rows come.
    qsizetype listed = 0;
    const auto each = [&](const Row &row) {
        // The separator comes before each record, since a row cannot know whether another follows.
        // Two records give "[", the first, a comma, the second and "]"; none gives "[]".
        buffer += listed == 0 ? "[\n" : ",\n";
        AppendJsonRow(buffer, row); // the line ends with the next record's comma
        out.flushWhenFull();
        ++listed;
    };
    // Rows may already be out when this fails. The closing bracket is then never written, so the
    // output does not parse as a complete array, and the exit status reports the failure.
    if (!store.visitRows(q, each, &why))
        return Fail({Failed, why});
    buffer += listed == 0 ? "[]" : "\n]";
    out.endLine();
    return out.finish();
}

// A record's UUID or the start of one: lower-case hex and dashes.
QString UuidPrefix(const QString &text)
{
    // One hex digit and 7 to 35 more characters make 8 to 36, the full length of a UUID with
    // dashes. "3F2A9C1B" gives "3f2a9c1b"; seven characters give an empty string, which Records()
    // refuses for show.
    static const QRegularExpression prefix(QStringLiteral("^[0-9a-f][0-9a-f-]{7,35}$"));
    const QString lower = text.toLower();
    return prefix.match(lower).hasMatch() ? lower : QString();
}

// The certificate's language: --lang, the settings file's, the locale's.
kd::Language CertificateLanguage(const QString &option)
{
    return ChooseLanguage(option, SavedLanguage(DefaultSettingsStore(QStringLiteral("kd7263ctl"))), QLocale::system());
}

int Show(RecordStore &store, const QString &prefix, const RecordsOptions &o, const CertificateWriter &certificates)
{
    QString why;
    // Two matches are enough: they prove the prefix ambiguous and serve as the examples in the
    // message.
    const std::optional<QStringList> found = store.uuidsStartingWith(prefix, 2, &why);
    if (!found)
        return Fail({Failed, why});
    if (found->isEmpty())
        return Fail(
            {Failed,
             QStringLiteral("no record %1 in %2: `kd7263ctl records` lists them").arg(prefix, store.location())});
    if (found->size() > 1)
        return Fail({Failed,
                     QStringLiteral("more than one record begins with %1 (%2, %3): give more of the UUID")
                         .arg(prefix, found->at(0), found->at(1))});
    records::Query q;
    q.uuid = QUuid::fromString(found->front());
    const std::optional<std::vector<Record>> records = store.query(q, &why);
    if (!records || records->empty())
        return Fail({Failed, why});
    if (!o.certificate.isEmpty()) {
        // Has to come before the write, so that the certificate's texts are looked up in the
        // chosen language.
        if (!InstallLanguage(CertificateLanguage(o.language)))
            return Fail({Failed, QStringLiteral("the English translation is missing from this program")});
        if (!certificates.write(records->front().toJson(), o.certificate, &why))
            return Fail(
                {Failed, QStringLiteral("the certificate could not be written to %1: %2").arg(o.certificate, why)});
        Say(QStringLiteral("certificate of record %1 written to %2").arg(found->front(), o.certificate));
        return Ok;
    }
    const QByteArray text = QJsonDocument(records->front().toJson()).toJson(QJsonDocument::Indented);
    QByteArray safe;
    // QJsonDocument leaves DEL and the C1 controls raw, and a record's text fields could carry
    // them to the terminal.
    AppendTerminalSafe(safe, text.constData(), text.size());
    std::fwrite(safe.constData(), 1, size_t(safe.size()), stdout);
    std::fflush(stdout);
    return Ok;
}

// Says what a sync did: the damaged files by name, and the counts.
bool Report(const records::Spool::Synced &s, const QString &location, bool always)
{
    for (const QString &damaged : s.damaged)
        Say(QStringLiteral("a spool file cannot be read: %1").arg(damaged));
    // With `always` false an idle sync says nothing about counts, but damaged files are named
    // either way. "Already" counts records the sync found in the store, so a repeated sync can
    // report 0 written and still be complete.
    if (always || s.written + s.already > 0)
        Say(QStringLiteral("%1 written to %2%3, %4 left")
                .arg(Count(s.written, "spooled record"), location,
                     s.already > 0 ? QStringLiteral(", %1 there already").arg(s.already) : QString(),
                     QString::number(s.left)));
    return s.left == 0 && s.damaged.isEmpty();
}

int Sync(RecordStore &store)
{
    records::Spool spool(records::DefaultSpoolDir());
    const records::Spool::Synced s = spool.sync(store);
    if (Report(s, store.location(), true))
        return Ok;
    // Damaged files and records left over need different remedies and can occur together, so each
    // adds its own part to one message.
    QStringList what;
    if (!s.damaged.isEmpty())
        what << QStringLiteral("%1 moved aside to %2: look at %3, mend and put them back into %4, or delete them")
                    .arg(Count(s.damaged.size(), "damaged file"), spool.damagedDir(),
                         s.damaged.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"), spool.dir());
    if (s.left > 0)
        what << s.error + QStringLiteral(": run `kd7263ctl records sync` again");
    return Fail({Failed, what.join(QStringLiteral("; "))});
}

} // namespace

// Qt keeps references to argc and argv for the life of the application, so both are members,
// declared ahead of m_app and thus destroyed after it.
DriverHost::DriverHost(const CertificateWriter *fonts)
{
    if (fonts) {
        // Copies at most 15 characters; the array starts zeroed, so its last byte still ends the
        // string.
        std::strncpy(m_platform, DrawingPlatform(), sizeof m_platform - 1);
        // Brings "-platform" and its value into view. Otherwise the count stays 1 and the
        // application sees the program's name alone.
        m_argc = 3;
        m_app = fonts->application(m_argc, m_argv);
    } else {
        m_app = std::make_unique<QCoreApplication>(m_argc, m_argv);
    }
}

DriverHost::~DriverHost() = default;

ArgumentsWithoutSecrets::ArgumentsWithoutSecrets(int argc, char **argv)
{
    // The copies must be taken before the loop overwrites argv, since the real password is still
    // needed to open the store.
    m_copies.assign(argv, argv + argc);
    bool hidden = false;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        const size_t at = arg.find("postgres");
        if (at == std::string_view::npos)
            continue;
        const QString url = QString::fromLocal8Bit(arg.data() + at, qsizetype(arg.size() - at));
        if (!records::HoldsPassword(url))
            continue;
        // Overwritten in place: the redacted URL where it fits, else stars.
        const QByteArray shown = records::Redacted(url).toLocal8Bit();
        char *value = argv[i] + at;
        // Bounds each write below to the argument's own bytes; the terminator and the next
        // argument stay untouched.
        const size_t room = arg.size() - at;
        if (size_t(shown.size()) <= room) {
            std::memcpy(value, shown.constData(), size_t(shown.size()));
            // Clears the rest, or the tail of the longer original would remain behind the redacted
            // URL.
            std::memset(value + shown.size(), 0, room - size_t(shown.size()));
        } else {
            std::memset(value, '*', room);
        }
        hidden = true;
    }
    // Pointers are taken only now that m_copies has its final size: adding a string could move the
    // others and leave these dangling. They are good as long as this object lives.
    for (std::string &copy : m_copies)
        m_pointers.push_back(copy.data());
    // Ends the list with a null pointer, as main's argv does.
    m_pointers.push_back(nullptr);
    if (hidden)
        Say(QStringLiteral("a password given on the command line is seen by every user of this machine (kd7263ctl "
                           "has hidden it from its own arguments, too late for some): keep it in %1 or "
                           "PGPASSWORD, and the URL in %2 or the settings file's %3 key")
                .arg(records::PasswordFile(), QLatin1String(RecordsEnvVar), QLatin1String(RecordsKey)));
}

// The source travels with the name, because OperatorProblem compares it with "--operator" to word
// its advice. With no name from either place both fields stay empty.
OperatorName OperatorOf(const QString &given)
{
    if (!given.isEmpty())
        return {given, QStringLiteral("--operator")};
    const records::AccountName account = records::LoggedInAccount();
    if (!account.name.isEmpty())
        return {account.name, account.from};
    return {};
}

std::optional<QString> OperatorProblem(const OperatorName &o)
{
    // Whole code points are tested, so a character outside the basic plane counts as one and not
    // as two surrogates. An empty name has nothing to object to and passes.
    const QList<uint> chars = o.name.toUcs4();
    if (std::none_of(chars.begin(), chars.end(), [](uint c) { return records::IsTerminalControl(char32_t(c)); }))
        return std::nullopt;
    const QString why =
        QStringLiteral(" (%1): a newline, a tab or an escape would forge or garble the records' listing")
            .arg(Shown(o.name));
    if (o.source == QLatin1String("--operator"))
        return QStringLiteral("--operator takes a name without control characters") + why;
    return QStringLiteral("the operator's name from ") + o.source + QStringLiteral(" has control characters") + why
        + QStringLiteral("; give one with --operator");
}

// The callback uses m_keeper and m_saidCreated through `this`, so it can serve only once the
// object is built, and the object must stay where it is. It returns true when nothing is left in
// the spool and false with a reason otherwise; damaged files are reported but do not make it
// false.
RecordKeeper::RecordKeeper(const QString &where)
    : m_where(where),
      m_keeper(where, records::DefaultSpoolDir(), [this](RecordStore &store, QString *why) {
          // The flag limits the notice to once per keeper, even if the callback runs again on a
          // store that still says it was created.
          if (store.created() && !m_saidCreated) {
              Say(QStringLiteral("made a new record store %1").arg(store.location()));
              m_saidCreated = true;
          }
          // What waits in the spool goes first, oldest first.
          if (m_keeper.spool().waiting() == 0)
              return true;
          const records::Spool::Synced s = m_keeper.spool().sync(store);
          Report(s, store.location(), false);
          if (s.left == 0)
              return true;
          *why = s.error;
          return false;
      })
{
}

RecordKeeper::~RecordKeeper() = default;

bool RecordKeeper::start()
{
    // A store named by a path in a folder that does not exist is a mistake, not a store away.
    if (!records::IsServerUrl(m_where) && m_where != records::DefaultStoreLocation()
        && !QFileInfo(m_where).absoluteDir().exists()) {
        // A mistyped folder stops the start here, where it can be corrected; otherwise it would
        // pass for a store that is away and records would gather in the spool. Server URLs and the
        // default location skip this test.
        Fail({Failed,
              QStringLiteral("no folder %1 for the record store %2: check --records, %3 or the settings file")
                  .arg(QFileInfo(m_where).absolutePath(), m_where, QLatin1String(RecordsEnvVar))});
        return false;
    }
    QString why;
    // A store out of reach is no failure: start() still returns true, because keep() can fall back
    // on the spool.
    if (!m_keeper.reach(&why))
        Say(QStringLiteral("the record store is away (%1): records wait in the spool %2 until it is back")
                .arg(why, m_keeper.spool().dir()));
    return true;
}

bool RecordKeeper::keep(const Record &r)
{
    const QString uuid = r.uuid.toString(QUuid::WithoutBraces);
    const records::Kept k = m_keeper.keep(r);
    // Store and spool both count as kept. Only Nowhere leaves the switch and goes on to the last
    // resort below.
    switch (k.where) {
    case records::Kept::Where::Store:
        Say(QStringLiteral("record %1 written to %2").arg(uuid, k.place));
        return true;
    case records::Kept::Where::Spool:
        Say(QStringLiteral("the record store is away (%1): record %2 kept in the spool %3; "
                           "`kd7263ctl records sync` writes it once the store is back")
                .arg(k.storeWhy, uuid, k.place));
        return true;
    case records::Kept::Where::Nowhere:
        break;
    }
    Say(QStringLiteral("record %1 could not be kept: the store: %2; the spool: %3. The record follows as JSON: save "
                       "it as %4/%1.json and run `kd7263ctl records sync` once there is room")
            .arg(uuid, k.storeWhy, k.spoolWhy, m_keeper.spool().dir()));
    // Compact JSON is a single line, easy to copy into the file the message names. It goes to
    // standard error, so it does not mix with the program's output.
    const QByteArray json = QJsonDocument(r.toJson()).toJson(QJsonDocument::Compact);
    std::fwrite(json.constData(), 1, size_t(json.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    return false;
}

int Records(const RecordsOptions &o)
{
    // The usage checks come before any module is loaded or store opened, so a wrong option costs
    // nothing and has no effect.
    if (o.json && o.csv)
        return Usage(QStringLiteral("give --json or --csv, not both"));
    if (o.moduleId && (*o.moduleId < 0 || *o.moduleId > 0xFFFF))
        return Usage(QStringLiteral("--id takes a module ID, 0 to 65535"));
    if (!o.since.isEmpty() && !SinceOf(o.since))
        return Usage(QStringLiteral("--since takes a date or a date and time, as 2026-12-01 or 2026-12-01T08:00"));
    if (!o.result.isEmpty() && !records::ResultByName(o.result))
        return Usage(QStringLiteral("--result takes pass, fail or aborted"));
    if (!o.kind.isEmpty() && !records::KindByName(o.kind))
        return Usage(QStringLiteral("--kind takes provisioning or calibration"));
    // Empty both when no UUID was given and when it is malformed, so it is judged only for show.
    const QString prefix = UuidPrefix(o.uuid);
    if (o.show && prefix.isEmpty())
        return Usage(QStringLiteral("records show takes a record's UUID, or its first 8 characters or more, as "
                                    "`kd7263ctl records` lists it"));
    if (!o.language.isEmpty() && !ParseLanguage(o.language))
        return Usage(Refusal(QStringLiteral("--lang"), QStringLiteral("zh or en"), o.language));
    if (!o.language.isEmpty() && o.certificate.isEmpty())
        return Usage(QStringLiteral("--lang is the certificate's language: give --pdf FILE too"));
    // Declared before the application, which lives on code of the module.
    CertificateWriter certificates;
    QString why;
    if (!o.certificate.isEmpty() && !certificates.load(&why))
        return Fail({Failed, QStringLiteral("certificates cannot be written without kd7263ctl's certificate writer, "
                                            "installed with the program: %1")
                                 .arg(why)});
    // Stands before the store so that it is destroyed after it: the database driver needs the
    // application for as long as the store is open. Without a certificate the null pointer selects
    // a plain QCoreApplication.
    DriverHost host(o.certificate.isEmpty() ? nullptr : &certificates);
    Failure failure;
    // Only a sync writes; a listing never changes the store.
    const std::unique_ptr<RecordStore> store =
        Open(StoreLocation(o.where), o.sync ? RecordStore::Access::Write : RecordStore::Access::Read, &failure);
    if (!store)
        return Fail(failure);
    // Sync is asked first, so it wins if show is set as well; a plain listing is what remains when
    // neither is.
    if (o.sync)
        return Sync(*store);
    if (o.show)
        return Show(*store, prefix, o, certificates);
    return List(*store, o);
}

} // namespace kd::cli
