// The wake signal's waits: a raise from another thread ends a wait at once,
// a raise stays raised, and a pause with nothing raised runs out.
#include "wake.h"

#include <QtTest>
#include <thread>

using namespace kd;

class TestWake : public QObject
{
    Q_OBJECT
private slots:
    void pauseRunsOutUnraised()
    {
        WakeSignal w;
        QVERIFY(!w.raised());
        QVERIFY(!IsRaised(w.fd()));
        QVERIFY(!RaisedWithin(w.fd(), 1));
    }

    void raiseStaysRaised()
    {
        WakeSignal w;
        w.raise();
        w.raise();
        QVERIFY(w.raised());
        QVERIFY(IsRaised(w.fd()));
        QVERIFY(RaisedWithin(w.fd(), 0));
        QVERIFY(RaisedWithin(w.fd(), 0));
    }

    void raiseFromAnotherThreadEndsTheWait()
    {
        WakeSignal w;
        std::thread raiser([&w] { w.raise(); });
        // Far longer than a thread start on a busy machine: a wait that is
        // not woken returns false.
        const bool woken = RaisedWithin(w.fd(), 60000);
        raiser.join();
        QVERIFY(woken);
    }

    void noSignalOnlyWaits()
    {
        QVERIFY(!IsRaised(-1));
        QVERIFY(!RaisedWithin(-1, 1));
    }
};

QTEST_GUILESS_MAIN(TestWake)
#include "tst_wake.moc"
