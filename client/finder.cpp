/*
 * Looks for modules on several serial ports at once by sending a probe under each framing and rate
 * until something answers. FindModules runs one thread per port, and a probe's reply counts as a
 * module only once the station it names has also answered an identity request. Garbled replies
 * lead to asking each station alone, and signs of a late reply lead back to the attempts it may
 * belong to. The threads share a stop signal, which ends the waits on all ports, and a mutex
 * around the callbacks and running totals. Results go into one slot per port and are merged after
 * the threads are joined.
 */
#include "finder.h"

#include "bus.h"
#include "exchange.h"
#include "frames.h"
#include "registermap.h"
#include "wake.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace kd::client {

namespace {

// How many attempts back a late answer is sought.
constexpr size_t LateAttemptsKept = 3;

// The parity letter and stop bits of the module's codes, as FramingText
// writes them; empty for a code it lacks.
QString ParityLetter(uint16_t code)
{
    const char letter = ParityLetterOfCode(code);
    return letter ? QString(QLatin1Char(letter)) : QString();
}

// Dropping ".0" turns a name such as "2.0" into "2" and leaves "1.5" as it is.
QString StopBitsText(uint16_t code)
{
    return code < StopBitsNames.size() ? QString::fromLatin1(StopBitsNames[code]).remove(QLatin1String(".0"))
                                       : QString();
}

// 0 stands for a code past the end of the table; SaysText tests for it and shows the raw code
// instead.
int32_t RateOf(uint16_t code)
{
    return code < ModuleBaudRates.size() ? ModuleBaudRates[code] : 0;
}

// The port's own serial line.
class SerialProbeLine final : public ProbeLine
{
public:
    LineError open(const QString &device) override { return m_line.open(device); }
    int errorNumber() const override { return m_line.errorNumber(); }
    // Goes through the transport rather than straight to the line, because the transport keeps the
    // rate and character length from which its deadlines and silences are worked out.
    LineError configure(const LineSettings &s, int turnaroundMs) override { return m_t.configure(s, turnaroundMs); }

    void discardInput() override { m_t.discardInput(); }
    QByteArray wrap(const QByteArray &frame) override { return m_t.wrap(frame); }
    bool send(const QByteArray &bytes, Outcome *error) override { return m_t.send(bytes, error); }
    bool waitReadable(int ms, int wakeFd) override { return m_t.waitReadable(ms, wakeFd); }
    bool receive(QByteArray &into) override { return m_t.receive(into); }
    QByteArray unwrap(const QByteArray &received) const override { return m_t.unwrap(received); }
    int deadlineMs(int requestBytes, int replyBytes) const override { return m_t.deadlineMs(requestBytes, replyBytes); }
    int quietMs() const override { return m_t.quietMs(); }
    int quietBeforeMs() const override { return m_t.quietBeforeMs(); }
    int earliestReplyMs(int requestBytes) const override { return m_t.earliestReplyMs(requestBytes); }
    int wireMs(int bytes) const override { return m_t.wireMs(bytes); }

private:
    SerialLine m_line;
    // Holds a reference to m_line, so it must stay declared after it: built later, destroyed
    // first.
    SerialTransport m_t{m_line};
};

} // namespace

// The order is a search order: FindModules tries all its rates under one framing before it takes
// the next.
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

// The framing matters because a parity bit or a second stop bit lengthens each character, and so
// the time the probe takes on the wire. goBack passes a larger turnaround here to get a longer
// window for the same rate.
int AttemptWindowMs(int rate, Framing f, int turnaroundMs)
{
    const QByteArray probe = ProbeFrame();
    return LineTiming::FindProbeWindowMs(int(probe.size()), rate, LineTiming::BitsPerChar(f.parity != 'N', f.stopBits),
                                         turnaroundMs);
}

