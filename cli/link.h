#pragma once
// One Modbus conversation with one module: over a serial port or over TCP
// through a gateway, on the exchange engine. Each request is tried again
// after a time-out or a damaged reply; every failure comes back as one line
// that says what to do.

#include "exchange.h"
#include "exchangelog.h"
#include "moduleidentity.h"
#include "serialline.h"

#include <QByteArray>
#include <QString>
#include <QVector>
#include <cstdint>
#include <memory>
#include <optional>

namespace kd::cli {

// Exit statuses.
enum Status { Ok = 0, Failed = 1, BadUsage = 2 };

struct Failure
{
    int status = Failed;
    QString message;
    int exception = 0; // the module's exception code, when it refused
};

struct LinkOptions
{
    QString port; // "COMn", a device path, or empty for COM1
    QString tcp;  // HOST[:PORT]; when set, no port is opened
    int baud = 9600;
    char parity = 'N'; // 'N', 'E', 'O'
    int stopBits = 1;
    int station = 1;
    int timeoutMs = 0; // 0: from the rate
    int retries = 1;
    bool verbose = false; // each frame on standard error
};

// The name of a Modbus exception code, "exception N" for one without a name.
QString ExceptionName(int code);

// The device path behind a port name: "COMn" through the port map, anything
// else taken as a path.
std::optional<QString> DeviceOf(const QString &port, QString *why);

// What to do about a line that is held (Busy) or not allowed (Permission);
// for Permission, from the owner, group and mode of `device` when given.
QString LineErrorMend(LineError e, const QString &device = {});
// Why `device` cannot be used and what to do about it, as one line.
// `settings` ("9600 baud, 8N1") names what a Refused line was asked.
QString LineErrorText(const QString &device, LineError e, int errorNumber, const QString &settings = {});

class Link
{
public:
    ~Link();
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    static std::unique_ptr<Link> open(const LinkOptions &o, Failure *failure);

    // Function 0x03.
    std::optional<QVector<uint16_t>> read(uint16_t reg, uint16_t count, Failure *failure);
    // Function 0x06 for one word, 0x10 for more.
    bool write(uint16_t reg, const QVector<uint16_t> &words, Failure *failure);

    // One request, not tried again, with its outcome as it came: for asking
    // a station that may not be there. With `windowMs` above 0 nothing begun
    // by then is silence (Exchanger::ask); else the link's own deadline.
    Answer ask(const QByteArray &frame, int windowMs = 0);

    // The station later requests go to.
    int station() const { return m_o.station; }
    void setStation(int station) { m_o.station = station; }

    QString where() const { return m_where; }
    // The port alone: "COM1 (/dev/ttyUSB0)", a device path, or "HOST:PORT".
    QString port() const { return m_port; }
    // The module at the link's station as JSON describes it; over TCP the
    // gateway is both port and device.
    ModuleDescription identity(int id = -1) const;
    // Whether the line broke (device gone, gateway closed); reopen() tries
    // to bring it back.
    bool broken() const { return m_broken; }
    bool reopen(Failure *failure);
    // What to do about an exchange that came to `o`, as one line.
    QString failureText(Outcome o) const;

private:
    Link() = default;
    bool connect(Failure *failure);
    Answer answer(const QByteArray &frame, int windowMs, int retries);
    std::optional<QByteArray> exchange(const QByteArray &request, Failure *failure);

    LinkOptions m_o;
    QString m_device; // of a serial link
    QString m_port;
    QString m_portName; // as the user knows it: "COM1" or a path
    QString m_where; // "COM1 (/dev/ttyUSB0) at 9600 baud, 8N1" or "HOST:PORT"
    SerialLine m_line;
    std::unique_ptr<Transport> m_transport; // after m_line: it may use it
    // After m_transport; one for the connection, so each request waits for
    // the quiet after the last reply.
    std::unique_ptr<Exchanger> m_exchanger;
    std::unique_ptr<ExchangeLog> m_log; // with -v
    bool m_broken = false;
};

} // namespace kd::cli
