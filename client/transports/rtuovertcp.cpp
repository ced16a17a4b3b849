/*
 * Takes whole replies out of a byte stream with RepliesIn(); bytes in which it finds none are
 * returned as received, so an empty result means empty input.
 */
#include "rtuovertcp.h"

#include "streamframer.h"

namespace kd::client {

RtuOverTcpTransport::RtuOverTcpTransport(Connector connect, std::unique_ptr<ByteStream> stream, int turnaroundMs,
                                         int allowanceMs)
      : StreamTransport(std::move(connect), std::move(stream)), m_turnaroundMs(turnaroundMs), m_allowanceMs(allowanceMs)
{}

QByteArray RtuOverTcpTransport::unwrap(const QByteArray &received) const
{
    const QByteArray replies = RepliesIn(received);
    return replies.isEmpty() ? received : replies;
}

} // namespace kd::client
