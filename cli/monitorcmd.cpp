#include "monitorcmd.h"

#include "frames.h"
#include "frametext.h"
#include "hostsystem.h"
#include "framing.h"
#include "interrupt.h"
#include "linetiming.h"
#include "clientwords.h"
#include "pcapwriter.h"
#include "portmap.h"
#include "module_words.h"
#include "registermap.h"
#include "say.h"
#include "serialline.h"
#include "values.h"

#include <QDateTime>
#include <QJsonArray>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <chrono>
#include <map>

namespace kd::cli {

namespace {

using XStatus = BusExchange::Status;

// How often the statistics line on a terminal is renewed.
constexpr int StatusLineMs = 2000;
// Longest wait for bytes: silence hints and Ctrl-C are looked at this often.
constexpr int PollMs = 20;
constexpr int ReadChunk = 4096;
constexpr int LongestFrame = 256;
// Output to a file or a pipe goes out at most this late: a write at each
// wake-up was a tenth of the cost of listening to a loaded line.
constexpr int OutputDelayMs = 200;
constexpr qsizetype OutputBatch = 64 * 1024;

QString StatusKey(XStatus s)
{
    // A status missing from this table makes at() throw, so a new one needs a row here as well as
    // a case in StatusText.
    static const std::map<XStatus, const char *> keys{{XStatus::Ok, "ok"},
                                                      {XStatus::Exception, "exception"},
                                                      {XStatus::NoReply, "no_reply"},
                                                      {XStatus::BadCrc, "bad_crc"},
                                                      {XStatus::Collision, "collision"},
                                                      {XStatus::Broadcast, "broadcast"},
                                                      {XStatus::Orphan, "orphan_reply"},
                                                      {XStatus::Unframed, "unframed"}};
    return QString::fromLatin1(keys.at(s));
}

// Unframed bytes have no station to compare, so they pass whatever stations were chosen.
bool Shows(const MonitorOptions &o, const BusExchange &e)
{
    return o.stations.empty() || e.status == XStatus::Unframed
        || std::find(o.stations.begin(), o.stations.end(), e.fields.station) != o.stations.end();
}

struct StationStats
{
    int requests = 0, replies = 0, noReply = 0, badCrc = 0, exceptions = 0, collisions = 0;
    std::vector<double> responseMs;
};

// Nearest-rank percentile: the value at position ceil(share * n), counted from 1. With 10 values
// 0.5 gives the 5th and 0.95 gives ceil(9.5), the 10th. The list must not be empty; it is passed
// by value, so sorting it leaves the caller's order alone.
double Percentile(std::vector<double> sorted, double share)
{
    std::sort(sorted.begin(), sorted.end());
    const size_t at = size_t(std::ceil(share * double(sorted.size()))) - 1;
    return sorted.at(std::min(at, sorted.size() - 1));
}

QJsonObject ResponseObject(const std::vector<double> &ms)
{
    if (ms.empty())
        return {};
    const auto [lo, hi] = std::minmax_element(ms.begin(), ms.end());
    return QJsonObject{{QStringLiteral("min"), Whole(*lo)},
                       {QStringLiteral("median"), Whole(Percentile(ms, 0.5))},
                       {QStringLiteral("p95"), Whole(Percentile(ms, 0.95))},
                       {QStringLiteral("max"), Whole(*hi)}};
}

class Statistics
{
public:
    void add(const BusExchange &e)
    {
        if (e.status == XStatus::Unframed) {
            m_unframedBytes += int(e.reply.size());
            ++m_errors;
            return;
        }
        StationStats &s = m_stations[e.fields.station];
        if (!e.request.isEmpty())
            ++s.requests;
        if (e.status == XStatus::Ok || e.status == XStatus::Exception || e.status == XStatus::Orphan)
            ++s.replies;
        s.noReply += e.status == XStatus::NoReply;
        s.badCrc += e.status == XStatus::BadCrc;
        s.exceptions += e.status == XStatus::Exception;
        s.collisions += e.status == XStatus::Collision;
        // No reply counts as an error once the station has answered: the
        // silent stations of a scan are no fault of the line.
        m_errors += e.status == XStatus::BadCrc || e.status == XStatus::Collision;
        if (e.status == XStatus::NoReply && s.replies > 0)
            ++m_errors;
        if (e.responseMs >= 0 && !e.request.isEmpty())
            s.responseMs.push_back(e.responseMs);
    }
    void addWire(int bytes) { m_wireBytes += bytes; }

