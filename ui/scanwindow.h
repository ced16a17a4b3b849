#pragma once
// "扫描总线…": every station of a range asked for its ID and line settings on
// the main window's open line, one request at a time, as kd7263ctl scan
// does; the stations that answered in a table, a shared address warned. A
// station chosen goes into the main window's station box and the live view,
// and a module alone at its station can be given another, free one.
// While it scans, the window's session has yielded the device; the frames
// show in the window's monitor.

#include "bus.h"
#include "leasedlink.h"
#include "toolwindow.h"

#include <QWidget>
#include <functional>
#include <optional>

class QLineEdit;
class QPushButton;
class QSpinBox;

namespace kd {

struct ScanHost
{
    LineHost line;
    // Puts a station into the station box and the live view.
    std::function<void(int station)> useStation;
};

class ScanWindow : public ToolWindow
{
    Q_OBJECT
public:
    ScanWindow(ScanHost host, QWidget *parent);
    ~ScanWindow() override;

    bool start() override;
    bool useRow(int row) override;
    const client::BusScan &result() const { return m_result; }
    void setStations(const QString &text);
    // Moves the module of row `row`, alone at its station, to `to`; false
    // (said) when it cannot start.
    bool readdress(int row, int to);

private:
    void done(const client::BusScan &scan, const QString &lineError, bool lost);
    void addAnswer(const client::StationAnswer &a);

    ScanHost m_host;
    client::BusScan m_result;
    LineLease m_lease;
    QLineEdit *m_stations;
    QSpinBox *m_to;
    QPushButton *m_readdress;
};

} // namespace kd
