#pragma once
// A listening tap: a second pseudo-terminal that carries a copy of all the
// line carries, both ways, in order and paced at the wire rate, as a
// listen-only RS-485 adapter hears it. Chunked, it hands the bytes over in
// lumps after random delays, as a USB adapter's latency timer does.

#include "line.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <random>

namespace sim {

class Tap : public QObject
{
    Q_OBJECT
public:
    // `wireMs`: how long a number of bytes takes on the line now.
    static std::unique_ptr<Tap> create(const QString &path, const tty::Settings &initial, bool chunked,
                                       std::function<double(int)> wireMs, QString &error);

    // Bytes as they went on the line.
    void copy(const QByteArray &bytes);
    QString path() const { return m_line->path(); }

signals:
    // A listener wrote to the tap (a listener never should).
    void written(const QByteArray &bytes);

private:
    Tap(std::unique_ptr<Line> line, bool chunked, std::function<double(int)> wireMs);
    void schedule();
    void deliver();
    double nowMs() const;

    std::unique_ptr<Line> m_line;
    bool m_chunked;
    std::function<double(int)> m_wireMs;
    QElapsedTimer m_clock;
    double m_lineFreeMs = 0;
    std::deque<std::pair<double, char>> m_queue; // each byte with when it has crossed the wire
    QTimer m_timer;
    std::mt19937 m_rng{std::random_device{}()};
};

} // namespace sim
