#include "modbusengine.h"

#include "localpair.h"

#include <modbus.h>

#include <algorithm>
#include <cerrno>

namespace sim {
namespace {

constexpr int CrcSize = 2;
// A Modbus TCP header before the station byte: transaction, protocol, length.
constexpr int TcpPrefix = 6;
// How long the reply libmodbus sent may take to arrive on our side.
constexpr int ReplyWaitMs = 100;

} // namespace

bool ModbusEngine::RtuThroughTcpHere()
{
    return !local::RtuOnSocket();
}

uint16_t ModbusEngine::Crc(const QByteArray &bytes)
{
    uint16_t crc = 0xFFFF;
    for (const char b : bytes) {
        crc ^= uint8_t(b);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

ModbusEngine::ModbusEngine(Framing framing, bool rtuThroughTcp)
      : m_framing(framing), m_throughTcp(framing == Framing::Rtu && rtuThroughTcp)
{
    int pair[2];
    if (!local::MakePair(pair, m_error))
        return;
    m_modbusSide = pair[0];
    m_ourSide = pair[1];
    // Neither the device nor the address is ever opened: libmodbus gets the
    // socket instead.
    m_ctx = framing == Framing::Rtu && !m_throughTcp ? modbus_new_rtu("/dev/null", 9600, 'N', 8, 1)
                                                     : modbus_new_tcp("127.0.0.1", MODBUS_TCP_DEFAULT_PORT);
    if (!m_ctx) {
        m_error = QString::fromLocal8Bit(modbus_strerror(errno));
        return;
    }
    modbus_set_socket(m_ctx, m_modbusSide);
    // A whole frame is handed over at once; these only bound the wait for
    // bytes that an incomplete frame promised.
    modbus_set_byte_timeout(m_ctx, 0, 20000);
    modbus_set_indication_timeout(m_ctx, 0, 20000);
    setStation(1);
}

ModbusEngine::~ModbusEngine()
{
    if (m_ctx)
        modbus_free(m_ctx); // leaves the socket alone
    local::Close(m_modbusSide);
    local::Close(m_ourSide);
}

void ModbusEngine::setStation(int station)
{
    m_station = station;
    modbus_set_slave(m_ctx, station);
}

std::optional<int> ModbusEngine::station(const QByteArray &frame, QString &error) const
{
    const int maxSize = m_framing == Framing::Rtu ? MODBUS_RTU_MAX_ADU_LENGTH : MODBUS_TCP_MAX_ADU_LENGTH;
    if (frame.size() <= stationAt() || frame.size() > maxSize) {
        error = QStringLiteral("frame of %1 bytes").arg(frame.size());
        return std::nullopt;
    }
    return uint8_t(frame[stationAt()]);
}

std::optional<QByteArray> ModbusEngine::receive(const QByteArray &frame, QString &error)
{
    const std::optional<int> station = this->station(frame, error);
    if (!station)
        return std::nullopt;
    // Frames for other stations never reach libmodbus: it would take the
    // next frame for that station's reply and skip it.
    if (*station != m_station && *station != MODBUS_BROADCAST_ADDRESS) {
        error = QStringLiteral("station %1").arg(*station);
        return std::nullopt;
    }
    const QByteArray adu = toContext(frame);
    if (!local::SendAll(m_ourSide, adu, error))
        return std::nullopt;
    uint8_t req[MODBUS_TCP_MAX_ADU_LENGTH];
    const int n = modbus_receive(m_ctx, req);
    const int err = errno;
    // Rest of a frame that libmodbus left unread.
    local::ReceiveAll(m_modbusSide);
    if (n < 0) {
        error = QString::fromLocal8Bit(modbus_strerror(err));
        return std::nullopt;
    }
    // What libmodbus took of the frame, as its RTU reading would: the
    // request its function code says, CRC included, checked as it checks.
    const int taken = m_throughTcp ? n - TcpPrefix + CrcSize : n;
    if (m_throughTcp && Crc(frame.left(taken)) != 0) {
        error = QString::fromLocal8Bit(modbus_strerror(EMBBADCRC));
        return std::nullopt;
    }
    if (taken != frame.size()) {
        error = QStringLiteral("frame of %1 bytes holds a request of %2").arg(frame.size()).arg(taken);
        return std::nullopt;
    }
    return m_throughTcp ? frame : QByteArray(reinterpret_cast<const char *>(req), n);
}

QByteArray ModbusEngine::reply(const QByteArray &request, _modbus_mapping_t *map)
{
    // Station 0 gets no reply from libmodbus; callers put a real station in.
    const QByteArray adu = toContext(request);
    modbus_reply(m_ctx, reinterpret_cast<const uint8_t *>(adu.constData()), int(adu.size()), map);
    QByteArray out = fromContext(takeReply());
    // A broadcast is carried out and never answered on a serial line; the
    // TCP framing would answer it.
    if (m_throughTcp && !request.isEmpty() && request.front() == char(MODBUS_BROADCAST_ADDRESS))
        out.clear();
    return out;
}

QByteArray ModbusEngine::exception(const QByteArray &request, int code)
{
    if (code < MODBUS_EXCEPTION_MAX) {
        const QByteArray adu = toContext(request);
        modbus_reply_exception(m_ctx, reinterpret_cast<const uint8_t *>(adu.constData()), unsigned(code));
        return fromContext(takeReply());
    }
    // libmodbus refuses codes it has no name for; a raw message gets the
    // header and CRC all the same, but a transaction number of 0.
    const int at = stationAt();
    const uint8_t raw[] = {uint8_t(request[at]), uint8_t(request[at + 1] | 0x80), uint8_t(code)};
    modbus_send_raw_request(m_ctx, raw, sizeof raw);
    QByteArray out = takeReply();
    if (m_framing == Framing::Tcp)
        out.replace(0, 2, request.left(2));
    return fromContext(out);
}

int ModbusEngine::stationAt() const
{
    return m_throughTcp ? 0 : modbus_get_header_length(m_ctx) - 1;
}

QByteArray ModbusEngine::asRtu(const QByteArray &adu) const
{
    return adu.mid(stationAt());
}

int ModbusEngine::serialSize(const QByteArray &adu) const
{
    return int(adu.size()) - stationAt() + (m_framing == Framing::Tcp ? CrcSize : 0);
}

QByteArray ModbusEngine::takeReply()
{
    return local::ReceiveAll(m_ourSide, ReplyWaitMs);
}

QByteArray ModbusEngine::toContext(const QByteArray &frame) const
{
    if (!m_throughTcp)
        return frame;
    // Station and PDU under a header whose length counts them; the CRC goes.
    const qsizetype body = std::max<qsizetype>(frame.size() - CrcSize, 0);
    QByteArray adu(TcpPrefix, '\0');
    adu[4] = char(body >> 8);
    adu[5] = char(body & 0xFF);
    return adu + frame.left(body);
}

QByteArray ModbusEngine::fromContext(const QByteArray &adu) const
{
    if (!m_throughTcp || adu.size() <= TcpPrefix)
        return m_throughTcp ? QByteArray() : adu;
    QByteArray frame = adu.mid(TcpPrefix);
    const uint16_t crc = Crc(frame);
    frame += char(crc & 0xFF);
    frame += char(crc >> 8);
    return frame;
}

} // namespace sim
