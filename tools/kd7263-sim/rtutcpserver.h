#pragma once
// A serial server in transparent mode in front of the module: RTU frames,
// CRC and all, carried unchanged over TCP. A stream has no silence, so each
// request is cut from it by its structure (its function code fixes its
// length). With `segmented` what goes back is cut and glued as such servers
// do: random pieces after 0-20 ms each, so replies that wait together (a
// master that pipelines) may leave in one segment.

#include "link.h"

#include <QTcpServer>
#include <QTimer>
#include <optional>
#include <random>

class QTcpSocket;

namespace sim {

class RtuTcpServer : public QObject
{
    Q_OBJECT
public:
    RtuTcpServer(bool segmented, std::optional<uint32_t> seed, QObject *parent = nullptr);

    bool listen(const QString &host, uint16_t port, QString &error);
    // "rtu+tcp://127.0.0.1:4001", the port actually taken; the form a master is given.
    QString address() const;

signals:
    void request(const QByteArray &frame, sim::Link *from);

private:
    QTcpServer m_server;
    bool m_segmented;
    std::mt19937 m_random;
};

class RtuTcpConnection final : public Link
{
    Q_OBJECT
public:
    // Takes `socket` over; goes when the peer closes. `random` (the
    // server's) cuts the segments when given.
    RtuTcpConnection(QTcpSocket *socket, std::mt19937 *random, QObject *parent = nullptr);

    bool hasListener() const override;
    bool write(const QByteArray &bytes) override;
    QString absence() const override { return QStringLiteral("connection closed"); }

signals:
    void request(const QByteArray &frame, sim::Link *from);

private:
    void readAll();
    void sendSegment();

    QTcpSocket *m_socket;
    std::mt19937 *m_random;
    QByteArray m_pending; // the start of a request still under way
    QByteArray m_out;     // what waits for its segment
    QTimer m_segmentTimer;
};

} // namespace sim
