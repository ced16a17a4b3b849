#include "modbusengine.h"

#include <modbus.h>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {
namespace {

constexpr int CrcSize = 2;

// Rest of a frame that libmodbus left unread.
void drain(int fd)
{
    char buf[256];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
}

} // namespace

ModbusEngine::ModbusEngine(Framing framing) : m_framing(framing)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
        m_error = QString::fromLocal8Bit(strerror(errno));
        return;
    }
    m_modbusSide = pair[0];
    m_ourSide = pair[1];
    // Neither the device nor the address is ever opened: libmodbus gets the
    // socket instead.
    m_ctx = framing == Framing::Rtu ? modbus_new_rtu("/dev/null", 9600, 'N', 8, 1)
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
    if (m_modbusSide >= 0)
        ::close(m_modbusSide);
    if (m_ourSide >= 0)
        ::close(m_ourSide);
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
    if (::write(m_ourSide, frame.constData(), size_t(frame.size())) != frame.size()) {
        error = QString::fromLocal8Bit(strerror(errno));
        return std::nullopt;
    }
    uint8_t req[MODBUS_TCP_MAX_ADU_LENGTH];
    const int n = modbus_receive(m_ctx, req);
    const int err = errno;
    drain(m_modbusSide);
    if (n < 0) {
        error = QString::fromLocal8Bit(modbus_strerror(err));
        return std::nullopt;
    }
    if (n != frame.size()) {
        error = QStringLiteral("frame of %1 bytes holds a request of %2").arg(frame.size()).arg(n);
        return std::nullopt;
    }
    return QByteArray(reinterpret_cast<const char *>(req), n);
}

QByteArray ModbusEngine::reply(const QByteArray &request, _modbus_mapping_t *map)
{
    // Station 0 gets no reply from libmodbus; callers put a real station in.
    modbus_reply(m_ctx, reinterpret_cast<const uint8_t *>(request.constData()), request.size(), map);
    return takeReply();
}

QByteArray ModbusEngine::exception(const QByteArray &request, int code)
{
    if (code < MODBUS_EXCEPTION_MAX) {
        modbus_reply_exception(m_ctx, reinterpret_cast<const uint8_t *>(request.constData()), unsigned(code));
        return takeReply();
    }
    // libmodbus refuses codes it has no name for; a raw message gets the
    // header and CRC all the same, but a transaction number of 0.
    const int at = stationAt();
    const uint8_t raw[] = {uint8_t(request[at]), uint8_t(request[at + 1] | 0x80), uint8_t(code)};
    modbus_send_raw_request(m_ctx, raw, sizeof raw);
    QByteArray out = takeReply();
    if (m_framing == Framing::Tcp)
        out.replace(0, 2, request.left(2));
    return out;
}

int ModbusEngine::stationAt() const
{
    return modbus_get_header_length(m_ctx) - 1;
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
    QByteArray out;
    char buf[512];
    ssize_t n;
    while ((n = ::read(m_ourSide, buf, sizeof buf)) > 0)
        out.append(buf, int(n));
    return out;
}

} // namespace sim
