#pragma once
// One Modbus conversation with one module, through libmodbus: over a serial
// port (locked as the window locks it) or over TCP through a gateway. Each
// request is retried on a time-out or a damaged reply; every failure comes
// back as one line that says what to do.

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

// The device path behind a port name: "COMn" through the port map, anything
// else taken as a path.
std::optional<QString> DeviceOf(const QString &port, QString *why);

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

    QString where() const { return m_where; }

private:
    Link() = default;
    // Station byte + PDU out, station byte + PDU back (no CRC, no TCP header).
    std::optional<QByteArray> exchange(const QByteArray &request, Failure *failure);
    std::optional<QByteArray> exchangeOnce(const QByteArray &request, int *error);
    std::optional<QByteArray> exchangeBroadcast(const QByteArray &request, int *error);
    QString failureText(int error) const;
    void trace(const char *direction, const QByteArray &bytes) const;

    struct modbus_deleter
    {
        void operator()(void *ctx) const;
    };
    std::unique_ptr<void, modbus_deleter> m_ctx;
    int m_lockFd = -1;
    bool m_tcp = false;
    LinkOptions m_o;
    QString m_where; // "COM1 (/dev/ttyUSB0) at 9600 baud, 8 N 1" or "HOST:PORT"
};

// The name of a Modbus exception code, "exception N" for one without a name.
QString ExceptionName(int code);

} // namespace kd::cli