    QJsonObject summary(double elapsedMs, int rate, int bitsPerChar) const
    {
        QJsonArray stations;
        for (const auto &[station, s] : m_stations) {
            QJsonObject row{{QStringLiteral("station"), station},        {QStringLiteral("requests"), s.requests},
                            {QStringLiteral("replies"), s.replies},      {QStringLiteral("no_reply"), s.noReply},
                            {QStringLiteral("bad_crc"), s.badCrc},       {QStringLiteral("exceptions"), s.exceptions},
                            {QStringLiteral("collisions"), s.collisions}};
            if (!s.responseMs.empty())
                row[QStringLiteral("response_ms")] = ResponseObject(s.responseMs);
            stations.append(row);
        }
        // The time the bytes heard took on the wire: 480 bytes of 10 bits at 9600 baud are 500 ms,
        // a load of 0.5 over one second.
        const double busyMs = double(m_wireBytes) * bitsPerChar * 1000.0 / rate;
        const double minutes = elapsedMs / 60000.0;
        // Both ratios are guarded against a run of no length. The load keeps three decimals and
        // the error rate one: 4 errors in 90 s are 2.67 a minute, given as 2.7.
        return QJsonObject{
            {QStringLiteral("duration_ms"), Whole(elapsedMs)},
            {QStringLiteral("load"), elapsedMs > 0 ? std::round(1000 * busyMs / elapsedMs) / 1000 : 0.0},
            {QStringLiteral("errors_per_minute"), minutes > 0 ? std::round(10 * m_errors / minutes) / 10 : 0.0},
            {QStringLiteral("unframed_bytes"), m_unframedBytes},
            {QStringLiteral("stations"), stations}};
    }

    // One line for a terminal's width: the totals, then the busiest
    // stations while there is room.
    static QString statusLine(const QJsonObject &summary, int width)
    {
        int requests = 0, replies = 0, silent = 0;
        std::vector<std::pair<int, int>> busiest; // requests, station
        for (const QJsonValue &v : summary.value(QLatin1String("stations")).toArray()) {
            const QJsonObject r = v.toObject();
            const int asked = r.value(QLatin1String("requests")).toInt();
            const int answered = r.value(QLatin1String("replies")).toInt();
            requests += asked;
            replies += answered;
            silent += answered == 0;
            if (answered > 0)
                busiest.emplace_back(asked, r.value(QLatin1String("station")).toInt());
        }
        std::sort(busiest.begin(), busiest.end(), [](const auto &a, const auto &b) {
            return a.first != b.first ? a.first > b.first : a.second < b.second;
        });
        QString line = QStringLiteral("%1 requests, %2 replies, %3 silent stations, %4 errors a minute, load %5 %")
                           .arg(requests)
                           .arg(replies)
                           .arg(silent)
                           .arg(summary.value(QLatin1String("errors_per_minute")).toDouble())
                           .arg(summary.value(QLatin1String("load")).toDouble() * 100, 0, 'f', 1);
        QString sep = QStringLiteral(" | busiest: ");
        for (const auto &[asked, station] : busiest) {
            const QString part = sep + QStringLiteral("%1 (%2)").arg(station).arg(asked);
            if (line.size() + part.size() > width)
                break;
            line += part;
            sep = QStringLiteral(", ");
        }
        if (line.size() > width)
            line = line.left(std::max(0, width - 1)) + QStringLiteral("…");
        return line;
    }

