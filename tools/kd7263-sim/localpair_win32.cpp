/*
 * Builds the in-process pair as a TCP connection over the loopback and moves bytes through it with
 * Winsock. MakePair starts Winsock first, which the other functions rely on, and switches both
 * ends to non-blocking once they are connected. ReceiveAll can therefore drain a socket without
 * hanging, with select supplying the wait for the first bytes.
 */
#include "localpair.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace sim::local {

namespace {

QString LastError()
{
    return qt_error_string(WSAGetLastError()).trimmed();
}

bool Started(QString &error)
{
    // The static runs WSAStartup once per process and keeps its result, so a failed start is
    // reported again on each later call.
    static const int started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0)
        error = qt_error_string(started).trimmed();
    return started == 0;
}

void NotBlocking(SOCKET s)
{
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
}

} // namespace

// Windows has no socket pair: a listener on the loopback takes the one
// connection its own other end makes, and is closed.
bool MakePair(int ends[2], QString &error)
{
    if (!Started(error))
        return false;
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    SOCKET a = INVALID_SOCKET, b = INVALID_SOCKET;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof at;
    // The port in `at` is 0, so bind picks a free one; getsockname writes it back for connect to
    // use.
    bool ok = listener != INVALID_SOCKET && bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0
        && listen(listener, 1) == 0 && getsockname(listener, reinterpret_cast<sockaddr *>(&at), &size) == 0;
    if (ok) {
        a = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // The blocking connect completes through the listener's backlog, before accept is called,
        // so one thread can do both.
        ok = a != INVALID_SOCKET && connect(a, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0;
    }
    if (ok) {
        b = accept(listener, nullptr, nullptr);
        ok = b != INVALID_SOCKET;
    }
    // Read before closesocket, which may replace the last error.
    if (!ok)
        error = LastError();
    if (listener != INVALID_SOCKET)
        closesocket(listener);
    if (!ok) {
        if (a != INVALID_SOCKET)
            closesocket(a);
        return false;
    }
    // Frames are small and go at once.
    const BOOL noDelay = TRUE;
    for (SOCKET s : {a, b}) {
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&noDelay), sizeof noDelay);
        NotBlocking(s);
    }
    // libmodbus keeps a socket in an int, as the system's handles fit one.
    ends[0] = int(a);
    ends[1] = int(b);
    return true;
}

bool SendAll(int end, const QByteArray &bytes, QString &error)
{
    if (send(SOCKET(end), bytes.constData(), int(bytes.size()), 0) == bytes.size())
        return true;
    error = LastError();
    return false;
}

QByteArray ReceiveAll(int end, int waitMs)
{
    if (waitMs > 0) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(SOCKET(end), &readable);
        // A wait of 100 ms becomes 0 s and 100000 microseconds.
        timeval t{waitMs / 1000, (waitMs % 1000) * 1000};
        select(0, &readable, nullptr, nullptr, &t);
    }
    QByteArray out;
    char buf[512];
    int n;
    while ((n = recv(SOCKET(end), buf, int(sizeof buf), 0)) > 0)
        out.append(buf, n);
    return out;
}

void Close(int end)
{
    if (end >= 0)
        closesocket(SOCKET(end));
}

bool RtuOnSocket()
{
    return false;
}

} // namespace sim::local
