/*
 * Turns RTU frames into Modbus TCP messages and back: wrap() drops the CRC and numbers the
 * message, unwrap() looks for that number and puts a CRC on again.
 */
#include "modbustcp.h"

#include "frames.h"

namespace kd::client {

namespace {
// Transaction, protocol, length; the unit byte that follows is the frame's station.
constexpr int HeaderBytes = 6;
constexpr uint16_t ModbusProtocol = 0;

void PutWord(QByteArray &b, uint16_t w)
{
    b.append(char(w >> 8));
    b.append(char(w & 0xFF));
}
} // namespace

QByteArray ModbusTcpTransport::wrap(const QByteArray &frame)
{
    if (m_wrapped)
        ++m_transaction;
    m_wrapped = true;
    // An 8-byte request leaves 6 bytes here, so the length word is 6 and the message 12 bytes.
    const QByteArray unitAndPdu = frame.chopped(CrcBytes);
    QByteArray message;
    PutWord(message, m_transaction);
    PutWord(message, ModbusProtocol);
    PutWord(message, uint16_t(unitAndPdu.size()));
    return message + unitAndPdu;
}

QByteArray ModbusTcpTransport::unwrap(const QByteArray &received) const
{
    QByteArray frame;
    qsizetype at = 0;
    while (received.size() - at > HeaderBytes) {
        const uint16_t length = WordAt(received, int(at + 4));
        // A message not yet whole ends the search; the caller keeps the bytes and asks again.
        if (at + HeaderBytes + length > received.size())
            break;
        if (WordAt(received, int(at)) == m_transaction && length >= 2) {
            frame = received.mid(at + HeaderBytes, length);
            AppendCrc(frame);
        }
        at += HeaderBytes + length;
    }
    return frame;
}

} // namespace kd::client
