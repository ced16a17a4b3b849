// kd7263ctl against an independent Modbus server (pymodbus playing the
// module), over a serial line (a pseudo-terminal pair), RTU over TCP and
// Modbus TCP, with each reply sent twice, the copy 0 to 100 ms later: every
// value it prints with exit 0 is the module's, the same our own simulator
// gives; where it cannot tell, it fails naming a line that repeats its
// replies. Nothing here is timed: values and exit codes only.

#include "cli/ctlrun.h"
#include "peers/pymodbuspeer.h"
#include "support/ptypair.h"
#include "support/simulator.h"

#include <QJsonObject>
#include <QTest>

namespace {

// The peer's registers (kd7263_peer.py), as simulator options.
const QStringList PeerValues{
    "--fixed", "--id",         "4660",     "--temp",        "1=25.0", "--temp",       "2=24.5", "--temp",
    "3=26.0",  "--temp",       "4=23.5",   "--module-temp", "31.5",   "--inputs",     "5",      "--type",
    "1=PT100", "--type",       "2=PT1000", "--type",        "3=K",    "--type",       "4=NTC",  "--resistance",
    "1=1097",  "--resistance", "2=1095",   "--resistance",  "3=1101", "--resistance", "4=1092",
};

const QList<QStringList> &Reads()
{
    static const QList<QStringList> reads{
        {"read", "all", "--json"},
        {"read", "temperature", "type", "offset", "k", "b", "resistance", "enable", "--json"},
        {"read", "module-temperature", "id", "inputs", "station", "baud", "--json"},
    };
    return reads;
}

bool NamesARepeatingLine(const CtlRun &r)
{
    return r.exitCode == 1 && r.err.contains(QLatin1String("repeats its replies"));
}

} // namespace

class TestPeers : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void serialLine_data() { delays(); }
    void serialLine() { against(QStringLiteral("serial")); }
    void rtuOverTcp_data() { delays(); }
    void rtuOverTcp() { against(QStringLiteral("rtu+tcp")); }
    void modbusTcp_data() { delays(); }
    void modbusTcp() { against(QStringLiteral("tcp")); }

private:
    static void delays();
    // Each read twice, then writes read back, then the values written read,
    // against the peer serving `kind`.
    void against(const QString &kind);
    void runAgainst(const QString &port, PymodbusPeer &peer, bool repeats);
    // What our own simulator says to each read, with the peer's values.
    QList<QJsonObject> m_expected;
};

void TestPeers::initTestCase()
{
    if (const QString why = PymodbusPeer::missing(); !why.isEmpty())
        QSKIP(qPrintable(why));
    ModuleSimulator sim;
    QVERIFY2(sim.start(PeerValues), qPrintable(sim.error()));
    for (const QStringList &args : Reads()) {
        const CtlRun r = Ctl(args + QStringList{"--port", sim.linkPath()});
        QVERIFY2(r.exitCode == 0, Said(r));
        m_expected << r.json().object();
    }
    // The peer says the same as the simulator, on a line that does not repeat.
    PymodbusPeer peer;
    QVERIFY2(peer.start({"--rtu-tcp", "127.0.0.1:0"}), qPrintable(peer.error()));
    const QString port = QStringLiteral("rtu+tcp://") + peer.address(QStringLiteral("rtu+tcp"));
    for (int i = 0; i < Reads().size(); ++i) {
        const CtlRun r = Ctl(Reads().at(i) + QStringList{"--port", port});
        QVERIFY2(r.exitCode == 0, Said(r));
        QCOMPARE(r.json().object(), m_expected.at(i));
    }
}

void TestPeers::delays()
{
    QTest::addColumn<int>("copyMs"); // -1: no copy
    QTest::newRow("no copy") << -1;
    for (int ms : {0, 5, 13, 14, 15, 20, 30, 60, 100})
        QTest::addRow("copy %d ms after", ms) << ms;
}

void TestPeers::against(const QString &kind)
{
    QFETCH(int, copyMs);
    PtyPair pair; // the serial line: kd7263ctl on one end, the peer on the other
    QStringList options;
    if (kind == QLatin1String("serial")) {
        QVERIFY2(pair.start(), qPrintable(pair.error()));
        options << "--serial" << pair.pathB();
    } else {
        options << (kind == QLatin1String("tcp") ? "--tcp" : "--rtu-tcp") << "127.0.0.1:0";
    }
    if (copyMs >= 0)
        options << "--repeat-ms" << QString::number(copyMs);
    PymodbusPeer peer;
    QVERIFY2(peer.start(options), qPrintable(peer.error()));
    const QString port = kind == QLatin1String("serial") ? pair.pathA()
        : kind == QLatin1String("rtu+tcp")               ? QStringLiteral("rtu+tcp://") + peer.address(kind)
                                                         : QStringLiteral("tcp://") + peer.address(kind);
    runAgainst(port, peer, copyMs >= 0);
}

void TestPeers::runAgainst(const QString &port, PymodbusPeer &peer, bool repeats)
{
    const QStringList on{"--port", port};
    // A run's copies are gone before the next run opens the line (what is
    // promised is within a run and into the next one's first read; a peer
    // the machine runs late is no part of it).
    const auto settled = [&] {
        if (repeats)
            QVERIFY2(peer.waitForCopies(), "the peer did not send its copies");
    };
    int failedNamingIt = 0;
    for (int i = 0; i < Reads().size(); ++i) {
        for (int run = 0; run < 2; ++run) {
            const CtlRun r = Ctl(QStringList{"-v"} + Reads().at(i) + on);
            settled();
            if (NamesARepeatingLine(r)) {
                ++failedNamingIt;
                continue;
            }
            QVERIFY2(r.exitCode == 0, Said(r));
            QCOMPARE(r.json().object(), m_expected.at(i));
        }
    }
    for (const QString &value : {QStringLiteral("offset=1.5"), QStringLiteral("offset=-2.0")}) {
        const CtlRun w = Ctl(QStringList{"write", value, "--channel", "2"} + on);
        settled();
        if (NamesARepeatingLine(w)) {
            ++failedNamingIt;
            continue;
        }
        QVERIFY2(w.exitCode == 0, Said(w));
        const CtlRun r = Ctl(QStringList{"read", "offset", "--channel", "2", "--json"} + on);
        settled();
        if (NamesARepeatingLine(r)) {
            ++failedNamingIt;
            continue;
        }
        QVERIFY2(r.exitCode == 0, Said(r));
        const double written = value.section(QLatin1Char('='), 1).toDouble();
        QCOMPARE(r.json().object().value(QLatin1String("offset")).toObject().value(QLatin1String("2")).toDouble(),
                 written);
    }
    if (failedNamingIt > 0)
        qInfo("%d runs failed naming a line that repeats its replies", failedNamingIt);
    // An honest failure is allowed where a copy hid the reply, not as the rule.
    QVERIFY2(failedNamingIt <= 2, qPrintable(QStringLiteral("%1 runs failed naming the repeats").arg(failedNamingIt)));
    QVERIFY2(peer.replies() > 0, peer.said().constData());
}

QTEST_GUILESS_MAIN(TestPeers)
#include "tst_peers.moc"
