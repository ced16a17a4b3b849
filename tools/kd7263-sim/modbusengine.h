#pragma once
// The Modbus side of the module, done by libmodbus: it frames a request
// (length by function code, CRC, station) and builds the reply with its CRC.
// It talks through a socket pair rather than the line, so that the simulator
// decides when and how the reply bytes reach the line. One engine frames RTU
// (the serial line), another TCP (the gateway); both answer for one module.
// Where libmodbus reads RTU only from a serial port (Windows), RTU frames go
// through its TCP framing: the CRC is checked and made here instead.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

struct _modbus;
struct _modbus_mapping_t;

namespace sim {

class ModbusEngine
{
public:
    enum class Framing { Rtu, Tcp };
    explicit ModbusEngine(Framing framing = Framing::Rtu, bool rtuThroughTcp = RtuThroughTcpHere());
    // Whether RTU must go through TCP framing on this system.
    static bool RtuThroughTcpHere();
    // Modbus CRC-16; over a frame with its CRC it comes to 0.
    static uint16_t Crc(const QByteArray &bytes);
    ~ModbusEngine();
    ModbusEngine(const ModbusEngine &) = delete;
    ModbusEngine &operator=(const ModbusEngine &) = delete;

    bool isValid() const { return m_ctx != nullptr; }
    QString errorString() const { return m_error; }

    // The station whose requests are taken (besides station 0); frames for
    // any other station are refused with the error "station N".
    void setStation(int station);

    // The station a frame is for; nothing, with `error` saying why, when it
    // is too short or too long to be a request.
    std::optional<int> station(const QByteArray &frame, QString &error) const;

    // One frame as it came off the line: the request as libmodbus took it,
    // or nothing, with `error` saying why (bad CRC, incomplete frame, bytes
    // beyond the request).
    std::optional<QByteArray> receive(const QByteArray &frame, QString &error);

    // The reply to `request`, built by libmodbus against `map` (a write is
    // stored there). The reply's station byte is the request's.
    QByteArray reply(const QByteArray &request, _modbus_mapping_t *map);
    // Any code 1..255, also those libmodbus has no name for.
    QByteArray exception(const QByteArray &request, int code);

    // Where the station byte is in a request or reply of this framing.
    int stationAt() const;
    // The same message as an RTU frame, station first (what the module's
    // rules read).
    QByteArray asRtu(const QByteArray &adu) const;
    // Its length on a serial line: a TCP header gives way to a CRC.
    int serialSize(const QByteArray &adu) const;

private:
    QByteArray takeReply();
    // A frame of our framing as libmodbus's context takes it, and back.
    QByteArray toContext(const QByteArray &frame) const;
    QByteArray fromContext(const QByteArray &adu) const;

    Framing m_framing;
    bool m_throughTcp = false; // an RTU engine on a TCP context
    _modbus *m_ctx = nullptr;
    int m_station = 1;
    int m_modbusSide = -1; // libmodbus reads and writes here
    int m_ourSide = -1;
    QString m_error;
};

} // namespace sim
