#pragma once
// The module played by pymodbus (kd7263_peer.py beside this file): an
// independent Modbus server for the tests, started and waited for by the
// lines it prints, never by a sleep.
//
//   PymodbusPeer peer;
//   QVERIFY2(peer.start({"--rtu-tcp", "127.0.0.1:0"}), qPrintable(peer.error()));
//   ... kd7263ctl --port peer.address("rtu+tcp") ...

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <csignal>
#include <sys/prctl.h>

class PymodbusPeer
{
public:
    PymodbusPeer() = default;
    ~PymodbusPeer() { stop(); }
    PymodbusPeer(const PymodbusPeer &) = delete;
    PymodbusPeer &operator=(const PymodbusPeer &) = delete;

    // Debian's own Python, where python3-pymodbus installs.
    static QString python() { return QStringLiteral("/usr/bin/python3"); }
    // Empty when pymodbus can be imported, else why not.
    static QString missing()
    {
        QProcess p;
        p.start(python(), {QStringLiteral("-c"), QStringLiteral("import pymodbus")});
        if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return QStringLiteral("pymodbus cannot be imported by %1 (scripts/install-deps.sh test installs "
                                  "python3-pymodbus): %2")
                .arg(python(), QString::fromUtf8(p.readAllStandardError()).trimmed());
        return {};
    }

    // Starts the peer with `options` and waits until every server it was
    // asked for has said it is ready.
    bool start(const QStringList &options, int timeoutMs = 20000)
    {
        stop();
        m_out.clear();
        m_error.clear();
        const int servers = int(options.count(QStringLiteral("--serial")) + options.count(QStringLiteral("--rtu-tcp"))
                                + options.count(QStringLiteral("--tcp")));
        m_proc.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_proc.start(python(), QStringList{QStringLiteral(KD_PEER_SCRIPT)} + options);
        if (!m_proc.waitForStarted(timeoutMs))
            return fail(QStringLiteral("cannot run %1: %2").arg(python(), m_proc.errorString()));
        if (servers == 0)
            return fail(QStringLiteral("no server asked for"));
        if (!waitFor([&] { return count(QStringLiteral("READY ")) >= servers; }, timeoutMs))
            return fail(QStringLiteral("not ready"));
        return true;
    }

    void stop()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.terminate();
            if (!m_proc.waitForFinished(5000)) {
                m_proc.kill();
                m_proc.waitForFinished(5000);
            }
        }
    }

    // Where a server of `kind` ("serial", "rtu+tcp", "tcp") is, from its
    // ready line: a path or HOST:PORT.
    QString address(const QString &kind) const
    {
        const QRegularExpression re(QStringLiteral("^READY %1 (\\S+)$").arg(QRegularExpression::escape(kind)));
        for (const QString &line : lines())
            if (const QRegularExpressionMatch m = re.match(line); m.hasMatch())
                return m.captured(1);
        return {};
    }

    // Waits until every reply sent so far has had its copy sent too: what
    // a run leaves on the way is gone before the next starts.
    bool waitForCopies(int timeoutMs = 10000)
    {
        return waitFor([&] { return count(QStringLiteral("COPY ")) >= count(QStringLiteral("REPLY ")); }, timeoutMs);
    }
    int replies()
    {
        collect(0);
        return count(QStringLiteral("REPLY "));
    }

    QString error() const { return m_error; }
    // All it said, for a failure's message.
    QByteArray said()
    {
        collect(0);
        return m_out + m_err;
    }

private:
    QStringList lines() const { return QString::fromUtf8(m_out).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    int count(const QString &prefix) const
    {
        int n = 0;
        for (const QString &line : lines())
            n += line.startsWith(prefix) ? 1 : 0;
        return n;
    }
    void collect(int waitMs)
    {
        // QProcess reads its pipes only while it waits (or in an event loop).
        m_proc.waitForReadyRead(waitMs);
        m_out += m_proc.readAllStandardOutput();
        m_err += m_proc.readAllStandardError();
    }
    template <class Pred> bool waitFor(Pred enough, int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            collect(0);
            if (enough())
                return true;
            if (deadline.hasExpired() || m_proc.state() == QProcess::NotRunning)
                return false;
            collect(50);
        }
    }
    bool fail(const QString &why)
    {
        collect(0);
        m_error = QStringLiteral("pymodbus peer: %1\n%2").arg(why, QString::fromUtf8(m_err));
        return false;
    }

    QProcess m_proc;
    QByteArray m_out;
    QByteArray m_err;
    QString m_error;
};
