#pragma once
// Pseudo-terminals for tests.
//
// MasterPty: one pseudo-terminal whose master side the test holds, for a
// scripted peer; the code under test opens slave() by its path. The master
// reads back the settings the slave was given. Every test that needs a bare
// pseudo-terminal takes this one; NonBlocking makes reads of the master
// return at once.
//
// PtyPair: two connected pseudo-terminals, made by socat: what is written to
// one end comes out of the other. Both ends are symlinks in a temporary
// folder (no ':' in the paths, so they can go into KD7263_PORTS).
//
//   PtyPair pair;
//   QVERIFY2(pair.start(), qPrintable(pair.error()));
//   // the code under test opens pair.pathA(), the test opens pair.pathB()
//
// kill() ends socat with SIGKILL: the peer vanishes and the links dangle, as
// when a USB adapter is pulled. terminate() ends it with SIGTERM: socat
// removes the links. start() brings a pair (back) up on the same two paths.
// socat is stopped when the object goes, and dies with the test process if
// that crashes.

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/prctl.h>
#include <unistd.h>

class MasterPty
{
public:
    enum class Reads { Blocking, NonBlocking };

    explicit MasterPty(Reads reads = Reads::Blocking)
    {
        int slave = -1;
        char name[128];
        if (openpty(&m_master, &slave, name, nullptr, nullptr) != 0)
            return;
        ::close(slave); // the code under test opens it by path, like any port
        fcntl(m_master, F_SETFD, FD_CLOEXEC); // not for child processes
        if (reads == Reads::NonBlocking)
            fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
        m_slave = QString::fromLocal8Bit(name);
    }
    ~MasterPty() { close(); }
    MasterPty(const MasterPty &) = delete;
    MasterPty &operator=(const MasterPty &) = delete;

    bool isOpen() const { return m_master >= 0; }
    int master() const { return m_master; }
    QString slave() const { return m_slave; }
    // The peer goes away: the slave's side sees a hang-up.
    void close()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

private:
    int m_master = -1;
    QString m_slave;
};

class PtyPair
{
public:
    PtyPair() = default;
    ~PtyPair() { terminate(); }
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    QString pathA() const { return m_dir.filePath(QStringLiteral("a")); }
    QString pathB() const { return m_dir.filePath(QStringLiteral("b")); }
    // Why the last start() failed.
    QString error() const { return m_error; }
    bool isRunning() const { return m_socat.state() != QProcess::NotRunning; }

    // Starts socat and waits until both links lead to a device.
    bool start(int timeoutMs = 5000)
    {
        terminate();
        if (!m_dir.isValid())
            return fail(QStringLiteral("no temporary folder: ") + m_dir.errorString());
        const QString socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
        if (socat.isEmpty())
            return fail(QStringLiteral("socat is not installed"));
        QFile::remove(pathA()); // links left dangling by kill()
        QFile::remove(pathB());
        m_socat.setProgram(socat);
        m_socat.setArguments({QStringLiteral("-d"), QStringLiteral("-d"),
                              QStringLiteral("pty,raw,echo=0,link=") + pathA(),
                              QStringLiteral("pty,raw,echo=0,link=") + pathB()});
        m_socat.setProcessChannelMode(QProcess::MergedChannels);
        m_socat.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_socat.start();
        if (!m_socat.waitForStarted(timeoutMs))
            return fail(QStringLiteral("socat did not start: ") + m_socat.errorString());
        const QDeadlineTimer deadline(timeoutMs);
        // QFileInfo::exists follows the links: true once the ptys are there.
        while (!QFileInfo::exists(pathA()) || !QFileInfo::exists(pathB())) {
            if (m_socat.waitForFinished(5) || deadline.hasExpired()) {
                const QString log = QString::fromLocal8Bit(m_socat.readAll());
                terminate();
                return fail(QStringLiteral("socat made no pty pair: ") + log);
            }
        }
        return true;
    }

    void terminate() { stop(false); }
    void kill() { stop(true); }

private:
    bool fail(const QString &why)
    {
        m_error = why;
        return false;
    }

    void stop(bool hard)
    {
        if (m_socat.state() == QProcess::NotRunning)
            return;
        if (hard)
            m_socat.kill();
        else
            m_socat.terminate();
        if (!m_socat.waitForFinished(5000)) {
            m_socat.kill();
            m_socat.waitForFinished(5000);
        }
    }

    QTemporaryDir m_dir;
    QProcess m_socat;
    QString m_error;
};
