/*
 * Looks for modules on several serial ports at once, one thread to a port, trying each rate within
 * each framing. A probe that gets a whole reply is followed by an identity request to the station
 * that replied, and only an answer to that makes it a found module; a damaged reply leads to
 * asking the stations one by one. Each thread writes to its own slot of the result vectors, which
 * are merged in port order once all threads have joined. Progress and counts go through one lock,
 * and without `all` the first module found raises a stop signal that ends the other threads'
 * waits.
 */
#include "finder.h"

#include "say.h"

#include "bus.h"
#include "exchange.h"
#include "exchangelog.h"
#include "frames.h"
#include "frametext.h"
#include "link.h"
#include "registermap.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <optional>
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
    // Only the first call writes, so any number of threads may raise it. Nothing in this class
    // reads the byte back, so the descriptor stays readable and wakes later waits as well as
    // present ones.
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

// The parity letter and stop bits of the module's codes, as FramingText
// writes them; empty for a code it lacks.
QString ParityLetter(uint16_t code)
{
    const char letter = ParityLetterOfCode(code);
    return letter ? QString(QLatin1Char(letter)) : QString();
}

// A whole number loses its ".0" to match the way attempts are written: "2.0" becomes "2", while
// "1.5" stays.
QString StopBitsText(uint16_t code)
{
    return code < StopBitsNames.size() ? QString::fromLatin1(StopBitsNames[code]).remove(QLatin1String(".0"))
                                       : QString();
}

// A code past the table gives 0, which SaysText takes as unknown and which equals no real rate in
// Agrees.
int32_t RateOf(uint16_t code)
{
    return code < ModuleBaudRates.size() ? ModuleBaudRates[code] : 0;
}

} // namespace

std::vector<Framing> Framings(bool all)
{
    if (!all)
        return {{'N', 1}};
    // FindModules runs through all rates for one framing before it takes the next, so the order
    // here decides how soon a framing gets its turn: everything with one stop bit comes before
    // anything with two.
    return {{'N', 1}, {'E', 1}, {'O', 1}, {'N', 2}, {'E', 2}, {'O', 2}};
}

std::vector<int> FindRates()
{
    const std::vector<int32_t> rates = DetectorBaudRates();
    return std::vector<int>(rates.rbegin(), rates.rend());
}

// Parity and stop bits lengthen every character, so the window depends on the framing as well as
// the rate: 8N1 takes 10 bits a byte, 8E1 takes 11.
int AttemptWindowMs(int rate, Framing f, int turnaroundMs)
{
    const QByteArray probe = ProbeFrame();
    return LineTiming::FindProbeWindowMs(int(probe.size()), ExpectedReplyLength(probe), rate,
                                         LineTiming::BitsPerChar(f.parity != 'N', f.stopBits), turnaroundMs);
}

QString FramingText(int rate, Framing f)
{
    return QStringLiteral("%1 %2").arg(rate).arg(kd::FramingText(f));
}

// A code outside the module's tables is shown by its number, such as "(baud code 99)", so the line
// still tells what the module reported.
QString SaysText(const ModuleSays &s)
{
    const int32_t rate = RateOf(s.baud);
    const QString parity = ParityLetter(s.parity), stop = StopBitsText(s.stopBits);
    return QStringLiteral("%1 %2").arg(
        rate > 0 ? QString::number(rate) : QStringLiteral("(baud code %1)").arg(s.baud),
        kd::FramingText(LineFraming{}.dataBits, parity.isEmpty() ? QStringLiteral("(parity code %1)").arg(s.parity) : parity,
                        stop.isEmpty() ? QStringLiteral("(stop-bits code %1)").arg(s.stopBits) : stop));
}

bool Agrees(const ModuleSays &s, int rate, Framing f)
{
    // The PC side tries only 1 or 2 stop bits, so a module set to 1.5 agrees with an attempt at 2.
    // A stop-bits code past the table never agrees, whatever the attempt.
    const bool twoStopBits = s.stopBits != 0; // 1.5 or 2
    return RateOf(s.baud) == rate && ParityLetter(s.parity) == QLatin1Char(f.parity)
        && s.stopBits < StopBitsNames.size() && twoStopBits == (f.stopBits == 2);
}

