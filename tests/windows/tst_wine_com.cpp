// The Win32 serial line on a real device: a COM port that Wine maps to the
// Linux simulator's pseudo-terminal. KD_TEST_COM names the port; the Windows
// leg of scripts/windows.sh starts the simulator (--fixed --temp 1=25) and
// maps it before the tests run.

#include "frames.h"
#include "portmap.h"
#include "registermap.h"
#include "serialline.h"

#include <QDeadlineTimer>
#include <QTest>

using namespace kd;

class tst_WineCom : public QObject
{
    Q_OBJECT
private:
    QString m_com;

    // The reply to `request`, waiting at most a generous bound for it.
    static ReplyMatch Exchange(SerialLine &line, const QByteArray &request)
    {
        ReplyMatch m;
        if (line.write(request.constData(), int(request.size()), 1000) != request.size())
            return m;
        QByteArray got;
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && m.kind == ReplyMatch::Kind::None) {
            if (!line.waitReadable(100))
                continue;
            char buf[256];
            const int n = line.read(buf, sizeof buf);
            if (n < 0)
                break;
            got.append(buf, n);
            m = MatchReply(request, got);
        }
        return m;
    }

private slots:
    void initTestCase()
    {
        m_com = qEnvironmentVariable("KD_TEST_COM");
        if (m_com.isEmpty())
            QSKIP("KD_TEST_COM names no COM port mapped to the simulator");
    }

    void listedInTheSerialMap()
    {
        const std::optional<int> n = PortMap::portNumber(m_com);
        QVERIFY(n);
        bool listed = false;
        for (const PortMap::SystemPort &p : PortMap::systemPorts())
            listed = listed || (p.number == *n && p.device == QStringLiteral("\\\\.\\COM%1").arg(*n));
        QVERIFY2(listed, "the mapped port is missing from HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM");
    }

    void readsATemperature()
    {
        SerialLine line;
        QCOMPARE(line.open(m_com), LineError::None);
        QCOMPARE(line.setLine({9600, Parity::None, 8, 1}), LineError::None);
        QCOMPARE(line.rate(), 9600);
        const QByteArray request = ReadHoldingFrame(1, Info(Param::Temperature).reg, ChannelCount);
        const ReplyMatch m = Exchange(line, request);
        QCOMPARE(int(m.kind), int(ReplyMatch::Kind::Reply));
        QCOMPARE(int16_t(ReplyWord(m.frame, 0)), int16_t(250));
        // Nothing left over, and a second exchange on the same open line.
        QCOMPARE(line.bytesWaiting(), 0L);
        QCOMPARE(int(Exchange(line, request).kind), int(ReplyMatch::Kind::Reply));
        line.close();
        // Closed and open again: the port was let go.
        QCOMPARE(line.open(m_com), LineError::None);
    }

    void unmappedPortIsMissing()
    {
        SerialLine line;
        QCOMPARE(line.open(QStringLiteral("COM99")), LineError::Missing);
    }
};

QTEST_GUILESS_MAIN(tst_WineCom)
#include "tst_wine_com.moc"