    // For a terminal: the stations that answered, one line each, the
    // silent ones as one line of ranges, then the totals.
    static QStringList compactText(const QJsonObject &summary)
    {
        QJsonArray answered;
        QList<int> silent;
        for (const QJsonValue &v : summary.value(QLatin1String("stations")).toArray()) {
            if (v.toObject().value(QLatin1String("replies")).toInt() > 0)
                answered.append(v);
            else
                silent << v.toObject().value(QLatin1String("station")).toInt();
        }
        QJsonObject shown = summary;
        shown[QStringLiteral("stations")] = answered;
        QStringList out = text(shown);
        if (!silent.isEmpty()) {
            QStringList ranges;
            for (qsizetype i = 0; i < silent.size();) {
                qsizetype j = i;
                while (j + 1 < silent.size() && silent[j + 1] == silent[j] + 1)
                    ++j;
                ranges << (j > i ? QStringLiteral("%1-%2").arg(silent[i]).arg(silent[j]) : QString::number(silent[i]));
                i = j + 1;
            }
            out.insert(out.size() - 1,
                       QStringLiteral("%1 silent stations (asked, never answered): %2")
                           .arg(silent.size())
                           .arg(ranges.join(QStringLiteral(", "))));
        }
        return out;
    }

    // "st 1: 40 req, 39 ok, 1 no reply, 12/14/20/31 ms" per station.
    static QStringList text(const QJsonObject &summary)
    {
        QStringList out;
        for (const QJsonValue &v : summary.value(QLatin1String("stations")).toArray()) {
            const QJsonObject r = v.toObject();
            QString line = QStringLiteral("station %1: %2 requests, %3 replies, %4 no reply, %5 bad CRC, %6 "
                                          "exceptions, %7 collisions")
                               .arg(r.value(QLatin1String("station")).toInt())
                               .arg(r.value(QLatin1String("requests")).toInt())
                               .arg(r.value(QLatin1String("replies")).toInt())
                               .arg(r.value(QLatin1String("no_reply")).toInt())
                               .arg(r.value(QLatin1String("bad_crc")).toInt())
                               .arg(r.value(QLatin1String("exceptions")).toInt())
                               .arg(r.value(QLatin1String("collisions")).toInt());
            const QJsonObject t = r.value(QLatin1String("response_ms")).toObject();
            if (!t.isEmpty())
                line += QStringLiteral("; response min/median/p95/max %1/%2/%3/%4 ms")
                            .arg(t.value(QLatin1String("min")).toInt())
                            .arg(t.value(QLatin1String("median")).toInt())
                            .arg(t.value(QLatin1String("p95")).toInt())
                            .arg(t.value(QLatin1String("max")).toInt());
            out << line;
        }
        out << QStringLiteral("line load %1 %, %2 errors a minute, %3 unframed bytes, %4 s")
                   .arg(summary.value(QLatin1String("load")).toDouble() * 100, 0, 'f', 1)
                   .arg(summary.value(QLatin1String("errors_per_minute")).toDouble())
                   .arg(summary.value(QLatin1String("unframed_bytes")).toInt())
                   .arg(summary.value(QLatin1String("duration_ms")).toDouble() / 1000, 0, 'f', 1);
        return out;
    }

private:
    std::map<int, StationStats> m_stations;
    int m_unframedBytes = 0, m_errors = 0;
    int64_t m_wireBytes = 0;
};

double MonotonicMs()
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double, std::milli>(since).count();
}

// Builds one compact JSON object straight into bytes, as Qt's writer
// would print it: a loaded line brings hundreds of exchanges a second, and
// a QJsonObject and its document for each cost more than all the rest of
// the listening. The caller gives the keys in sorted order, as Qt keeps
// them.
class JsonWriter
{
public:
    // Opens the object here and closes it in the destructor, so a nested writer has to go out of
    // scope before the outer one adds more to the same bytes.
    explicit JsonWriter(QByteArray &out) : m_out(out) { m_out += '{'; }
    ~JsonWriter() { m_out += '}'; }
    JsonWriter(const JsonWriter &) = delete;
    JsonWriter &operator=(const JsonWriter &) = delete;

