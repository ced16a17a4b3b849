// Ctrl-C as a POSIX system delivers it, a signal: once kd7263ctl catches
// it, it raises the flag and the wake that waits listen to, and cuts a sleep
// short. (Wine delivers no console control event to a test: Windows' handler
// is checked on real Windows by nobody yet.)

#include "interrupt.h"
#include "wake.h"

#include <QtTest>

#include <csignal>

using namespace kd::cli;

class TestInterrupt : public QObject
{
    Q_OBJECT
private slots:
    void nothingBeforeACtrlC();
    void aCtrlCRaisesTheFlagAndTheWake();
    void aSleepEndsAtTheInterrupt();
};

void TestInterrupt::nothingBeforeACtrlC()
{
    QCOMPARE(InterruptFd(), -1);
    CatchInterrupt();
    QVERIFY(InterruptFd() >= 0);
    QVERIFY(!Interrupted());
    QVERIFY(!kd::IsRaised(InterruptFd()));
    // A short sleep with no interrupt runs to its end.
    QVERIFY(SleepFor(1));
}

void TestInterrupt::aCtrlCRaisesTheFlagAndTheWake()
{
    CatchInterrupt();
    QCOMPARE(std::raise(SIGINT), 0);
    QVERIFY(kd::RaisedWithin(InterruptFd(), 30000));
    QVERIFY(Interrupted());
    QVERIFY(kd::IsRaised(InterruptFd()));
}

// Run after the interrupt came: a sleep of any length ends at once, and says
// it was cut short.
void TestInterrupt::aSleepEndsAtTheInterrupt()
{
    QVERIFY(Interrupted());
    QVERIFY(!SleepFor(600000));
    SleepUntil(After(std::chrono::steady_clock::now(), 600000));
    QVERIFY(Interrupted());
}

QTEST_GUILESS_MAIN(TestInterrupt)
#include "tst_interrupt.moc"
