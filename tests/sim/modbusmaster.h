#pragma once
// A Modbus RTU (or TCP) master for the simulator's tests, on libmodbus:
// register reads and writes with libmodbus's own framing and CRC checks, and
// raw bytes where the exact bytes on the line matter (faults, station 0,
// broken frames).

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>
#include <modbus.h>

#include <cerrno>
#include <optional>
#include <poll.h>
#include <unistd.h>

class ModbusMaster
{
public:
    // Opens `path` at `baud`, 8 data bits, no parity, `stopBits`.
    ModbusMaster(const QString &path, int baud = 9600, int stopBits = 1, int station = 1)
    {
        open(modbus_new_rtu(path.toLocal8Bit().constData(), baud, 'N', 8, stopBits), station);
    }
    // Connects to a Modbus TCP server.
    struct Tcp
    {
        QString host;
        int port;
    };
    explicit ModbusMaster(const Tcp &server, int station = 1)
    {
        open(modbus_new_tcp(server.host.toLatin1().constData(), server.port), station);
    }
    ~ModbusMaster()
    {
        if (m_ctx) {
            modbus_close(m_ctx);
            modbus_free(m_ctx);
        }
    }
    ModbusMaster(const ModbusMaster &) = delete;
    ModbusMaster &operator=(const ModbusMaster &) = delete;

    bool isOpen() const { return m_ctx != nullptr; }
    // The last failure, in libmodbus's words.
    QString error() const { return m_error; }
    // Modbus exception code of the last failure; 0 when it was none.
    int exception() const { return m_exception; }
    // The libmodbus error number of the last failure.
    int errorNumber() const { return m_errno; }

    // Function 0x03.
    std::optional<QVector<uint16_t>> read(int address, int count)
    {
        QVector<uint16_t> v(count);
        if (!done(modbus_read_registers(m_ctx, address, count, v.data())))
            return std::nullopt;
        return v;
    }
    // Function 0x06; libmodbus checks the echo.
    bool write(int address, uint16_t value) { return done(modbus_write_register(m_ctx, address, value)); }
    // Function 0x10.
    bool write(int address, const QVector<uint16_t> &values)
    {
        return done(modbus_write_registers(m_ctx, address, int(values.size()), values.constData()));
    }
    // Function 0x01, which the module does not know.
    bool readCoil(int address)
    {
        uint8_t bit = 0;
        return done(modbus_read_bits(m_ctx, address, 1, &bit));
    }

    // Exactly these bytes, CRC included.
    bool send(const QByteArray &bytes)
    {
        return ::write(modbus_get_socket(m_ctx), bytes.constData(), size_t(bytes.size())) == bytes.size();
    }

    struct Burst
    {
        QByteArray bytes;
        qint64 atMs;  // since the call began
        qint64 endMs; // its last bytes, likewise
    };
    // What arrives, grouped into bursts that more than `gapMs` of silence
    // separates. Gives up when nothing comes for `firstMs`, stops after
    // `endMs` of silence and after `totalMs` in all.
    QList<Burst> receiveBursts(int firstMs = 2000, int gapMs = 100, int endMs = 100, int totalMs = 5000)
    {
        QList<Burst> out;
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        while (clock.elapsed() < totalMs) {
            const qint64 wait = out.isEmpty() ? firstMs - clock.elapsed() : last + endMs - clock.elapsed();
            pollfd pfd{modbus_get_socket(m_ctx), POLLIN, 0};
            if (wait <= 0 || poll(&pfd, 1, int(wait)) <= 0)
                break;
            char buf[256];
            const ssize_t n = ::read(pfd.fd, buf, sizeof buf);
            if (n <= 0)
                break;
            const qint64 now = clock.elapsed();
            if (out.isEmpty() || now - last > gapMs)
                out.append({QByteArray(), now, now});
            out.last().bytes.append(buf, int(n));
            out.last().endMs = now;
            last = now;
        }
        return out;
    }
    QByteArray receive(int firstMs = 2000, int quietMs = 100)
    {
        QByteArray all;
        for (const Burst &b : receiveBursts(firstMs, quietMs, quietMs))
            all += b.bytes;
        return all;
    }

private:
    void open(modbus_t *ctx, int station)
    {
        m_ctx = ctx;
        if (!m_ctx || modbus_set_slave(m_ctx, station) != 0 || modbus_connect(m_ctx) != 0) {
            m_error = QString::fromLocal8Bit(modbus_strerror(errno));
            if (m_ctx)
                modbus_free(m_ctx);
            m_ctx = nullptr;
            return;
        }
        modbus_set_response_timeout(m_ctx, 1, 0);
    }

    bool done(int rc)
    {
        if (rc >= 0) {
            m_error.clear();
            m_exception = 0;
            m_errno = 0;
            return true;
        }
        const int err = errno;
        m_errno = err;
        m_error = QString::fromLocal8Bit(modbus_strerror(err));
        m_exception = err > MODBUS_ENOBASE && err < MODBUS_ENOBASE + MODBUS_EXCEPTION_MAX ? err - MODBUS_ENOBASE : 0;
        return false;
    }

    modbus_t *m_ctx = nullptr;
    QString m_error;
    int m_exception = 0;
    int m_errno = 0;
};

// The tool's design example, a read of channel 1 at 25.0 degrees, and the
// module that gives that answer.
namespace example {
inline const QByteArray Request = QByteArray::fromHex("01 03 00 28 00 01 04 02");
inline const QByteArray Reply = QByteArray::fromHex("01 03 02 00 FA 38 07");
inline const QStringList Module{"--fixed", "--temp", "1=25"};
} // namespace example

// Bytes as the simulator logs them: "01 03 02 00 FA 38 07".
inline QString hexText(const QByteArray &b)
{
    return QString::fromLatin1(b.toHex(' ').toUpper());
}
