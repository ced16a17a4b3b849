// A tool's job on its own thread: Cancel wakes the job's wait, what it
// posts arrives on the GUI thread in order and before finished(), and the
// next job starts with its cancel not raised.
#include "linework.h"
#include "wake.h"

#include <QSignalSpy>
#include <QtTest>
#include <atomic>

using namespace kd;

class TestLineWork : public QObject
{
    Q_OBJECT
private slots:
    void cancelWakesTheJob()
    {
        LineWork work;
        QSignalSpy finished(&work, &LineWork::finished);
        QStringList got;
        std::atomic<bool> waiting{false};
        QVERIFY(work.start([&](int cancelFd) {
            work.post([&] { got << QStringLiteral("began"); });
            waiting = true;
            // Only a raise ends this wait.
            WaitRaised(cancelFd, -1);
            work.post([&] { got << QStringLiteral("woken"); });
        }));
        QVERIFY(work.running());
        QVERIFY(!work.start([](int) {}));
        QVERIFY(QTest::qWaitFor([&] { return waiting.load(); }, 60000));
        work.cancel();
        QVERIFY(work.cancelled());
        QVERIFY(finished.wait(60000));
        QCOMPARE(got, (QStringList{QStringLiteral("began"), QStringLiteral("woken")}));
        QVERIFY(!work.running());
    }

    void nextJobStartsUncancelled()
    {
        LineWork work;
        QSignalSpy finished(&work, &LineWork::finished);
        QVERIFY(work.start([](int fd) { WaitRaised(fd, -1); }));
        work.cancel();
        QVERIFY(finished.wait(60000));
        bool raisedAtStart = true;
        QVERIFY(work.start([&](int fd) {
            const bool raised = IsRaised(fd);
            work.post([&, raised] { raisedAtStart = raised; });
        }));
        QVERIFY(finished.wait(60000));
        QVERIFY(!raisedAtStart);
        QVERIFY(!work.cancelled());
    }

    void finishWaitsForTheJob()
    {
        std::atomic<bool> ended{false};
        {
            LineWork work;
            QVERIFY(work.start([&](int fd) {
                WaitRaised(fd, -1);
                ended = true;
            }));
            // The owner goes: its destructor cancels and waits.
        }
        QVERIFY(ended);
    }
};

QTEST_MAIN(TestLineWork)
#include "tst_linework.moc"
