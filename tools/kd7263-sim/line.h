#pragma once
// Where the module meets the tool: a pseudo-terminal that the simulator
// creates (POSIX systems only), or a real serial device. What stands behind a
// line is the system's: line_posix.cpp (a pty's master, a tty), line_win32.cpp
// (a COM port through the tool's serial layer).

#include "link.h"
#include "ttysettings.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

namespace sim {

class Line : public Link
{
    Q_OBJECT
public:
    // A pseudo-terminal of our own, the side the tool opens linked at `link`.
    static std::unique_ptr<Line> createPty(const QString &link, const tty::Settings &initial, QString &error);
    // An existing serial device, taken whole.
    static std::unique_ptr<Line> openDevice(const QString &device, const tty::Settings &initial, QString &error);
    // Whether this system has pseudo-terminals to make.
    static bool hasPseudoTerminals();

    // The path the tool opens.
    virtual QString path() const = 0;
    // The line settings the tool chose, as a pseudo-terminal shows them; a
    // device gives the settings it runs at, which modules set otherwise would
    // hear only as noise.
    virtual std::optional<tty::Settings> peerSettings() const = 0;
    // The module's own line settings take effect (a real device only).
    virtual bool adopt(const tty::Settings &s) = 0;
    QString absence() const override { return QStringLiteral("port closed"); }

signals:
    void received(const QByteArray &bytes);
    void failed(const QString &why);

protected:
    using Link::Link;
};

} // namespace sim
