#include "exchangelog.h"

#include "finder.h"
#include "linetiming.h"
#include "monitorcmd.h"

#include <QElapsedTimer>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>

namespace kd::cli {

namespace {
constexpr double Never = std::numeric_limits<double>::infinity();

ExchangeLog::Clock SinceNow()
{
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    return [timer] { return double(timer->nsecsElapsed()) / 1e6; };
}

void ToStandardError(const QString &line)
{
    std::fprintf(stderr, "%s\n", qPrintable(line));
}
} // namespace

ExchangeLog::ExchangeLog(std::optional<int> rate, char parity, int stopBits, Print print, Clock clock)
      : m_msPerByte(rate ? LineTiming::MsPerBit(*rate) * LineTiming::BitsPerChar(parity != 'N', stopBits) : 0),
        m_print(print ? std::move(print) : Print(ToStandardError)), m_clock(clock ? std::move(clock) : SinceNow()),
        m_start(m_clock()), m_framer(0), m_pairer(Never, m_msPerByte)
{}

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
        m_framer.idle(Never);
        for (const BusFrame &f : m_framer.take())
            m_pairer.add(f);
        // Only what follows this request can answer it.
        m_framer = BusFramer(0);
        if (!confirm)
            m_tries = frames == m_lastRequest ? m_tries + 1 : 1;
        m_lastRequest = frames;
    } else {
        m_carried.push_back({frames, wire});
    }
    // A request ends once its last byte is on the line.
    m_framer.feed(frames, request ? now + m_msPerByte * double(frames.size()) : now);
    if (!request)
        m_framer.idle(Never);
    for (const BusFrame &f : m_framer.take())
        m_pairer.add(f);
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
    m_pairer.finish();
    show();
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
    for (const Carried &c : m_carried)
        if (!frame.isEmpty() && c.frames == frame)
            return c.wire;
    return frame;
}

std::unique_ptr<client::ExchangeTrace> TraceOfLink(std::optional<int> rate, const LineFraming &framing, const QString &)
{
    return std::make_unique<ExchangeLog>(rate, framing.parity, framing.stopBits);
}

std::unique_ptr<client::ExchangeTrace> TraceOfAttempt(std::optional<int> rate, const LineFraming &framing,
                                                      const QString &port)
{
    static std::mutex turns;
    // find tries rates on serial ports only.
    const QString lead = QStringLiteral("%1 %2: ").arg(port, client::FramingText(rate.value_or(0), framing));
    return std::make_unique<ExchangeLog>(rate, framing.parity, framing.stopBits, [lead](const QString &line) {
        const std::lock_guard<std::mutex> turn(turns);
        ToStandardError(lead + line.trimmed());
    });
}

} // namespace kd::cli
