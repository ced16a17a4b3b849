#pragma once
// A connected pair of stream sockets inside this process, through which the
// simulator hands frames to libmodbus and takes its replies. One file per
// system (localpair_posix.cpp: a Unix socket pair; localpair_win32.cpp: a
// loopback TCP connection through Winsock).

#include <QByteArray>
#include <QString>

namespace sim::local {

// Both ends, neither blocking; false with `error` saying why.
bool MakePair(int ends[2], QString &error);
// Writes all of `bytes`; false with `error` saying why.
bool SendAll(int end, const QByteArray &bytes, QString &error);
// All that waits to be read, after waiting up to `waitMs` for the first of
// it where bytes sent take time to arrive (the loopback on Windows; a Unix
// socket pair hands them over in the send).
QByteArray ReceiveAll(int end, int waitMs = 0);
void Close(int end);

// Whether libmodbus reads RTU from the socket it is given here; where it
// does not (on Windows it reads its own serial handle), RTU frames pass
// through a Modbus TCP context instead.
bool RtuOnSocket();

} // namespace sim::local