FindResult FindModules(const FindOptions &o, const std::function<void(const QString &)> &progress)
{
    // The threads hold references to this and the locals below, which is why all of them are
    // joined before the function returns.
    StopSignal stop;
    std::mutex lock;
    const auto n = size_t(o.devices.size());
    // One slot for each port, sized before any thread starts and never resized after. A thread
    // touches only its own index, so these need no lock.
    std::vector<std::vector<Found>> found(n);
    std::vector<std::vector<SharedStation>> shared(n);
    std::vector<std::optional<LineError>> unopened(n);
    std::atomic<int> scanned{0};
    // `progress` and `attempted` are both called with this lock held, so they never run at the
    // same time, and one that blocks holds up every port.
    const auto say = [&](const QString &line) {
        std::lock_guard<std::mutex> g(lock);
        progress(line);
    };
    // With 6 framings and 8 rates a port has 48 attempts, and three ports make a total of 144.
    const size_t perPort = o.framings.size() * o.rates.size();
    size_t attemptsDone = 0, modulesFound = 0;
    // A port that ends early (not opened, lost, stopped) counts its rest as done.
    const auto ended = [&](size_t attempts, size_t modules) {
        std::lock_guard<std::mutex> g(lock);
        attemptsDone += attempts;
        modulesFound += modules;
        if (o.attempted)
            o.attempted(attemptsDone, n * perPort, modulesFound);
    };
    const QByteArray probe = ProbeFrame();
    const auto scan = [&](size_t i) {
        size_t left = perPort;
        size_t reported = 0;
        // Each attempt as it ends, and the port's rest when it ends.
        struct Tally
        {
            decltype(ended) &report;
            size_t &left;
            size_t &reported;
            const std::vector<Found> &found;
            const std::vector<SharedStation> &shared;
            void attempt()
            {
                // Both counts are unsigned: going below zero would wrap to a huge number of
                // attempts left.
                if (left == 0)
                    return;
                --left;
                report(1, modules());
            }
            size_t modules()
            {
                // Reports only what was added since the last report, as ended() sums over all
                // ports. With 1 already reported and 3 now held, it gives 2. A shared station
                // counts as one module here.
                const size_t now = found.size() + shared.size();
                const size_t added = now - reported;
                reported = now;
                return added;
            }
            // Runs on every way out of the scan, so the total is reached even when a port ends
            // early: a port that can't be opened reports all its attempts here at once.
            ~Tally() { report(left, modules()); }
        } tally{ended, left, reported, found[i], shared[i]};
        const QString &port = o.ports.at(qsizetype(i)), &device = o.devices.at(qsizetype(i));
        const QString name = port == device ? device : QStringLiteral("%1 (%2)").arg(port, device);
        SerialLine line;
        // The error is kept as well as said, because UnopenedText later judges all the failed
        // ports together.
        if (const LineError e = line.open(device); e != LineError::None) {
            say(QStringLiteral("%1: %2").arg(port, LineErrorText(device, e, line.errorNumber())));
            unopened[i] = e;
            return;
        }
        ++scanned;
        SerialTransport transport(line);
        for (const Framing &f : o.framings) {
            for (int rate : o.rates) {
                // An attempt is counted when the next one begins, so none of the `continue` paths
                // below has to do it. The first has nothing before it, and the last is left to the
                // destructor: of 48 attempts, 47 are counted here and 1 there.
                if (rate != o.rates.front() || &f != &o.framings.front())
                    tally.attempt();
                if (stop.raised())
                    return;
                const QString at = FramingText(rate, f);
                // Declared before the exchanger, whose callback refers to it, and made anew for
                // each attempt so that its times and try counts start afresh.
                std::optional<ExchangeLog> log;
                if (o.verbose)
                    log.emplace(rate, f.parity, f.stopBits,
                                [&](const QString &l) { say(QStringLiteral("%1 %2: %3").arg(port, at, l.trimmed())); });
                Exchanger exchanger(transport, [&](const char *direction, const QByteArray &bytes) {
                    if (log)
                        log->trace(direction, bytes, bytes);
                });
                const auto lost = [&] {
                    say(QStringLiteral("%1: %2").arg(port, LineErrorText(device, LineError::Lost, 0)));
                };
                const auto refused = [&](int station, int exception) {
                    say(QStringLiteral("%1: station %2 answers at %3 but refuses to tell its settings (%4): "
                                       "not a KD7263 module?")
                            .arg(name)
                            .arg(station)
                            .arg(at, ExceptionName(exception)));
                };
                const auto add = [&](int station, const Identity &m) {
                    const bool agrees = Agrees(m.says, rate, f);
                    found[i].push_back(Found{port, device, rate, f, station, m.id, m.says, agrees});
                    say(QStringLiteral("%1: station %2 answers at %3").arg(name).arg(station).arg(at));
                    if (!agrees)
                        say(QStringLiteral("%1: the module says it runs at %2, but answered at %3")
                                .arg(port, SaysText(m.says), at));
                    // Other threads notice this only at their next wait or check, so a second port
                    // may still add its module: the result can hold more than one even without
                    // `all`.
                    if (!o.all)
                        stop.raise();
                };
                // Nothing heard at the last rate may be taken at this one.
                transport.discardInput();
                const LineError set =
                    transport.configure({rate, ParityOf(f.parity), LineTiming::DataBits, f.stopBits}, o.turnaroundMs);
                if (set == LineError::Refused)
                    continue; // the adapter cannot run this one
                // Any error other than a refused setting concerns the port itself, so its
                // remaining attempts are given up.
                if (set != LineError::None) {
                    say(QStringLiteral("%1: %2").arg(port, LineErrorText(device, set, line.errorNumber())));
                    return;
                }
                // A reply that has come by then is taken whole; silence ends the rate at once.
                const Answer a = exchanger.ask(probe, AttemptWindowMs(rate, f, o.turnaroundMs), stop.fd());
                if (a.outcome == Outcome::Damaged) {
                    // Overlapping replies: never one clean, so each station is asked alone.
                    say(QStringLiteral("%1: damaged replies at %2, as when several modules answer at once: "
                                       "asking each station")
                            .arg(name, at));
                    const int window = ScanWindowMs(rate, f, o.scanTurnaroundMs);
                    const BusScan bus = ScanStations(
                        [&](const QByteArray &request) { return exchanger.ask(request, window, stop.fd()); },
                        AllStations(), o.all ? 0 : 1,
                        [&](size_t, const StationAnswer *s) {
                            // A null `s` adds and says nothing.
                            if (s && s->kind == StationAnswer::Kind::Module)
                                add(s->station, s->identity);
                            else if (s && s->kind == StationAnswer::Kind::Shared) {
                                shared[i].push_back({port, device, rate, f, s->station});
                                say(QStringLiteral("%1: %2").arg(name, SharedText(s->station)));
                            } else if (s)
                                refused(s->station, s->exception);
                        });
                    if (bus.ended == Outcome::Lost)
                        lost();
                    // A lost line ends the port, and so does a stop, which add() may have raised
                    // during this very scan.
                    if (bus.ended == Outcome::Lost || stop.raised())
                        return;
                    if (bus.answers.empty())
                        say(QStringLiteral("%1: no station answered alone at %2: modules slower than the scan "
                                           "allows? (--turnaround)")
                                .arg(name, at));
                    // The damaged reply must not reach the code below, which reads a station
                    // number out of the frame.
                    continue;
                }
                // A refusal goes on as well as a reply: it too comes from a station, and its frame
                // begins with that station's number.
                if (a.outcome != Outcome::Reply && a.outcome != Outcome::Refused) {
                    if (a.outcome == Outcome::Lost)
                        lost();
                    if (a.outcome == Outcome::Lost || a.outcome == Outcome::Stopped)
                        return;
                    continue;
                }
                const auto station = uint8_t(a.frame.at(0));
                // Asks the station by its own number, so that a reply is not taken for a module on
                // the strength of the probe alone.
                const Answer c = exchanger.exchange(IdentityRequest(station), 0, 1, stop.fd());
                if (c.outcome == Outcome::Stopped)
                    return;
                // The station is reported but not added to the found ones, and the scan goes on
                // with the next rate.
                if (c.outcome == Outcome::Refused) {
                    refused(station, c.exception);
                    continue;
                }
                if (c.outcome != Outcome::Reply) {
                    say(QStringLiteral("%1: a reply at %2 went unconfirmed: a late answer to an earlier probe? "
                                       "(a slow module: try --turnaround)")
                            .arg(name, at));
                    continue;
                }
                add(station, IdentityOf(c.frame));
                if (stop.raised())
                    return;
            }
        }
        // Not said after a stop, since the port was then not tried to its end.
        if (!stop.raised() && found[i].empty() && shared[i].empty())
            say(QStringLiteral("%1: no answer").arg(name));
    };
    std::vector<std::thread> threads;
    for (size_t i = 0; i < n; ++i)
        threads.emplace_back(scan, i);
    // Joining also makes the slots complete, so they are read below without the lock.
    for (std::thread &t : threads)
        t.join();
    FindResult r;
    for (size_t i = 0; i < n; ++i) {
        r.found.insert(r.found.end(), found[i].begin(), found[i].end());
        r.shared.insert(r.shared.end(), shared[i].begin(), shared[i].end());
        if (unopened[i])
            r.unopened.push_back(*unopened[i]);
    }
    r.scanned = scanned;
    return r;
}

