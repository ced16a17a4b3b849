// kd7263ctl find over real pseudo-terminals: missing ports, a silent line
// nobody answers on, the module simulator at various settings and on a line
// that takes time, and a scripted peer that answers what a module would not.

#include "ctlrun.h"
#include "seriallink/lineprobe.h"
#include "support/ptypair.h"
#include "support/simulator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <poll.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace {

// Simulators on ports of their own, all at once.
using Sims = std::vector<std::unique_ptr<ModuleSimulator>>;

bool StartSims(Sims &sims, const QList<QStringList> &options, QString *why)
{
    for (const QStringList &o : options) {
        sims.push_back(std::make_unique<ModuleSimulator>());
        if (!sims.back()->start(o)) {
            *why = sims.back()->error();
            return false;
        }
    }
    return true;
}

QStringList LinksOf(const Sims &sims)
{
    QStringList links;
    for (const auto &s : sims)
        links << s->linkPath();
    return links;
}

// The rate found on each device.
QMap<QString, int> RatesFound(const CtlRun &r)
{
    QMap<QString, int> rates;
    for (const QJsonValue &v : r.json().array())
        rates[v[QLatin1String("device")].toString()] = v[QLatin1String("baud")].toInt();
    return rates;
}

// A peer on the master side of a pseudo-terminal, in a thread of its own,
// that answers the probe at any rate as station 5 would, and the read of
// the settings (baud to parity) only while the line runs at `confirmRate`
// (never for 0), saying 9600 8 N 1.
class ScriptedPeer
{
public:
    ScriptedPeer(int master, long confirmRate) : m_master(master), m_confirmRate(confirmRate)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~ScriptedPeer()
    {
        m_stop = true;
        m_thread.join();
    }
    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;

private:
    void run()
    {
        const QByteArray probe = QByteArray::fromHex("000300000005"
                                                     "8418");
        const QByteArray settings = QByteArray::fromHex("0503001F0005"
                                                        "B58B");
        while (!m_stop) {
            pollfd p{m_master, POLLIN, 0};
            // Nobody has the slave open: the master hangs up until somebody does.
            if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) {
                ::usleep(5000);
                continue;
            }
            ::usleep(3000); // the rest of the frame
            char buf[256];
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n <= 0)
                continue;
            const QByteArray frame(buf, int(n));
            QByteArray reply;
            if (frame == probe)
                reply = QByteArray::fromHex("05030A"
                                            "00000000000000000000"
                                            "2A32");
            else if (frame == settings && m_confirmRate > 0 && kernelLineRate(m_master) == m_confirmRate)
                reply = QByteArray::fromHex("05030A"
                                            "0005013B620F00000000"
                                            "022E");
            if (!reply.isEmpty())
                (void)!::write(m_master, reply.constData(), size_t(reply.size()));
        }
    }

    int m_master;
    long m_confirmRate;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

class TestCtlFind : public QObject
{
    Q_OBJECT

private slots:
    void findsTheModuleAmongMissingAndSilentPorts_data();
    void findsTheModuleAmongMissingAndSilentPorts();
    void twoStopBitsNeedAllFramings();
    void allScansEveryPort();
    void oneModuleOnceWithTheFramingsItAnsweredAt();
    void everyModuleRateOnALineThatTakesTime_data();
    void everyModuleRateOnALineThatTakesTime();
    void aSlowModuleIsNeverFoundAtAWrongRate_data();
    void aSlowModuleIsNeverFoundAtAWrongRate();
    void aLateWholeReplySendsTheFindBack();
    void theModuleSaysWhatItRunsAt();
    void aReplyNotConfirmedDoesNotCount_data();
    void aReplyNotConfirmedDoesNotCount();
    void portsThatWouldNotOpen_data();
    void portsThatWouldNotOpen();
};

void TestCtlFind::findsTheModuleAmongMissingAndSilentPorts_data()
{
    QTest::addColumn<QString>("rate");
    QTest::newRow("19200") << "19200";
    QTest::newRow("115200") << "115200";
}

