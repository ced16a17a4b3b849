/*
 * Turns text commands into channel moves, taken either from a file or from standard input.
 * Control::open picks the source, and the caller then polls take() on it. Both sources pass their
 * lines through ParseMove, which gives a Move or the reason for a refusal. The file source keeps
 * the last command per channel and hands on only what differs, while the stream source drains a
 * queue filled by a background thread and hands on repeats too.
 */
#include "control.h"

#include "options.h"

#include <QFile>

#include <cmath>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace sim {

namespace {
constexpr double MaxMoveSeconds = 86400;
// Times ten this is 32767, the largest int16_t, so the tenths of an accepted command cannot
// overflow.
constexpr double MaxDegrees = 3276.7;

class FileControl final : public Control
{
public:
    explicit FileControl(const QString &path) : m_path(path), m_last(Channels) {}

    Taken take() override
    {
        QFile f(m_path);
        if (!f.open(QIODevice::ReadOnly))
            return {}; // not there (yet): nothing commanded
        const QByteArray content = f.readAll();
        // Unchanged bytes are not parsed again; otherwise each poll would report the same rejected
        // lines once more.
        if (content == m_content)
            return {};
        m_content = content;
        return FileCommands(content, m_last);
    }

private:
    QString m_path;
    QByteArray m_content;
    // Must hold one entry per channel, since FileCommands indexes it without a check. An empty
    // entry means nothing taken yet and equals no key.
    std::vector<QString> m_last;
};

// Lines typed or piped in: each one a command, taken once. The reader thread
// blocks in the standard stream, so it only hands lines over; it is left to
// end with the program.
class StreamControl final : public Control
{
public:
    StreamControl() : m_queue(std::make_shared<Queue>())
    {
        // The thread holds its own reference to the queue, so a line that arrives after this
        // object is gone still has a valid place to go.
        std::thread([q = m_queue] {
            std::string line;
            while (std::getline(std::cin, line)) {
                std::lock_guard lock(q->mutex);
                q->lines.push_back(QString::fromLocal8Bit(line.c_str()).trimmed());
            }
        }).detach();
    }

    Taken take() override
    {
        QStringList lines;
        {
            std::lock_guard lock(m_queue->mutex);
            // Swapping with an empty list drains the queue at once, so the reader is not held up
            // while the lines are parsed.
            lines.swap(m_queue->lines);
        }
        Taken t;
        for (const QString &line : lines) {
            if (line.isEmpty())
                continue;
            QString why;
            if (const std::optional<Move> m = ParseMove(line, &why))
                t.moves.push_back(*m);
            else
                t.rejected << line + QStringLiteral(": ") + why;
        }
        return t;
    }

private:
    struct Queue
    {
        std::mutex mutex;
        QStringList lines;
    };
    std::shared_ptr<Queue> m_queue;
};
} // namespace

std::optional<Move> ParseMove(const QString &line, QString *why)
{
    const QString text = line.trimmed();
    const auto bad = [&](const QString &w) {
        *why = w;
        return std::nullopt;
    };
    const int eq = int(text.indexOf(QLatin1Char('=')));
    bool ok = false;
    const int channel = eq > 0 ? text.left(eq).trimmed().toInt(&ok) : 0;
    // With no '=' or nothing before it, ok is still false and the line is refused here.
    if (!ok || channel < 1 || channel > Channels)
        return bad(QStringLiteral("wanted CH=DEG or CH=DEG,SECONDS with CH from 1 to %1").arg(Channels));
    const QStringList parts = text.mid(eq + 1).split(QLatin1Char(','));
    if (parts.size() > 2)
        return bad(QStringLiteral("wanted CH=DEG or CH=DEG,SECONDS"));
    const double degrees = parts[0].trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(degrees) || std::abs(degrees) > MaxDegrees)
        return bad(QStringLiteral("DEG is a temperature from -%1 to %1").arg(MaxDegrees));
    Move m;
    m.channel = channel - 1;
    // Rounded, not cut: a product just under a whole number would otherwise lose a tenth. 25.3
    // gives 253.
    m.tenths = int16_t(std::lround(degrees * 10));
    m.text = text;
    if (parts.size() == 2) {
        const double seconds = parts[1].trimmed().toDouble(&ok);
        // Written as a negated range so that NaN, which fails every comparison, is refused too.
        if (!ok || !(seconds >= 0 && seconds <= MaxMoveSeconds))
            return bad(QStringLiteral("SECONDS is from 0 to %1").arg(MaxMoveSeconds));
        m.seconds = seconds;
    }
    return m;
}

Control::Taken FileCommands(const QByteArray &content, std::vector<QString> &last)
{
    // For "1=25\n2=3" only the first line counts; with no newline at all, lastIndexOf gives -1 and
    // nothing is left to parse.
    Control::Taken t;
    // A line still being written has no newline yet: it waits for its end.
    const QByteArray whole = content.left(content.lastIndexOf('\n') + 1);
    for (const QByteArray &raw : whole.split('\n')) {
        const QString line = QString::fromLocal8Bit(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        QString why;
        const std::optional<Move> m = ParseMove(line, &why);
        if (!m) {
            t.rejected << line + QStringLiteral(": ") + why;
            continue;
        }
        // The same command again (however written) leaves a move under way alone.
        const QString key = QStringLiteral("%1,%2").arg(m->tenths).arg(m->seconds ? *m->seconds : -1);
        QString &was = last[size_t(m->channel)];
        if (was == key)
            continue;
        was = key;
        t.moves.push_back(*m);
    }
    return t;
}

std::unique_ptr<Control> Control::open(const QString &source)
{
    if (source == QLatin1String("-"))
        return std::make_unique<StreamControl>();
    return std::make_unique<FileControl>(source);
}

} // namespace sim