    JsonWriter &key(const char *k)
    {
        if (!m_first)
            m_out += ',';
        m_first = false;
        m_out += '"';
        m_out += k;
        m_out += "\":";
        return *this;
    }
    void number(qint64 n) { m_out += QByteArray::number(n); }
    void string(QStringView s)
    {
        m_out += '"';
        for (const char c : s.toUtf8()) {
            // Unsigned, because the bytes of a multi-byte UTF-8 character are negative in a signed
            // char and would look like control characters; as it is they go through unchanged.
            const auto u = uchar(c);
            if (u >= 0x20 && c != '"' && c != '\\') {
                m_out += c;
                continue;
            }
            m_out += '\\';
            switch (c) {
            case '"':
            case '\\':
                m_out += c;
                break;
            case '\b':
                m_out += 'b';
                break;
            case '\f':
                m_out += 'f';
                break;
            case '\n':
                m_out += 'n';
                break;
            case '\r':
                m_out += 'r';
                break;
            case '\t':
                m_out += 't';
                break;
            default:
                // The remaining control characters are written with the two hex digits of their
                // code: 0x1f gives u001f after the backslash.
                m_out += "u00";
                m_out += "0123456789abcdef"[u >> 4];
                m_out += "0123456789abcdef"[u & 0xF];
            }
        }
        m_out += '"';
    }
    void string(QLatin1String s) { string(QString(s)); }
    void value(const QJsonValue &v)
    {
        switch (v.type()) {
        case QJsonValue::Bool:
            m_out += v.toBool() ? "true" : "false";
            break;
        case QJsonValue::Double: {
            const double d = v.toDouble();
            if (!std::isfinite(d))
                m_out += "null";
            else if (std::trunc(d) == d && std::fabs(d) < MaxExactInteger)
                number(qint64(d));
            else
                m_out += QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
            break;
        }
        case QJsonValue::String:
            string(v.toString());
            break;
        case QJsonValue::Array: {
            m_out += '[';
            const QJsonArray a = v.toArray();
            for (qsizetype i = 0; i < a.size(); ++i) {
                if (i)
                    m_out += ',';
                value(a.at(i));
            }
            m_out += ']';
            break;
        }
        default: // no object is shown as a value
            m_out += "null";
            break;
        }
    }

private:
    // Below this a double holds each whole number exactly, so such values are printed as integers:
    // 25.0 as 25, while 25.5 takes its shortest form.
    static constexpr double MaxExactInteger = 9007199254740992.0; // 2^53
    QByteArray &m_out;
    bool m_first = true;
};

} // namespace

QByteArray ExchangeJson(const BusExchange &e)
{
    QByteArray out;
    JsonWriter o(out);
    const auto hex = [](const QByteArray &bytes) { return GetHEXString(bytes); };
    // Keys in the order Qt's writer sorts them.
    if (e.status != XStatus::Unframed) {
        o.key("address").number(e.fields.address);
        o.key("count").number(e.fields.count);
    }
    if (e.status == XStatus::Exception) {
        o.key("exception").number(e.exception);
        o.key("exception_name").string(ExceptionName(e.exception));
    }
    if (e.status != XStatus::Unframed)
        o.key("function").number(e.fields.function);
    if (!e.reply.isEmpty())
        o.key("reply").string(hex(e.reply));
    if (!e.request.isEmpty())
        o.key("request").string(hex(e.request));
    if (e.responseMs >= 0)
        o.key("response_ms").number(Whole(e.responseMs));
    if (e.status != XStatus::Unframed)
        o.key("station").number(e.fields.station);
    o.key("status").string(StatusKey(e.status));
    o.key("time_ms").number(Whole(e.startMs));
    if (e.status != XStatus::Unframed) {
        const std::vector<Named> regs = Registers(e, false);
        if (!regs.empty()) {
            // The array is put by hand into the same bytes that `o` writes to, so its key comes
            // first and `o` is not used again until the bracket is closed.
            o.key("values");
            out += '[';
            for (const Named &n : regs) {
                if (&n != &regs.front())
                    out += ',';
                JsonWriter v(out);
                if (n.place && n.place->channel >= 0)
                    v.key("channel").number(n.place->channel + 1);
                if (n.place)
                    v.key("parameter").string(QLatin1String(Info(n.place->param).name));
                v.key("register").number(n.reg);
                // Null when the word was not heard, so the register is listed all the same.
                v.key("value").value(n.value);
            }
            out += ']';
        }
        o.key("what").string(What(e, regs));
    }
    return out;
}

