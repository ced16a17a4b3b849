#pragma once
// A port for the finder on a clock of its own: one module on it, at its own
// rate and framing, answering only what was sent at them. It answers a
// request once the request has crossed the wire and its turnaround has
// passed, and hands its reply over whole when the reply's last byte would
// be in (as a USB adapter with a latency timer may); while it sends it
// hears nothing. What it has sent arrives whatever the line is set to by
// then (a pseudo-terminal has no rate). Waits move the clock to the next
// byte due, or by their whole length, and never sleep.

#include "finder.h"
#include "frames.h"
#include "linetiming.h"
#include "rates.h"
#include "registermap.h"

#include <QByteArray>
#include <QList>
#include <algorithm>
#include <vector>

namespace kd::fake {

struct ProbedModule
{
    int32_t rate = 9600;
    client::Framing framing{'N', 1};
    uint8_t station = 1;
    uint16_t id = 4242;
    int turnaroundMs = 5; // from the request's end to the reply's first byte
};

class FakeProbeLine final : public client::ProbeLine
{
public:
    struct Sent
    {
        uint32_t at;
        int32_t rate; // the line's when it went
        QByteArray frame;
    };

    // What is sent goes into `sent`, which outlives the line (the finder
    // lets go of it at its end).
    FakeProbeLine(uint32_t &now, const ProbedModule &module, QList<Sent> &sent)
          : m_now(now), m_module(module), m_sent(sent)
    {}

    LineError open(const QString &) override { return LineError::None; }
    int errorNumber() const override { return 0; }
    LineError configure(const LineSettings &s, int turnaroundMs) override
    {
        m_rate = s.rate;
        m_parity = s.parity;
        m_stopBits = s.stopBits;
        m_bitsPerChar = LineTiming::BitsPerChar(s.parity != Parity::None, s.stopBits);
        m_turnaroundMs = turnaroundMs;
        return LineError::None;
    }

    void discardInput() override { take(); }
    QByteArray wrap(const QByteArray &frame) override { return frame; }
    bool send(const QByteArray &bytes, client::Outcome *) override
    {
        m_sent << Sent{m_now, m_rate, bytes};
        const bool heard = m_rate == m_module.rate && m_parity == ParityOf(m_module.framing.parity)
            && m_stopBits == m_module.framing.stopBits && int32_t(m_freeAt - m_now) <= 0;
        if (!heard)
            return true;
        const int bpc = LineTiming::BitsPerChar(m_module.framing.parity != 'N', m_module.framing.stopBits);
        const QByteArray reply = replyTo(bytes);
        const uint32_t at = m_now + uint32_t(LineTiming::WireTimeMs(int(bytes.size()), m_module.rate, bpc))
            + uint32_t(m_module.turnaroundMs) + uint32_t(LineTiming::WireTimeMs(int(reply.size()), m_module.rate, bpc));
        m_due.push_back({at, reply});
        std::sort(m_due.begin(), m_due.end(), [](const Due &a, const Due &b) { return int32_t(a.at - b.at) < 0; });
        m_freeAt = at;
        return true;
    }
    bool waitReadable(int ms, int) override
    {
        const uint32_t until = m_now + uint32_t(std::max(0, ms));
        if (!m_due.empty() && int32_t(m_due.front().at - until) <= 0) {
            if (int32_t(m_due.front().at - m_now) > 0)
                m_now = m_due.front().at;
            return true;
        }
        m_now = until;
        return false;
    }
    bool receive(QByteArray &into) override
    {
        into += take();
        return true;
    }
    QByteArray unwrap(const QByteArray &received) const override { return received; }
    int deadlineMs(int requestBytes, int replyBytes) const override
    {
        return LineTiming::ReplyDeadlineMs(requestBytes, replyBytes, m_rate, m_bitsPerChar, m_turnaroundMs)
            + LineTiming::HostMarginMs;
    }
    int quietMs() const override
    {
        return LineTiming::FrameSilenceMs(m_rate, m_bitsPerChar) + LineTiming::HostMarginMs;
    }
    int quietBeforeMs() const override { return LineTiming::FrameSilenceMs(m_rate, m_bitsPerChar); }
    int earliestReplyMs(int) const override
    {
        return std::max(0, LineTiming::FrameSilenceMs(m_rate, m_bitsPerChar) - 1);
    }
    int wireMs(int bytes) const override { return LineTiming::WireTimeMs(bytes, m_rate, m_bitsPerChar); }

private:
    struct Due
    {
        uint32_t at;
        QByteArray bytes;
    };

    // The probe (to every station) and the identity read, answered from the
    // module's own station with its settings.
    QByteArray replyTo(const QByteArray &request) const
    {
        const uint16_t first = WordAt(request, 2), count = WordAt(request, 4);
        QByteArray r;
        r.append(char(m_module.station));
        r.append(char(Fn::ReadHolding));
        r.append(char(count * 2));
        for (uint16_t reg = first; reg < first + count; ++reg) {
            uint16_t w = 0;
            if (reg == RegisterOf(Param::StationAddress))
                w = m_module.station;
            else if (reg == RegisterOf(Param::Baud))
                w = uint16_t(ModuleBaudCode(m_module.rate));
            else if (reg == RegisterOf(Param::RandomId))
                w = m_module.id;
            else if (reg == RegisterOf(Param::StopBits))
                w = m_module.framing.stopBits == 2 ? 2 : 0;
            else if (reg == RegisterOf(Param::Parity))
                w = m_module.framing.parity == 'O' ? 1 : m_module.framing.parity == 'E' ? 2 : 0;
            r.append(char(w >> 8));
            r.append(char(w & 0xFF));
        }
        AppendCrc(r);
        return r;
    }
    QByteArray take()
    {
        QByteArray out;
        while (!m_due.empty() && int32_t(m_due.front().at - m_now) <= 0) {
            out += m_due.front().bytes;
            m_due.erase(m_due.begin());
        }
        return out;
    }

    uint32_t &m_now;
    ProbedModule m_module;
    QList<Sent> &m_sent;
    int32_t m_rate = 9600;
    Parity m_parity = Parity::None;
    int m_stopBits = 1;
    int m_bitsPerChar = 10;
    int m_turnaroundMs = 0;
    uint32_t m_freeAt = 0;
    std::vector<Due> m_due;
};

} // namespace kd::fake
