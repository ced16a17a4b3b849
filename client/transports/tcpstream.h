#pragma once
// A TCP connection as a ByteStream (tcpstream_posix.cpp on POSIX systems,
// tcpstream_win32.cpp on Windows).

#include "bytestream.h"

#include <cstdint>

namespace kd::client {

// How long a connection may take to be made.
constexpr int TcpConnectMs = 3000;

// Connects to `host` (a name or an address) at `port`; nullptr with
// `badAddress` set for a name that resolves to nothing, else with `why`
// the connection failed.
std::unique_ptr<ByteStream> ConnectTcp(const QString &host, uint16_t port, int timeoutMs, bool *badAddress,
                                       QString *why);

} // namespace kd::client
