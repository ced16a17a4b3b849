#pragma once
// A serial line and the module on it, on a clock of their own, for the
// client's exchange engine: each request goes to `answer`, which says what
// the peer sends back and when; waits move the clock to the next byte due
// (or by their whole length) and never sleep. The line's timing is that of
// a real line at `rate` (8N1), so the engine's deadlines are the real ones.

#include "exchange.h"
#include "frames.h"
#include "linetiming.h"

#include <QByteArray>
#include <QList>
#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace kd::fake {

struct Due
{
    uint32_t at; // on the wire's clock
    QByteArray bytes;
};

class FakeWire final : public client::Transport
{
public:
    // What the peer sends for `request` written at `now`.
    using Answer = std::function<std::vector<Due>(const QByteArray &request, uint32_t now)>;

    explicit FakeWire(int32_t rate = 9600) : m_rate(rate) {}

    uint32_t now = 1000;
    Answer answer;
    QList<QByteArray> sent;
    QList<uint32_t> sentAt;
    int turnaroundMs = 100; // what the deadline allows the module
    std::optional<uint32_t> breaksAt; // the adapter is pulled then
    int earliestMs = -1;              // as a serial line (-1), or 0 as a pseudo-terminal

    // Bytes that come at `at` whatever is asked (noise, another master).
    void inject(uint32_t at, const QByteArray &bytes) { schedule({at, bytes}); }
    TickCounter clock()
    {
        return [this] { return now; };
    }
    // The wire time of `bytes` characters at this rate.
    int wire(int bytes) const { return LineTiming::WireTimeMs(bytes, m_rate, 10); }
    int silence() const { return LineTiming::FrameSilenceMs(m_rate, 10); }

    void discardInput() override { take(); }
    QByteArray wrap(const QByteArray &frame) override { return frame; }
    bool send(const QByteArray &bytes, client::Outcome *) override
    {
        sent << bytes;
        sentAt << now;
        if (answer)
            for (const Due &d : answer(bytes, now))
                schedule(d);
        return true;
    }
    bool waitReadable(int ms, int) override
    {
        if (breaksAt && *breaksAt <= now + uint32_t(std::max(0, ms))) {
            now = std::max(now, *breaksAt);
            return true; // a broken line is readable: its read fails
        }
        if (!m_due.empty() && m_due.front().at <= now + uint32_t(std::max(0, ms))) {
            now = std::max(now, m_due.front().at);
            return true;
        }
        now += uint32_t(std::max(0, ms));
        return false;
    }
    bool receive(QByteArray &into) override
    {
        if (breaksAt && int32_t(now - *breaksAt) >= 0)
            return false;
        into += take();
        return true;
    }
    QByteArray unwrap(const QByteArray &received) const override { return received; }
    int deadlineMs(int requestBytes, int replyBytes) const override
    {
        return LineTiming::ReplyDeadlineMs(requestBytes, replyBytes, m_rate, 10, turnaroundMs)
            + LineTiming::HostMarginMs;
    }
    int quietMs() const override { return silence() + LineTiming::HostMarginMs; }
    int quietBeforeMs() const override { return silence(); }
    int earliestReplyMs(int) const override { return earliestMs >= 0 ? earliestMs : std::max(0, silence() - 1); }
    int wireMs(int bytes) const override { return wire(bytes); }

private:
    void schedule(const Due &d)
    {
        const auto at =
            std::upper_bound(m_due.begin(), m_due.end(), d.at, [](uint32_t t, const Due &x) { return t < x.at; });
        m_due.insert(at, d);
    }
    QByteArray take()
    {
        QByteArray out;
        while (!m_due.empty() && m_due.front().at <= now) {
            out += m_due.front().bytes;
            m_due.erase(m_due.begin());
        }
        return out;
    }
    int32_t m_rate;
    std::vector<Due> m_due;
};

// A module answering reads from `words` (register -> word), writes by their
// echo, after the request's wire time, its silence and `thinkMs`; the reply
// arrives whole when its last byte would. With `copyMs` >= 0 each reply
// comes again that long after it; `busy` then ignores requests until the
// copy has gone (as a module that is still sending), else they are answered
// in turn after it.
struct WireModule
{
    std::function<uint16_t(uint16_t reg)> word = [](uint16_t reg) { return uint16_t(reg * 3 + 1); };
    int thinkMs = 3;
    int copyMs = -1;
    bool busy = false;
    uint32_t freeAt = 0; // the module sends nothing new before this

    QByteArray replyTo(const QByteArray &request) const
    {
        const uint8_t station = uint8_t(request.at(0));
        const uint8_t function = uint8_t(request.at(1));
        if (function != Fn::ReadHolding) {
            QByteArray echo = request.left(6);
            AppendCrc(echo);
            return echo;
        }
        const uint16_t first = WordAt(request, 2), count = WordAt(request, 4);
        QByteArray r;
        r.append(char(station));
        r.append(char(function));
        r.append(char(count * 2));
        for (uint16_t i = 0; i < count; ++i) {
            const uint16_t w = word(uint16_t(first + i));
            r.append(char(w >> 8));
            r.append(char(w & 0xFF));
        }
        AppendCrc(r);
        return r;
    }

    std::vector<Due> operator()(const FakeWire &line, const QByteArray &request, uint32_t now)
    {
        if (busy && int32_t(freeAt - now) > 0)
            return {};
        const QByteArray reply = replyTo(request);
        uint32_t at = now + uint32_t(line.wire(int(request.size())) + line.silence() + thinkMs);
        if (int32_t(freeAt - at) > 0)
            at = freeAt;
        at += uint32_t(line.wire(int(reply.size())));
        std::vector<Due> out{{at, reply}};
        freeAt = at;
        if (copyMs >= 0) {
            out.push_back({at + uint32_t(copyMs), reply});
            freeAt = at + uint32_t(copyMs);
        }
        return out;
    }
};

} // namespace kd::fake