QString UnopenedText(const FindResult &r)
{
    const auto count = [&](LineError e) { return int(std::count(r.unopened.begin(), r.unopened.end(), e)); };
    const int permission = count(LineError::Permission), busy = count(LineError::Busy);
    // Speaks only when permission and busy explain every failure. With two ports denied, one busy
    // and one failed otherwise, 3 is not 4 and the text stays empty.
    if (r.unopened.empty() || permission + busy != int(r.unopened.size()))
        return {};
    const auto ports = [](int n) { return Counted(n, "port"); };
    QString why;
    if (busy == 0)
        why = QStringLiteral("permission denied: %1").arg(LineErrorMend(LineError::Permission));
    else if (permission == 0)
        why = QStringLiteral("held by another program (the window?): %1").arg(LineErrorMend(LineError::Busy));
    else
        why = QStringLiteral("%1 for want of permission (%2), %3 held by another program (%4)")
                  .arg(ports(permission), LineErrorMend(LineError::Permission), ports(busy),
                       LineErrorMend(LineError::Busy));
    // `scanned` counts the ports that opened. At 0 nothing was searched, so the text must not say
    // that no module answered.
    return r.scanned == 0
        ? QStringLiteral("no port could be opened: %1").arg(why)
        : QStringLiteral("no module answered, and %1 could not be opened: %2").arg(ports(int(r.unopened.size())), why);
}

} // namespace kd::cli
