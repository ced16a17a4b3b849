#pragma once
// The main window, frmMain.
//
// One operation, from button to wire and back:
//   button click -> runOperation: the steps of ui/operations.h (checks, blank
//   the answer field, set PendingCmd) -> kd::BuildRequest, the frame as bytes
//   -> SendCommand -> kd::RequestSession::Send (one request on the line at a
//   time, each with a deadline) -> cComm -> the line; "发送" when it went out
//   ... the request cycle (kd::RequestCycle, driven by the session on the
//   window's timers) ties the reply to its request; the session reports it ->
//   oSession_Received shows the typed reading where ui/operations.h says and
//   logs "接收"; a refusal is named, silence past the deadline is "无应答".
// The protocol and the request cycle live in protocol/, the session that
// drives the cycle for the window in session/ (no widgets in either); this
// class gathers the inputs and shows the outputs.
// Everything it talks to outside itself (the serial library, the tick
// counter, timers, message boxes, the settings location) comes in through
// MainWindowEnv, so tests run it on fakes.
// Auto-find: Command1 (hidden) -> Command1_Click clears four fields, builds
// the probe from its frame text, sets PendingCmd -1 (the session then leaves
// OnComm and Timer1 alone) and starts a fresh cAutoComm (oAC) on the
// session's port object and Timer1; its events come back to the oAC_*
// handlers (direct connections), which log each attempt, select the port and
// rate found and release the detector at AllOK. PendingCmd stays -1.

#include "leasedlink.h"
#include "liveview.h"
#include "messageboxes.h"
#include "exchangewords.h"
#include "monitorlog.h"
#include "operations.h"
#include "cautocomm.h"
#include "catalogue.h"
#include "ccomm.h"
#include "replydecode.h"
#include "requestsession.h"
#include "seriallib.h"
#include "transports/networkseriallib.h"
#include "tickcounter.h"
#include "timer.h"

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QActionGroup;
class QComboBox;
class QGroupBox;
class QMenuBar;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kd {
namespace client {
struct Found;
}
class FindWindow;
class ProvisionWindow;
class RecordsWindow;
class ScanWindow;
class SettingsFileWindow;
class IndicatorCircle;
class MonitorBox;

struct MainWindowEnv
{
    SerialLib &serial;
    TickCounter ticks = GetTickCount;
    // Makes the window's timers (timerPCComm, Timer1), parented to the window.
    std::function<Timer *(QObject *parent)> makeTimer = [](QObject *parent) -> Timer * { return new QtTimer(parent); };
    MessageBoxes &messages;
    // The saved settings live under this name, section "Config".
    QString appName;
    // Folder of the settings file; empty for the per-user default location.
    QString settingsDir;
    // Lets pending window events run inside an auto-find step; empty for the
    // toolkit's own (tests on simulated time give a no-op).
    cAutoComm::EventPump pumpEvents = {};
    // The live view's wall clock and file dialog.
    LiveViewHooks live = {};
    // The menu bar above the design's layout (文件 / 工具 / 帮助); the
    // window grows by its height and the layout moves down by it.
    bool menuBar = false;
    // A network line as the port list's last entry (a Modbus TCP gateway or
    // a serial server); none: serial ports only. `serial` is this library.
    client::NetworkSerialLib *network = nullptr;
};

// How `kd7263-tool --live` starts: each choice left out keeps the window's.
struct LiveLaunch
{
    std::optional<int> port; // number of the port map's entry
    std::optional<int32_t> rate;
    std::optional<int> station;
    std::optional<int> intervalMs;
    QString logPath;
    bool hourly = false;
};

class frmMain : public QWidget
{
    Q_OBJECT
public:
    explicit frmMain(const MainWindowEnv &env, QWidget *parent = nullptr);
    ~frmMain() override;

    // Makes the port object, lists the ports and restores the saved choices.
    // Call once, before the window is first shown.
    void Load();

    void SetButtonState();
    void AppendMonitor(const QString &text);
    // The monitor's content, each line ending with CR LF.
    QString MonitorText() const;