// With a turnaround of 50 ms and a window of 100 ms, an answer seen 130 ms after the probe is 30
// late, which gives 80 plus the host margin. One seen at 100 ms or sooner gives 0, and goBack then
// skips that attempt.
int LateTurnaroundMs(int turnaroundMs, int sinceProbeMs, int windowMs)
{
    const int late = sinceProbeMs - windowMs;
    if (late <= 0)
        return 0;
    // A module and adapter late once may be a little later again (an
    // adapter's latency timer, a busy host): the host's margin on top.
    return turnaroundMs + late + LineTiming::HostMarginMs;
}

QString FramingText(int rate, Framing f)
{
    return QStringLiteral("%1 %2").arg(rate).arg(kd::FramingText(f));
}

QString SaysText(const ModuleSays &s)
{
    const int32_t rate = RateOf(s.baud);
    const QString parity = ParityLetter(s.parity), stop = StopBitsText(s.stopBits);
    // Each setting falls back on its own, so one unknown code shows as "(parity code N)" while the
    // others still read normally.
    return QStringLiteral("%1 %2").arg(
        rate > 0 ? QString::number(rate) : QStringLiteral("(baud code %1)").arg(s.baud),
        kd::FramingText(LineFraming{}.dataBits, parity.isEmpty() ? QStringLiteral("(parity code %1)").arg(s.parity) : parity,
                        stop.isEmpty() ? QStringLiteral("(stop-bits code %1)").arg(s.stopBits) : stop));
}

bool Agrees(const ModuleSays &s, int rate, Framing f)
{
    const bool twoStopBits = s.stopBits != 0; // 1.5 or 2
    // An unknown baud code gives 0 and an unknown parity code an empty string, so neither matches
    // a real setting. Stop bits need the range check: an unknown code is not zero and would
    // otherwise pass for two stop bits.
    return RateOf(s.baud) == rate && ParityLetter(s.parity) == QLatin1Char(f.parity)
        && s.stopBits < StopBitsNames.size() && twoStopBits == (f.stopBits == 2);
}

