#pragma once
// kd7263ctl -v: a command's own exchanges, each as one line the way the bus
// monitor shows what it hears (time, station, what, value, response time,
// status), with the bytes that went each way.

#include "busframer.h"

#include <QByteArray>
#include <QString>
#include <functional>

namespace kd::cli {

class ExchangeLog
{
public:
    using Print = std::function<void(const QString &line)>;
    using Clock = std::function<double()>; // ms, from any start

    // At `rate` with `parity` ('N', 'E', 'O') and `stopBits`; a rate of 0
    // (TCP) has no line time. Each line goes to `print`, or standard error.
    ExchangeLog(int rate, char parity, int stopBits, Print print = {}, Clock clock = {});
    ~ExchangeLog();
    ExchangeLog(const ExchangeLog &) = delete;
    ExchangeLog &operator=(const ExchangeLog &) = delete;

    // A trace of the exchange engine: "TX", "RX" or "DROPPED"; `rtu` the
    // RTU frames in `wire`, the bytes as they went (with a TCP header).
    void trace(const char *direction, const QByteArray &rtu, const QByteArray &wire);
    // The request has had its answer or none: what waits is shown.
    void end();

private:
    void show();
    QByteArray wireOf(const QByteArray &frame) const;

    double m_msPerByte;
    Print m_print;
    Clock m_clock;
    double m_start = 0;
    BusFramer m_framer;
    ExchangePairer m_pairer;
    QByteArray m_lastRequest; // as last sent, and how often in a row
    int m_tries = 0;
    int m_pendingTry = 0;    // of the request awaiting its answer
    bool m_dropping = false; // showing what came before a request
    struct Carried
    {
        QByteArray frames, wire;
    };
    std::vector<Carried> m_carried; // since the last request
};

} // namespace kd::cli
