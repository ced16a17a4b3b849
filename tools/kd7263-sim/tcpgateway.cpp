#include "tcpgateway.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <modbus.h>

#include <cerrno>

namespace sim {
namespace {

// Transaction, protocol and length words before the unit byte; the length
// counts the unit byte and the PDU.
constexpr int LengthEnd = 6;

} // namespace

TcpGateway::TcpGateway(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *s = m_server.nextPendingConnection()) {
            auto *c = new TcpConnection(s, this);
            connect(c, &TcpConnection::request, this, &TcpGateway::request);
        }
    });
}

bool ListenOn(QTcpServer &server, const QString &host, uint16_t port, QString &error)
{
    if (server.listen(QHostAddress(host), port))
        return true;
    error = QStringLiteral("cannot listen on %1:%2: %3").arg(host, QString::number(port), server.errorString());
    return false;
}

QString AddressOf(const QTcpServer &server)
{
    const QHostAddress a = server.serverAddress();
    const QString host = a.protocol() == QAbstractSocket::IPv6Protocol
        ? QLatin1Char('[') + a.toString() + QLatin1Char(']')
        : a.toString();
    return host + QLatin1Char(':') + QString::number(server.serverPort());
}

bool TcpGateway::listen(const QString &host, uint16_t port, QString &error)
{
    return ListenOn(m_server, host, port, error);
}

QString TcpGateway::address() const
{
    return AddressOf(m_server);
}

TcpConnection::TcpConnection(QTcpSocket *socket, QObject *parent) : Link(parent), m_socket(socket)
{
    m_socket->setParent(this);
    // A gateway passes each part of a reply on as it comes.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(m_socket, &QTcpSocket::readyRead, this, &TcpConnection::readAll);
    connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
}

bool TcpConnection::hasListener() const
{
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

bool TcpConnection::write(const QByteArray &bytes)
{
    if (m_socket->write(bytes) != bytes.size()) {
        errno = EPIPE;
        return false;
    }
    m_socket->flush();
    return true;
}

void TcpConnection::readAll()
{
    m_pending += m_socket->readAll();
    while (m_pending.size() > LengthEnd) {
        const int length = uint8_t(m_pending[4]) << 8 | uint8_t(m_pending[5]);
        int size = LengthEnd + length;
        // No Modbus request is that long or short; whatever came is handed
        // on whole, for the engine to refuse.
        if (length < 2 || size > MODBUS_TCP_MAX_ADU_LENGTH)
            size = int(m_pending.size());
        else if (m_pending.size() < size)
            return;
        const QByteArray adu = m_pending.left(size);
        m_pending.remove(0, size);
        emit request(adu, this);
    }
}

} // namespace sim
