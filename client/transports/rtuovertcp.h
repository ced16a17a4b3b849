#pragma once
// RTU frames, CRC and all, carried unchanged over TCP by a serial server in
// transparent mode. A stream has no silence between frames, so replies are
// framed by their structure (StreamFramer); there is no line rate either, so
// a reply's deadline is the module's turnaround and an allowance for the
// network and the server's own serial line.

#include "streamtransport.h"

namespace kd::client {

// Inside one reply a server's segments follow each other within this; a
// reply that has begun is waited for while they keep coming.
constexpr int ServerSegmentGapMs = 50;

class RtuOverTcpTransport final : public StreamTransport
{
public:
    RtuOverTcpTransport(Connector connect, std::unique_ptr<ByteStream> stream, int turnaroundMs, int allowanceMs);

    QByteArray wrap(const QByteArray &frame) override { return frame; }
    // The whole replies in what came; what holds none is handed on as it is,
    // so damaged bytes still count as a damaged reply.
    QByteArray unwrap(const QByteArray &received) const override;
    int deadlineMs(int, int) const override { return m_turnaroundMs + m_allowanceMs; }
    int quietMs() const override { return ServerSegmentGapMs; }

private:
    int m_turnaroundMs;
    int m_allowanceMs;
};

} // namespace kd::client