namespace {
PcapSender SenderOf(const BusFrame &f)
{
    switch (f.role) {
    case BusFrame::Role::Request:
        return PcapSender::Master;
    case BusFrame::Role::Reply:
    case BusFrame::Role::Exception:
    case BusFrame::Role::Damaged:
        return PcapSender::Station;
    case BusFrame::Role::Unframed:
        break;
    }
    return PcapSender::Unknown;
}
} // namespace

int Monitor(const MonitorOptions &o)
{
    QString why;
    const std::optional<QString> device = DeviceOf(o.port, &why);
    if (!device)
        return Fail({Failed, why});
    SerialLine line;
    LineError error = line.open(*device);
    const LineSettings settings{o.baud, ParityOf(o.parity), LineTiming::DataBits, o.stopBits};
    if (error == LineError::None)
        error = line.setLine(settings);
    if (error != LineError::None)
        return Fail({Failed, LineErrorText(*device, error, line.errorNumber(), QStringLiteral("%1 baud").arg(o.baud))});
    PcapWriter pcap;
    if (!o.pcap.isEmpty() && !pcap.open(o.pcap, &why))
        return Fail({Failed, why});

    const int bits = LineTiming::BitsPerChar(o.parity != 'N', o.stopBits);
    Say(QStringLiteral("listening to %1 at %2 baud %3, sending nothing; %4")
            .arg(*device, QString::number(o.baud), FramingText(LineFraming{o.parity, o.stopBits, LineTiming::DataBits}),
                 o.durationS > 0 ? QStringLiteral("%1 s").arg(o.durationS) : QStringLiteral("Ctrl-C ends")));
    // Bytes that make no frame are given up after a module's patient
    // turnaround of silence; a request after the longest reply's time.
    BusFramer framer(LineTiming::DefaultTurnaroundMs);
    const double replyTimeoutMs =
        LineTiming::WireTimeMs(LongestFrame, o.baud, bits) + LineTiming::DefaultTurnaroundMs + LineTiming::HostMarginMs;
    ExchangePairer pairer(replyTimeoutMs, LineTiming::MsPerBit(o.baud) * bits);
    Statistics stats;
    CatchInterrupt();
    CatchHangUp();
    const bool terminal = !o.json && IsTerminal(Stream::Err);
    const double start = MonotonicMs();
    const int64_t startUs = QDateTime::currentMSecsSinceEpoch() * 1000;
    const double endMs = o.durationS > 0 ? o.durationS * 1000 : -1;
    double statusDue = StatusLineMs;
    int status = Ok;
    bool capturing = pcap.isOpen();
    bool gone = false;
    char buf[ReadChunk];
    QByteArray out;

    const auto show = [&] {
        for (const BusFrame &f : framer.take()) {
            stats.addWire(int(f.bytes.size()));
            if (capturing && !pcap.write(f.bytes, startUs + int64_t(f.startMs * 1000), SenderOf(f), &why)) {
                Say(why);
                capturing = false;
                status = Failed;
            }
            pairer.add(f);
        }
        for (const BusExchange &e : pairer.take()) {
            if (!Shows(o, e))
                continue;
            stats.add(e);
            if (o.json)
                out += ExchangeJson(e);
            else
                out += ExchangeLine(e, o.raw).toUtf8();
            out += '\n';
        }
    };
    // What one wake-up found goes out in one write, to a file or a pipe
    // what OutputDelayMs gathered: a loaded line brings hundreds of
    // exchanges a second.
    const bool toPeople = IsTerminal(Stream::Out);
    double flushed = 0;
    // `now` < 0: all that waits goes out.
    const auto flush = [&](double now) {
        if (out.isEmpty())
            return;
        if (!toPeople && now >= 0 && now - flushed < OutputDelayMs && out.size() < OutputBatch)
            return;
        flushed = now;
        if (terminal)
            std::fputs("\r\033[K", stderr);
        std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
        std::fflush(stdout);
        out.clear();
    };

    while (!Interrupted()) {
        const double now = MonotonicMs() - start;
        if (endMs >= 0 && now >= endMs)
            break;
        const int wait = endMs >= 0 ? std::clamp(int(endMs - now), 0, PollMs) : PollMs;
        if (line.waitReadable(wait)) {
            const int n = line.read(buf, ReadChunk);
            if (n < 0) {
                Say(QStringLiteral("%1 went away while listening").arg(*device));
                status = Failed;
                gone = true;
                break;
            }
            if (n > 0)
                framer.feed(QByteArray(buf, n), MonotonicMs() - start);
        }
        const double later = MonotonicMs() - start;
        framer.idle(later);
        show();
        pairer.idle(later);
        show();
        flush(later);
        if (terminal && later >= statusDue) {
            statusDue = later + StatusLineMs;
            // The width asked each time: a terminal can be resized. One
            // column spare, so the cursor never wraps the line.
            const int columns = TerminalColumns(Stream::Err);
            const QString line = Statistics::statusLine(stats.summary(later, o.baud, bits), columns - 1);
            std::fprintf(stderr, "\r\033[K%s", line.toUtf8().constData());
            std::fflush(stderr);
        }
    }
    // What had begun when the end came is heard to its end (a reply on its
    // way, the rest of a frame an adapter hands over late), judged as while
    // listening; a line that never falls quiet is cut after the longest wait
    // for a reply.
    const double hearUntil = MonotonicMs() - start + replyTimeoutMs + LineTiming::DefaultTurnaroundMs;
    for (bool first = true; !gone && (first || StillHearing(framer, pairer));) {
        const double now = MonotonicMs() - start;
        if (now >= hearUntil)
            break;
        if (line.waitReadable(first ? 0 : std::clamp(int(hearUntil - now), 0, PollMs))) {
            const int n = line.read(buf, ReadChunk);
            if (n < 0)
                break;
            if (n > 0) {
                framer.feed(QByteArray(buf, n), MonotonicMs() - start);
                continue;
            }
        }
        first = false;
        const double later = MonotonicMs() - start;
        framer.idle(later);
        show();
        pairer.idle(later);
        show();
    }
    const double elapsed = MonotonicMs() - start;
    framer.idle(elapsed + LineTiming::DefaultTurnaroundMs);
    show();
    pairer.finish();
    show();
    flush(-1);
    pcap.close();
    QJsonObject summary = stats.summary(elapsed, o.baud, bits);
    if (terminal)
        std::fputs("\r\033[K", stderr);
    if (o.json) {
        if (PortMap::portNumber(o.port.isEmpty() ? PortMap::portName(1) : o.port))
            summary[QStringLiteral("port")] = o.port.isEmpty() ? PortMap::portName(1) : o.port.toUpper();
        summary[QStringLiteral("device")] = *device;
        summary[QStringLiteral("baud")] = o.baud;
        summary[QStringLiteral("parity")] = ParityWord(o.parity);
        summary[QStringLiteral("stop_bits")] = o.stopBits;
        summary[QStringLiteral("data_bits")] = LineTiming::DataBits;
        PrintJson(QJsonObject{{QStringLiteral("summary"), summary}}, false);
    } else {
        // A terminal gets the stations that answered; a file or a pipe every
        // station's line.
        for (const QString &l : toPeople ? Statistics::compactText(summary) : Statistics::text(summary))
            Print(l);
    }
    return status;
}

} // namespace kd::cli
