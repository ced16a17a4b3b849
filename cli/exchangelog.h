#pragma once
// kd7263ctl -v: a command's own exchanges, each as one line the way the bus
// monitor shows what it hears (time, station, what, value, response time,
// status), with the bytes that went each way.

#include "busframer.h"
#include "exchange.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace kd::cli {

class ExchangeLog : public client::ExchangeTrace
{
public:
    using Print = std::function<void(const QString &line)>;
    using Clock = std::function<double()>; // ms, from any start

    // At `rate` with `parity` ('N', 'E', 'O') and `stopBits`; without a rate
    // (a network endpoint) bytes take no line time. Each line goes to
    // `print`, or standard error.
    ExchangeLog(std::optional<int> rate, char parity, int stopBits, Print print = {}, Clock clock = {});
    ~ExchangeLog() override;
    ExchangeLog(const ExchangeLog &) = delete;
    ExchangeLog &operator=(const ExchangeLog &) = delete;

    // A trace of the exchange engine: "TX", "RX" or "DROPPED"; `frames` the
    // RTU frames in `wire`, the bytes as they went (with a TCP header).
    void frame(const char *direction, const QByteArray &frames, const QByteArray &wire) override;
    // The request has had its answer or none: what waits is shown.
    void end() override;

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
    bool m_pendingConfirm = false; // the request asks again to confirm a first reply
    bool m_dropping = false; // showing what came before a request
    struct Carried
    {
        QByteArray frames, wire;
    };
    std::vector<Carried> m_carried; // since the last request
};

// -v of a command: a connection's exchanges on standard error.
std::unique_ptr<client::ExchangeTrace> TraceOfLink(std::optional<int> rate, const LineFraming &framing,
                                                   const QString &where);
// -v of find: an attempt's exchanges, each line led by the port and the
// attempt's rate and framing; the scanning threads take turns.
std::unique_ptr<client::ExchangeTrace> TraceOfAttempt(std::optional<int> rate, const LineFraming &framing,
                                                      const QString &port);

} // namespace kd::cli