void TestCtlFind::findsTheModuleAmongMissingAndSilentPorts()
{
    QFETCH(QString, rate);
    PtyPair silent;
    QVERIFY2(silent.start(), qPrintable(silent.error()));
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--baud", rate, "--station", "12"}), qPrintable(sim.error()));
    const QStringList ports{"/tmp/kd7263-missing-1", silent.pathA(), "/tmp/kd7263-missing-2", sim.linkPath()};
    const CtlRun r = Ctl({"find", "--json"}, ports);
    QVERIFY2(r.exitCode == 0, Said(r));
    const QJsonArray found = r.json().array();
    QCOMPARE(found.size(), 1);
    const QJsonObject m = found.at(0).toObject();
    QCOMPARE(m.value("port").toString(), QStringLiteral("COM4"));
    QCOMPARE(m.value("device").toString(), sim.linkPath());
    QCOMPARE(m.value("baud").toInt(), rate.toInt());
    QCOMPARE(m.value("parity").toString(), QStringLiteral("none"));
    QCOMPARE(m.value("stop_bits").toInt(), 1);
    QCOMPARE(m.value("station").toInt(), 12);
    // Progress went to standard error: the missing ports say so.
    QVERIFY2(r.err.contains(QLatin1String("COM1: no device at /tmp/kd7263-missing-1")), Said(r));
    // The probe is the window's: a broadcast read of five registers.
    QVERIFY(!sim.waitForLine(QStringLiteral("^RX 00 03 00 00 00 05 ")).isEmpty());
}

void TestCtlFind::twoStopBitsNeedAllFramings()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--baud", "57600", "--stop", "2"}), qPrintable(sim.error()));
    const CtlRun plain = Ctl({"find", "--rate", "57600", "9600"}, {sim.linkPath()});
    QCOMPARE(plain.exitCode, 1);
    QVERIFY2(plain.err.contains(QLatin1String("--all-framings")), Said(plain));
    const CtlRun all = Ctl({"find", "--all-framings", "-v"}, {sim.linkPath()});
    QVERIFY2(all.exitCode == 0, Said(all));
    // -v shows each attempt's frames; the answer is the module's own station.
    QVERIFY2(all.err.contains(QRegularExpression(QStringLiteral("COM1 9600 8N1: \\d+ ms  station   0  read register "
                                                                "0x0000, .*  broadcast  TX 00 03 00 00 00 05 "))),
             Said(all));
    QVERIFY2(all.err.contains(QRegularExpression(QStringLiteral("COM1 57600 8N2: \\d+ ms  station   0  read register "
                                                                "0x0000, .*  in \\d+ ms  ok  TX 00 03 00 00 00 05 "
                                                                "[0-9A-F ]+  RX 01 03 0A "))),
             Said(all));
    QVERIFY2(all.out.contains(QLatin1String("baud=57600 parity=none stop-bits=2 station=1")), Said(all));
}

// A pseudo-terminal has no parity: the module answers at 8N1, 8E1 and 8O1
// alike, and is listed once, at the framing it says it runs at.
void TestCtlFind::oneModuleOnceWithTheFramingsItAnsweredAt()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed", "--id", "77"}), qPrintable(sim.error()));
    const QStringList args{"find", "--all", "--all-framings", "--rate", "19200", "9600"};
    const CtlRun text = Ctl(args, {sim.linkPath()});
    QVERIFY2(text.exitCode == 0, Said(text));
    QCOMPARE(text.outLines().size(), 1);
    QVERIFY2(text.outLines().at(0).endsWith(
                 QLatin1String("id=77 baud=9600 parity=none stop-bits=1 station=1  framings=8N1,8E1,8O1")),
             Said(text));
    const CtlRun json = Ctl(args + QStringList{"--json"}, {sim.linkPath()});
    QVERIFY2(json.exitCode == 0, Said(json));
    const QJsonArray rows = json.json().array();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.at(0)[QLatin1String("parity")].toString(), QStringLiteral("none"));
    QCOMPARE(rows.at(0)[QLatin1String("framings")].toArray(), (QJsonArray{"8N1", "8E1", "8O1"}));
    QVERIFY(!rows.at(0).toObject().contains(QLatin1String("module_says")));
}

