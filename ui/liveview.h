#pragma once
// "实时曲线": the live view of the four channels and the module, on the main
// window's port and request session.
//
//   LiveRecorder (live/: the poller, the ring, the CSV log) -- sampled -->
//   the view, which on the redraw timer shows LivePlot (the decimated span)
//   and the statistics table, and says what became of the log.
//
// The poller stops when the port closes or the line is lost, and the view
// says why; closing the view stops it and ends the log. Everything it talks
// to outside itself (session, timers, the wall clock, file dialogs, message
// boxes) comes in through LiveViewEnv, so tests run it on fakes.

#include "messageboxes.h"
#include "recorder.h"

#include <QWidget>
#include <functional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QImage;
class QLabel;
class QMessageBox;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace kd {

class CalibrationPanel;
class LivePlot;

// Asks for a file: (parent, caption, suggested path, filter) -> the path, or
// empty when the user cancelled.
using FileChooser = std::function<QString(QWidget *, const QString &, const QString &, const QString &)>;

// The hooks of the live view that the main window's environment lends it.
struct LiveViewHooks
{
    LivePoller::Clock wallClock = {}; // empty: the system clock
    FileChooser chooseFile = {};      // empty: the standard save dialog
    // Where the calibration panel remembers its entries; empty: the user's
    // kd7263-tool.ini.
    QString calibrationSettings = {};
};

struct LiveViewEnv
{
    RequestSession &session;
    RequestSession::TimerFactory makeTimer;
    MessageBoxes &messages;
    // The open line as a log names it: port, rate, framing.
    std::function<LogSource()> line;
    LiveViewHooks hooks;
};

class LiveView : public QWidget
{
    Q_OBJECT
public:
    explicit LiveView(const LiveViewEnv &env, QWidget *parent = nullptr);
    ~LiveView() override;

    static constexpr int RedrawMs = 250;

    LiveRecorder &recorder() { return *m_recorder; }
    LivePoller &poller() { return m_recorder->poller(); }
    LiveModel &model() { return m_recorder->model(); }
    LivePlot *plot() const { return m_plot; }
    bool polling() const;

    void setStation(int station);
    void setIntervalMs(int ms);
    // Starts sampling (the port must be open); with a path, logs every
    // sample to it from the first on.
    void startSampling(const QString &logPath = {}, bool hourly = false);
    void stopSampling();
    // Starts logging to `path`: at once while sampling, else with the next run.
    void startLog(const QString &path, bool hourly);
    void stopLog();
    // The file the log writes; empty when none.
    QString logFile() const;

    QString stateText() const;
    // What the status line says about the log: empty while all is well.
    QString logState() const;
    // The statistics table's cell: row 0..3 the channels, 4 the module.
    QString statsCell(int row, int column) const;
    enum StatsColumn {
        NameColumn,
        LastColumn,
        MinColumn,
        MaxColumn,
        MeanColumn,
        SdColumn,
        SettledColumn,
        OhmsColumn, // of the newest sample, when resistance is read
        Columns
    };

    // The exported picture: a title block (module, station, port, rate, the
    // span and when it was exported) over the plot.
    QStringList exportTitle() const;
    QImage exportImage() const;
    // After this many samples in a row without a reply the status line
    // suggests checking the rate and the station.
    static constexpr int NoReplyHintAfter = 5;

    // Redraws the plot and the table now.
    void refresh();
    // "校准": the calibration panel on this view's line, shown.
    CalibrationPanel *openCalibration();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void build();
    void onStarted();
    void onSample();
    void onLogReport(const LogReport &r);
    // The status line's word on the log; with `notify`, also in a notice
    // that does not hold the view up.
    void setLogState(const QString &text, bool notify = false);
    void onStopped(LivePoller::Stop why);
    void onIntervalChanged(int ms);
    void updateNames();
    void updateCounts();
    void setCounts(const QString &text);
    void updateStats();
    // The newest sample's values (or why there is none) in the table.
    void updateLast();
    void setControlsRunning(bool running);
    QString choose(const QString &caption, const QString &suggested, const QString &filter);
    void toggleLog();
    void exportPng();
    void exportCsv();

    LiveViewEnv m_env;
    LiveRecorder *m_recorder = nullptr;
    Timer *m_redraw = nullptr;
    bool m_dirty = false;

    LivePlot *m_plot = nullptr;
    QSpinBox *m_station = nullptr;
    QSpinBox *m_interval = nullptr;
    QLabel *m_effective = nullptr;
    QCheckBox *m_resistance = nullptr;
    QPushButton *m_startStop = nullptr;
    QPushButton *m_pause = nullptr;
    QPushButton *m_logButton = nullptr;
    QCheckBox *m_hourly = nullptr;
    QComboBox *m_span = nullptr;
    QCheckBox *m_auto = nullptr;
    QDoubleSpinBox *m_lo = nullptr;
    QDoubleSpinBox *m_hi = nullptr;
    QSpinBox *m_settleSeconds = nullptr;
    QDoubleSpinBox *m_maxSd = nullptr;    // the settle rule's SD limit, °C
    QDoubleSpinBox *m_maxSlope = nullptr; // and its slope limit, °C/min
    QTableWidget *m_stats = nullptr;
    QLabel *m_state = nullptr;
    QLabel *m_counts = nullptr;
    QLabel *m_readout = nullptr;
    QString m_stateText;
    QLabel *m_logState = nullptr;
    QMessageBox *m_notice = nullptr;
    CalibrationPanel *m_calibration = nullptr;
};

} // namespace kd