    // A frame with its CRC -> the line, when the port is open; its reply is
    // decoded under `pending`.
    void SendCommand(const QByteArray &frame, int32_t pending);

    int32_t PendingCmd() const { return m_session->PendingCmd(); }
    void SetPendingCmd(int32_t code) { m_session->SetPendingCmd(code); }

    kd::RequestSession *session() const { return m_session.get(); }
    cComm *oComm() const { return m_session->port(); }
    Timer *timerPCComm() const { return m_session->pollTimer(); }
    Timer *Timer1() const { return m_session->replyTimer(); }
    // The running scan's detector; null between scans.
    cAutoComm *oAC() const { return m_oAC.get(); }
    MessageBoxes &messages() const { return m_env.messages; }
    // The INI file that holds "Config/ComPort" and "Config/Baudrate".
    QString settingsFile() const;

    // "实时曲线" (cmdLive, Ctrl+L): shows the live view, made on first use,
    // with the station box's station while it is not sampling.
    LiveView *OpenLiveView();
    // Null until first opened.
    LiveView *liveView() const { return m_live; }
    // Opens the port as `launch` says and starts sampling (and logging) in
    // the live view.
    LiveView *StartLive(const LiveLaunch &launch);

    // True from Load on; the request and reply lines are logged only while set.
    bool AllowMonitor = false;

    // Null unless MainWindowEnv::menuBar.
    QMenuBar *menuBar() const { return m_menuBar; }
    // How far the design's layout sits below the window's top: the menu
    // bar's height, or 0.
    int designTop() const { return m_designTop; }

    // What the monitor has shown since the line was opened, with times.
    const MonitorLog &monitorLog() const { return m_monitorLog; }
    MonitorLog &monitorLog() { return m_monitorLog; }
    void setMonitorTime(MonitorTime how);
    MonitorTime monitorTime() const;
    // After each exchange, the exchange in words as kd7263ctl -v prints it;
    // off by default, remembered.
    void setMonitorWords(bool on);
    bool monitorWords() const { return m_monitorWords; }
    // Writes the monitor log to `path`; false (and said) when it cannot.
    bool SaveMonitorLog(const QString &path);
    // From now on every entry goes to `path` as it comes (those kept so far
    // first); false with why when the file takes none.
    bool StreamMonitorLog(const QString &path, QString *why);
    // "保存监视记录…": asks for a file through the live view's chooser.
    void saveMonitorLog_Click();

    // "查找模块…": made on first use, non-modal.
    FindWindow *OpenFindWindow();
    // Puts a found module's port, rate, framing and station into the
    // connection panel and the station box; false while a port is open or
    // when the panel lacks the port or rate.
    bool UseFound(const client::Found &f);
    // "扫描总线…": made on first use, non-modal; scans the open line.
    ScanWindow *OpenScanWindow();
    // The open line for a tool: the session closes the port and the panel
    // waits; nullopt with why when no port is open or the live view samples.
    std::optional<LineLease> borrowLine(QString *why);
    // The line back from a tool: opened again as it was, unless it was lost.
    void giveBackLine(bool lost);
    // The port map: each port's name and device.
    QList<QPair<QString, QString>> portMap() const;
    // The three above and the monitor and a message, for a tool.
    LineHost lineHost();

    // "保存模块设置…" / "载入模块设置…": made on first use.
    SettingsFileWindow *OpenSettingsFileWindow();

    // "生产配置…": made on first use.
    ProvisionWindow *OpenProvisionWindow();

    // "记录…": the record store kd7263ctl uses; made on first use.
    RecordsWindow *OpenRecordsWindow();

    // A tool holds the ports (a find): "打开" and auto-find wait.
    void lendLine(bool lent);
    bool lineLent() const { return m_lineLent; }

    // The help windows ("关于", "入门"); made on first use.
    QWidget *ShowAbout();
    QWidget *ShowFirstSteps();

