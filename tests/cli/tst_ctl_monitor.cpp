// kd7263ctl monitor as a process, listening on the simulator's tap while
// kd7263ctl drives the simulator's line: every exchange named, valued and
// judged as it was; nothing sent on the tap; the capture read by tshark.

#include "ctlrun.h"
#include "support/simulator.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// The monitor on `tap`, as JSON lines, until it is interrupted.
class Monitor
{
public:
    Monitor(const QString &tap, const QStringList &extra = {})
          : m_run(QStringList{"--port", tap, "monitor", "--json"} + extra, QStringList{})
    {}
    bool ready() { return m_run.waitForErr(QStringLiteral("listening to")); }
    // Waits until `n` exchanges with `status` came.
    bool waitForStatus(const QString &status, int n = 1)
    {
        return waitForStatus(status, [n] { return n; });
    }
    bool waitForStatus(const QString &status, const std::function<int()> &n)
    {
        return m_run.waitFor([&](const QStringList &lines) {
            const int want = n();
            return want > 0 && lines.filter(QStringLiteral("\"status\":\"%1\"").arg(status)).size() >= want;
        });
    }
    // Ends it; the exchanges and the summary.
    bool stop()
    {
        if (!m_run.interrupt())
            return false;
        for (const QString &l : m_run.lines()) {
            const QJsonObject o = QJsonDocument::fromJson(l.toUtf8()).object();
            if (o.contains(QLatin1String("summary")))
                m_summary = o.value(QLatin1String("summary")).toObject();
            else
                m_exchanges << o;
        }
        return m_run.exitCode() == 0;
    }
    QList<QJsonObject> exchanges() const { return m_exchanges; }
    QJsonObject summary() const { return m_summary; }
    QList<QJsonObject> withStatus(const QString &s) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &e : m_exchanges)
            if (e.value(QLatin1String("status")).toString() == s)
                out << e;
        return out;
    }
    QByteArray said() { return m_run.said(); }

private:
    Running m_run;
    QList<QJsonObject> m_exchanges;
    QJsonObject m_summary;
};

// The frames a pcap file holds (its records), or -1 when it is not one.
int PcapFrames(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray b = f.readAll();
    if (b.size() < 24)
        return -1;
    int frames = 0;
    for (qsizetype at = 24; at < b.size(); ++frames) {
        if (at + 16 > b.size())
            return -1;
        const auto *h = reinterpret_cast<const uchar *>(b.constData() + at + 8);
        const quint32 length = quint32(h[0]) | quint32(h[1]) << 8 | quint32(h[2]) << 16 | quint32(h[3]) << 24;
        at += 16 + qsizetype(length);
        if (at > b.size())
            return -1;
    }
    return frames;
}

QJsonObject Find(const QList<QJsonObject> &exchanges, const QString &what)
{
    for (const QJsonObject &e : exchanges)
        if (e.value(QLatin1String("what")).toString() == what)
            return e;
    return {};
}

} // namespace

class TestCtlMonitor : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString tap() const { return m_dir.filePath(QStringLiteral("tap")); }

    bool startSim(ModuleSimulator &sim, const QStringList &options)
    {
        return sim.start(QStringList{"--tap", tap(), "--fixed"} + options);
    }

