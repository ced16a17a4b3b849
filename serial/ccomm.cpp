/*
 * Runs a serial port through a SerialLib and cuts what arrives into bursts by silence. The owner
 * first lends a Timer through InitObject; OpenComm applies the line settings and starts it, and
 * its ticks run poll, which appends to one buffer, emits BytesIn, and emits OnComm once the line
 * has been quiet long enough. FrameDone tells whether a burst is still open, DataLen how much of
 * the buffer is filled until GetData or TakeData empties it. SendData writes at once, outside that
 * cycle.
 */
#include "ccomm.h"

#include "framing.h"
#include "global.h"
#include "linetiming.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kd {

namespace {
// A rate that is not positive counts as very fast, so the division never
// fails and the floor values apply.
double msPerBit(long rate)
{
    return LineTiming::MsPerBit(rate > 0 && rate <= INT32_MAX ? int32_t(rate) : 0);
}
} // namespace

cComm::cComm(SerialLib &lib, TickCounter ticks, QObject *parent)
      : QObject(parent), m_lib(lib), m_ticks(ticks ? std::move(ticks) : TickCounter(GetTickCount)),
        arrRecvBuf(CommTiming::RecvCapacity, 0)
{
    Global::InitCommTables();
}

cComm::~cComm()
{
    if (oTimer)
        oTimer->setEnabled(false);
    CloseComm();
}

void cComm::InitObject(Timer *oFrmTimer)
{
    // Without this, a timer lent earlier would go on driving poll beside the new one.
    if (oTimer)
        disconnect(oTimer, &Timer::tick, this, &cComm::poll);
    oTimer = oFrmTimer;
    if (!oTimer)
        return;
    oTimer->setEnabled(false);
    oTimer->setInterval(CommTiming::PollIntervalMs);
    connect(oTimer, &Timer::tick, this, &cComm::poll, Qt::DirectConnection);
}

int cComm::GetComPortList(std::vector<int32_t> &outComPortList)
{
    outComPortList.assign(CommTiming::PortCount, 0);
    m_PortStates.assign(CommTiming::PortCount, SIO_BADPORT);
    int count = 0;
    for (int port = 1; port <= CommTiming::PortCount; ++port) {
        const int r = m_lib.sio_probe(port);
        m_PortStates[size_t(port - 1)] = r;
        if (r != SIO_BADPORT)
            outComPortList[size_t(count++)] = port;
    }
    return count;
}

long cComm::BytesWaiting() const
{
    if (!m_PortOpen)
        return 0;
    const long n = m_lib.sio_iqueue(PortNo);
    return n > 0 ? n : 0;
}

int cComm::portState(int port) const
{
    if (port < 1 || size_t(port) > m_PortStates.size())
        return SIO_BADPORT;
    return m_PortStates[size_t(port - 1)];
}

int cComm::OpenComm(int32_t ComPort, int32_t Baudrate, int32_t StopBit, int32_t Parity)
{
    if (m_PortOpen)
        return AlreadyOpen;
    PortNo = ComPort;
    BaudCode = int16_t(Global::GetBaudCode(Baudrate));
    // A value other than 0 or 1 keeps the stop bits of the previous open; a parity code without a
    // letter likewise keeps the parity.
    if (StopBit == 0)
        StopBitsCode = Global::STOP_1;
    else if (StopBit == 1)
        StopBitsCode = Global::STOP_2;
    // The module's parity code, as the window's list holds it.
    if (const char letter = ParityLetterOfCode(Parity))
        ParityCode = Global::ParityMode(letter);
    if (BaudCode == -1)
        return RateNotSupported;

    // No tick may read the port while it is half set up; after a failure the timer stays off.
    if (oTimer)
        oTimer->setEnabled(false);
    m_OpenError = m_lib.sio_open(PortNo);
    if (m_OpenError != SIO_OK) {
        m_lib.sio_close(PortNo);
        return OpenFailed;
    }
    if (!SetupPort()) {
        m_lib.sio_close(PortNo);
        return OpenFailed;
    }
    m_PortOpen = true;
    m_LostReported = false;
    if (oTimer)
        oTimer->setEnabled(true);
    return Opened;
}

