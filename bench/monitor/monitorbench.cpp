// The monitor's framing against a known line: exchanges of this module's
// kind at a rate, delivered as a USB adapter hands bytes over (lumps after
// random 0-20 ms delays, the simulator tap's model), framed and paired by
// the monitor's framer and, for reference, by a framer that splits by
// silence alone. Prints misframed frames and mis-paired exchanges of each.
//
// With --feed PATH it writes the same kind of line to PATH in real time,
// fully loaded, for SECONDS (the CPU part of scripts/bench-monitor.sh).
//
//   kd7263-monitorbench [--exchanges N] [--baud R] [--seed S]
//   kd7263-monitorbench --feed PATH [--seconds T] [--baud R]

#include "busframer.h"
#include "frames.h"
#include "frametext.h"
#include "linetiming.h"
#include "registermap.h"
#include "replydecode.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <random>
#include <thread>
#include <unistd.h>

using namespace kd;

namespace {

constexpr int MaxAdapterDelayMs = 20;
constexpr int BitsPerChar = 10; // 8N1

struct Truth
{
    QByteArray request, reply; // reply empty: none came
};

struct Line
{
    std::vector<std::pair<double, char>> bytes; // each with when it has crossed the wire
    std::vector<Truth> exchanges;
};

QByteArray Reply(const QByteArray &request, std::mt19937 &rng)
{
    QByteArray r;
    const uint8_t fn = uint8_t(request.at(1));
    if (std::uniform_int_distribution<int>(0, 99)(rng) < 3) {
        r = request.left(1) + char(fn | Fn::ExceptionFlag) + char(0x02);
    } else if (fn == Fn::ReadHolding) {
        const int n = WordAt(request, 4);
        r = request.left(2) + char(2 * n);
        for (int i = 0; i < 2 * n; ++i)
            r += char(std::uniform_int_distribution<int>(0, 255)(rng));
    } else {
        r = request.left(6);
    }
    AppendCrc(r);
    return r;
}

QByteArray Request(std::mt19937 &rng)
{
    const auto &map = RegisterMap();
    const ParamInfo &p = map[size_t(std::uniform_int_distribution<int>(0, ParamCount - 3)(rng))];
    const uint8_t station = uint8_t(std::uniform_int_distribution<int>(1, 3)(rng));
    const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
    if (kind < 6 || !writable(p))
        return ReadHoldingFrame(station, p.reg,
                                p.perChannel ? uint16_t(std::uniform_int_distribution<int>(1, 4)(rng)) : 1);
    if (kind < 8 || !p.perChannel)
        return WriteSingleFrame(station, p.reg, uint16_t(rng()));
    return WriteMultipleFrame(station, p.reg, {uint16_t(rng()), uint16_t(rng()), uint16_t(rng()), uint16_t(rng())});
}

// `count` exchanges: the master waits the frame silence (and up to 5 ms
// more) before each request, a module the silence and 1-20 ms more to
// answer; one in 50 does not answer.
Line MakeLine(int count, int baud, std::mt19937 &rng, bool full)
{
    Line line;
    const double perByte = BitsPerChar * 1000.0 / baud;
    // Fully loaded: every bit time carries a byte, frames glued together.
    const double silence = full ? 0 : LineTiming::FrameSilenceMs(baud, BitsPerChar);
    double t = 0;
    const auto put = [&](const QByteArray &frame) {
        for (char c : frame)
            line.bytes.emplace_back(t += perByte, c);
    };
    std::uniform_real_distribution<double> gap(0, full ? 0 : 5), turnaround(full ? 0 : 1, full ? 0 : 20);
    for (int i = 0; i < count; ++i) {
        Truth x;
        x.request = Request(rng);
        t += silence + gap(rng);
        put(x.request);
        if (full || std::uniform_int_distribution<int>(0, 49)(rng) != 0) {
            x.reply = Reply(x.request, rng);
            t += silence + turnaround(rng);
            put(x.reply);
        } else {
            t += 100; // the master's time-out
        }
        line.exchanges.push_back(x);
    }
    return line;
}

// Lumps of the bytes the wire has carried by each random delivery time.
std::vector<std::pair<double, QByteArray>> Deliveries(const Line &line, std::mt19937 &rng)
{
    std::vector<std::pair<double, QByteArray>> out;
    std::uniform_int_distribution<int> delay(0, MaxAdapterDelayMs);
    double t = 0;
    size_t i = 0;
    while (i < line.bytes.size()) {
        t += delay(rng);
        QByteArray lump;
        for (; i < line.bytes.size() && line.bytes[i].first <= t; ++i)
            lump += line.bytes[i].second;
        if (!lump.isEmpty())
            out.emplace_back(t, lump);
    }
    return out;
}

using Counts = std::map<QByteArray, int>;

QByteArray Key(const QByteArray &request, const QByteArray &reply)
{
    return request.toHex() + '/' + reply.toHex();
}

struct Result
{
    Counts frames, exchanges;
};

void Collect(Result &r, ExchangePairer &pairer)
{
    for (const BusExchange &e : pairer.take())
        if (e.status == BusExchange::Status::Ok || e.status == BusExchange::Status::Exception
            || e.status == BusExchange::Status::NoReply)
            ++r.exchanges[Key(e.request, e.reply)];
}

Result Structural(const std::vector<std::pair<double, QByteArray>> &in, double replyTimeoutMs)
{
    Result r;
    BusFramer framer(LineTiming::DefaultTurnaroundMs);
    ExchangePairer pairer(replyTimeoutMs);
    const auto drain = [&] {
        for (const BusFrame &f : framer.take()) {
            if (f.role == BusFrame::Role::Request || f.role == BusFrame::Role::Reply
                || f.role == BusFrame::Role::Exception)
                ++r.frames[f.bytes.toHex()];
            pairer.add(f);
        }
        Collect(r, pairer);
    };
    for (const auto &[t, lump] : in) {
        framer.idle(t);
        pairer.idle(t);
        drain();
        framer.feed(lump, t);
        drain();
    }
    framer.idle(1e18);
    drain();
    pairer.finish();
    Collect(r, pairer);
    return r;
}

// The reference: a frame ends where the bytes paused for the frame silence;
// a frame with a right CRC after a request of the same station and function
// is its reply, any other a request.
Result BySilence(const std::vector<std::pair<double, QByteArray>> &in, int baud, double replyTimeoutMs)
{
    Result r;
    ExchangePairer pairer(replyTimeoutMs);
    const double silence = LineTiming::FrameSilenceMs(baud, BitsPerChar);
    QByteArray buf;
    double last = 0;
    std::optional<QByteArray> pending;
    const auto cut = [&] {
        if (buf.isEmpty())
            return;
        BusFrame f;
        f.bytes = buf;
        f.startMs = f.endMs = last;
        const bool crc = ReplyAccepted(buf);
        const bool answers = crc && pending && buf.at(0) == pending->at(0)
            && (uint8_t(buf.at(1)) & ~Fn::ExceptionFlag) == uint8_t(pending->at(1));
        if (!crc)
            f.role = pending ? BusFrame::Role::Damaged : BusFrame::Role::Unframed;
        else if (answers)
            f.role = (uint8_t(buf.at(1)) & Fn::ExceptionFlag) ? BusFrame::Role::Exception : BusFrame::Role::Reply;
        else
            f.role = BusFrame::Role::Request;
        if (crc)
            ++r.frames[buf.toHex()];
        if (f.role == BusFrame::Role::Request)
            pending = buf;
        else
            pending.reset();
        pairer.add(f);
        buf.clear();
    };
    for (const auto &[t, lump] : in) {
        if (t - last >= silence)
            cut();
        pairer.idle(t);
        buf += lump;
        last = t;
        Collect(r, pairer);
    }
    cut();
    pairer.finish();
    Collect(r, pairer);
    return r;
}

int Missing(const Counts &want, const Counts &got)
{
    int n = 0;
    for (const auto &[k, c] : want) {
        const auto it = got.find(k);
        n += std::max(0, c - (it == got.end() ? 0 : it->second));
    }
    return n;
}

int Feed(const QString &path, double seconds, int baud, std::mt19937 &rng)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NOCTTY);
    if (fd < 0) {
        std::perror("open");
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    double lineMs = 0;
    while (lineMs < seconds * 1000) {
        const Line chunk = MakeLine(100, baud, rng, true);
        for (const auto &[t, lump] : Deliveries(chunk, rng)) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t((lineMs + t) * 1000)));
            if (::write(fd, lump.constData(), size_t(lump.size())) != lump.size()) {
                std::perror("write");
                return 1;
            }
        }
        lineMs += chunk.bytes.back().first;
    }
    ::close(fd);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const auto take = [&](const char *name, const QString &fallback) {
        const qsizetype at = args.indexOf(QLatin1String(name));
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
    };
    const int baud = take("--baud", QStringLiteral("115200")).toInt();
    std::mt19937 rng(take("--seed", QStringLiteral("7263")).toUInt());
    if (args.contains(QLatin1String("--feed")))
        return Feed(take("--feed", {}), take("--seconds", QStringLiteral("20")).toDouble(), baud, rng);

    const int count = take("--exchanges", QStringLiteral("100000")).toInt();
    const Line line = MakeLine(count, baud, rng, false);
    const auto in = Deliveries(line, rng);
    Result truth;
    for (const Truth &x : line.exchanges) {
        ++truth.frames[x.request.toHex()];
        if (!x.reply.isEmpty())
            ++truth.frames[x.reply.toHex()];
        ++truth.exchanges[Key(x.request, x.reply)];
    }
    const double timeout =
        LineTiming::WireTimeMs(256, baud, BitsPerChar) + LineTiming::DefaultTurnaroundMs + LineTiming::HostMarginMs;
    const Result structural = Structural(in, timeout);
    const Result silence = BySilence(in, baud, timeout);
    int frames = 0;
    for (const auto &[bytes, n] : truth.frames)
        frames += n;
    std::printf("%d exchanges (%d frames) at %d bit/s in %zu lumps (0-%d ms apart)\n", count, frames, baud, in.size(),
                MaxAdapterDelayMs);
    std::printf("%-22s %16s %16s\n", "framer", "misframed frames", "wrong exchanges");
    for (const auto &[name, r] :
         {std::pair<const char *, const Result &>{"structure (monitor)", structural}, {"silence alone", silence}})
        std::printf("%-22s %16d %16d\n", name, Missing(truth.frames, r.frames), Missing(truth.exchanges, r.exchanges));
    return 0;
}
