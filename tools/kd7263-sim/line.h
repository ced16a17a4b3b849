#pragma once
// Where the module meets the tool: the master side of a pseudo-terminal that
// the simulator creates, or a real serial device.

#include "ttysettings.h"

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

namespace sim {

class Line : public QObject
{
    Q_OBJECT
public:
    ~Line() override;

    // The path the tool opens.
    virtual QString path() const = 0;
    // The line settings the tool chose, where they can be seen (on a
    // pseudo-terminal); a real line enforces them itself.
    virtual std::optional<tty::Settings> peerSettings() const = 0;
    // The module's own line settings take effect (a real device only).
    virtual bool adopt(const tty::Settings &s) = 0;
    // False while no program has the tool side open: a reply would only wait
    // in the terminal's buffer for whoever opens it next.
    virtual bool hasListener() const = 0;
    // Writes all of `bytes`; false when the line fails.
    bool write(const QByteArray &bytes);

signals:
    void received(const QByteArray &bytes);
    void failed(const QString &why);

protected:
    explicit Line(int fd);
    void readAll();
    // Called when a read fails with `err` (0: end of file).
    virtual void readFailed(int err) = 0;

    int m_fd;
    QSocketNotifier m_notifier;
};

// A pseudo-terminal of our own; the slave side is linked at `link`.
class PtyLine final : public Line
{
    Q_OBJECT
public:
    static std::unique_ptr<PtyLine> create(const QString &link, const tty::Settings &initial,
                                           QString &error);
    ~PtyLine() override;

    QString path() const override { return m_link; }
    std::optional<tty::Settings> peerSettings() const override;
    bool adopt(const tty::Settings &) override { return true; }
    bool hasListener() const override;

private:
    PtyLine(int master, QString link, QString slave);
    void readFailed(int err) override;
    void waitForListener();

    QString m_link;
    QString m_slave;
    QTimer m_listenerCheck;
};

class DeviceLine final : public Line
{
    Q_OBJECT
public:
    static std::unique_ptr<DeviceLine> create(const QString &device, const tty::Settings &initial,
                                              QString &error);
    ~DeviceLine() override;

    QString path() const override { return m_device; }
    std::optional<tty::Settings> peerSettings() const override { return std::nullopt; }
    bool adopt(const tty::Settings &s) override;
    bool hasListener() const override { return true; }

private:
    DeviceLine(int fd, QString device);
    void readFailed(int err) override;

    QString m_device;
};

} // namespace sim