// `o.ports` and `o.devices` are read by the same index, so `ports` needs an entry for each device.
// `progress` is called without a check for being empty, from the scanning threads, one call at a
// time under the lock; a slow one holds up the other ports. Returns only after all threads have
// ended.
FindResult FindModules(const FindOptions &o, const std::function<void(const FindEvent &)> &progress)
{
    WakeSignal stop; // wakes every scanning thread once the scan is over
    std::mutex lock;
    const auto n = size_t(o.devices.size());
    // Sized before the threads start and never resized, so each thread can fill its own slot
    // without the lock; the slots are merged only after the join.
    std::vector<std::vector<Found>> found(n);
    std::vector<std::vector<SharedStation>> shared(n);
    std::vector<std::optional<LineError>> unopened(n);
    std::atomic<int> scanned{0};
    const auto tell = [&](const FindEvent &e) {
        std::lock_guard<std::mutex> g(lock);
        progress(e);
    };
    // Six framings at eight rates make 48 attempts a port, so two ports report progress out of 96.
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
    const TickCounter clock = o.clock ? o.clock : TickCounter(GetTickCount);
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
                // `left` is unsigned: going below zero would wrap it to a huge count.
                if (left == 0)
                    return;
                --left;
                report(1, modules());
            }
            size_t modules()
            {
                // Both lists only grow, so the difference is what came since the last report:
                // three now with one reported gives two.
                const size_t now = found.size() + shared.size();
                const size_t added = now - reported;
                reported = now;
                return added;
            }
            // Runs on every return from the scan, so the total is always reached. A line lost in
            // the fifth of 48 attempts has reported four one by one, and the other 44 are counted
            // here.
            ~Tally() { report(left, modules()); }
        } tally{ended, left, reported, found[i], shared[i]};
        const QString &port = o.ports.at(qsizetype(i)), &device = o.devices.at(qsizetype(i));
        const auto event = [&](FindEvent::Kind kind) { return FindEvent{kind, port, device}; };
        // Each thread has a line of its own, so only the callbacks and totals need the lock.
        const std::unique_ptr<ProbeLine> line = o.line ? o.line() : std::make_unique<SerialProbeLine>();
        ProbeLine &transport = *line;
        if (const LineError e = transport.open(device); e != LineError::None) {
            FindEvent u = event(FindEvent::Kind::Unopened);
            u.line = e;
            u.errorNumber = transport.errorNumber();
            tell(u);
            unopened[i] = e;
            return;
        }
        // Counted after the open, so ports that failed to open are left out of `scanned`.
        ++scanned;
        // The attempt before this one: where a late answer to it is sought.
        struct Previous
        {
            int rate;
            Framing framing;
            uint32_t probedAt;
            int windowMs;
        };
        std::vector<Previous> earlier; // the latest last, at most LateAttemptsKept

        for (const Framing &f : o.framings) {
            for (int rate : o.rates) {
                // Each attempt is counted when the next begins, which covers every `continue`
                // below in one place. The first has none before it, and the last is left to the
                // tally's destructor.
                if (rate != o.rates.front() || &f != &o.framings.front())
                    tally.attempt();
                if (stop.raised())
                    return;
                // An event of this attempt.
                const auto at = [&](FindEvent::Kind kind, int station = 0) {
                    FindEvent e = event(kind);
                    e.rate = rate;
                    e.framing = f;
                    e.station = station;
                    return e;
                };
                // Made before the exchanger and gone after it: what waits is shown at the attempt's end.
                const std::unique_ptr<ExchangeTrace> trace = o.trace ? o.trace(rate, f, port) : nullptr;
                // When the probe's exchange first dropped bytes as come too soon for it.
                std::optional<uint32_t> droppedAt;
                // The callback is given even when no trace is wanted, because it also notes the
                // time of the first drop.
                Exchanger exchanger(
                    transport,
                    [&](const char *direction, const QByteArray &bytes) {
                        // Only the first drop is kept, as the nearest to when the late reply came
                        // in.
                        if (!droppedAt && std::strcmp(direction, "DROPPED") == 0)
                            droppedAt = clock();
                        if (trace)
                            trace->frame(direction, bytes, bytes);
                    },
                    clock);
                const auto lost = [&] { tell(event(FindEvent::Kind::Lost)); };
                const auto refused = [&](int station, int exception) {
                    FindEvent e = at(FindEvent::Kind::Refused, station);
                    e.exception = exception;
                    tell(e);
                };
                // The rate and framing are passed in because goBack finds modules at an earlier
                // attempt's settings, not at those of the current one.
                const auto add = [&](int station, const Identity &m, int foundRate, Framing foundFraming) {
                    const bool agrees = Agrees(m.says, foundRate, foundFraming);
                    found[i].push_back(Found{port, device, foundRate, foundFraming, station, m.id, m.says, agrees});
                    earlier.clear(); // what comes after it is no late answer to seek
                    FindEvent answered = at(FindEvent::Kind::Answered, station);
                    answered.rate = foundRate;
                    answered.framing = foundFraming;
                    tell(answered);
                    if (!agrees) {
                        FindEvent e = answered;
                        e.kind = FindEvent::Kind::Disagrees;
                        e.says = m.says;
                        tell(e);
                    }
                    // The stop is shared, so unless all modules are wanted, the first one found on
                    // any port ends the scan on every port.
                    if (!o.all)
                        stop.raise();
                };
                // A late answer to an attempt since the last answer, seen at `seenAt`
                // (a module busy replying ignores the probes meanwhile): those again,
                // the latest first, each allowing the lateness seen. True: the port is done.
                const auto goBack = [&](uint32_t seenAt) {
                    // The loop runs over this separate list because `add` clears `earlier` while
                    // it is still going.
                    const std::vector<Previous> tried = std::move(earlier);
                    earlier.clear(); // once for each answer
                    for (auto p = tried.rbegin(); p != tried.rend(); ++p) {
                        // Seen at 1230, with windows of 100 ms, a probe sent at 1100 is 30 ms late
                        // and one sent at 1000 is 130 late, so older attempts get more allowance.
                        // The unsigned difference stays right when the tick counter wraps.
                        const int allowance = LateTurnaroundMs(o.turnaroundMs, int(seenAt - p->probedAt), p->windowMs);
                        if (allowance <= 0)
                            continue;
                        FindEvent back = at(FindEvent::Kind::WentBack);
                        back.rate = p->rate;
                        back.framing = p->framing;
                        back.turnaroundMs = allowance;
                        tell(back);
                        transport.discardInput();
                        const Framing &pf = p->framing;
                        if (transport.configure({p->rate, ParityOf(pf.parity), LineTiming::DataBits, pf.stopBits},
                                                allowance)
                            != LineError::None)
                            continue;
                        // The window uses the same allowance as the configure above, so that a
                        // module just as late as before is now heard in time.
                        const Answer b = exchanger.ask(probe, AttemptWindowMs(p->rate, pf, allowance), stop.fd());
                        if (b.outcome == Outcome::Lost)
                            lost();
                        if (b.outcome == Outcome::Lost || b.outcome == Outcome::Stopped)
                            return true;
                        if (b.outcome != Outcome::Reply)
                            continue;
                        const auto station = uint8_t(b.frame.at(0));
                        // The 0 takes the transport's own deadline, which already includes the
                        // allowance set above.
                        const Answer c = exchanger.exchange(IdentityRequest(station), 0, 1, stop.fd());
                        if (c.outcome == Outcome::Stopped)
                            return true;
                        if (c.outcome == Outcome::Reply) {
                            add(station, IdentityOf(c.frame), p->rate, pf);
                            return stop.raised();
                        }
                    }
                    // The line may still be set to an older attempt's rate. Callers that go on do
                    // so to an attempt that configures it again.
                    return stop.raised();
                };
                // What came since the last attempt's window is a late answer to it;
                // nothing heard at the last rate may be taken at this one.
                QByteArray since;
                if (!transport.receive(since)) {
                    lost();
                    return;
                }
                if (!since.isEmpty() && goBack(clock()))
                    return;
                transport.discardInput();
                const LineError set =
                    transport.configure({rate, ParityOf(f.parity), LineTiming::DataBits, f.stopBits}, o.turnaroundMs);
                if (set == LineError::Refused)
                    continue; // the adapter cannot run this one
                if (set != LineError::None) {
                    FindEvent e = at(FindEvent::Kind::Unset);
                    e.line = set;
                    e.errorNumber = transport.errorNumber();
                    tell(e);
                    return;
                }
                // A reply that has come by then is taken whole; silence ends the rate at once.
                const int window = AttemptWindowMs(rate, f, o.turnaroundMs);
                // Kept without the current attempt: if this probe turns out to have met an older
                // reply, goBack must search the attempts before it.
                const std::vector<Previous> before = earlier;
                const uint32_t probedAt = clock();
                if (earlier.size() == LateAttemptsKept)
                    earlier.erase(earlier.begin());
                earlier.push_back(Previous{rate, f, probedAt, window});
                const Answer a = exchanger.ask(probe, window, stop.fd());
                // Taken before the identity exchange below, whose time would otherwise count as
                // lateness.
                const uint32_t seenAt = clock();
                if (a.outcome == Outcome::Damaged) {
                    // Overlapping replies: never one clean, so each station is asked alone.
                    tell(at(FindEvent::Kind::Overlapping));
                    const int window = ScanWindowMs(rate, f, o.scanTurnaroundMs);
                    const BusScan bus = ScanStations(
                        [&](const QByteArray &request) { return exchanger.ask(request, window, stop.fd()); },
                        AllStations(), o.all ? 0 : 1,
                        [&](size_t, const StationAnswer *s) {
                            if (s && s->kind == StationAnswer::Kind::Module)
                                add(s->station, s->identity, rate, f);
                            else if (s && s->kind == StationAnswer::Kind::Shared) {
                                // Kept apart from `found` and raises no stop, yet it counts in the
                                // progress total and keeps NoAnswer from being told.
                                shared[i].push_back({port, device, rate, f, s->station});
                                tell(at(FindEvent::Kind::Shared, s->station));
                            } else if (s)
                                refused(s->station, s->exception);
                        });
                    if (bus.ended == Outcome::Lost)
                        lost();
                    if (bus.ended == Outcome::Lost || stop.raised())
                        return;
                    if (bus.answers.empty())
                        tell(at(FindEvent::Kind::NoneAlone));
                    continue;
                }
                // A refusal also comes from a station, so it goes on to the identity request just
                // as a reply does.
                if (a.outcome != Outcome::Reply && a.outcome != Outcome::Refused) {
                    if (a.outcome == Outcome::Lost)
                        lost();
                    if (a.outcome == Outcome::Lost || a.outcome == Outcome::Stopped)
                        return;
                    // A reply to the attempt before, come before this probe could be answered.
                    if (droppedAt && !before.empty()) {
                        earlier = before;
                        // The time of the drop, not of the window's end: the rest of the window
                        // spent waiting would be added to the lateness.
                        if (goBack(*droppedAt))
                            return;
                    }
                    continue;
                }
                const auto station = uint8_t(a.frame.at(0));
                const Answer c = exchanger.exchange(IdentityRequest(station), 0, 1, stop.fd());
                if (c.outcome == Outcome::Stopped)
                    return;
                if (c.outcome == Outcome::Refused) {
                    refused(station, c.exception);
                    continue;
                }
                if (c.outcome == Outcome::Lost) {
                    lost();
                    return;
                }
                // The probe was answered but the station does not confirm at this rate, so the
                // reply may belong to an earlier attempt.
                if (c.outcome != Outcome::Reply) {
                    tell(at(FindEvent::Kind::Unconfirmed, station));
                    if (!before.empty()) {
                        earlier = before;
                        if (goBack(seenAt))
                            return;
                    }
                    continue;
                }
                add(station, IdentityOf(c.frame), rate, f);
                // When all modules are wanted the loop goes on, since others on the port may use
                // different settings.
                if (stop.raised())
                    return;
            }
        }
        if (!stop.raised() && found[i].empty() && shared[i].empty())
            tell(event(FindEvent::Kind::NoAnswer));
    };
    // A cancel raises the scan's own stop, which every wait listens to.
    std::atomic<bool> cancelled{false};
    std::thread watcher;
    if (o.cancelFd >= 0)
        watcher = std::thread([&] {
            // A cancel that comes once the scan has already stopped is not recorded as one.
            if (WaitRaised(o.cancelFd, stop.fd()) == 0 && !stop.raised()) {
                cancelled = true;
                stop.raise();
            }
        });
    std::vector<std::thread> threads;
    for (size_t i = 0; i < n; ++i)
        threads.emplace_back(scan, i);
    for (std::thread &t : threads)
        t.join();
    // Needed even when every port ran to its end: the watcher waits for this or a cancel, and
    // without it the join below could block forever.
    stop.raise();
    if (watcher.joinable())
        watcher.join();
    FindResult r;
    r.cancelled = cancelled;
    // Merging by index keeps the results in port order, whichever thread ended first; after a
    // cancel, what was found until then is still returned.
    for (size_t i = 0; i < n; ++i) {
        r.found.insert(r.found.end(), found[i].begin(), found[i].end());
        r.shared.insert(r.shared.end(), shared[i].begin(), shared[i].end());
        if (unopened[i])
            r.unopened.push_back(*unopened[i]);
    }
    r.scanned = scanned;
    return r;
}

} // namespace kd::client
