#pragma once
// Finds the serial port and baud rate at which a device answers a probe.
//
// The owner lends a port object and a timer and hands over the probe frame
// (InitComm), then starts a scan (StartAutoDetect). The scan walks ports 1 to
// 16 and, on each, the rates of BaudList from the slowest up: open, send the
// probe, wait for an answer. Nothing blocks: every step is one tick of the
// borrowed timer, and the port object's OnComm says that bytes came back.
// Every attempt and answer is reported by the signals below, which are meant
// to be connected with Qt::DirectConnection: every handler has returned before
// the detector goes on, and a RecvData handler answers through its reference
// arguments.
//
// Releasing the detector (delete) from inside any of its handlers, AllOK
// included, is safe: after raising an event the tick touches nothing of the
// detector unless it is still alive.

#include "ccomm.h"
#include "timer.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>
#include <cstdint>
#include <functional>

namespace kd {

namespace DetectTiming {
constexpr int LastPort = 16;
constexpr int FirstAttemptMs = 300;    // after InitComm, the first attempt comes this late
constexpr int AttemptGapMs = 10;       // from the end of one attempt to the next
constexpr int MinAnswerWindowMs = 100; // the answer window never shorter
constexpr int TakeBytesAfterMs = 300;  // bytes are taken this long after the last OnComm
// An answer that came within the window may still be on its way when the
// window ends; the attempt then waits for its report, at most
// CommTiming::PortReportDelayMs, so it is not credited to the next rate.
} // namespace DetectTiming

class cAutoComm : public QObject
{
    Q_OBJECT
public:
    // Values of DetectState; the numbers are part of the design.
    enum ScanState : int32_t {
        Idle = 0,           // bound (or just created), not scanning
        NextAttempt = 1,    // the next attempt is due; also left after a scan past port 16
        AwaitingAnswer = 2, // probe sent; a tick here means no answer in time
        AnswerReported = 3, // the port object reported bytes; also left after an answer ended the scan
    };

    // Lets pending window events run. Replaceable so that tests control time.
    using EventPump = std::function<void()>;

    explicit cAutoComm(QObject *parent = nullptr);
    ~cAutoComm() override;

    // Closes the lent port, disables the timer at 300 ms, binds to both (and
    // lets go of any earlier pair) and copies the probe. Never fails.
    void InitComm(cComm *oFrmComm, Timer *oFrmTimer, const QByteArray &arrSendBuff);
    // A fresh scan from port 1; the first attempt comes after the timer's
    // current interval.
    void StartAutoDetect();

    // The frame-text and CRC operations of the protocol core, offered here too.
    static bool CheckCRC(const QByteArray &Data, int16_t Nums);
    static void GetCRC(const QByteArray &Data, int16_t Nums, uint8_t &crcL, uint8_t &crcH);
    static QString GetHEXString(const QByteArray &bData);
    static QByteArray GetByteArrForHexString(const QString &inHexString, const QString &Delimiter, bool *ok = nullptr);

    // The port being tried: 0 before the first attempt, 1..16 during a scan,
    // 17 after a scan that ran past port 16.
    int32_t ComPort() const { return m_ComPort; }
    // The rate being tried; 0 while no rate is current (BaudIndex -1: before
    // the first attempt and after a scan that ran past port 16).
    int32_t Baudrate() const;

    int32_t detectState() const { return DetectState; }
    const QVector<int32_t> &baudList() const { return BaudList; }

    // W in ms: ten bits per probe byte at `rate`, times 4.5, rounded to the
    // nearest whole number (an exact half to the even one). No floor here.
    static int32_t AnswerWindowMs(int probeBytes, int32_t rate);

    // An empty pump restores the default, QCoreApplication::processEvents.
    void setEventPump(EventPump pump);

signals:
    // Once per answer, after the bytes were taken and the port closed. A
    // handler sets isContinue (false on entry) to have the scan go on.
    void RecvData(QByteArray &outData, bool &isContinue);
    // At the start of every attempt, before the port is opened.
    void StartDetect(int32_t CurCommPort, int32_t CurBaudrate);
    // At the end of every attempt: isOK after an answer, false after a failed
    // open or a time-out.
    void EndDetect(int32_t CurCommPort, int32_t CurBaudrate, bool isOK);
    // Once, when the scan ends. Raising it is the last thing a tick does.
    void AllOK();

private:
    void oTimer_Tick();
    void oComm_OnComm();
    void TryNextAttempt();
    void AttemptTimedOut();
    void TakeAnswer();
    void Rearm(int ms);
    void CloseLentPort();
    void PumpEvents();
    int32_t LastBaudIndex() const { return int32_t(BaudList.size()) - 1; }

    int32_t DetectState = Idle;
    QVector<int32_t> BaudList;
    int32_t m_ComPort = 0;
    int32_t BaudIndex = 0; // -1 while no rate is current
    QByteArray arrProbe;
    QByteArray arrReply;
    bool ContinueScan = false;
    int m_waitedForReportMs = 0; // past the window, for an answer on its way
    QPointer<cComm> oComm;
    QPointer<Timer> oTimer;

    EventPump m_pump;
    QMetaObject::Connection m_onComm, m_tick;
};

} // namespace kd
