#pragma once
// The serial library, as the port object calls it, over SerialLine (one per
// open port). Port n is the n-th device of the port map (portmap.h). Reads
// never wait and writes wait at most the write timeout, so the 50 ms poll on
// the GUI thread never blocks.
//
// Rates come as codes of the baud table (global.h) and are looked up there:
// a rate the table has no code for never reaches the device.

#include "portmap.h"
#include "seriallib.h"
#include "serialline.h"

#include <QStringList>
#include <array>
#include <cstdint>
#include <memory>

namespace kd {

class PosixSerialLib final : public SerialLib
{
public:
    // Ports from the process's port map (environment or system devices).
    PosixSerialLib();
    // Ports from the given device paths (port 1 is the first).
    explicit PosixSerialLib(QStringList devices);
    ~PosixSerialLib() override;
    PosixSerialLib(const PosixSerialLib &) = delete;
    PosixSerialLib &operator=(const PosixSerialLib &) = delete;

    // Exclusive: SIO_BUSY while another opener holds the device, SIO_NOACCESS
    // when the user may not open it, SIO_BADPORT when the number has no
    // device or the device is missing.
    int sio_open(int port) override;
    // Restores the device's own settings and lets go of it.
    int sio_close(int port) override;
    int sio_ioctl(int port, int baud, int mode) override;
    int sio_flowctrl(int port, int mode) override;
    int sio_DTR(int port, int mode) override;
    int sio_RTS(int port, int mode) override;
    long sio_getbaud(int port) override;
    // 0 means: write what fits at once, do not wait.
    int sio_SetWriteTimeouts(int port, uint32_t ms) override;
    int sio_GetWriteTimeouts(int port, uint32_t &ms) override;
    int sio_write(int port, const char *buf, int len) override;
    int sio_read(int port, char *buf, int len) override;
    long sio_iqueue(int port) override;
    int sio_probe(int port) override;
    QString portDevice(int port) const override;

    int portCount() const { return int(m_devices.size()); }

    // Write timeout of a port just opened, until its owner sets one.
    static constexpr uint32_t DefaultWriteTimeoutMs = 1000;

private:
    struct Port
    {
        SerialLine line;
        uint32_t writeTimeoutMs = DefaultWriteTimeoutMs;
    };
    Port *openPort(int port) const;

    QStringList m_devices;
    std::array<std::unique_ptr<Port>, PortMap::MaxPorts> m_ports;
};

} // namespace kd
