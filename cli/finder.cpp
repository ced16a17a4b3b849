#include "finder.h"

#include "exchange.h"
#include "frames.h"
#include "frametext.h"
#include "link.h"
#include "registermap.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace kd::cli {

namespace {

// Wakes every scanning thread from its wait once the scan is over.
class StopSignal
{
public:
    StopSignal() { (void)!::pipe2(m_fds, O_CLOEXEC); }
    ~StopSignal()
    {
        ::close(m_fds[0]);
        ::close(m_fds[1]);
    }
    void raise()
    {
        if (!m_raised.exchange(true))
            (void)!::write(m_fds[1], "x", 1);
    }
    bool raised() const { return m_raised; }
    int fd() const { return m_fds[0]; }

private:
    int m_fds[2]{-1, -1};
    std::atomic<bool> m_raised{false};
};

// The confirmation: one read from the first to the last of the module's
// own communication settings.
constexpr Param SaysParams[] = {Param::Baud, Param::StopBits, Param::Parity};

uint16_t SaysFirst()
{
    uint16_t first = UINT16_MAX;
    for (Param p : SaysParams)
        first = std::min(first, RegisterOf(p));
    return first;
}

uint16_t SaysCount()
{
    uint16_t last = 0;
    for (Param p : SaysParams)
        last = std::max(last, RegisterOf(p));
    return uint16_t(last - SaysFirst() + 1);
}

ModuleSays SaysOf(const QByteArray &reply)
{
    const auto word = [&](Param p) {
        const int at = 3 + 2 * (RegisterOf(p) - SaysFirst());
        return uint16_t(uint8_t(reply.at(at)) << 8 | uint8_t(reply.at(at + 1)));
    };
    return {word(Param::Baud), word(Param::StopBits), word(Param::Parity)};
}

// The parity letter and stop bits of the module's codes, as FramingText
// writes them; empty for a code it lacks.
QString ParityLetter(uint16_t code)
{
    return code < ParityNames.size() ? QString(QLatin1Char(ParityNames[code][0])) : QString();
}

QString StopBitsText(uint16_t code)
{
    return code < StopBitsNames.size() ? QString::fromLatin1(StopBitsNames[code]).remove(QLatin1String(".0"))
                                       : QString();
}

int32_t RateOf(uint16_t code)
{
    return code < ModuleBaudRates.size() ? ModuleBaudRates[code] : 0;
}

} // namespace

std::vector<Framing> Framings(bool all)
{
    if (!all)
        return {{'N', 1}};
    return {{'N', 1}, {'E', 1}, {'O', 1}, {'N', 2}, {'E', 2}, {'O', 2}};
}

std::vector<int> FindRates()
{
    const std::vector<int32_t> rates = DetectorBaudRates();
    return std::vector<int>(rates.rbegin(), rates.rend());
}

int AttemptWindowMs(int rate, Framing f, int turnaroundMs)
{
    const QByteArray probe = ProbeFrame();
    return LineTiming::FindAttemptWindowMs(int(probe.size()), ExpectedReplyLength(probe), rate,
                                           LineTiming::BitsPerChar(f.parity != 'N', f.stopBits), turnaroundMs);
}

QString FramingText(int rate, Framing f)
{
    return QStringLiteral("%1 8%2%3").arg(rate).arg(QLatin1Char(f.parity)).arg(f.stopBits);
}

QString SaysText(const ModuleSays &s)
{
    const int32_t rate = RateOf(s.baud);
    const QString parity = ParityLetter(s.parity), stop = StopBitsText(s.stopBits);
    return QStringLiteral("%1 8%2%3")
        .arg(rate > 0 ? QString::number(rate) : QStringLiteral("(baud code %1)").arg(s.baud),
             parity.isEmpty() ? QStringLiteral("(parity code %1)").arg(s.parity) : parity,
             stop.isEmpty() ? QStringLiteral("(stop-bits code %1)").arg(s.stopBits) : stop);
}

bool Agrees(const ModuleSays &s, int rate, Framing f)
{
    const bool twoStopBits = s.stopBits != 0; // 1.5 or 2
    return RateOf(s.baud) == rate && ParityLetter(s.parity) == QLatin1Char(f.parity)
        && s.stopBits < StopBitsNames.size() && twoStopBits == (f.stopBits == 2);
}