void TestCtlFind::allScansEveryPort()
{
    ModuleSimulator one, two;
    QVERIFY2(one.start({"--baud", "38400", "--station", "3"}), qPrintable(one.error()));
    QVERIFY2(two.start({"--baud", "4800", "--station", "4"}), qPrintable(two.error()));
    const CtlRun r = Ctl({"find", "--all", "--rate", "115200", "38400", "4800"}, {two.linkPath(), one.linkPath()});
    QVERIFY2(r.exitCode == 0, Said(r));
    const QStringList lines = r.outLines();
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).startsWith(QLatin1String("COM1"))
                 && lines.at(0).endsWith(QLatin1String("baud=4800 parity=none stop-bits=1 station=4")),
             Said(r));
    QVERIFY2(lines.at(1).startsWith(QLatin1String("COM2"))
                 && lines.at(1).endsWith(QLatin1String("baud=38400 parity=none stop-bits=1 station=3")),
             Said(r));
}

void TestCtlFind::everyModuleRateOnALineThatTakesTime_data()
{
    QTest::addColumn<QString>("turnaround");
    // At 1200 the module's silence detection (32 ms) and the reply's first
    // byte (8 ms) come on top: the last is 25 ms inside the allowance there.
    QTest::newRow("3 ms") << "3";
    QTest::newRow("20 ms") << "20";
    QTest::newRow("40 ms") << "40";
}

// Each reply comes when it would on the wire, after the module's turnaround:
// its first byte within the allowance (100 ms from the probe's end) at every
// rate.
void TestCtlFind::everyModuleRateOnALineThatTakesTime()
{
    QFETCH(QString, turnaround);
    const QList<int> rates{1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200};
    QList<QStringList> options;
    for (int rate : rates)
        options << QStringList{"--baud", QString::number(rate), "--line-time", "--turnaround", turnaround};
    // The rate the PC side does not run: never found, at no other rate either.
    options << QStringList{"--baud", "43000", "--line-time", "--turnaround", turnaround};
    Sims sims;
    QString why;
    QVERIFY2(StartSims(sims, options, &why), qPrintable(why));
    const CtlRun r = Ctl({"find", "--all", "--json"}, LinksOf(sims), 60000);
    QVERIFY2(r.exitCode == 0, Said(r));
    const QMap<QString, int> found = RatesFound(r);
    for (qsizetype i = 0; i < rates.size(); ++i)
        QVERIFY2(
            found.value(sims[size_t(i)]->linkPath()) == rates[i],
            qPrintable(QStringLiteral("%1 found at %2\n").arg(rates[i]).arg(found.value(sims[size_t(i)]->linkPath()))
                       + Said(r)));
    QVERIFY2(!found.contains(sims.back()->linkPath()), Said(r));
    QCOMPARE(found.size(), rates.size());
}

void TestCtlFind::aSlowModuleIsNeverFoundAtAWrongRate_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("mustFind");
    // Its reply comes after the window: at the next rate, where the
    // confirmation gets no answer.
    QTest::newRow("default allowance") << QStringList{} << false;
    QTest::newRow("allowance above its turnaround") << QStringList{"--turnaround", "300"} << true;
}

void TestCtlFind::aSlowModuleIsNeverFoundAtAWrongRate()
{
    QFETCH(QStringList, args);
    QFETCH(bool, mustFind);
    const QList<int> rates{2400, 19200};
    QList<QStringList> options;
    for (int rate : rates)
        options << QStringList{"--baud", QString::number(rate), "--line-time", "--turnaround", "250"};
    Sims sims;
    QString why;
    QVERIFY2(StartSims(sims, options, &why), qPrintable(why));
    const CtlRun r = Ctl(QStringList{"find", "--all", "--json"} + args, LinksOf(sims), 60000);
    QVERIFY2(r.exitCode == (mustFind ? 0 : r.exitCode), Said(r));
    const QMap<QString, int> found = RatesFound(r);
    for (qsizetype i = 0; i < rates.size(); ++i) {
        const QString link = sims[size_t(i)]->linkPath();
        QVERIFY2(found.value(link, rates[i]) == rates[i], Said(r));
        QVERIFY2(!mustFind || found.contains(link), Said(r));
    }
}

