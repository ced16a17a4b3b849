// The serial line on Win32, over a fake of the Win32 calls: what Wine cannot
// show on a pseudo-terminal (exclusive open, DTR/RTS, parity, a pulled
// adapter) and what every DCB field is left as.

#include "fakewin32.h"
#include "portmap.h"
#include "posixseriallib.h"
#include "serialline.h"
#include "tickcounter.h"

#include <QTest>

using namespace kd;

// Drives SerialLine, PortMap and PosixSerialLib against a FakeWin32 that holds COM devices, a tick
// counter and the registry's serial map. A test puts the fake on the stack first and adds a device
// to it. It then works the line through its public calls and reads the result back from the
// device's own fields: DCB, timeouts, modem lines, openers, bytes written. The line is never
// handed the fake, so the fake must exist before the line is used and outlive it; declaration
// order sees to that, as locals are destroyed in reverse. Tests with a _data partner run once per
// row.
Q_DECLARE_METATYPE(Parity)

class tst_Win32SerialLine : public QObject
{
    Q_OBJECT
private slots:
    void opensThroughTheDeviceNamespace_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("com");
        QTest::newRow("COM3") << "COM3" << 3;
        QTest::newRow("com12, lower case") << "com12" << 12;
        // The string is \\.\COM100 once the C++ escapes are undone. Windows opens COM10 and above
        // only with that prefix, so the com12 row needs it added, while this row must not get it
        // twice.
        QTest::newRow("already a device path") << "\\\\.\\COM100" << 100;
    }
    void opensThroughTheDeviceNamespace()
    {
        QFETCH(QString, path);
        QFETCH(int, com);
        FakeWin32 w;
        FakeComDevice &d = w.addPort(com, SomeDriverDcb());
        SerialLine line;
        QCOMPARE(line.open(path), LineError::None);
        QCOMPARE(d.openers, 1);
        // Share mode 0 lets no second handle in while this one is open.
        QCOMPARE(d.lastShareMode, DWORD(0));
        line.close();
        QCOMPARE(d.openers, 0);
    }

    // The second open fails with ERROR_ACCESS_DENIED, which at open time means Busy. A probe must
    // not keep the port: b opens COM1 straight after one that found it free.
    void exclusive()
    {
        FakeWin32 w;
        w.addPort(1, SomeDriverDcb());
        SerialLine a, b;
        QCOMPARE(a.open("COM1"), LineError::None);
        QCOMPARE(b.open("COM1"), LineError::Busy);
        QCOMPARE(b.errorNumber(), int(ERROR_ACCESS_DENIED));
        QCOMPARE(SerialLine::probe("COM1"), LineError::Busy);
        a.close();
        QCOMPARE(SerialLine::probe("COM1"), LineError::None);
        QCOMPARE(b.open("COM1"), LineError::None);
    }

    void missing()
    {
        FakeWin32 w;
        SerialLine line;
        QCOMPARE(line.open("COM7"), LineError::Missing);
        QVERIFY(!line.isOpen());
        QCOMPARE(SerialLine::probe("COM7"), LineError::Missing);
    }

    // Nothing of the driver's earlier settings survives the open: raw, no
    // flow control, no character replacing, DTR and RTS raised, polled reads,
    // input emptied.
    void openLeavesEveryFieldSet()
    {
        FakeWin32 w;
        FakeComDevice &d = w.addPort(2, SomeDriverDcb());
        // Put in before the open, so the empty queue checked below shows that opening discards
        // what was already waiting.
        d.input = "stale";
        SerialLine line;
        QCOMPARE(line.open("COM2"), LineError::None);
        const DCB &s = d.dcb;
        QCOMPARE(s.DCBlength, DWORD(sizeof(DCB)));
        QCOMPARE(s.fBinary, DWORD(TRUE));
        QCOMPARE(s.fOutxCtsFlow, DWORD(FALSE));
        QCOMPARE(s.fOutxDsrFlow, DWORD(FALSE));
        QCOMPARE(s.fDtrControl, DWORD(DTR_CONTROL_ENABLE));
        QCOMPARE(s.fRtsControl, DWORD(RTS_CONTROL_ENABLE));
        QCOMPARE(s.fDsrSensitivity, DWORD(FALSE));
        QCOMPARE(s.fOutX, DWORD(FALSE));
        QCOMPARE(s.fInX, DWORD(FALSE));
        QCOMPARE(s.fErrorChar, DWORD(FALSE));
        // With fNull set, Windows would throw away received zero bytes, which binary data may well
        // contain.
        QCOMPARE(s.fNull, DWORD(FALSE));
        // If this were TRUE, one line error would stop all reads and writes until ClearCommError
        // was called.
        QCOMPARE(s.fAbortOnError, DWORD(FALSE));
        QCOMPARE(int(s.EofChar), 0);
        QCOMPARE(int(s.ErrorChar), 0);
        QVERIFY(d.dtr);
        QVERIFY(d.rts);
        // MAXDWORD here with both read totals at zero is the Win32 setting for a read that returns
        // at once with whatever is queued, even nothing. That is why the read at the end gives 0
        // and does not block.
        QCOMPARE(d.timeouts.ReadIntervalTimeout, MAXDWORD);
        QCOMPARE(d.timeouts.ReadTotalTimeoutConstant, DWORD(0));
        QCOMPARE(d.timeouts.ReadTotalTimeoutMultiplier, DWORD(0));
        QVERIFY(d.input.isEmpty());
        char buf[8];
        QCOMPARE(line.read(buf, sizeof buf), 0);
    }

    void closeRestoresTheDriversSettings()
    {
        FakeWin32 w;
        FakeComDevice &d = w.addPort(4, SomeDriverDcb());
        // Copied before the open, since open already rewrites both the DCB and the timeouts.
        const DCB before = d.dcb;
        const COMMTIMEOUTS timeoutsBefore = d.timeouts;
        {
            SerialLine line;
            QCOMPARE(line.open("COM4"), LineError::None);
            // Moves the line well away from the driver's settings, so that closing has something
            // to undo.
            QCOMPARE(line.setLine({115200, Parity::Odd, 8, 1}), LineError::None);
            QCOMPARE(d.dcb.BaudRate, DWORD(115200));
        } // the destructor closes
        QCOMPARE(d.openers, 0);
        // Comparing the raw bytes covers all of the DCB, bit fields included, without naming them
        // one by one.
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(&d.dcb), sizeof(DCB)),
                 QByteArray(reinterpret_cast<const char *>(&before), sizeof(DCB)));
        QCOMPARE(d.timeouts.ReadTotalTimeoutConstant, timeoutsBefore.ReadTotalTimeoutConstant);
        QCOMPARE(d.timeouts.ReadIntervalTimeout, timeoutsBefore.ReadIntervalTimeout);
    }

    // For a handler about to end the process: settings back, port kept.
    void releaseAllRestoresWithoutClosing()
    {
        FakeWin32 w;
        FakeComDevice &d = w.addPort(5, SomeDriverDcb());
        SerialLine line;
        QCOMPARE(line.open("COM5"), LineError::None);
        // Open alone sets 8 data bits, before any setLine. The driver's own values were 7 bits at
        // 19200, which is what the two checks after releaseAll look for.
        QCOMPARE(d.dcb.ByteSize, BYTE(8));
        // A static call, so the class itself has to know which lines are open. The device still
        // counts one opener afterwards; the line's destructor closes it later.
        SerialLine::releaseAll();
        QCOMPARE(d.dcb.ByteSize, BYTE(7));
        QCOMPARE(d.dcb.BaudRate, DWORD(19200));
        QCOMPARE(d.openers, 1);
    }

    void lineSettings_data()
    {
        QTest::addColumn<int>("rate");
        // A QVariant can carry this column's type because of the metatype declaration above the
        // class.
        QTest::addColumn<Parity>("parity");
        QTest::addColumn<int>("dataBits");
        QTest::addColumn<int>("stopBits");
        QTest::addColumn<int>("dcbParity");
        // The stop bit count can't be copied straight into the DCB: ONESTOPBIT is 0 and
        // TWOSTOPBITS is 2, while the value 1 means one and a half.
        QTest::addColumn<int>("dcbStop");
        QTest::newRow("9600 8N1") << 9600 << Parity::None << 8 << 1 << int(NOPARITY) << int(ONESTOPBIT);
        QTest::newRow("19200 8E1") << 19200 << Parity::Even << 8 << 1 << int(EVENPARITY) << int(ONESTOPBIT);
        QTest::newRow("1200 7O2") << 1200 << Parity::Odd << 7 << 2 << int(ODDPARITY) << int(TWOSTOPBITS);
        QTest::newRow("115200 8M1") << 115200 << Parity::Mark << 8 << 1 << int(MARKPARITY) << int(ONESTOPBIT);
        QTest::newRow("2400 5S1") << 2400 << Parity::Space << 5 << 1 << int(SPACEPARITY) << int(ONESTOPBIT);
    }
    void lineSettings()
    {
        QFETCH(int, rate);
        QFETCH(Parity, parity);
        QFETCH(int, dataBits);
        QFETCH(int, stopBits);
        QFETCH(int, dcbParity);
        QFETCH(int, dcbStop);
        FakeWin32 w;
        FakeComDevice &d = w.addPort(1, SomeDriverDcb());
        SerialLine line;
        QCOMPARE(line.open("COM1"), LineError::None);
        QCOMPARE(line.setLine({rate, parity, dataBits, stopBits}), LineError::None);
        QCOMPARE(d.dcb.BaudRate, DWORD(rate));
        QCOMPARE(int(d.dcb.ByteSize), dataBits);
        QCOMPARE(int(d.dcb.Parity), dcbParity);
        // fParity turns parity checking on, so it must follow the scheme: 0 for the 8N1 row and 1
        // for the other four.
        QCOMPARE(d.dcb.fParity, DWORD(dcbParity != NOPARITY));
        QCOMPARE(int(d.dcb.StopBits), dcbStop);
        QCOMPARE(d.dcb.fBinary, DWORD(TRUE));
        QCOMPARE(line.rate(), rate);
    }

    // A driver that keeps no parity: refused, and the line as it was.
    void settingNotTakenIsRefusedAndUndone()
    {
        FakeWin32 w;
        FakeComDevice &d = w.addPort(1, SomeDriverDcb());
        d.dropsParity = true;
        SerialLine line;
        QCOMPARE(line.open("COM1"), LineError::None);
        // Accepted even by this driver, as there is no parity to drop. It also sets the 9600 that
        // the refused call must return to.
        QCOMPARE(line.setLine({9600, Parity::None, 8, 1}), LineError::None);
        // The request fails as a whole: the 19200 that came with the parity must not stay behind
        // either.
        QCOMPARE(line.setLine({19200, Parity::Even, 8, 1}), LineError::Refused);
        QCOMPARE(d.dcb.BaudRate, DWORD(9600));
        // 9 data bits and, below, 3 stop bits are refused as well, though neither asks for parity.
        QCOMPARE(line.setLine({9600, Parity::None, 9, 1}), LineError::Refused);
        QCOMPARE(line.setLine({9600, Parity::None, 8, 3}), LineError::Refused);
    }

    void flowControlKeptAcrossLineSettings()
    {
        FakeWin32 w;
        FakeComDevice &d = w.addPort(1, SomeDriverDcb());
        SerialLine line;
        QCOMPARE(line.open("COM1"), LineError::None);
        QCOMPARE(line.setFlowControl(true, true, false), LineError::None);
        // setLine changes the same DCB that holds the flow control, so it must carry those fields
        // over and not start from defaults.
        QCOMPARE(line.setLine({4800, Parity::None, 8, 1}), LineError::None);
        QCOMPARE(d.dcb.fOutxCtsFlow, DWORD(TRUE));
        QCOMPARE(d.dcb.fRtsControl, DWORD(RTS_CONTROL_HANDSHAKE));
        QCOMPARE(d.dcb.fOutX, DWORD(TRUE));
        QCOMPARE(d.dcb.fInX, DWORD(FALSE));
        QCOMPARE(line.setFlowControl(false, false, false), LineError::None);
        // Without the handshake RTS goes back to steadily raised, as after open, not to off.
        QCOMPARE(d.dcb.fRtsControl, DWORD(RTS_CONTROL_ENABLE));
    }

    void modemLines()
    {
        FakeWin32 w;
        FakeComDevice &d = w.addPort(1, SomeDriverDcb());
        SerialLine line;
        QCOMPARE(line.open("COM1"), LineError::None);
        QCOMPARE(line.setModemLine(ModemLine::Dtr, false), LineError::None);
        QVERIFY(!d.dtr);
        QCOMPARE(line.setModemLine(ModemLine::Rts, false), LineError::None);
        QVERIFY(!d.rts);
        QCOMPARE(line.setModemLine(ModemLine::Dtr, true), LineError::None);
        QCOMPARE(line.setModemLine(ModemLine::Rts, true), LineError::None);
        QVERIFY(d.dtr && d.rts);
        // Exactly four escapes, none from the open: there DTR and RTS are raised through the DCB.
        QCOMPARE(d.escapes, (QList<DWORD>{CLRDTR, CLRRTS, SETDTR, SETRTS}));
        // A port with no modem lines (virtual) refuses; no fault of the caller's.
        d.noModemLines = true;
        QCOMPARE(line.setModemLine(ModemLine::Dtr, true), LineError::None);
        d.noModemLines = false;
        d.pulled = true;
        // A refusal is passed over, but a device that is gone is still reported.
        QCOMPARE(line.setModemLine(ModemLine::Rts, true), LineError::Lost);
    }

    // Opening succeeds on such a device. The first line setting is what reports NotSerial, and the
    // rate reads as 0.
    void notASerialDevice()
    {
        FakeWin32 w;
        FakeComDevice &d = w.addPort(1, SomeDriverDcb());
        d.notSerial = true;
        SerialLine line;
        QCOMPARE(line.open("COM1"), LineError::None);
        QCOMPARE(line.setLine({9600, Parity::None, 8, 1}), LineError::NotSerial);
        QCOMPARE(line.rate(), 0);
    }

    void pollsWhatHasArrived()
    {
        FakeWin32 w;
        FakeComDevice &d = w.addPort(1, SomeDriverDcb());
        SerialLine line;
        QCOMPARE(line.open("COM1"), LineError::None);
        d.input = "\x01\x03\x02";
        QCOMPARE(line.bytesWaiting(), 3L);
        char buf[2];
        QCOMPARE(line.read(buf, 2), 2);
        QCOMPARE(QByteArray(buf, 2), QByteArray("\x01\x03"));
        QCOMPARE(line.bytesWaiting(), 1L);
        // Asked for 2 with 1 left, read returns the 1 and doesn't wait for more. A return of 0
        // means nothing has arrived; failure is -1.
        QCOMPARE(line.read(buf, 2), 1);
        QCOMPARE(line.read(buf, 2), 0);
        QCOMPARE(line.bytesWaiting(), 0L);
        d.input = "xyz";
        line.discardInput();
        QCOMPARE(line.bytesWaiting(), 0L);
    }

    // The wait polls the input queue on the tick counter: input that comes
    // on the third millisecond ends it then; none ends it at the deadline.
    void waitPollsTheQueueOnTheTickCounter()
    {
        FakeWin32 w;
        w.addPort(1, SomeDriverDcb());
        SerialLine line;
        QCOMPARE(line.open("COM1"), LineError::None);
        // Three steps of one tick: two bring nothing and the third brings "A", hence the 3 ticks
        // checked below.
        w.arrivals = {{1, {}}, {1, {}}, {1, "A"}};
        const DWORD start = w.ticks;
        QVERIFY(line.waitReadable(50));
        QCOMPARE(w.ticks - start, DWORD(3));
        char c = 0;
        QCOMPARE(line.read(&c, 1), 1);
        QCOMPARE(c, 'A');
        const DWORD again = w.ticks;
        // The arrivals are used up, so this wait runs its full 20 ticks and returns false.
        QVERIFY(!line.waitReadable(20));
        QCOMPARE(w.ticks - again, DWORD(20));
        QCOMPARE(kd::GetTickCount(), uint32_t(w.ticks));
    }

    void pulledAdapterIsLineLost_data()
    {
        QTest::addColumn<int>("error");
        QTest::newRow("broken pipe") << int(ERROR_BROKEN_PIPE);
        QTest::newRow("bad command (USB serial drivers)") << int(ERROR_BAD_COMMAND);
        // The same code means Busy when an open fails, but on a port already open it means the
        // adapter has gone.
        QTest::newRow("access denied after removal") << int(ERROR_ACCESS_DENIED);
        QTest::newRow("device not connected") << int(ERROR_DEVICE_NOT_CONNECTED);
        QTest::newRow("general failure") << int(ERROR_GEN_FAILURE);
    }
    void pulledAdapterIsLineLost()
    {
        QFETCH(int, error);
        FakeWin32 w;
        FakeComDevice &d = w.addPort(1, SomeDriverDcb());
        SerialLine line;
        QCOMPARE(line.open("COM1"), LineError::None);
        d.pulled = true;
        d.lostError = DWORD(error);
        char buf[4];
        QCOMPARE(line.read(buf, 4), -1);
        QCOMPARE(line.errorNumber(), error);
        // Every later read says the same; the caller reports once.
        QCOMPARE(line.read(buf, 4), -1);
        LineError e = LineError::None;
        QCOMPARE(line.write("ab", 2, 100, &e), 0);
        QCOMPARE(e, LineError::Lost);
        // A lost line counts as readable, so a caller stops waiting and learns of the loss from
        // its next read.
        QVERIFY(line.waitReadable(10));
        QCOMPARE(line.setLine({9600, Parity::None, 8, 1}), LineError::Lost);
    }

    void writeWaitsAtMostItsTimeout()
    {
        FakeWin32 w;
        FakeComDevice &d = w.addPort(1, SomeDriverDcb());
        SerialLine line;
        QCOMPARE(line.open("COM1"), LineError::None);
        // Starts as a failure, so the None checked below must have been written by the call.
        LineError e = LineError::Failed;
        QCOMPARE(line.write("\x01\x06", 2, 250, &e), 2);
        QCOMPARE(e, LineError::None);
        QCOMPARE(d.written, QByteArray("\x01\x06"));
        QCOMPARE(d.timeouts.WriteTotalTimeoutConstant, DWORD(250));
        // Reads stay polled whatever the write waits.
        QCOMPARE(d.timeouts.ReadIntervalTimeout, MAXDWORD);
        // The device takes only 3 of the 6 bytes. The caller gets that count together with
        // TimedOut, so it knows how much went out.
        d.writeRoom = 3;
        QCOMPARE(line.write("abcdef", 6, 0, &e), 3);
        QCOMPARE(e, LineError::TimedOut);
        // 0 means no wait, which to Windows would be "for ever".
        QCOMPARE(d.timeouts.WriteTotalTimeoutConstant, DWORD(1));
    }

    // Ports from the registry's serial map, by their own numbers.
    void portsFromTheRegistry()
    {
        FakeWin32 w;
        // XYZ is not a COM name with a number, so only two of the three entries become ports.
        w.serialComm = {{L"\\Device\\Serial0", L"COM1"}, {L"\\Device\\VCP0", L"COM12"}, {L"\\Device\\Odd", L"XYZ"}};
        const QList<PortMap::SystemPort> ports = PortMap::systemPorts();
        QCOMPARE(ports.size(), 2);
        QCOMPARE(ports.at(1).number, 12);
        QCOMPARE(ports.at(1).device, QStringLiteral("\\\\.\\COM12"));
        QCOMPARE(ports.at(1).description, QStringLiteral("\\Device\\VCP0"));
        // The variable is saved, cleared and put back before the next check, because a failing
        // QCOMPARE returns at once and would leave the environment changed for later tests.
        const QByteArray old = qgetenv(PortMap::EnvVar);
        const bool wasSet = qEnvironmentVariableIsSet(PortMap::EnvVar);
        qunsetenv(PortMap::EnvVar);
        const QStringList map = PortMap::devicePaths();
        if (wasSet)
            qputenv(PortMap::EnvVar, old);
        // The list runs up to the highest port number, with COMn at index n - 1: COM12 is at 11,
        // and index 5 is empty because there is no COM6.
        QCOMPARE(map.size(), 12);
        QCOMPARE(map.at(11), QStringLiteral("\\\\.\\COM12"));
        QVERIFY(map.at(5).isEmpty());
        w.serialCommMissing = true;
        QVERIFY(PortMap::systemPorts().isEmpty());
    }

    // The port object's library over it: COM12 is port 12, DTR by the table.
    void libraryOnTheWin32Line()
    {
        FakeWin32 w;
        FakeComDevice &d = w.addPort(12, SomeDriverDcb());
        w.serialComm = {{L"\\Device\\VCP0", L"COM12"}};
        // Twelve empty entries, of which only index 11 gets a path. Port 3 looks at index 2, finds
        // it empty and is refused as SIO_BADPORT.
        QStringList map(12);
        map[11] = QStringLiteral("\\\\.\\COM12");
        PosixSerialLib lib(map);
        QCOMPARE(lib.sio_open(3), SIO_BADPORT);
        QCOMPARE(lib.sio_open(12), SIO_OK);
        QCOMPARE(lib.sio_DTR(12, 0), SIO_OK);
        QVERIFY(!d.dtr);
        d.input = "ok";
        QCOMPARE(lib.sio_iqueue(12), 2L);
        d.pulled = true;
        char buf[4];
        QCOMPARE(lib.sio_read(12, buf, 4), SIO_LINELOST);
        // Closing still succeeds once the line is lost, and the handle is given back.
        QCOMPARE(lib.sio_close(12), SIO_OK);
        QCOMPARE(d.openers, 0);
    }
};

// Runs on a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(tst_Win32SerialLine)
#include "tst_win32serialline.moc"
