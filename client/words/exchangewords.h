#pragma once
// An exchange on the bus in words, one line each, as kd7263ctl monitor and
// -v print them and the window's monitor shows them: time, station, what,
// value, response time, status, and the bytes when asked.

#include "busframer.h"
#include "exchange.h"
#include "registermap.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace kd::client {

// The parameter and channel (-1: module-wide) a register holds.
struct Place
{
    Param param;
    int channel;
};
std::optional<Place> PlaceOf(uint16_t reg);

struct Named
{
    QString what;      // "CH2 temperature"
    QJsonValue value;  // as the window shows it
    QString valueText; // with its unit
    std::optional<Place> place;
    uint16_t reg = 0;
};

// The registers of an exchange with the words known of them: read ones
// from the reply, written ones from the request; `text`: the value with its
// unit is wanted too.
std::vector<Named> Registers(const BusExchange &e, bool text);
// "read CH2 temperature", "write offset CH1-4", "restart".
QString What(const BusExchange &e, const std::vector<Named> &regs);
QString StatusText(const BusExchange &e);
// Milliseconds as the lines count them, whole.
qint64 Whole(double ms);

// An exchange as one line for people.
QString ExchangeLine(const BusExchange &e, bool raw);
// The same line with `note` after the status and, when given, the bytes of
// the request (TX) and of the reply (RX) as they went.
QString ExchangeLine(const BusExchange &e, const QString &note, const QByteArray &tx, const QByteArray &rx);

// A connection's own exchanges, each as one such line with the bytes that
// went each way, from the trace of the exchange engine or a caller's own.
class ExchangeLog : public ExchangeTrace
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

    // "TX", "CONFIRM", "RX" or "DROPPED"; `frames` the RTU frames in `wire`,
    // the bytes as they went (with a TCP header).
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
    int m_pendingTry = 0;          // of the request awaiting its answer
    bool m_pendingConfirm = false; // the request asks again to confirm a first reply
    bool m_dropping = false;       // showing what came before a request
    struct Carried
    {
        QByteArray frames, wire;
    };
    std::vector<Carried> m_carried; // since the last request
};

// Writes `line` and a line break to standard error.
void ToStandardError(const QString &line);

} // namespace kd::client
