#pragma once
// A serial library that records every call and plays scripted results and
// incoming bytes. Ports listed in `present` open; everything else fails.

#include "seriallib.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

namespace kd {

class FakeSerialLib : public SerialLib
{
public:
    // Every call as text, e.g. "sio_ioctl(3,12,3)"; sio_write as
    // "sio_write(3,01 03 00 28 00 01 04 02)".
    QStringList calls;
    // Ports that sio_open accepts.
    QSet<int> present;
    // Ports that exist but refuse to open, with the result (SIO_NOACCESS...).
    QMap<int, int> refusing;
    // Forced result of an operation by name ("sio_ioctl" -> -1); default 0.
    QMap<QString, int> results;
    // Ports whose device went away: reads say so.
    QSet<int> hungUp;
    // Bytes waiting to be read, per port; handed out at most `readChunk` at a time.
    QMap<int, QByteArray> incoming;
    int readChunk = 1024;
    // Rate that sio_getbaud reports when set; otherwise the one given to sio_ioctl.
    long baudOverride = 0;
    // Ports with no line rate of their own (a network endpoint), with the
    // deadline their transport gives every request.
    QMap<int, int> streamDeadline;
    // Called after every sio_write with the port and the bytes (lets a test answer).
    std::function<void(int, const QByteArray &)> onWrite;

    QSet<int> openPorts;
    QMap<int, uint32_t> writeTimeout; // per port, as last set
    QList<uint32_t> timeoutHistory;   // every value given to sio_SetWriteTimeouts
    QMap<int, int> baudCode;          // per port, from sio_ioctl
    QMap<int, int> mode;              // per port, from sio_ioctl
    QByteArray written;               // all bytes written, any port
    int reads = 0;                    // sio_read calls (the poll)

    int sio_open(int port) override;
    int sio_close(int port) override;
    int sio_ioctl(int port, int baud, int mode) override;
    int sio_flowctrl(int port, int mode) override;
    int sio_DTR(int port, int mode) override;
    int sio_RTS(int port, int mode) override;
    long sio_getbaud(int port) override;
    int sio_SetWriteTimeouts(int port, uint32_t ms) override;
    int sio_GetWriteTimeouts(int port, uint32_t &ms) override;
    int sio_write(int port, const char *buf, int len) override;
    int sio_read(int port, char *buf, int len) override;
    long sio_iqueue(int port) override;
    QString portDevice(int port) const override;
    std::optional<int> streamDeadlineMs(int port, int, int) const override
    {
        if (!streamDeadline.contains(port))
            return std::nullopt;
        return streamDeadline.value(port);
    }

    // Calls whose text starts with `prefix`.
    QStringList callsTo(const QString &prefix) const;

    // Rate in bits per second for a baud code of the line-settings table.
    static long rateOfCode(int code);

private:
    int result(const char *op) const { return results.value(QString::fromLatin1(op), 0); }
};

} // namespace kd