    // Converts a layout measure in twips to pixels at this screen's logical DPI.
    int twipsX(int twips) const;
    int twipsY(int twips) const;

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildLayout();
    void buildMenus();
    int64_t wallNow() const;
    QString chooseSaveFile(const QString &caption, const QString &suggested, const QString &filter);
    void connectOperations();
    void runOperation(const kd::Operation &op);
    void applyReading(const kd::Reading &r);
    template <class T> T *control(const char *name) const;
    void oSession_Sent(const QByteArray &frame);
    void oSession_Received(const QByteArray &bytes, const kd::ReplyOutcome &outcome);
    void oSession_NoReply();
    void oSession_LineLost(kd::RequestSession::Loss why);
    QString portName() const;
    // The number of the port chosen in ComboPort, 0 for none.
    int selectedPort() const;
    // The port list's last entry, for a network line: its text, and asking
    // for the endpoint when it is chosen.
    void addNetworkEntry();
    void showNetworkEntry();
    void askEndpoint();
    // "rtu+tcp://HOST:PORT (串口服务器)": what a network line is connected to.
    QString networkText() const;
    QString openFailure(int status) const;

    void cmdOpenPort_Click();
    void cmdClosePort_Click();
    void setLineChoicesEnabled(bool on);
    void Command23_Click();
    void Unload();
    void Command1_Click();
    void oAC_StartDetect(int32_t CurCommPort, int32_t CurBaudrate);
    void oAC_RecvData(QByteArray &outData, bool &isContinue);
    void oAC_EndDetect(int32_t CurCommPort, int32_t CurBaudrate, bool isOK);
    void oAC_AllOK();
    void guardBt();
    void followTypedEntry(const QString &text);

    void showMessage(const QString &text, MessageBoxes::Icon icon = MessageBoxes::Icon::None,
                     const QString &title = QString());
    int readSetting(const char *key) const;
    void writeSetting(const char *key, int position) const;

    LogSource liveSource() const;

    MainWindowEnv m_env;
    std::unique_ptr<kd::RequestSession> m_session;
    // Goes before the session it samples on (see the destructor).
    QPointer<LiveView> m_live;
    // Declared after m_session, so it goes first: it only borrows the
    // session's port object and timer.
    std::unique_ptr<cAutoComm> m_oAC;
    QHash<QByteArray, QWidget *> m_controls;
    QMenuBar *m_menuBar = nullptr;
    int m_designTop = 0;
    MonitorLog m_monitorLog;
    uint32_t m_openedTick = 0;
    bool m_monitorWords = false;
    // The open line's exchanges in words, while they are shown.
    std::unique_ptr<client::ExchangeLog> m_words;
    // `direction` as the exchange engine traces it; `ends`: the exchange is over.
    void wordsOf(const char *direction, const QByteArray &bytes, bool ends);
    void endWords();
    QPointer<QWidget> m_about;
    QPointer<FindWindow> m_find;
    QPointer<ScanWindow> m_scan;
    QPointer<RecordsWindow> m_records;
    QPointer<SettingsFileWindow> m_settingsFile;
    QPointer<ProvisionWindow> m_provision;
    // The port the window had open when a tool borrowed it.
    struct Borrowed
    {
        int port, rate, stopIndex, parityIndex;
    };
    std::optional<Borrowed> m_borrowed;
    bool m_lineLent = false;
    QPointer<QWidget> m_firstSteps;
    bool m_loaded = false;
    bool m_unloaded = false;
    bool m_centred = false;

    // Controls the handlers use directly; all carry their layout names as
    // object names.
    QComboBox *ComboPort = nullptr;
    QString m_title; // the window's own, before a network line adds to it
    QComboBox *Combt = nullptr;
    QComboBox *StopBit = nullptr;
    QComboBox *Parity = nullptr;
    QPushButton *cmdOpenPort = nullptr;
    QPushButton *cmdClosePort = nullptr;
    QPushButton *Command1 = nullptr;
    QPushButton *cmdLive = nullptr;
    QLineEdit *Slaveaddr = nullptr;
    QComboBox *CHx = nullptr;
    QComboBox *bt = nullptr;
    QComboBox *Array_type_CH1 = nullptr;
    IndicatorCircle *IOIN[4] = {};
    MonitorBox *txtMonitor = nullptr;
};

} // namespace kd
