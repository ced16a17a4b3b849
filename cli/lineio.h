#pragma once
// The serial device below the Modbus library: exclusive opening (as the
// window's serial layer takes it, so neither program steals the other's
// port) and line settings at any rate the adapter can run, read back.

#include <QString>

namespace kd::cli {

enum class OpenError { None, Missing, Busy, Permission, Other };

struct OpenedDevice
{
    int fd = -1;
    OpenError error = OpenError::None;
    int errorNumber = 0;
};

// Opens `path` raw and non-blocking and takes flock(LOCK_EX|LOCK_NB).
// With `exclusive`, also TIOCEXCL (leave it for later when the Modbus
// library still has to open the device itself).
OpenedDevice OpenLocked(const QString &path, bool exclusive);
void SetExclusive(int fd);
void CloseDevice(int fd);

// The plain line that says what to do when a device does not open.
QString OpenErrorText(const QString &path, OpenError error, int errorNumber);

// 8 data bits at `rate` (any rate: a custom divisor where there is no
// constant), parity 'N', 'E' or 'O', 1 or 2 stop bits. False when the device
// does not take the rate or the stop bits as asked; parity is checked only
// on a real device (a pseudo-terminal has none).
bool SetLine(int fd, int rate, char parity, int stopBits);
bool IsPseudoTerminal(int fd);
void FlushInput(int fd);

} // namespace kd::cli
