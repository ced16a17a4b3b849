#pragma once
// A virtual X server for a test that runs the program as a user would see
// it: Xvfb on a display it picks itself; stopped when the object goes.
//
//   Xvfb x;
//   QVERIFY2(x.start(), "Xvfb did not start");
//   env.insert("DISPLAY", x.display());

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

class Xvfb
{
public:
    ~Xvfb() { stop(); }

    static bool installed() { return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty(); }

    bool start(int timeoutMs = 10000)
    {
        // -displayfd 1: Xvfb picks a free display and prints its number.
        m_proc.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"});
        if (!m_proc.waitForStarted(timeoutMs) || !QTest::qWaitFor([&] { return m_proc.canReadLine(); }, timeoutMs))
            return false;
        m_display = QLatin1Char(':') + QString::fromLatin1(m_proc.readLine()).trimmed();
        return true;
    }
    QString display() const { return m_display; }
    bool stop()
    {
        if (m_proc.state() == QProcess::NotRunning)
            return true;
        m_proc.terminate();
        return m_proc.waitForFinished(10000);
    }

private:
    QProcess m_proc;
    QString m_display;
};