FindResult FindModules(const FindOptions &o, const std::function<void(const QString &)> &progress)
{
    StopSignal stop;
    std::mutex lock;
    const auto n = size_t(o.devices.size());
    std::vector<std::optional<Found>> found(n);
    std::vector<std::optional<LineError>> unopened(n);
    std::atomic<int> scanned{0};
    const auto say = [&](const QString &line) {
        std::lock_guard<std::mutex> g(lock);
        progress(line);
    };
    const QByteArray probe = ProbeFrame();
    const auto scan = [&](size_t i) {
        const QString &port = o.ports.at(qsizetype(i)), &device = o.devices.at(qsizetype(i));
        const QString name = port == device ? device : QStringLiteral("%1 (%2)").arg(port, device);
        SerialLine line;
        if (const LineError e = line.open(device); e != LineError::None) {
            say(QStringLiteral("%1: %2").arg(port, LineErrorText(device, e, line.errorNumber())));
            unopened[i] = e;
            return;
        }
        ++scanned;
        SerialTransport transport(line);
        for (const Framing &f : o.framings) {
            for (int rate : o.rates) {
                if (stop.raised())
                    return;
                const QString at = FramingText(rate, f);
                Exchanger exchanger(transport, [&](const char *direction, const QByteArray &bytes) {
                    if (o.verbose)
                        say(QStringLiteral("%1 %2: %3 %4")
                                .arg(port, at, QLatin1String(direction), GetHEXString(bytes)));
                });
                // Nothing heard at the last rate may be taken at this one.
                transport.discardInput();
                const LineError set =
                    transport.configure({rate, ParityOf(f.parity), LineTiming::DataBits, f.stopBits}, o.turnaroundMs);
                if (set == LineError::Refused)
                    continue; // the adapter cannot run this one
                if (set != LineError::None) {
                    say(QStringLiteral("%1: %2").arg(port, LineErrorText(device, set, line.errorNumber())));
                    return;
                }
                const Answer a = exchanger.exchange(probe, AttemptWindowMs(rate, f, o.turnaroundMs), 0, stop.fd());
                if (a.outcome != Outcome::Reply && a.outcome != Outcome::Refused) {
                    if (a.outcome == Outcome::Lost)
                        say(QStringLiteral("%1: %2").arg(port, LineErrorText(device, LineError::Lost, 0)));
                    if (a.outcome == Outcome::Lost || a.outcome == Outcome::Stopped)
                        return;
                    continue;
                }
                const auto station = uint8_t(a.frame.at(0));
                const Answer c =
                    exchanger.exchange(ReadHoldingFrame(station, SaysFirst(), SaysCount()), 0, 1, stop.fd());
                if (c.outcome == Outcome::Stopped)
                    return;
                if (c.outcome == Outcome::Refused) {
                    say(QStringLiteral("%1: station %2 answers at %3 but refuses to tell its settings (%4): "
                                       "not a KD7263 module?")
                            .arg(name)
                            .arg(station)
                            .arg(at, ExceptionName(c.exception)));
                    continue;
                }
                if (c.outcome != Outcome::Reply) {
                    say(QStringLiteral("%1: a reply at %2 went unconfirmed: a late answer to an earlier probe? "
                                       "(a slow module: try --turnaround)")
                            .arg(name, at));
                    continue;
                }
                const ModuleSays says = SaysOf(c.frame);
                const bool agrees = Agrees(says, rate, f);
                found[i] = Found{port, device, rate, f, station, says, agrees};
                say(QStringLiteral("%1: station %2 answers at %3").arg(name).arg(station).arg(at));
                if (!agrees)
                    say(QStringLiteral("%1: the module says it runs at %2, but answered at %3")
                            .arg(port, SaysText(says), at));
                if (!o.all)
                    stop.raise();
                return;
            }
        }
        if (!stop.raised())
            say(QStringLiteral("%1: no answer").arg(name));
    };
    std::vector<std::thread> threads;
    for (size_t i = 0; i < n; ++i)
        threads.emplace_back(scan, i);
    for (std::thread &t : threads)
        t.join();
    FindResult r;
    for (const auto &f : found)
        if (f)
            r.found.push_back(*f);
    for (const auto &e : unopened)
        if (e)
            r.unopened.push_back(*e);
    r.scanned = scanned;
    return r;
}

QString UnopenedText(const FindResult &r)
{
    const auto count = [&](LineError e) { return int(std::count(r.unopened.begin(), r.unopened.end(), e)); };
    const int permission = count(LineError::Permission), busy = count(LineError::Busy);
    if (r.unopened.empty() || permission + busy != int(r.unopened.size()))
        return {};
    const auto ports = [](int n) { return n == 1 ? QStringLiteral("1 port") : QStringLiteral("%1 ports").arg(n); };
    QString why;
    if (busy == 0)
        why = QStringLiteral("permission denied: %1").arg(LineErrorMend(LineError::Permission));
    else if (permission == 0)
        why = QStringLiteral("held by another program (the window?): %1").arg(LineErrorMend(LineError::Busy));
    else
        why = QStringLiteral("%1 for want of permission (%2), %3 held by another program (%4)")
                  .arg(ports(permission), LineErrorMend(LineError::Permission), ports(busy),
                       LineErrorMend(LineError::Busy));
    return r.scanned == 0
        ? QStringLiteral("no port could be opened: %1").arg(why)
        : QStringLiteral("no module answered, and %1 could not be opened: %2").arg(ports(int(r.unopened.size())), why);
}

} // namespace kd::cli
