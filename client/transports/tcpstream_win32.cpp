/*
 * Makes and runs a connection through Winsock: ConnectTcp() starts the library, resolves the host
 * and tries its addresses in turn, and TcpStream owns the socket that connects. ConnectOne() makes
 * that socket non-blocking, and send() and receive() rely on it, since they pass no flag of their
 * own. Waiting for a connection, for room or for input goes through PollSliced().
 */
#include "tcpstream.h"

#include "wake.h"

#include <QDeadlineTimer>
#include <algorithm>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

// TCP through Winsock. Waits are WSAPoll in short slices, so a wake signal
// (an event, not a socket) ends them too.

namespace kd::client {

namespace {

// The longest a wait goes without looking at the wake signal.
constexpr int WakeSliceMs = 10;

QString ErrorText(int e)
{
    return qt_error_string(e);
}

bool Started()
{
    // WSAStartup() must succeed before other Winsock calls. The static runs it once, even with
    // several threads, and keeps the result, so a failure is not tried again.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// Polls `s` for `events` up to `ms`, in slices that look at `wakeFd`: 1 when
// ready, 0 at the deadline or on a wake, -1 on error.
int PollSliced(SOCKET s, short events, int ms, int wakeFd, short *revents = nullptr)
{
    // A negative time would make the timer never expire, so it counts as zero; the socket is still
    // polled once.
    const QDeadlineTimer deadline(std::max(0, ms));
    for (;;) {
        WSAPOLLFD p{};
        p.fd = s;
        p.events = events;
        // A wait of 25 ms is cut into about 10, 10 and 5, so a wake is seen within some 10 ms.
        const int slice = int(std::min<qint64>(deadline.remainingTime(), WakeSliceMs));
        const int r = WSAPoll(&p, 1, std::max(0, slice));
        if (r != 0) {
            if (revents)
                *revents = p.revents;
            return r > 0 ? 1 : -1;
        }
        if (IsRaised(wakeFd) || deadline.hasExpired())
            return 0;
    }
}

class TcpStream final : public ByteStream
{
public:
    explicit TcpStream(SOCKET s) : m_s(s) {}
    ~TcpStream() override { closesocket(m_s); }

    bool send(const QByteArray &bytes, int ms, Outcome *error) override
    {
        const QDeadlineTimer deadline(ms);
        qsizetype done = 0;
        while (done < bytes.size()) {
            const int n = ::send(m_s, bytes.constData() + done, int(bytes.size() - done), 0);
            if (n > 0) {
                done += n;
                continue;
            }
            // WSAEWOULDBLOCK means the connection's buffer is full: what remains from `done` on is
            // sent once the poll below finds room.
            if (n == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK) {
                *error = Outcome::Lost;
                return false;
            }
            if (deadline.hasExpired() || PollSliced(m_s, POLLWRNORM, int(deadline.remainingTime()), -1) <= 0) {
                *error = Outcome::TimedOut;
                return false;
            }
        }
        return true;
    }

    bool waitReadable(int ms, int wakeFd) override
    {
        // A wake raised beforehand ends the wait without polling.
        if (IsRaised(wakeFd))
            return true;
        // A poll error counts as readable, so that receive() comes to report it. PollSliced()
        // gives 0 for a wake and for the deadline alike, so the signal is looked at again to tell
        // them apart.
        return PollSliced(m_s, POLLRDNORM, ms, wakeFd) != 0 || IsRaised(wakeFd);
    }

    bool receive(QByteArray &into, QString *why) override
    {
        char buf[512];
        for (;;) {
            const int n = ::recv(m_s, buf, int(sizeof buf), 0);
            if (n > 0) {
                into.append(buf, n);
                continue;
            }
            // Nothing more waiting is the normal end; after a mere wake, `into` may be left
            // unchanged.
            if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK)
                return true;
            *why = n == 0 ? QStringLiteral("closed by the far end") : ErrorText(WSAGetLastError());
            return false;
        }
    }

private:
    SOCKET m_s;
};

// A non-blocking connect, waited for at most `ms`; the socket, or
// INVALID_SOCKET with the error in `err`.
SOCKET ConnectOne(const addrinfo *a, int ms, int *err)
{
    const SOCKET s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) {
        *err = WSAGetLastError();
        return s;
    }
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    if (::connect(s, a->ai_addr, int(a->ai_addrlen)) != 0) {
        // Winsock answers WSAEWOULDBLOCK for a connect under way; any other error is final.
        if (WSAGetLastError() != WSAEWOULDBLOCK) {
            *err = WSAGetLastError();
            closesocket(s);
            return INVALID_SOCKET;
        }
        short revents = 0;
        const int r = PollSliced(s, POLLWRNORM, ms, -1, &revents);
        int soError = r == 0 ? WSAETIMEDOUT : 0;
        int len = sizeof soError;
        // A finished poll does not mean a connection was made; SO_ERROR holds the outcome.
        if (r > 0 && ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&soError), &len) != 0)
            soError = WSAGetLastError();
        if (r < 0 || soError != 0) {
            *err = r < 0 ? WSAGetLastError() : soError;
            closesocket(s);
            return INVALID_SOCKET;
        }
    }
    // Requests are small and each waits for its answer: no batching.
    const BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&one), sizeof one);
    return s;
}

} // namespace

std::unique_ptr<ByteStream> ConnectTcp(const QString &host, uint16_t port, int timeoutMs, bool *badAddress,
                                       QString *why)
{
    *badAddress = false;
    if (!Started()) {
        *why = ErrorText(WSAGetLastError());
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const QByteArray service = QByteArray::number(port);
    const int r = ::getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &found);
    if (r != 0) {
        *badAddress = r == WSAHOST_NOT_FOUND || r == WSANO_DATA || r == EAI_NONAME;
        *why = ErrorText(r);
        return nullptr;
    }
    SOCKET s = INVALID_SOCKET;
    int err = 0;
    // Stops at the first address that connects. SOCKET is unsigned, so failure is told by
    // INVALID_SOCKET, not by a negative value; `err` keeps the last one.
    for (const addrinfo *a = found; a && s == INVALID_SOCKET; a = a->ai_next)
        s = ConnectOne(a, timeoutMs, &err);
    ::freeaddrinfo(found);
    if (s == INVALID_SOCKET) {
        *why = ErrorText(err);
        return nullptr;
    }
    return std::make_unique<TcpStream>(s);
}

} // namespace kd::client
