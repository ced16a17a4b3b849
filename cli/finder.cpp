#include "finder.h"

#include "frames.h"
#include "frametext.h"
#include "lineio.h"
#include "registermap.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace kd::cli {

namespace {
// Between the end of a request and the start of the reply: the module's
// silence detection and work (the simulator takes 5-25 ms on a quiet line).
constexpr int TurnaroundMs = 50;

using Clock = std::chrono::steady_clock;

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

QString FramingText(int rate, Framing f)
{
    return QStringLiteral("%1 8%2%3").arg(rate).arg(QLatin1Char(f.parity)).arg(f.stopBits);
}

// One attempt: the probe out, then what comes back until a frame answers it
// or the window closes. The station that answered, or -1.
int Attempt(int fd, int rate, Framing f, const StopSignal &stop,
            const std::function<void(const char *, const QByteArray &)> &trace)
{
    const QByteArray probe = ProbeFrame();
    FlushInput(fd);
    trace("TX", probe);
    if (::write(fd, probe.constData(), size_t(probe.size())) != probe.size())
        return -1;
    const auto deadline = Clock::now() + std::chrono::milliseconds(AttemptWindowMs(rate, f));
    QByteArray received;
    while (!stop.raised()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p[2]{{fd, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
        if (left <= 0 || ::poll(p, 2, int(left)) <= 0 || !(p[0].revents & POLLIN))
            return -1;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            return -1; // the device went away
        received.append(buf, int(n));
        const ReplyMatch m = MatchReply(probe, received);
        if (m.kind != ReplyMatch::Kind::None) {
            trace("RX", m.frame);
            return uint8_t(m.frame.at(0));
        }
    }
    return -1;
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
    std::vector<int> rates;
    for (int32_t r : PcBaudRates())
        rates.push_back(r);
    std::reverse(rates.begin(), rates.end());
    return rates;
}

int AttemptWindowMs(int rate, Framing f)
{
    const QByteArray probe = ProbeFrame();
    const int bytes = int(probe.size()) + ExpectedReplyLength(probe);
    const int bitsPerChar = 1 + 8 + (f.parity == 'N' ? 0 : 1) + f.stopBits;
    return (bytes * bitsPerChar * 1000 + rate - 1) / rate + TurnaroundMs;
}

std::vector<Found> FindModules(const FindOptions &o, const std::function<void(const QString &)> &progress)
{
    StopSignal stop;
    std::mutex lock;
    std::vector<std::optional<Found>> results(size_t(o.devices.size()));
    const auto say = [&](const QString &line) {
        std::lock_guard<std::mutex> g(lock);
        progress(line);
    };
    const auto scan = [&](int i) {
        const QString &port = o.ports.at(i), &device = o.devices.at(i);
        const QString name = port == device ? device : QStringLiteral("%1 (%2)").arg(port, device);
        const OpenedDevice d = OpenLocked(device, true);
        if (d.fd < 0) {
            say(QStringLiteral("%1: %2").arg(port, OpenErrorText(device, d.error, d.errorNumber)));
            return;
        }
        for (const Framing &f : o.framings) {
            for (int rate : o.rates) {
                if (stop.raised())
                    break;
                if (!SetLine(d.fd, rate, f.parity, f.stopBits))
                    continue; // the adapter cannot run this one
                const auto trace = [&](const char *direction, const QByteArray &frame) {
                    if (o.verbose)
                        say(QStringLiteral("%1 %2: %3 %4")
                                .arg(port, FramingText(rate, f), QLatin1String(direction), GetHEXString(frame)));
                };
                const int station = Attempt(d.fd, rate, f, stop, trace);
                if (station < 0)
                    continue;
                results[size_t(i)] = Found{port, device, rate, f, station};
                say(QStringLiteral("%1: station %2 answers at %3").arg(name).arg(station).arg(FramingText(rate, f)));
                if (!o.all)
                    stop.raise();
                CloseDevice(d.fd);
                return;
            }
        }
        if (!stop.raised())
            say(QStringLiteral("%1: no answer").arg(name));
        CloseDevice(d.fd);
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < o.devices.size(); ++i)
        threads.emplace_back(scan, i);
    for (std::thread &t : threads)
        t.join();
    std::vector<Found> found;
    for (const auto &r : results)
        if (r)
            found.push_back(*r);
    return found;
}

} // namespace kd::cli
