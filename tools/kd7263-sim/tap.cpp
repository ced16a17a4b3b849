/*
 * Replays line traffic on a pseudo-terminal at the pace of the wire. copy() queues each byte with
 * the time its last bit would arrive, and one single-shot timer runs deliver(), which writes what
 * is due and rearms through schedule(). What a listener sends back leaves as the written signal.
 */
#include "tap.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {
// A USB adapter's latency timer hands bytes over at most this late.
constexpr int MaxChunkDelayMs = 20;
} // namespace

std::unique_ptr<Tap> Tap::create(const QString &path, const tty::Settings &initial, bool chunked,
                                 std::function<double(int)> wireMs, QString &error)
{
    std::unique_ptr<Line> line = Line::createPty(path, initial, error);
    if (!line)
        return nullptr;
    return std::unique_ptr<Tap>(new Tap(std::move(line), chunked, std::move(wireMs)));
}

Tap::Tap(std::unique_ptr<Line> line, bool chunked, std::function<double(int)> wireMs)
      : m_line(std::move(line)), m_chunked(chunked), m_wireMs(std::move(wireMs))
{
    m_clock.start();
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Tap::deliver);
    connect(m_line.get(), &Line::received, this, &Tap::written);
}

double Tap::nowMs() const
{
    return double(m_clock.nsecsElapsed()) / 1e6;
}

void Tap::copy(const QByteArray &bytes)
{
    const double perByte = m_wireMs(1);
    // New bytes queue behind those still crossing: at 1 ms a byte, two copied at 10 with the line
    // busy until 12 are due at 13 and 14.
    double t = std::max(nowMs(), m_lineFreeMs);
    for (char c : bytes) {
        t += perByte;
        m_queue.emplace_back(t, c);
    }
    m_lineFreeMs = t;
    schedule();
}

void Tap::schedule()
{
    if (m_queue.empty() || m_timer.isActive())
        return;
    if (m_chunked) {
        std::uniform_int_distribution<int> delay(0, MaxChunkDelayMs);
        // This delay ignores the due times, so a lump may hold many bytes or none; deliver() then
        // rearms.
        m_timer.start(delay(m_rng));
    } else {
        // Rounded up so the first byte is due when the timer fires: 2.3 ms left waits 3.
        m_timer.start(std::max(0, int(std::ceil(m_queue.front().first - nowMs()))));
    }
}

void Tap::deliver()
{
    const double now = nowMs();
    QByteArray due;
    while (!m_queue.empty() && m_queue.front().first <= now) {
        due.append(m_queue.front().second);
        m_queue.pop_front();
    }
    // Nobody listening: the bytes are gone, as on a line nobody taps.
    if (!due.isEmpty() && m_line->hasListener())
        m_line->write(due);
    schedule();
}

} // namespace sim