// A module 90 ms slow at 4800, behind a line that hands each reply over
// whole once its last byte is due: the reply misses the window at 4800 and
// comes during the attempt at 2400, where it cannot be confirmed. The find
// goes back to 4800 with a longer allowance and finds it there.
void TestCtlFind::aLateWholeReplySendsTheFindBack()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--baud", "4800", "--line-time", "--turnaround", "90", "--whole-replies"}),
             qPrintable(sim.error()));
    const CtlRun r = Ctl({"find", "-v", "--json"}, {sim.linkPath()}, 60000);
    QVERIFY2(r.exitCode == 0, Said(r));
    // Where the late reply is seen (at 2400 as a reply that went unconfirmed,
    // or later) depends on how late the machine ran the simulator; each
    // attempt's timing to the ms is tests/client/tst_finder's on a fake port.
    QVERIFY2(
        r.err.contains(QLatin1String("a late answer to the probe at 4800 8N1: going back to it, allowing the module ")),
        Said(r));
    const QJsonArray found = r.json().array();
    QVERIFY2(found.size() == 1, Said(r));
    QCOMPARE(found.at(0)[QLatin1String("baud")].toInt(), 4800);
    QCOMPARE(found.at(0)[QLatin1String("station")].toInt(), 1);
}

void TestCtlFind::theModuleSaysWhatItRunsAt()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed"}), qPrintable(sim.error()));
    // Stored, not in force until a restart: the module still runs at 9600 8 N 1.
    const CtlRun w = Ctl({"write", "baud=19200", "parity=even"}, {sim.linkPath()});
    QVERIFY2(w.exitCode == 0, Said(w));
    sim.skip();
    const CtlRun r = Ctl({"find", "--json", "--rate", "19200", "9600"}, {sim.linkPath()});
    QVERIFY2(r.exitCode == 0, Said(r));
    const QJsonObject m = r.json().array().at(0).toObject();
    QCOMPARE(m.value("baud").toInt(), 9600);
    QCOMPARE(m.value("parity").toString(), QStringLiteral("none"));
    QCOMPARE(m.value("module_says").toObject(), (QJsonObject{{"baud", 19200}, {"parity", "even"}, {"stop_bits", 1}}));
    QVERIFY2(r.err.contains(QLatin1String("COM1: the module says it runs at 19200 8E1, but answered at 9600 8N1")),
             Said(r));
    // One read of its baud to its parity, to the station that answered.
    QVERIFY(!sim.waitForLine(QStringLiteral("^RX 01 03 00 1F 00 05 ")).isEmpty());

    // A module that agrees has nothing to add.
    ModuleSimulator plain;
    QVERIFY2(plain.start({"--fixed", "--baud", "19200"}), qPrintable(plain.error()));
    const CtlRun agreed = Ctl({"find", "--json", "--rate", "19200"}, {plain.linkPath()});
    QVERIFY2(agreed.exitCode == 0, Said(agreed));
    QVERIFY2(!agreed.json().array().at(0).toObject().contains("module_says"), Said(agreed));
    QVERIFY2(!agreed.err.contains(QLatin1String("says")), Said(agreed));
}

void TestCtlFind::aReplyNotConfirmedDoesNotCount_data()
{
    QTest::addColumn<long>("confirmRate");
    QTest::newRow("confirmed at 9600 only") << 9600L;
    QTest::newRow("never confirmed") << 0L;
}

void TestCtlFind::aReplyNotConfirmedDoesNotCount()
{
    QFETCH(long, confirmRate);
    MasterPty pty;
    QVERIFY(pty.master() >= 0);
    const ScriptedPeer peer(pty.master(), confirmRate);
    const CtlRun r = Ctl({"find", "--json", "--rate", "115200", "9600", "4800"}, {pty.slave()});
    // The probe is answered at 115200 first; that reply is not taken.
    QVERIFY2(r.err.contains(QLatin1String("a reply at 115200 8N1 went unconfirmed")), Said(r));
    const QJsonArray found = r.json().array();
    if (!confirmRate) {
        QVERIFY2(r.exitCode == 1 && found.isEmpty(), Said(r));
        QVERIFY2(r.err.contains(QLatin1String("no module answered")), Said(r));
        return;
    }
    QVERIFY2(r.exitCode == 0 && found.size() == 1, Said(r));
    QCOMPARE(found.at(0)[QLatin1String("baud")].toInt(), 9600);
    QCOMPARE(found.at(0)[QLatin1String("station")].toInt(), 5);
}

