#pragma once
// "查找模块…": the auto-find probe on every port of the port map (or the one
// chosen) at every rate, ports side by side, as kd7263ctl find does, with
// progress and Cancel. A module found is put into the main window's
// connection panel and station box with one click. The ports must be free:
// the main window's own port is closed first, as the design's auto-find asks.

#include "finder.h"
#include "toolwindow.h"

#include <QWidget>
#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QPlainTextEdit;

namespace kd {

struct FindHost
{
    // The port map: each port's name ("COM1") and device.
    std::function<QList<QPair<QString, QString>>()> ports;
    // Whether the main window has a port open (a find then waits for it to close).
    std::function<bool()> lineOpen;
    // The main window lends its ports while a find runs (true), and has them back.
    std::function<void(bool)> lend;
    // Puts a module's port, rate, framing and station into the main window.
    std::function<bool(const client::Found &)> use;
};

class FindWindow : public ToolWindow
{
    Q_OBJECT
public:
    FindWindow(FindHost host, QWidget *parent);
    ~FindWindow() override;

    bool start() override;
    bool useRow(int row) override;
    const std::vector<client::Found> &found() const { return m_found; }
    // Refreshes the port choice from the port map.
    void refreshPorts();

private:
    void addEvent(const client::FindEvent &e);
    void done(const client::FindResult &r);
    QString eventText(const client::FindEvent &e) const;

    FindHost m_host;
    std::vector<client::Found> m_found;
    QComboBox *m_port;
    QCheckBox *m_all;
    QCheckBox *m_framings;
    QPlainTextEdit *m_events;
};

} // namespace kd
