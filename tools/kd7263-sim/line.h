#pragma once
// Where the module meets the tool: the master side of a pseudo-terminal that
// the simulator creates, or a real serial device.

#include "link.h"
#include "ttysettings.h"

#include <QByteArray>
#include <QSocketNotifier>
#include <QString>
#include <memory>
#include <optional>

namespace sim {

class Line : public Link
{
    Q_OBJECT
public:
    ~Line() override;

    // The path the tool opens.
    virtual QString path() const = 0;
    // The line settings the tool chose, as a pseudo-terminal shows them; a
    // device gives the settings it runs at, which modules set otherwise would
    // hear only as noise.
    virtual std::optional<tty::Settings> peerSettings() const = 0;
    // The module's own line settings take effect (a real device only).
    virtual bool adopt(const tty::Settings &s) = 0;
    // hasListener() is false while no program has the tool side open: a
    // reply would only wait in the terminal's buffer for whoever opens it.
    bool write(const QByteArray &bytes) override;
    QString absence() const override { return QStringLiteral("port closed"); }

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
    static std::unique_ptr<PtyLine> create(const QString &link, const tty::Settings &initial, QString &error);
    ~PtyLine() override;

    QString path() const override { return m_link; }
    std::optional<tty::Settings> peerSettings() const override;
    bool adopt(const tty::Settings &) override { return true; }
    bool hasListener() const override;

private:
    PtyLine(int master, int watch, QString link, QString slave);
    void readFailed(int err) override;
    void onOpenOrClose();

    QString m_link;
    QString m_slave;
    // inotify on the tool's side: opens and closes wake us, so no timer has
    // to look for a listener while nobody has the port open.
    int m_watch;
    QSocketNotifier m_watchNotifier;
};

class DeviceLine final : public Line
{
    Q_OBJECT
public:
    static std::unique_ptr<DeviceLine> create(const QString &device, const tty::Settings &initial, QString &error);
    ~DeviceLine() override;

    QString path() const override { return m_device; }
    std::optional<tty::Settings> peerSettings() const override { return m_settings; }
    bool adopt(const tty::Settings &s) override;
    bool hasListener() const override { return true; }

private:
    DeviceLine(int fd, QString device, const tty::Settings &s);
    void readFailed(int err) override;

    QString m_device;
    tty::Settings m_settings;
};

} // namespace sim
