#pragma once
// The serial-library layer: the only operations the port object calls.
// Ports are numbered 1..100 ("COM1".."COM100"). Results follow the classic
// serial library: 0 (or a positive count) is success, negative is an error.

#include <QString>
#include <cstdint>
#include <optional>

namespace kd {

class SerialLib
{
public:
    virtual ~SerialLib() = default;

    virtual int sio_open(int port) = 0;
    virtual int sio_close(int port) = 0;
    // baud: code of the baud table; mode: parity | data bits | stop bits codes.
    virtual int sio_ioctl(int port, int baud, int mode) = 0;
    // mode: bits 0-1 hardware flow control, bits 2-3 software flow control.
    virtual int sio_flowctrl(int port, int mode) = 0;
    virtual int sio_DTR(int port, int mode) = 0;
    virtual int sio_RTS(int port, int mode) = 0;
    // Current rate in bits per second; not positive on error.
    virtual long sio_getbaud(int port) = 0;
    virtual int sio_SetWriteTimeouts(int port, uint32_t ms) = 0;
    virtual int sio_GetWriteTimeouts(int port, uint32_t &ms) = 0;
    // Writes len bytes, waiting at most the write timeout; the count written.
    virtual int sio_write(int port, const char *buf, int len) = 0;
    // Returns at once with at most len bytes that have already arrived; not
    // positive means none, and SIO_LINELOST that the device went away.
    virtual int sio_read(int port, char *buf, int len) = 0;
    // Bytes that have arrived and wait to be read; not positive means none.
    virtual long sio_iqueue(int port) = 0;
    // Whether the port could be opened now (SIO_OK, or why not), leaving it
    // as it was. Opening and closing it again by default.
    virtual int sio_probe(int port)
    {
        const int r = sio_open(port);
        sio_close(port);
        return r;
    }

    // What stands behind a port number, for the user (a device path); empty
    // when unknown.
    virtual QString portDevice(int /*port*/) const { return {}; }

    // A port with no line rate of its own (a network endpoint): how long a
    // request and its reply of these sizes may take in all, as its transport
    // allows. nullopt for a serial port, whose times follow from its rate.
    virtual std::optional<int> streamDeadlineMs(int /*port*/, int /*requestBytes*/, int /*replyBytes*/) const
    {
        return std::nullopt;
    }
};

// Error results.
constexpr int SIO_OK = 0;
constexpr int SIO_BADPORT = -1;    // no such port, or not open
constexpr int SIO_OUTCONTROL = -2; // the port cannot be controlled
constexpr int SIO_NODATA = -4;
constexpr int SIO_OPENFAIL = -5; // the device exists but cannot be opened
constexpr int SIO_BADPARM = -7;
constexpr int SIO_WRITETIMEOUT = -8;
constexpr int SIO_ABORTWRITE = -11;
constexpr int SIO_BUSY = -12;     // held by another program
constexpr int SIO_NOACCESS = -13; // the user may not open the device
constexpr int SIO_LINELOST = -14; // the device went away while open

} // namespace kd