private slots:
    // A burst of reads and writes, delivered as a USB adapter would: each
    // exchange named in the map's words with the value the window shows.
    void burstNamedAndValued()
    {
        ModuleSimulator sim;
        QVERIFY2(startSim(sim, {"--tap-chunks", "--temp", "2=24.6"}), qPrintable(sim.error()));
        Monitor mon(tap());
        QVERIFY2(mon.ready(), mon.said());
        const QStringList port{sim.linkPath()};
        QCOMPARE(Ctl({"--port", port[0], "read", "temperature", "--channel", "2"}).exitCode, 0);
        QCOMPARE(Ctl({"--port", port[0], "write", "offset=-1.5", "--channel", "1"}).exitCode, 0);
        QCOMPARE(Ctl({"--port", port[0], "write", "type=K", "--channel", "3"}).exitCode, 0);
        QCOMPARE(Ctl({"--port", port[0], "read", "inputs"}).exitCode, 0);
        QCOMPARE(Ctl({"--port", port[0], "read", "baud"}).exitCode, 0);
        // The tap hands the bytes over a wire's time and a lump's delay after
        // the line: every request the module heard (and answered) is waited
        // for, however many reads kd7263ctl asked twice to confirm them. The
        // module logs a request before it answers, so none is missed here.
        const auto asked = [&] { return int(sim.linesNow().filter(QRegularExpression("^RX ")).size()); };
        QVERIFY2(mon.waitForStatus(QStringLiteral("ok"), asked), mon.said());
        QVERIFY(mon.stop());

        const QList<QJsonObject> got = mon.exchanges();
        QVERIFY2(mon.withStatus(QStringLiteral("ok")).size() == got.size(), mon.said());
        QCOMPARE(got.size(), asked());
        const auto valueOf = [&](const QString &what) {
            // A read asked again shows the same value each time.
            QJsonValue seen(QJsonValue::Undefined);
            for (const QJsonObject &e : got) {
                if (e.value(QLatin1String("what")).toString() != what)
                    continue;
                const QJsonArray v = e.value(QLatin1String("values")).toArray();
                const QJsonValue one = v.isEmpty() ? QJsonValue() : v.first().toObject().value(QLatin1String("value"));
                if (!seen.isUndefined() && one != seen)
                    return QJsonValue(QJsonValue::Undefined);
                seen = one;
            }
            return seen;
        };
        QCOMPARE(valueOf(QStringLiteral("read CH2 temperature")), QJsonValue(24.6));
        QCOMPARE(valueOf(QStringLiteral("write CH1 offset")), QJsonValue(-1.5));
        QCOMPARE(valueOf(QStringLiteral("read CH1 offset")), QJsonValue(-1.5));
        QCOMPARE(valueOf(QStringLiteral("write CH3 type")), QJsonValue(QStringLiteral("K")));
        QCOMPARE(valueOf(QStringLiteral("read baud")), QJsonValue(9600));
        QCOMPARE(valueOf(QStringLiteral("read inputs")), QJsonValue(QJsonArray{true, false, true, false}));
        const QJsonObject t = Find(got, QStringLiteral("read CH2 temperature"));
        QCOMPARE(t.value(QLatin1String("station")).toInt(), 1);
        QVERIFY(t.value(QLatin1String("response_ms")).toInt() >= 0);

        const QJsonObject s = mon.summary();
        QCOMPARE(s.value(QLatin1String("baud")).toInt(), 9600);
        QCOMPARE(s.value(QLatin1String("parity")).toString(), QStringLiteral("none"));
        QCOMPARE(s.value(QLatin1String("stop_bits")).toInt(), 1);
        const QJsonObject one = s.value(QLatin1String("stations")).toArray().first().toObject();
        QCOMPARE(one.value(QLatin1String("requests")).toInt(), got.size());
        QCOMPARE(one.value(QLatin1String("replies")).toInt(), got.size());
        QVERIFY(one.value(QLatin1String("response_ms")).toObject().contains(QLatin1String("p95")));

        // The monitor sent nothing: the simulator heard nothing on the tap.
        QVERIFY(sim.stop());
        QVERIFY2(sim.lines().filter(QStringLiteral("TAP WRITTEN")).isEmpty(), qPrintable(sim.lines().join('\n')));
    }

    // A scan of a bus seen from outside: the module answers, the station
    // with nobody at it does not; a station not asked for is not shown.
    void scanSeen()
    {
        ModuleSimulator sim;
        QVERIFY2(startSim(sim, {"--stations", "1,2", "--tap-chunks"}), qPrintable(sim.error()));
        Monitor mon(tap(), {"--stations", "1,3"});
        QVERIFY2(mon.ready(), mon.said());
        const CtlRun r = Ctl({"--port", sim.linkPath(), "scan", "--stations", "1-3"});
        QVERIFY2(r.exitCode == 0, Said(r));
        QVERIFY2(mon.waitForStatus(QStringLiteral("no_reply")), mon.said());
        QVERIFY(mon.stop());
        QMap<int, QSet<QString>> statuses;
        for (const QJsonObject &e : mon.exchanges())
            statuses[e.value(QLatin1String("station")).toInt()] << e.value(QLatin1String("status")).toString();
        QCOMPARE(statuses.value(1), QSet<QString>{QStringLiteral("ok")});
        QCOMPARE(statuses.value(3), QSet<QString>{QStringLiteral("no_reply")});
        QCOMPARE(statuses.keys(), (QList<int>{1, 3}));
        QCOMPARE(mon.summary().value(QLatin1String("stations")).toArray().size(), 2);
        // A station that never answered is silent, not a fault of the line.
        QCOMPARE(mon.summary().value(QLatin1String("errors_per_minute")).toDouble(), 0.0);
    }

    // On a terminal: a status line that fits its width and overwrites
    // itself (totals, the busiest stations), and a closing summary that
    // lists the stations that answered and the silent ones as ranges.
    void terminalStatusFitsItsWidth()
    {
        ModuleSimulator sim;
        QVERIFY2(startSim(sim, {"--stations", "1,2", "--tap-chunks"}), qPrintable(sim.error()));
        int master = -1, slave = -1;
        winsize size{};
        size.ws_col = 100;
        size.ws_row = 24;
        QVERIFY(::openpty(&master, &slave, nullptr, nullptr, &size) == 0);
        const auto closeBoth = qScopeGuard([&] {
            ::close(master);
            if (slave >= 0)
                ::close(slave);
        });
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        QProcess mon;
        mon.setProcessEnvironment(CtlEnvironment());
        mon.setChildProcessModifier([slave] {
            ::dup2(slave, STDOUT_FILENO);
            ::dup2(slave, STDERR_FILENO);
        });
        mon.start(CtlProgram(), {"--port", tap(), "monitor"});
        QVERIFY(mon.waitForStarted(10000));
        ::close(slave);
        slave = -1;
        QByteArray seen;
        const auto read = [&] {
            char buf[4096];
            for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;)
                seen.append(buf, n);
        };
        QVERIFY2(QTest::qWaitFor([&] { return read(), seen.contains("listening to"); }, 10000), seen.constData());
        const CtlRun r = Ctl({"--port", sim.linkPath(), "scan", "--stations", "1-40"});
        QVERIFY2(r.exitCode == 0, Said(r));
        // A status line after the scan's last station was heard.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         read();
                         const qsizetype at = seen.lastIndexOf("\r\033[K");
                         return at >= 0 && seen.mid(at).contains(", 38 silent stations, ");
                     },
                     15000),
                 seen.constData());
        ::kill(pid_t(mon.processId()), SIGINT);
        QVERIFY(mon.waitForFinished(10000));
        QCOMPARE(mon.exitCode(), 0);
        read();
        const QString all = QString::fromUtf8(seen);
        const QStringList parts = all.split(QStringLiteral("\r\033[K"));
        int statusLines = 0;
        for (qsizetype i = 1; i + 1 < parts.size(); ++i) {
            // A terminal turns each "\n" into "\r\n"; a status line has none.
            const QString status = parts.at(i);
            if (status.isEmpty() || status.contains(QLatin1Char('\n')))
                continue;
            ++statusLines;
            QVERIFY2(status.size() < 100, qPrintable(status));
            QVERIFY2(status.contains(QLatin1String(" requests, ")), qPrintable(status));
        }
        QVERIFY2(statusLines >= 1, qPrintable(all));
        QVERIFY2(all.contains(QLatin1String("| busiest: ")), qPrintable(all));
        // The summary: the two modules and one line for the rest.
        const QStringList summary = parts.last().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(summary.size(), 4);
        QVERIFY2(summary.at(0).startsWith(QLatin1String("station 1: ")), qPrintable(summary.join('\n')));
        QVERIFY2(summary.at(1).startsWith(QLatin1String("station 2: ")), qPrintable(summary.join('\n')));
        QCOMPARE(summary.at(2), QStringLiteral("38 silent stations (asked, never answered): 3-40"));
        QVERIFY2(summary.at(3).startsWith(QLatin1String("line load ")) && summary.at(3).contains(" 0 errors a minute"),
                 qPrintable(summary.at(3)));
    }

    // A provisioning seen from outside: the module's ID read, the recipe's
    // setting written with its value, every exchange answered.
    void provisioningSeen()
    {
        ModuleSimulator sim;
        QVERIFY2(startSim(sim, {"--id", "4660", "--tap-chunks"}), qPrintable(sim.error()));
        const QString recipe = m_dir.filePath(QStringLiteral("recipe.json"));
        QFile f(recipe);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(R"({"settings": {"offset": {"1": -0.5}}})") > 0);
        f.close();
        Monitor mon(tap());
        QVERIFY2(mon.ready(), mon.said());
        const CtlRun r = Ctl({"--port", sim.linkPath(), "provision", recipe, "--operator", "bench", "--records",
                              m_dir.filePath(QStringLiteral("records.sqlite"))});
        QVERIFY2(r.exitCode == 0, Said(r));
        // Every reply the module sent shown with its request.
        const auto replies = [&] { return int(sim.lines().filter(QRegularExpression("^TX ")).size()); };
        QVERIFY2(mon.waitForStatus(QStringLiteral("ok"), replies), mon.said());
        QVERIFY(mon.stop());
        const QList<QJsonObject> got = mon.exchanges();
        QCOMPARE(mon.withStatus(QStringLiteral("ok")).size(), got.size());
        const QJsonObject write = Find(got, QStringLiteral("write CH1 offset"));
        QCOMPARE(write.value(QLatin1String("values")).toArray().first().toObject().value(QLatin1String("value")),
                 QJsonValue(-0.5));
        bool idSeen = false;
        for (const QJsonObject &e : got)
            for (const QJsonValue &v : e.value(QLatin1String("values")).toArray())
                idSeen = idSeen
                    || (v.toObject().value(QLatin1String("parameter")) == QLatin1String("id")
                        && v.toObject().value(QLatin1String("value")) == 4660);
        QVERIFY2(idSeen, mon.said());
    }

    // Options it cannot take are refused before the line is opened.
    void badOptions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("says");
        QTest::newRow("no duration") << QStringList{"--duration", "0"} << "--duration takes the seconds";
        QTest::newRow("station list") << QStringList{"--stations", "1-x"} << "'1-x' is no station list";
        QTest::newRow("no such device") << QStringList{"--duration", "1"} << "no device at";
    }
    void badOptions()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, says);
        const CtlRun r = Ctl(QStringList{"--port", m_dir.filePath(QStringLiteral("none")), "monitor"} + args);
        QVERIFY2(r.exitCode == (says.startsWith(QLatin1String("no device")) ? 1 : 2), Said(r));
        QVERIFY2(r.err.contains(says), Said(r));
        QVERIFY2(r.out.isEmpty(), Said(r));
    }

    // The tap hears what a listener writes, and says so: the check that
    // the monitor writes nothing can fail.
    void tapReportsAWritingListener()
    {
        ModuleSimulator sim;
        QVERIFY2(startSim(sim, {}), qPrintable(sim.error()));
        QFile t(tap());
        QVERIFY(t.open(QIODevice::ReadWrite | QIODevice::Unbuffered));
        QCOMPARE(t.write("\x01\x02", 2), qint64(2));
        QVERIFY(!sim.waitForLine(QStringLiteral("^TAP WRITTEN 01 02$")).isEmpty());
    }

    // Faults on the line, each reported as what it is.
    void faults_data()
    {
        QTest::addColumn<QStringList>("simOptions");
        QTest::addColumn<QStringList>("ctlArgs");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("also");
        const QStringList readT{"read", "temperature", "--channel", "2"};
        QTest::newRow("noise before the reply")
            << QStringList{"--garbage", "FF FF", "--fault-count", "1"} << readT << "unframed"
            << "ok";
        QTest::newRow("no reply") << QStringList{"--no-reply"} << readT << "no_reply"
                                  << "";
        QTest::newRow("exception") << QStringList{"--exception", "2"} << readT << "exception"
                                   << "";
        QTest::newRow("bad CRC") << QStringList{"--bad-crc", "--fault-count", "1"} << readT << "bad_crc"
                                 << "ok";
        QTest::newRow("reply in single bytes with a gap")
            << QStringList{"--split", "30", "--split-at", "1"} << readT << "ok"
            << "";
        QTest::newRow("collision of two modules")
            << QStringList{"--stations", "1,2"} << QStringList{"--station", "0", "read", "id"} << "collision"
            << "";
    }
    void faults()
    {
        QFETCH(QStringList, simOptions);
        QFETCH(QStringList, ctlArgs);
        QFETCH(QString, status);
        QFETCH(QString, also);
        ModuleSimulator sim;
        QVERIFY2(startSim(sim, simOptions), qPrintable(sim.error()));
        Monitor mon(tap(), {"--raw"});
        QVERIFY2(mon.ready(), mon.said());
        Ctl(QStringList{"--port", sim.linkPath()} + ctlArgs);
        QVERIFY2(mon.waitForStatus(status), mon.said());
        if (!also.isEmpty())
            QVERIFY2(mon.waitForStatus(also), mon.said());
        QVERIFY(mon.stop());
        const QJsonObject e = mon.withStatus(status).first();
        if (status == QLatin1String("exception")) {
            QCOMPARE(e.value(QLatin1String("exception")).toInt(), 2);
            QCOMPARE(e.value(QLatin1String("exception_name")).toString(), QStringLiteral("illegal data address"));
        }
        if (status == QLatin1String("unframed"))
            QCOMPARE(e.value(QLatin1String("reply")).toString(), QStringLiteral("FF FF"));
        if (status != QLatin1String("unframed"))
            QVERIFY2(e.value(QLatin1String("what")).toString().startsWith(QLatin1String("read")), mon.said());
    }

    // Ctrl-C, kill and a hang-up each end the monitor with its summary and
    // every exchange it heard, also those still waiting to go out; the lines
    // and the capture hold the same frames.
    void endsOnSignalWithAllHeard_data()
    {
        QTest::addColumn<int>("sig");
        QTest::newRow("INT") << int(SIGINT);
        QTest::newRow("TERM") << int(SIGTERM);
        QTest::newRow("HUP") << int(SIGHUP);
    }
    void endsOnSignalWithAllHeard()
    {
        QFETCH(int, sig);
        ModuleSimulator sim;
        QVERIFY2(startSim(sim, {}), qPrintable(sim.error()));
        const QString pcap = m_dir.filePath(QStringLiteral("signal.pcap"));
        Running mon({"--port", tap(), "monitor", "--json", "--pcap", pcap}, QStringList{});
        QVERIFY2(mon.waitForErr(QStringLiteral("listening to")), mon.said());
        QCOMPARE(Ctl({"--port", sim.linkPath(), "read", "id"}).exitCode, 0);
        QVERIFY2(mon.waitFor([](const QStringList &l) { return !l.isEmpty(); }), mon.said());
        // More, and the signal at once: some are still held for output.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(Ctl({"--port", sim.linkPath(), "read", "temperature", "--channel", "1"}).exitCode, 0);
        QVERIFY2(mon.interrupt(sig), mon.said());
        QCOMPARE(mon.exitCode(), 0);

        int framesShown = 0;
        int exchanges = 0;
        QJsonObject summary;
        for (const QString &l : mon.lines()) {
            const QJsonObject o = QJsonDocument::fromJson(l.toUtf8()).object();
            if (o.contains(QLatin1String("summary"))) {
                summary = o.value(QLatin1String("summary")).toObject();
                continue;
            }
            if (o.value(QLatin1String("status")).toString() != QLatin1String("unframed"))
                ++exchanges;
            framesShown += int(o.contains(QLatin1String("request"))) + int(o.contains(QLatin1String("reply")));
        }
        QVERIFY2(!summary.isEmpty(), mon.said());
        QVERIFY2(exchanges >= 1, mon.said());
        QCOMPARE(PcapFrames(pcap), framesShown);
        const QJsonObject one = summary.value(QLatin1String("stations")).toArray().first().toObject();
        QVERIFY2(one.value(QLatin1String("requests")).toInt() == exchanges,
                 qPrintable(QStringLiteral("%1 exchanges; summary %2")
                                .arg(exchanges)
                                .arg(QString::fromUtf8(QJsonDocument(summary).toJson(QJsonDocument::Compact)))));
    }

    // The capture opens in tshark with the Modbus RTU fields decoded, each
    // frame a query or a response by where it goes (a write's echo is the
    // same bytes as its request), also when the monitor was killed before it
    // could close it.
    void captureReadByTshark()
    {
        const QString tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
        if (tshark.isEmpty())
            QSKIP("tshark is not installed (scripts/install-deps.sh installs it)");
        ModuleSimulator sim;
        QVERIFY2(startSim(sim, {"--tap-chunks"}), qPrintable(sim.error()));
        const QString pcap = m_dir.filePath(QStringLiteral("line.pcap"));
        {
            Monitor mon(tap(), {"--pcap", pcap});
            QVERIFY2(mon.ready(), mon.said());
            QCOMPARE(Ctl({"--port", sim.linkPath(), "read", "temperature", "--channel", "2"}).exitCode, 0);
            QCOMPARE(Ctl({"--port", sim.linkPath(), "write", "type=K", "--channel", "3"}).exitCode, 0);
            QVERIFY2(mon.waitForStatus(QStringLiteral("ok"), 3), mon.said());
        } // killed (SIGKILL) here

        const CtlRun r = RunProcess(tshark, {"-r", pcap,
                                             "-o", "mbrtu.udp.port:502",
                                             "-T", "fields",
                                             "-e", "ip.src",
                                             "-e", "ip.dst",
                                             "-e", "mbrtu.unit_id",
                                             "-e", "modbus.func_code",
                                             "-e", "modbus.reference_num",
                                             "-e", "modbus.regval_uint16",
                                             "-e", "_ws.col.Info"},
                                    QProcessEnvironment::systemEnvironment(), 30000);
        QVERIFY2(r.exitCode == 0, Said(r));
        const QStringList rows = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(rows.size() >= 6, Said(r));
        const auto row = [&](int i) { return rows.at(i).split(QLatin1Char('\t')); };
        // The read: to station 1 at 127.0.1.1, register 41 (one-based)...
        QCOMPARE(row(0).mid(0, 5), (QStringList{"127.0.0.1", "127.0.1.1", "1", "3", "41"}));
        QVERIFY2(row(0).at(6).trimmed().startsWith(QLatin1String("Query")), qPrintable(rows.at(0)));
        // ... and the simulator's CH2 reading (24.5 degrees) as the register's word.
        QCOMPARE(row(1).mid(0, 6), (QStringList{"127.0.1.1", "127.0.0.1", "1", "3", "", "245"}));
        QVERIFY2(row(1).at(6).trimmed().startsWith(QLatin1String("Response")), qPrintable(rows.at(1)));
        // The write of one register and its echo: told apart.
        int queries = 0, responses = 0;
        for (const QString &line : rows) {
            const QStringList f = line.split(QLatin1Char('\t'));
            QVERIFY2(!line.contains(QLatin1String("Unable to classify")), qPrintable(line));
            if (f.at(3) != QLatin1String("6"))
                continue;
            if (f.at(0) == QLatin1String("127.0.0.1") && f.at(6).trimmed().startsWith(QLatin1String("Query")))
                ++queries;
            if (f.at(1) == QLatin1String("127.0.0.1") && f.at(6).trimmed().startsWith(QLatin1String("Response")))
                ++responses;
        }
        QCOMPARE(queries, 1);
        QCOMPARE(responses, 1);
    }

    // A capture on a disk that fills: the monitor says where it stopped,
    // keeps listening, ends with status 1, and the file keeps whole frames.
    void captureOnAFullDisk()
    {
        const QString disk = m_dir.filePath(QStringLiteral("small"));
        QDir().mkpath(disk);
        const auto sh = [](const QStringList &args) {
            return RunProcess(QStringLiteral("sh"), QStringList{"-c"} + args, QProcessEnvironment::systemEnvironment(),
                              20000);
        };
        // Two pages: one taken by a filler, one left for the capture.
        if (sh({"mount -t tmpfs -o size=8k tmpfs \"$0\"", disk}).exitCode != 0)
            QSKIP("cannot mount a tmpfs here (needs root): the full disk is not tried");
        const auto unmount = qScopeGuard([&] { sh({"umount -l \"$0\"", disk}); });
        QVERIFY(sh({"head -c 4096 /dev/zero > \"$0/fill\"", disk}).exitCode == 0);
        ModuleSimulator sim;
        QVERIFY2(startSim(sim, {}), qPrintable(sim.error()));
        const QString pcap = disk + QStringLiteral("/line.pcap");
        Running mon({"--port", tap(), "monitor", "--pcap", pcap}, QStringList{});
        QVERIFY2(mon.waitForErr(QStringLiteral("listening to")), mon.said());
        bool stopped = false;
        for (int i = 0; i < 40 && !stopped; ++i) {
            QCOMPARE(Ctl({"--port", sim.linkPath(), "read"}).exitCode, 0);
            stopped = mon.waitForErr(QStringLiteral("stopped after"), 200);
        }
        QVERIFY2(stopped, mon.said());
        // Still listening: the next exchange is shown.
        const qsizetype shown = mon.lines().size();
        QCOMPARE(Ctl({"--port", sim.linkPath(), "read", "id"}).exitCode, 0);
        QVERIFY2(mon.waitFor([&](const QStringList &l) { return l.size() > shown; }), mon.said());
        QVERIFY(mon.interrupt());
        QCOMPARE(mon.exitCode(), 1);
        const QString tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
        if (tshark.isEmpty())
            return;
        const CtlRun r = RunProcess(tshark, {"-r", pcap}, QProcessEnvironment::systemEnvironment(), 30000);
        QVERIFY2(r.exitCode == 0 && !r.out.isEmpty(), Said(r));
    }
};

QTEST_GUILESS_MAIN(TestCtlMonitor)
#include "tst_ctl_monitor.moc"
