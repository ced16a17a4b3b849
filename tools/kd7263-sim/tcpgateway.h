#pragma once
// Modbus TCP in front of the module, as a serial gateway offers it: each
// request that a connection completes (its length is in its header) is
// handed on with the connection, which takes the reply back.

#include "link.h"

#include <QTcpServer>

class QTcpSocket;

namespace sim {

// Listening for the gateway and the serial server alike; false with `error`.
bool ListenOn(QTcpServer &server, const QString &host, uint16_t port, QString &error);
// "127.0.0.1:1502" with the port actually taken ("[::1]:1502" for IPv6).
QString AddressOf(const QTcpServer &server);

class TcpGateway : public QObject
{
    Q_OBJECT
public:
    explicit TcpGateway(QObject *parent = nullptr);

    bool listen(const QString &host, uint16_t port, QString &error);
    // "127.0.0.1:1502" with the port actually taken ("[::1]:1502" for IPv6).
    QString address() const;

signals:
    void request(const QByteArray &adu, sim::Link *from);

private:
    QTcpServer m_server;
};

class TcpConnection final : public Link
{
    Q_OBJECT
public:
    // Takes `socket` over; goes when the peer closes.
    explicit TcpConnection(QTcpSocket *socket, QObject *parent = nullptr);

    bool hasListener() const override;
    bool write(const QByteArray &bytes) override;
    QString absence() const override { return QStringLiteral("connection closed"); }
    bool passesDamage() const override { return false; }

signals:
    void request(const QByteArray &adu, sim::Link *from);

private:
    void readAll();

    QTcpSocket *m_socket;
    QByteArray m_pending; // the start of a request still under way
};

} // namespace sim
