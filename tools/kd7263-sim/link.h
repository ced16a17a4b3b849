#pragma once
// Where a reply goes back to: the serial line, or the TCP connection that a
// request came on. A delayed reply holds a QPointer to it, so a connection
// that closes meanwhile shows as gone.

#include <QByteArray>
#include <QObject>
#include <QString>

namespace sim {

class Link : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // False while nobody would receive a reply (port or connection closed).
    virtual bool hasListener() const = 0;
    // Writes all of `bytes`; false with errno set when the link fails.
    virtual bool write(const QByteArray &bytes) = 0;
    // What the log says when a reply finds no listener.
    virtual QString absence() const = 0;
    // Whether replies that overlapped reach the other side as the damaged
    // bytes they are; a gateway checks the CRC and passes nothing on.
    virtual bool passesDamage() const { return true; }
};

} // namespace sim
