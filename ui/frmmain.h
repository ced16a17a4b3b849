#pragma once
// The main window, frmMain.
//
// Pipeline of one request:
//   button click -> runOperation (steps from kd::Operations(): checks, blank
//   the answer field, set PendingCmd) -> kd::BuildRequest (frame text) ->
//   SendCommand (CRC, cComm::SendData, "发送" monitor line)
//   ... cComm polls on timerPCComm, raises OnComm at the end of a burst ->
//   oComm_OnComm restarts Timer1 (300 ms) -> Timer1_Timer -> ParseReply
//   (GetData, CRC check, kd::DecodeReply under PendingCmd, show, "接收" line).
// The protocol lives in protocol/ (no widgets); this class only gathers the
// inputs and shows the outputs. Everything it talks to outside itself (the
// serial library, the tick counter, timers, message boxes, the settings
// location) comes in through MainWindowEnv, so tests run it on fakes.
// PendingCmd -1 leaves OnComm and Timer1 to an auto-detector that borrows
// oComm and Timer1.
// Auto-find: Command1 (hidden) -> Command1_Click clears four fields, builds
// the probe as SendCommand builds a frame, sets PendingCmd -1 and starts a
// fresh cAutoComm (oAC) on oComm and Timer1; its events come back to the
// oAC_* handlers (direct connections), which log each attempt, select the port
// and rate found and release the detector at AllOK. PendingCmd stays -1.

#include "messageboxes.h"
#include "cautocomm.h"
#include "catalogue.h"
#include "ccomm.h"
#include "replydecode.h"
#include "seriallib.h"
#include "tickcounter.h"
#include "timer.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class IndicatorCircle;
class MonitorBox;

struct MainWindowEnv
{
    SerialLib &serial;
    TickCounter ticks = GetTickCount;
    // Makes the window's timers (timerPCComm, Timer1), parented to the window.
    std::function<Timer *(QObject *parent)> makeTimer = [](QObject *parent) -> Timer * {
        return new QtTimer(parent);
    };
    MessageBoxes &messages;
    // The saved settings live under this name, section "Config".
    QString appName;
    // Folder of the settings file; empty for the per-user default location.
    QString settingsDir;
    // Lets pending window events run inside an auto-find step; empty for the
    // toolkit's own (tests on simulated time give a no-op).
    cAutoComm::EventPump pumpEvents = {};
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

    // Frame text without CRC -> the line, when the port is open.
    void SendCommand(const QString &text);
    void ParseReply();

    int32_t PendingCmd() const { return m_PendingCmd; }
    void SetPendingCmd(int32_t code) { m_PendingCmd = code; }

    cComm *oComm() const { return m_oComm.get(); }
    Timer *timerPCComm() const { return m_timerPCComm; }
    Timer *Timer1() const { return m_Timer1; }
    // The running scan's detector; null between scans.
    cAutoComm *oAC() const { return m_oAC.get(); }
    MessageBoxes &messages() const { return m_env.messages; }
    // The INI file that holds "Config/ComPort" and "Config/Baudrate".
    QString settingsFile() const;

    // True from Load on; the request and reply lines are logged only while set.
    bool AllowMonitor = false;

    // Converts a layout measure in twips to pixels at this screen's logical DPI.
    int twipsX(int twips) const;
    int twipsY(int twips) const;

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildLayout();
    void connectOperations();
    void runOperation(const kd::Operation &op);
    void applyReply(const kd::ReplyView &v);

    void cmdOpenPort_Click();
    void cmdClosePort_Click();
    void setLineChoicesEnabled(bool on);
    void Command23_Click();
    void oComm_OnComm();
    void Timer1_Timer();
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

    MainWindowEnv m_env;
    std::unique_ptr<cComm> m_oComm;
    // Declared after m_oComm, so it goes first: it only borrows the port object.
    std::unique_ptr<cAutoComm> m_oAC;
    Timer *m_timerPCComm = nullptr;
    Timer *m_Timer1 = nullptr;
    int32_t m_PendingCmd = 0;
    bool m_unloaded = false;
    bool m_centred = false;

    // Controls the handlers use directly; all carry their layout names as
    // object names.
    QComboBox *ComboPort = nullptr;
    QComboBox *Combt = nullptr;
    QComboBox *StopBit = nullptr;
    QComboBox *Parity = nullptr;
    QPushButton *cmdOpenPort = nullptr;
    QPushButton *cmdClosePort = nullptr;
    QPushButton *Command1 = nullptr;
    QLineEdit *Slaveaddr = nullptr;
    QComboBox *CHx = nullptr;
    QComboBox *bt = nullptr;
    QComboBox *Array_type_CH1 = nullptr;
    IndicatorCircle *IOIN[4] = {};
    MonitorBox *txtMonitor = nullptr;
};
