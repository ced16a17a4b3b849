#pragma once
// What the network transports share: the connection, made again once when it
// drops. A drop fails the exchange under way (Lost); the next use connects
// again, once, and if that fails too the transport stays down, with why.

#include "bytestream.h"
#include "exchange.h"

namespace kd::client {

class StreamTransport : public Transport
{
public:
    // `stream` is the connection `connect` made first.
    StreamTransport(Connector connect, std::unique_ptr<ByteStream> stream);

    void discardInput() override;
    bool send(const QByteArray &bytes, Outcome *error) override;
    bool waitReadable(int ms, int wakeFd) override;
    bool receive(QByteArray &into) override;
    int wireMs(int) const override { return 0; }

    // Whether the connection dropped and may be made again: an exchange
    // that came to Lost is then worth one more try.
    bool mayReconnect() const { return m_state == State::Dropped; }
    // Why the connection is gone, and why connecting again failed; empty
    // while it is up.
    QString why() const { return m_why; }
    int reconnects() const { return m_reconnects; }

private:
    enum class State { Up, Dropped, Down };
    // Up again after a drop, with one try; false once down.
    bool ensureUp();
    void drop(const QString &why);

    Connector m_connect;
    std::unique_ptr<ByteStream> m_stream;
    State m_state = State::Up;
    QString m_why;
    int m_reconnects = 0;
};

} // namespace kd::client
