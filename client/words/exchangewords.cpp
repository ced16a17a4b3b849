/*
 * Describes bus exchanges in lines of text. Registers and What name what a request touched by
 * looking its addresses up in the register map, and ExchangeLine joins that with time, status and
 * bytes. ExchangeLog produces such lines live: frame() passes bytes through a framer and a pairer,
 * and show() prints the exchanges that come out. The log remembers the last request, its tries and
 * the bytes carried since, so frame() has to be called in the order the bytes went, and end() once
 * a request is settled.
 */
#include "exchangewords.h"

#include "frames.h"
#include "frametext.h"
#include "linetiming.h"
#include "linkwords.h"
#include "module_words.h"
#include "refusal_words.h"
#include "values.h"

#include <QElapsedTimer>
#include <QStringList>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

namespace kd::client {

namespace {
using XStatus = BusExchange::Status;
constexpr double Never = std::numeric_limits<double>::infinity();

// The returned clock owns its timer through the shared pointer, so the timer outlives this call
// and copies of the clock count from the same start. Nanoseconds become milliseconds: 2,500,000
// gives 2.5.
ExchangeLog::Clock SinceNow()
{
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    return [timer] { return double(timer->nsecsElapsed()) / 1e6; };
}
} // namespace

std::optional<Place> PlaceOf(uint16_t reg)
{
    for (const ParamInfo &p : RegisterMap()) {
        // A per-channel parameter takes one register per channel in a row, so the distance from
        // its first register is the channel: two past it is channel 2, shown as CH3.
        const int span = p.perChannel ? ChannelCount : 1;
        if (reg >= p.reg && reg < p.reg + span)
            return Place{p.param, p.perChannel ? reg - p.reg : -1};
    }
    return std::nullopt;
}

namespace {
QString RegisterText(uint16_t reg)
{
    return QStringLiteral("register 0x%1").arg(reg, 4, 16, QLatin1Char('0'));
}

// `word`: the register's word, when the exchange carried it; `text`: the
// value with its unit is wanted too.
Named Name(uint16_t reg, const uint16_t *word, bool text)
{
    Named n;
    n.reg = reg;
    n.place = PlaceOf(reg);
    // A register outside the map is still shown, by its address and its plain number.
    if (!n.place) {
        n.what = RegisterText(reg);
        if (word) {
            n.value = int(*word);
            if (text)
                n.valueText = QString::number(*word);
        }
        return n;
    }
    const ParamInfo &i = Info(n.place->param);
    n.what = n.place->channel >= 0 ? QStringLiteral("CH%1 %2").arg(n.place->channel + 1).arg(QLatin1String(i.name))
                                   : QString::fromLatin1(i.name);
    // A command's word means nothing to a reader, so it gets no value. An exchange does not say
    // whether a channel is enabled, so Shown runs with its default and the temperature mark reads
    // "broken".
    if (word && i.kind != Kind::Command) {
        n.value = Shown(n.place->param, *word);
        if (!text)
            return n;
        n.valueText = ShownText(n.place->param, n.value);
        // A name such as "broken" takes no unit.
        if (n.value.isDouble() && *i.unit)
            n.valueText += QLatin1Char(' ') + QString::fromUtf8(i.unit);
    }
    return n;
}

} // namespace

// The registers of an exchange with the words known of them: read ones
// from the reply, written ones from the request; `text` as for Name.
std::vector<Named> Registers(const BusExchange &e, bool text)
{
    std::vector<Named> out;
    const RequestFields &f = e.fields;
    // Stays empty or short when the bytes are not there; registers beyond its end are then named
    // without a value. A write of several registers has its words from byte 7 on, after station,
    // function, address, count and byte count.
    QVector<uint16_t> words;
    if (f.function == Fn::ReadHolding && e.status == XStatus::Ok)
        words = ReplyWords(e.reply);
    else if (f.function == Fn::WriteSingle) {
        // A reply heard without its request echoes the word all the same.
        const QByteArray &echo = e.request.isEmpty() ? e.reply : e.request;
        // Station, function and the two-byte address come first, so the word lies in bytes 4 and
        // 5.
        if (echo.size() >= 6)
            words = {WordAt(echo, 4)};
    } else if (f.function == Fn::WriteMultiple)
        for (int i = 0; i < f.count && 7 + 2 * i + 1 < e.request.size(); ++i)
            words << WordAt(e.request, 7 + 2 * i);
    if (f.function != Fn::ReadHolding && f.function != Fn::WriteSingle && f.function != Fn::WriteMultiple)
        return out;
    for (int i = 0; i < f.count; ++i) {
        out.push_back(Name(uint16_t(f.address + i), i < words.size() ? &words.at(i) : nullptr, text));
    }
    return out;
}

// "read CH2 temperature", "write offset CH1-4", "restart".
QString What(const BusExchange &e, const std::vector<Named> &regs)
{
    const RequestFields &f = e.fields;
    // These two writes are commands and read as such, without "write" or a register name.
    if (f.function == Fn::WriteSingle && (f.address == RestartRegister || f.address == ResetRegister))
        return f.address == RestartRegister ? QStringLiteral("restart") : QStringLiteral("reset communication");
    // Registers gives an empty list for functions other than the three it knows, and for a count
    // of zero.
    if (regs.empty())
        return QStringLiteral("function 0x%1 %2").arg(f.function, 2, 16, QLatin1Char('0')).arg(RegisterText(f.address));
    // Channels of one parameter in a row read as one: "CH1-4 temperature".
    QStringList parts;
    for (size_t i = 0; i < regs.size();) {
        size_t j = i + 1;
        // Module-wide parameters and unknown registers have no channel to join on, so they stay
        // single.
        const auto same = [&](const Named &a, const Named &b) {
            return a.place && b.place && a.place->param == b.place->param && a.place->channel >= 0;
        };
        while (j < regs.size() && same(regs[i], regs[j]))
            ++j;
        if (j - i > 1)
            parts << QStringLiteral("CH%1-%2 %3")
                         .arg(regs[i].place->channel + 1)
                         .arg(regs[j - 1].place->channel + 1)
                         .arg(QLatin1String(Info(regs[i].place->param).name));
        else
            parts << regs[i].what;
        // Continues after the group. Reading channels 1 to 4 of one parameter gives one part, not
        // four.
        i = j;
    }
    const QString verb = f.function == Fn::ReadHolding ? QStringLiteral("read") : QStringLiteral("write");
    return verb + QLatin1Char(' ') + parts.join(QStringLiteral(", "));
}

QString StatusText(const BusExchange &e)
{
    switch (e.status) {
    case XStatus::Ok:
        return QStringLiteral("ok");
    case XStatus::Exception:
        return QStringLiteral("exception: ") + ExceptionName(e.exception);
    case XStatus::NoReply:
        return QStringLiteral("no reply");
    case XStatus::BadCrc:
        return QStringLiteral("bad CRC");
    case XStatus::Collision:
        return QStringLiteral("collision");
    case XStatus::Broadcast:
        return QStringLiteral("broadcast");
    case XStatus::Orphan:
        return QStringLiteral("reply without request");
    case XStatus::Unframed:
        return QStringLiteral("unframed");
    }
    return {};
}

qint64 Whole(double ms)
{
    // Halves round away from zero: 2.5 becomes 3.
    return qint64(std::llround(ms));
}

namespace {
QString Ms(double ms)
{
    return QString::number(Whole(ms));
}
} // namespace

void ToStandardError(const QString &line)
{
    std::fprintf(stderr, "%s\n", qPrintable(line));
}

QString ExchangeLine(const BusExchange &e, bool raw)
{
    return raw ? ExchangeLine(e, {}, e.request, e.reply) : ExchangeLine(e, {}, {}, {});
}

QString ExchangeLine(const BusExchange &e, const QString &note, const QByteArray &tx, const QByteArray &rx)
{
    const QString time = QStringLiteral("%1 ms").arg(Ms(e.startMs), 9);
    QString line;
    // Bytes that form no frame have no station or registers to name, so the line ends with the
    // bytes themselves, which are held in `reply`.
    if (e.status == XStatus::Unframed) {
        line = QStringLiteral("%1  unframed %2").arg(time, Counted(e.reply.size(), "byte"));
        return line + QStringLiteral(": ") + GetHEXString(e.reply);
    }
    const std::vector<Named> regs = Registers(e, true);
    QStringList values;
    for (const Named &n : regs)
        if (!n.valueText.isEmpty())
            values << n.valueText;
    line = QStringLiteral("%1  station %2  %3").arg(time).arg(e.fields.station, 3).arg(What(e, regs));
    if (!values.isEmpty())
        line += QStringLiteral(": ") + values.join(QStringLiteral(", "));
    // A negative time means unknown, as show() sets it for damaged replies; 0 is still printed.
    if (e.responseMs >= 0)
        line += QStringLiteral("  in %1 ms").arg(Ms(e.responseMs));
    line += QStringLiteral("  ") + StatusText(e);
    if (!note.isEmpty())
        line += QStringLiteral("  ") + note;
    if (!tx.isEmpty())
        line += QStringLiteral("  TX ") + GetHEXString(tx);
    if (!rx.isEmpty())
        line += QStringLiteral("  RX ") + GetHEXString(rx);
    return line;
}

// At 10 bits per character and 9600 bit/s a byte takes about 1.04 ms. Members are set up in the
// order of their declaration: the start time calls the clock and the pairer takes the byte time,
// so both must stay declared after those.
ExchangeLog::ExchangeLog(std::optional<int> rate, char parity, int stopBits, Print print, Clock clock)
      : m_msPerByte(rate ? LineTiming::MsPerBit(*rate) * LineTiming::BitsPerChar(parity != 'N', stopBits) : 0),
        m_print(print ? std::move(print) : Print(ToStandardError)), m_clock(clock ? std::move(clock) : SinceNow()),
        m_start(m_clock()), m_framer(0), m_pairer(Never, m_msPerByte)
{}

// An exchange still waiting is printed here, so whatever `print` writes to must outlive the log.
ExchangeLog::~ExchangeLog()
{
    end();
}

void ExchangeLog::frame(const char *direction, const QByteArray &rtu, const QByteArray &wire)
{
    // Bytes in no frame of this connection are shown as they came.
    const QByteArray &frames = rtu.isEmpty() ? wire : rtu;
    const double now = m_clock() - m_start;
    const bool confirm = qstrcmp(direction, "CONFIRM") == 0;
    const bool request = confirm || qstrcmp(direction, "TX") == 0;
    m_dropping = qstrcmp(direction, "DROPPED") == 0;
    if (request) {
        // Closes what is left from before this request, so that it goes to the pairer ahead of the
        // new one.
        m_framer.idle(Never);
        for (const BusFrame &f : m_framer.take())
            m_pairer.add(f);
        // Only what follows this request can answer it.
        m_framer = BusFramer(0);
        // The same bytes sent again count as the next try, anything else as the first. A
        // confirming request leaves the count alone.
        if (!confirm)
            m_tries = frames == m_lastRequest ? m_tries + 1 : 1;
        m_lastRequest = frames;
    } else {
        m_carried.push_back({frames, wire});
    }
    // A request ends once its last byte is on the line.
    m_framer.feed(frames, request ? now + m_msPerByte * double(frames.size()) : now);
    // What arrives in one call is taken as complete, so the frame is closed at once and not held
    // until later bytes show a gap.
    if (!request)
        m_framer.idle(Never);
    for (const BusFrame &f : m_framer.take())
        m_pairer.add(f);
    // Must run before the pending fields change: a new request can bring out the exchange before
    // it, which needs its own try count and bytes.
    show();
    if (request) {
        m_carried = {{frames, wire}};
        m_pendingTry = m_tries;
        m_pendingConfirm = confirm;
    }
}

void ExchangeLog::end()
{
    m_framer.idle(Never);
    for (const BusFrame &f : m_framer.take())
        m_pairer.add(f);
    // Stops waiting for a reply, so a request that got none can be shown too.
    m_pairer.finish();
    show();
    // The same request sent after this starts again at try 1.
    m_lastRequest.clear();
}

void ExchangeLog::show()
{
    for (BusExchange &e : m_pairer.take()) {
        // A damaged reply is handed over once the line has settled after
        // it: when it came is not known.
        if (e.status == BusExchange::Status::BadCrc || e.status == BusExchange::Status::Collision)
            e.responseMs = -1;
        // Bytes let go before a request: a late reply, or one sent twice.
        QString note = m_dropping && e.request.isEmpty() ? QStringLiteral("dropped") : QString();
        if (!e.request.isEmpty()) {
            // Takes back the sending time that frame() added, so the line shows when the request
            // began: 8 bytes at 1.04 ms move it about 8.3 ms earlier.
            e.startMs -= m_msPerByte * double(e.request.size());
            if (m_pendingConfirm)
                note = QStringLiteral("asked again to confirm");
            else if (m_pendingTry > 1)
                note = QStringLiteral("try %1").arg(m_pendingTry);
        }
        m_print(ExchangeLine(e, note, wireOf(e.request), wireOf(e.reply)));
    }
}

QByteArray ExchangeLog::wireOf(const QByteArray &frame) const
{
    // Finds the bytes as they went for a frame the pairer hands back. The first match wins; a
    // frame not carried, or an empty one, is returned unchanged.
    for (const Carried &c : m_carried)
        if (!frame.isEmpty() && c.frames == frame)
            return c.wire;
    return frame;
}

} // namespace kd::client
