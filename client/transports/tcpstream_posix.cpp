/*
 * Resolves a host, connects to the first of its addresses that answers and wraps the socket in a
 * stream that owns it. ConnectOne() makes the socket non-blocking; send() then waits in poll()
 * when the system's buffer is full, while receive() takes what is there and returns at once.
 * Connection errors travel in errno as far as ConnectTcp(), which turns them into text.
 */
#include "tcpstream.h"

#include "serialline.h"

#include <QDeadlineTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kd::client {

namespace {

QString ErrorText(int e)
{
    return QString::fromLocal8Bit(strerror(e));
}

class TcpStream final : public ByteStream
{
public:
    explicit TcpStream(int fd) : m_fd(fd) {}
    ~TcpStream() override { ::close(m_fd); }

    bool send(const QByteArray &bytes, int ms, Outcome *error) override
    {
        const QDeadlineTimer deadline(ms);
        qsizetype done = 0;
        while (done < bytes.size()) {
            // Without MSG_NOSIGNAL, writing to a connection closed by the far end raises SIGPIPE,
            // which ends the process by default. The call may take only part of the bytes, hence
            // the loop over `done`.
            const ssize_t n =
                ::send(m_fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                *error = Outcome::Lost;
                return false;
            }
            pollfd p{m_fd, POLLOUT, 0};
            if (deadline.hasExpired() || ::poll(&p, 1, int(deadline.remainingTime())) < 0) {
                *error = Outcome::TimedOut;
                return false;
            }
        }
        return true;
    }

    bool waitReadable(int ms, int wakeFd) override { return WaitReadable(m_fd, ms, wakeFd); }

    bool receive(QByteArray &into, QString *why) override
    {
        char buf[512];
        // Reads until the socket is empty: 700 waiting bytes can come as 512 and 188, then EAGAIN
        // ends the loop. Zero means the far end closed; bytes read before that stay in `into`.
        for (;;) {
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                into.append(buf, int(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            *why = n == 0 ? QStringLiteral("closed by the far end") : ErrorText(errno);
            return false;
        }
    }

private:
    int m_fd;
};

// A non-blocking connect, waited for at most `ms`; the socket or -1 with errno.
int ConnectOne(const addrinfo *a, int ms)
{
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0)
        return -1;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            // close() may overwrite errno, which the caller reads.
            const int e = errno;
            ::close(fd);
            errno = e;
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        int r;
        const QDeadlineTimer deadline(ms);
        // The time left is computed afresh after each signal, so interruptions don't lengthen the
        // wait.
        while ((r = ::poll(&p, 1, int(deadline.remainingTime()))) < 0 && errno == EINTR) {
        }
        int err = r == 0 ? ETIMEDOUT : 0;
        socklen_t len = sizeof err;
        // Writable only means the attempt has ended; SO_ERROR tells whether it succeeded.
        if (r > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            err = errno;
        if (r < 0 || err != 0) {
            ::close(fd);
            errno = r < 0 ? errno : err;
            return -1;
        }
    }
    // Requests are small and each waits for its answer: no batching.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

} // namespace

std::unique_ptr<ByteStream> ConnectTcp(const QString &host, uint16_t port, int timeoutMs, bool *badAddress,
                                       QString *why)
{
    *badAddress = false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const QByteArray service = QByteArray::number(port);
    const int r = ::getaddrinfo(host.toLocal8Bit().constData(), service.constData(), &hints, &found);
    // A temporary resolver failure such as EAI_AGAIN leaves `badAddress` false, so the factory
    // reports it as unreachable.
    if (r != 0) {
        *badAddress = r == EAI_NONAME || r == EAI_FAIL
#ifdef EAI_NODATA
            || r == EAI_NODATA
#endif
            ;
        *why = QString::fromLocal8Bit(gai_strerror(r));
        return nullptr;
    }
    int fd = -1;
    int err = 0;
    // Each address gets the full `timeoutMs`: two silent ones at 3000 take about 6000. The last
    // failure is the one told.
    for (const addrinfo *a = found; a && fd < 0; a = a->ai_next) {
        fd = ConnectOne(a, timeoutMs);
        if (fd < 0)
            err = errno;
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        *why = ErrorText(err);
        return nullptr;
    }
    return std::make_unique<TcpStream>(fd);
}

} // namespace kd::client