bool cComm::SetupPort()
{
    // The first call that fails ends the setup; its result says why.
    m_OpenError = m_lib.sio_ioctl(PortNo, BaudCode, ParityCode | DataBitsCode | StopBitsCode);
    if (m_OpenError != SIO_OK)
        return false;
    const int flow = (HwFlowCtrl == 1 ? FlowBits::Hardware : 0) | (SwFlowCtrl == 1 ? FlowBits::Software : 0);
    m_OpenError = m_lib.sio_flowctrl(PortNo, flow);
    if (m_OpenError != SIO_OK)
        return false;
    m_OpenError = m_lib.sio_DTR(PortNo, DtrState);
    if (m_OpenError != SIO_OK)
        return false;
    // With hardware flow control on, RTS is left alone and m_OpenError still holds the SIO_OK of
    // the DTR call.
    if (HwFlowCtrl == 0)
        m_OpenError = m_lib.sio_RTS(PortNo, RtsState);
    if (m_OpenError != SIO_OK)
        return false;
    // At 0.1 ms a bit this rounds to 0, is raised to 1, tripled to 3 and lifted to the 100 ms
    // minimum.
    double t = std::nearbyint(msPerBit(m_lib.sio_getbaud(PortNo)));
    if (t < 1)
        t = 1;
    t *= 3;
    if (t < CommTiming::MinSetupTimeoutMs)
        t = CommTiming::MinSetupTimeoutMs;
    m_lib.sio_SetWriteTimeouts(PortNo, uint32_t(t));
    return true;
}

void cComm::CloseComm()
{
    m_lib.sio_close(PortNo);
    m_PortOpen = false;
}

cComm::SendStatus cComm::SendData(const QByteArray &arrData)
{
    uint32_t saved = 0;
    m_lib.sio_GetWriteTimeouts(PortNo, saved);
    double t = msPerBit(m_lib.sio_getbaud(PortNo));
    if (t < 1)
        t = 1;
    // The fraction is kept until after multiplying: 3.5 ms a bit gives 1792 ms, and the least is
    // 512.
    m_lib.sio_SetWriteTimeouts(PortNo, uint32_t(std::nearbyint(t * CommTiming::WriteTimeoutBytes)));
    int written = 0;
    if (!arrData.isEmpty())
        written = m_lib.sio_write(PortNo, arrData.constData(), int(arrData.size()));
    // Puts back the standing timeout that SetupPort chose.
    m_lib.sio_SetWriteTimeouts(PortNo, saved);
    return written == int(arrData.size()) ? SendStatus::Sent : SendStatus::WriteFailed;
}

QByteArray cComm::GetData()
{
    const int32_t n = DataLen;
    // Never empty: with nothing collected it returns one byte, whatever stands first in the
    // buffer.
    QByteArray out = n > 0 ? QByteArray(arrRecvBuf.data(), n) : QByteArray(1, arrRecvBuf[0]);
    DataLen = 0;
    m_Dropped = 0;
    return out;
}

QByteArray cComm::TakeData()
{
    QByteArray out(arrRecvBuf.data(), DataLen);
    DataLen = 0;
    m_Dropped = 0;
    FrameDone = true;
    return out;
}

void cComm::poll()
{
    int n = m_lib.sio_read(PortNo, arrReadBuf.data(), int(arrReadBuf.size()));
    if (n == SIO_LINELOST && m_PortOpen && !m_LostReported) {
        m_LostReported = true;
        emit LineLost();
    }
    if (n > int(arrReadBuf.size()))
        n = int(arrReadBuf.size());
    if (n > 0) {
        // With 20000 bytes held and 1024 read, room is 480: 480 are kept and 544 counted as
        // dropped.
        const int room = CommTiming::RecvCapacity - DataLen;
        const int take = n < room ? n : room;
        if (take > 0)
            std::memcpy(arrRecvBuf.data() + DataLen, arrReadBuf.data(), size_t(take));
        DataLen += take;
        m_Collected += uint64_t(std::max(take, 0));
        m_Dropped += n - take;
        // Set before BytesIn, so a listener that calls TakeData there ends the burst and the check
        // below returns.
        FrameDone = false;
        LastRxTick = m_ticks();
        emit BytesIn();
    }
    if (FrameDone)
        return;
    if (TicksBetween(LastRxTick, m_ticks()) > uint32_t(FrameGap)) {
        // Cleared before the signal, so a listener calling PollNow does not raise OnComm again for
        // the same burst.
        FrameDone = true;
        emit OnComm();
    }
}

} // namespace kd
