#include "cautocomm.h"

#include "linetiming.h"

#include "frametext.h"
#include "registermap.h"

#include <QCoreApplication>
#include <cmath>

namespace kd {

namespace {
// The rates tried on every port, slowest first, as the comma-separated text
// the list is read from.
QString BaudListText()
{
    QStringList rates;
    for (int32_t r : kd::DetectorBaudRates())
        rates << QString::number(r);
    return rates.join(QLatin1Char(','));
}

void DefaultPump()
{
    QCoreApplication::processEvents();
}
} // namespace

cAutoComm::cAutoComm(QObject *parent) : QObject(parent), m_pump(DefaultPump)
{
    const QStringList pieces = BaudListText().split(QLatin1Char(','));
    BaudList.reserve(pieces.size());
    for (const QString &piece : pieces)
        BaudList.append(piece.toInt());
}

cAutoComm::~cAutoComm() = default;

void cAutoComm::setEventPump(EventPump pump)
{
    m_pump = pump ? std::move(pump) : EventPump(DefaultPump);
}

void cAutoComm::InitComm(cComm *oFrmComm, Timer *oFrmTimer, const QByteArray &arrSendBuff)
{
    // Nothing here can fail: the port object and the timer report through
    // status and state, never by throwing; missing ones are simply not bound.
    if (oFrmComm)
        oFrmComm->CloseComm();
    if (oFrmTimer) {
        oFrmTimer->setEnabled(false);
        oFrmTimer->setInterval(DetectTiming::FirstAttemptMs);
    }
    disconnect(m_onComm);
    disconnect(m_tick);
    oComm = oFrmComm;
    oTimer = oFrmTimer;
    if (oComm)
        m_onComm = connect(oComm, &cComm::OnComm, this, &cAutoComm::oComm_OnComm, Qt::DirectConnection);
    if (oTimer)
        m_tick = connect(oTimer, &Timer::tick, this, &cAutoComm::oTimer_Tick, Qt::DirectConnection);
    arrProbe = arrSendBuff;
    DetectState = Idle;
    m_ComPort = 0;
    BaudIndex = -1;
}

void cAutoComm::StartAutoDetect()
{
    DetectState = NextAttempt;
    m_ComPort = 0;
    BaudIndex = -1;
    if (oTimer)
        oTimer->setEnabled(true);
}

bool cAutoComm::CheckCRC(const QByteArray &Data, int16_t Nums)
{
    return kd::CheckCRC(Data, Nums);
}

void cAutoComm::GetCRC(const QByteArray &Data, int16_t Nums, uint8_t &crcL, uint8_t &crcH)
{
    kd::GetCRC(Data, Nums, crcL, crcH);
}

QString cAutoComm::GetHEXString(const QByteArray &bData)
{
    return kd::GetHEXString(bData);
}

QByteArray cAutoComm::GetByteArrForHexString(const QString &inHexString, const QString &Delimiter, bool *ok)
{
    return kd::GetByteArrForHexString(inHexString, Delimiter, ok);
}

int32_t cAutoComm::Baudrate() const
{
    return BaudList.value(BaudIndex, 0);
}

int32_t cAutoComm::AnswerWindowMs(int probeBytes, int32_t rate)
{
    return LineTiming::DetectorAnswerWindowMs(probeBytes, rate);
}

void cAutoComm::Rearm(int ms)
{
    oTimer->setEnabled(false);
    oTimer->setInterval(ms);
    oTimer->setEnabled(true);
}

void cAutoComm::CloseLentPort()
{
    oComm->CloseComm();
}

void cAutoComm::PumpEvents()
{
    m_pump();
}

// Taken in every state: the bytes are fetched 300 ms after the last report,
// so more bytes followed by silence start the wait again.
void cAutoComm::oComm_OnComm()
{
    if (!oTimer)
        return;
    Rearm(DetectTiming::TakeBytesAfterMs);
    DetectState = AnswerReported;
}

void cAutoComm::oTimer_Tick()
{
    if (!oTimer)
        return;
    oTimer->setEnabled(false);
    if (!oComm)
        return;
    switch (DetectState) {
    case NextAttempt:
        TryNextAttempt();
        break;
    case AwaitingAnswer:
        AttemptTimedOut();
        break;
    case AnswerReported:
        TakeAnswer();
        break;
    default:
        break;
    }
}

void cAutoComm::TryNextAttempt()
{
    const QPointer<cAutoComm> alive(this);

    // BaudIndex -1 with a port past 0 only follows a scan that ran past the
    // last port; moving on from there must not try a port beyond it.
    if (BaudIndex == LastBaudIndex() || BaudIndex < 0 || m_ComPort == 0) {
        BaudIndex = -1;
        if (m_ComPort <= DetectTiming::LastPort)
            ++m_ComPort;
        if (m_ComPort > DetectTiming::LastPort) {
            emit AllOK();
            return; // a handler may have released the detector
        }
    }

    ++BaudIndex;
    const int32_t port = m_ComPort;
    const int32_t rate = BaudList.at(BaudIndex);

    emit StartDetect(port, rate);
    if (!alive || !oComm || !oTimer)
        return;

    CloseLentPort();
    PumpEvents();
    if (!alive || !oComm || !oTimer)
        return;
    // One stop bit, no parity. The status is not used: PortOpen decides, and
    // every failure (missing, busy, a rate without a code) ends the port.
    (void)oComm->OpenComm(port, rate, 0, 0);

    if (oComm->PortOpen()) {
        // A probe that does not go out is an attempt without an answer,
        // which the window reports as a time-out like any other.
        (void)oComm->SendData(arrProbe);
        PumpEvents();
        if (!alive || !oTimer)
            return;
        // What a handler of OnComm set during the pumps is replaced here.
        DetectState = AwaitingAnswer;
        oTimer->setEnabled(false);
        oTimer->setInterval(AnswerWindowMs(int(arrProbe.size()), rate));
        if (oTimer->interval() < DetectTiming::MinAnswerWindowMs)
            oTimer->setInterval(DetectTiming::MinAnswerWindowMs);
        oTimer->setEnabled(true);
        m_waitedForReportMs = 0;
    } else {
        // The port is missing or busy, or the rate cannot be set: the rest of
        // this port's rates are skipped.
        emit EndDetect(port, rate, false);
        if (!alive || !oTimer)
            return;
        BaudIndex = LastBaudIndex();
        Rearm(DetectTiming::AttemptGapMs);
        DetectState = NextAttempt;
    }
}

void cAutoComm::AttemptTimedOut()
{
    // Bytes that arrived within the window but are not reported yet belong
    // to this rate: wait poll by poll for their OnComm, which takes over the
    // timer. One more poll than the longest delay, as the two timers' ticks
    // may come in either order.
    if ((oComm->FrameInProgress() || oComm->BytesWaiting() > 0)
        && m_waitedForReportMs <= CommTiming::PortReportDelayMs) {
        m_waitedForReportMs += CommTiming::PollIntervalMs;
        Rearm(CommTiming::PollIntervalMs);
        return;
    }
    CloseLentPort();
    Rearm(DetectTiming::AttemptGapMs);
    DetectState = NextAttempt;
    emit EndDetect(m_ComPort, Baudrate(), false);
}

// The answer is not examined: whatever bytes came back count.
void cAutoComm::TakeAnswer()
{
    const QPointer<cAutoComm> alive(this);

    arrReply = oComm->GetData();
    ContinueScan = false;
    CloseLentPort();
    emit RecvData(arrReply, ContinueScan);
    if (!alive)
        return;
    emit EndDetect(m_ComPort, Baudrate(), true);
    if (!alive || !oTimer)
        return;
    if (ContinueScan) {
        Rearm(DetectTiming::AttemptGapMs);
        DetectState = NextAttempt;
    } else {
        emit AllOK();
    }
}

} // namespace kd
