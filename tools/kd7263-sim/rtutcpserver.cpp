#include "rtutcpserver.h"

#include "tcpgateway.h"

#include <QTcpSocket>

#include <cerrno>

namespace sim {
namespace {

// A server hands on what its serial side gathered within this.
constexpr int MaxSegmentDelayMs = 20;
// Longest RTU frame.
constexpr int MaxFrame = 256;

// The length of the request at the start of `b`: 0 while more bytes are
// needed to tell, -1 for a function whose length is not known (handed on
// whole, for the module to refuse or ignore).
int requestLength(const QByteArray &b)
{
    if (b.size() < 2)
        return 0;
    switch (uint8_t(b.at(1))) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06:
        return 8; // station, function, address, count or value, CRC
    case 0x0F:
    case 0x10:
        return b.size() < 7 ? 0 : 9 + uint8_t(b.at(6)); // ... count, byte count, data, CRC
    default:
        return -1;
    }
}

} // namespace

RtuTcpServer::RtuTcpServer(bool segmented, std::optional<uint32_t> seed, QObject *parent)
      : QObject(parent), m_segmented(segmented), m_random(seed ? *seed : std::random_device{}())
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *s = m_server.nextPendingConnection()) {
            auto *c = new RtuTcpConnection(s, m_segmented ? &m_random : nullptr, this);
            connect(c, &RtuTcpConnection::request, this, &RtuTcpServer::request);
        }
    });
}

bool RtuTcpServer::listen(const QString &host, uint16_t port, QString &error)
{
    return ListenOn(m_server, host, port, error);
}

QString RtuTcpServer::address() const
{
    return QStringLiteral("rtu+tcp://") + AddressOf(m_server);
}

RtuTcpConnection::RtuTcpConnection(QTcpSocket *socket, std::mt19937 *random, QObject *parent)
      : Link(parent), m_socket(socket), m_random(random)
{
    m_socket->setParent(this);
    // Each segment goes as it is cut, not batched by the system.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_segmentTimer.setSingleShot(true);
    m_segmentTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_segmentTimer, &QTimer::timeout, this, &RtuTcpConnection::sendSegment);
    connect(m_socket, &QTcpSocket::readyRead, this, &RtuTcpConnection::readAll);
    connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
}

bool RtuTcpConnection::hasListener() const
{
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

bool RtuTcpConnection::write(const QByteArray &bytes)
{
    if (!m_random) {
        if (m_socket->write(bytes) != bytes.size()) {
            errno = EPIPE;
            return false;
        }
        m_socket->flush();
        return true;
    }
    if (!hasListener()) {
        errno = EPIPE;
        return false;
    }
    m_out += bytes;
    if (!m_segmentTimer.isActive())
        m_segmentTimer.start(std::uniform_int_distribution<int>(0, MaxSegmentDelayMs)(*m_random));
    return true;
}

void RtuTcpConnection::sendSegment()
{
    if (m_out.isEmpty() || !hasListener())
        return;
    // Half the time all that waits, else a random piece of it.
    const int n = std::bernoulli_distribution(0.5)(*m_random)
        ? int(m_out.size())
        : std::uniform_int_distribution<int>(1, int(m_out.size()))(*m_random);
    m_socket->write(m_out.left(n));
    m_socket->flush();
    m_out.remove(0, n);
    if (!m_out.isEmpty())
        m_segmentTimer.start(std::uniform_int_distribution<int>(0, MaxSegmentDelayMs)(*m_random));
}

void RtuTcpConnection::readAll()
{
    m_pending += m_socket->readAll();
    while (!m_pending.isEmpty()) {
        int size = requestLength(m_pending);
        if (size == 0)
            return;
        if (size < 0 || size > MaxFrame)
            size = int(m_pending.size());
        else if (m_pending.size() < size)
            return;
        const QByteArray frame = m_pending.left(size);
        m_pending.remove(0, size);
        emit request(frame, this);
    }
}

} // namespace sim
