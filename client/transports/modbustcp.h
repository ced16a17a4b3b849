#pragma once
// Modbus TCP through a gateway: each RTU frame travels without its CRC as a
// message with a header (transaction, protocol, length), the unit byte being
// the station. Each request has its own transaction number, and a message
// with another number (an answer to an earlier request) is no answer to it.

#include "streamtransport.h"

#include <cstdint>

namespace kd::client {

class ModbusTcpTransport final : public StreamTransport
{
public:
    using StreamTransport::StreamTransport;

    QByteArray wrap(const QByteArray &frame) override;
    QByteArray unwrap(const QByteArray &received) const override;
    // The gateway waits for the module itself and answers in any case.
    int deadlineMs(int, int) const override { return GatewayWaitMs; }
    int quietMs() const override { return 0; }

    static constexpr int GatewayWaitMs = 1000;

private:
    uint16_t m_transaction = 0; // of the message last wrapped
    bool m_wrapped = false;
};

} // namespace kd::client