void TestCtlFind::portsThatWouldNotOpen_data()
{
    QTest::addColumn<QStringList>("kinds"); // of each port: held, denied, silent, missing
    QTest::addColumn<QString>("says");
    QTest::newRow("all held") << QStringList{"held", "held"}
                              << "no port could be opened: held by another program (the window?): close it there first";
    QTest::newRow("held beside a silent port")
        << QStringList{"silent", "held"}
        << "no module answered, and 1 port could not be opened: held by another program (the window?)";
    QTest::newRow("denied") << QStringList{"denied"}
                            << "no port could be opened: permission denied: add yourself to the dialout group "
                               "(sudo usermod -aG dialout $USER), then log in again";
    QTest::newRow("denied and held") << QStringList{"denied", "held", "held"}
                                     << "1 port for want of permission (add yourself to the dialout group";
    // A port that is not there may be the wiring's fault after all.
    QTest::newRow("held beside a missing port") << QStringList{"missing", "held"} << "check wiring and power";
}

void TestCtlFind::portsThatWouldNotOpen()
{
    QFETCH(QStringList, kinds);
    QFETCH(QString, says);
    const bool root = ::geteuid() == 0;
    QTemporaryDir dir; // 0700: closed to anybody else
    QVERIFY(dir.isValid());
    std::vector<std::unique_ptr<PtyPair>> pairs;
    std::vector<int> held;
    QStringList ports;
    for (const QString &kind : kinds) {
        const QString path = dir.filePath(QStringLiteral("port%1").arg(ports.size()));
        if (kind == QLatin1String("denied")) {
            // A file nobody may open; root runs the tool as nobody for it.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.close();
            QVERIFY(QFile::setPermissions(path, {}));
        } else if (kind == QLatin1String("held") || kind == QLatin1String("silent")) {
            pairs.push_back(std::make_unique<PtyPair>());
            QVERIFY2(pairs.back()->start(), qPrintable(pairs.back()->error()));
            ports << pairs.back()->pathA();
            if (kind == QLatin1String("held")) {
                const int fd = ::open(QFile::encodeName(ports.last()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
                QVERIFY(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0);
                held.push_back(fd);
            }
            continue;
        }
        ports << path;
    }
    const bool asNobody = root && kinds.contains(QLatin1String("denied"));
    if (asNobody) {
        // Nobody may pass the folders and use the pseudo-terminals: only the
        // denied file is closed to it.
        const auto passable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther;
        const auto everybody = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther;
        QVERIFY(QFile::setPermissions(dir.path(), passable));
        for (const auto &pair : pairs) {
            QVERIFY(QFile::setPermissions(QFileInfo(pair->pathA()).path(), passable));
            QVERIFY(QFile::setPermissions(pair->pathA(), everybody)); // the device behind the link
        }
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KD7263_PORTS"), ports.join(QLatin1Char(':')));
    const auto start = [&](QProcess &p, const QStringList &args) {
        p.setProcessEnvironment(env);
        if (asNobody)
            p.setChildProcessModifier([] {
                constexpr gid_t NobodyGroup = 65534;
                constexpr uid_t Nobody = 65534;
                (void)!setgroups(0, nullptr);
                (void)!setgid(NobodyGroup);
                (void)!setuid(Nobody);
            });
        p.start(CtlProgram(), args);
    };
    // The port list shows every one, and why it will not open.
    QProcess list;
    start(list, {"ports", "--json"});
    QVERIFY(list.waitForFinished(20000));
    const QJsonArray rows = QJsonDocument::fromJson(list.readAllStandardOutput()).array();
    QCOMPARE(rows.size(), kinds.size());
    const QMap<QString, QString> stateOf{
        {"held", "in use"}, {"denied", "no permission"}, {"silent", ""}, {"missing", "missing"}};
    for (int i = 0; i < kinds.size(); ++i)
        QCOMPARE(rows.at(i)[QLatin1String("state")].toString(), stateOf.value(kinds.at(i)));

    QProcess p;
    start(p, {"find", "--rate", "115200"});
    QVERIFY(p.waitForFinished(20000));
    for (int fd : held)
        ::close(fd);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitCode(), 1);
    const QStringList lines = err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(!lines.isEmpty() && lines.last().contains(says), qPrintable(err));
}

QTEST_GUILESS_MAIN(TestCtlFind)
#include "tst_ctl_find.moc"
