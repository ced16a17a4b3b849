#pragma once
// The serial port object: lists ports, opens one with line settings, writes a
// frame under a timeout scaled to the rate, and polls the port every 50 ms on
// a timer its owner lends it. When bytes have come and the line has then been
// quiet for more than FrameGap ms it raises OnComm; the listener takes the
// bytes with GetData. Knows nothing of Modbus.

#include "portmap.h"
#include "seriallib.h"
#include "tickcounter.h"
#include "timer.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <array>
#include <cstdint>
#include <vector>

namespace kd {

namespace CommTiming {
constexpr int PollIntervalMs = 50;
constexpr int FrameGapMs = 100;              // silence that ends a frame (strictly more)
constexpr int ReadChunk = 1024;              // bytes read per poll
constexpr int RecvCapacity = 20480;          // bytes kept between two GetData calls
constexpr int MinSetupTimeoutMs = 100;       // port's standing write timeout
constexpr int WriteTimeoutBytes = 256 * 2;   // one write may take as long as this many bits' worth of ms
constexpr int PortCount = PortMap::MaxPorts; // port numbers 1..100 are listed
// How late the port object reports bytes that have arrived: up to one poll
// before it sees them (its poll restarts at each open), then the first poll
// at which more than the frame gap has passed.
constexpr int PortReportDelayMs = PollIntervalMs + FrameGapMs + PollIntervalMs;
} // namespace CommTiming

// Flow-control mask bits of the serial library.
namespace FlowBits {
constexpr int Hardware = 0x03; // RTS/CTS
constexpr int Software = 0x0C; // XON/XOFF
} // namespace FlowBits

class cComm : public QObject
{
    Q_OBJECT
public:
    // Status of OpenComm.
    enum OpenStatus { Opened = 0, OpenFailed = 1, AlreadyOpen = 2, RateNotSupported = 3 };

    explicit cComm(SerialLib &lib, TickCounter ticks = GetTickCount, QObject *parent = nullptr);
    ~cComm() override;

    void InitObject(Timer *oFrmTimer);
    // Replaces outComPortList with 100 entries: the numbers of the ports that
    // exist, ascending, then zeros. Returns how many were found. A port held
    // by another program or closed to this user is listed too (portState
    // tells), so the user sees why it does not open instead of missing it.
    int GetComPortList(std::vector<int32_t> &outComPortList);
    // One of OpenStatus. After OpenFailed, openError() holds the library's
    // result that stopped it.
    [[nodiscard]] int OpenComm(int32_t ComPort, int32_t Baudrate, int32_t StopBit, int32_t Parity);
    void CloseComm();
    enum class SendStatus { Sent, WriteFailed };
    // WriteFailed when not every byte went out within the write timeout (a
    // device unplugged, a peer gone).
    [[nodiscard]] SendStatus SendData(const QByteArray &arrData);
    QByteArray GetData();
    // The bytes collected so far, left in place.
    QByteArray PeekData() const { return QByteArray(arrRecvBuf.data(), DataLen); }
    // Takes the bytes collected so far and ends their burst, so no OnComm
    // follows for them: for a listener that knows a frame is whole.
    QByteArray TakeData();
    // Reads the port now, between two polls of the timer.
    void PollNow() { poll(); }
    bool PortOpen() const { return m_PortOpen; }

    int openError() const { return m_OpenError; }
    // What the listing found for a port: SIO_OK when it opened, else the
    // library's reason (SIO_BUSY, SIO_NOACCESS, ...).
    int portState(int port) const;
    // Bytes are arriving and the line has not yet been quiet for FrameGap.
    bool FrameInProgress() const { return !FrameDone; }
    // Bytes that have arrived at the open port and wait for the next poll.
    long BytesWaiting() const;
    // Tick count of the last poll that brought bytes.
    uint32_t lastRxTick() const { return LastRxTick; }
    // Bytes collected since the port object was made, whoever took them
    // since: a listener tells what is new by it.
    uint64_t collected() const { return m_Collected; }

    // For the window: the device behind a port number.
    QString portDevice(int port) const { return m_lib.portDevice(port); }
    // Bytes dropped because the collection was full (reset by GetData).
    int droppedBytes() const { return m_Dropped; }

signals:
    void OnComm();
    // A poll brought bytes (before the burst has ended).
    void BytesIn();
    // A poll found the device gone (unplugged, the other side hung up). Once
    // per open.
    void LineLost();

private:
    bool SetupPort();
    void poll();

    SerialLib &m_lib;
    TickCounter m_ticks;
    QPointer<Timer> oTimer;

    bool m_PortOpen = false;
    int32_t PortNo = 1;
    int16_t BaudCode = 12;
    int16_t ParityCode = 0;
    int16_t DataBitsCode = 3;
    int16_t StopBitsCode = 0;
    int16_t HwFlowCtrl = 0;
    int16_t SwFlowCtrl = 0;
    int16_t DtrState = 1;
    int16_t RtsState = 1;
    int32_t FrameGap = CommTiming::FrameGapMs;
    std::array<char, CommTiming::ReadChunk> arrReadBuf{};
    std::vector<char> arrRecvBuf;
    int32_t DataLen = 0;
    int32_t m_Dropped = 0;
    int m_OpenError = SIO_OK;
    std::vector<int> m_PortStates; // by port number - 1, from the last listing
    bool m_LostReported = false;
    bool FrameDone = true;
    uint32_t LastRxTick = 0;
    uint64_t m_Collected = 0;
};

} // namespace kd
