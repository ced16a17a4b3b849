// kd7263ctl through a serial server (RTU over TCP, its replies cut and glued
// in random segments) and a Modbus TCP gateway, against one simulator that
// serves its pseudo-terminal too: the same values, stations and records as
// over the serial line; -v shows the bytes as they went; find asks stations
// only and says why.

#include "bench.h"
#include "support/simulator.h"

#include <QJsonArray>

using namespace kd::records;

namespace {

// The module on its pseudo-terminal and on a network endpoint at once.
QStringList Served(const ModuleSimulator &sim, const QString &network, const QStringList &more)
{
    QStringList o{"--link", sim.linkPath()};
    if (network == QLatin1String("rtu+tcp"))
        o << "--rtu-tcp"
          << "127.0.0.1:0"
          << "--tcp-segments";
    else
        o << "--tcp-listen"
          << "127.0.0.1:0";
    return o + more;
}

QString EndpointOf(ModuleSimulator &sim, const QString &network)
{
    return network == QLatin1String("rtu+tcp") ? sim.rtuTcpAddress() : QStringLiteral("tcp://") + sim.tcpAddress();
}

void Networks()
{
    QTest::addColumn<QString>("network");
    QTest::newRow("serial server, segmented") << QStringLiteral("rtu+tcp");
    QTest::newRow("Modbus TCP gateway") << QStringLiteral("tcp");
}

// A scan's rows, without where they were found.
QJsonArray Stations(const QJsonArray &rows)
{
    QJsonArray out;
    for (const QJsonValue &r : rows)
        out.append(QJsonObject{{"station", r[QLatin1String("station")]}, {"id", r[QLatin1String("id")]}});
    return out;
}

const QJsonObject OffsetCh1{{"offset", QJsonObject{{"1", -0.5}}}};
const QJsonObject TemperatureCheck{
    {"temperature", QJsonObject{{"1", QJsonObject{{"expect", 24.5}, {"tolerance", 0.2}}}}}};

} // namespace

class TestCtlNetwork : public QObject
{
    Q_OBJECT

private slots:
    void readAllAsOnTheLine_data() { Networks(); }
    void readAllAsOnTheLine();
    void scanFindsTheSameStations_data() { Networks(); }
    void scanFindsTheSameStations();
    void provisionRecordsAsOnTheLine();
    void calibrateThroughASerialServer();
    void everyCommandThatAsksWorksThrough_data();
    void everyCommandThatAsksWorksThrough();
    void verboseShowsTheBytesOnTheWire();
    void findAsksStationsAndSaysTheRateIsTheServers();
};

void TestCtlNetwork::readAllAsOnTheLine()
{
    QFETCH(QString, network);
    ModuleSimulator sim;
    QVERIFY2(sim.start(Served(sim, network, {"--fixed", "--id", "4660"})), qPrintable(sim.error()));
    const QString endpoint = EndpointOf(sim, network);
    QVERIFY(!endpoint.isEmpty());

    const CtlRun line = Ctl({"read", "all", "--json"}, {sim.linkPath()});
    QVERIFY2(line.exitCode == 0, Said(line));
    // Several times: each run's segments are cut at other places.
    for (int i = 0; i < 3; ++i) {
        const CtlRun net = Ctl({"read", "all", "--json", "--port", endpoint});
        QVERIFY2(net.exitCode == 0, Said(net));
        QCOMPARE(net.json(), line.json());
    }
    // A write through it lands in the module.
    const CtlRun w = Ctl({"write", "offset=2", "--channel", "1", "--port", endpoint});
    QVERIFY2(w.exitCode == 0, Said(w));
    const CtlRun back = Ctl({"read", "offset", "--channel", "1", "--json"}, {sim.linkPath()});
    QCOMPARE(back.json().object()[QLatin1String("offset")].toObject()[QLatin1String("1")].toDouble(), 2.0);
}

void TestCtlNetwork::scanFindsTheSameStations()
{
    QFETCH(QString, network);
    ModuleSimulator sim;
    QVERIFY2(sim.start(Served(sim, network, {"--fixed", "--stations", "1,2,5"})), qPrintable(sim.error()));
    const QString endpoint = EndpointOf(sim, network);
    const CtlRun line = Ctl({"scan", "--stations", "1-6", "--json"}, {sim.linkPath()});
    QVERIFY2(line.exitCode == 0, Said(line));
    const CtlRun net = Ctl({"scan", "--stations", "1-6", "--json", "--port", endpoint});
    QVERIFY2(net.exitCode == 0, Said(net));
    QCOMPARE(Stations(net.json().array()), Stations(line.json().array()));
    QCOMPARE(Stations(net.json().array()).size(), 3);
    QCOMPARE(net.json().array().at(0)[QLatin1String("port")].toString(), endpoint);
    // The line's settings are the far end's: the table says only what the modules say.
    const CtlRun table = Ctl({"scan", "--stations", "1-2", "--port", endpoint});
    QVERIFY2(table.exitCode == 0 && table.out.contains(QLatin1String("module-says=9600 8N1")), Said(table));
}

void TestCtlNetwork::provisionRecordsAsOnTheLine()
{
    TestBench bench;
    ModuleSimulator sim;
    QVERIFY2(sim.start(Served(sim, "rtu+tcp", {"--fixed", "--id", "4242", "--temp", "1=25"})), qPrintable(sim.error()));
    const QString endpoint = sim.rtuTcpAddress();
    const QString recipe = bench.file("recipe.json", {{"settings", OffsetCh1}, {"checks", TemperatureCheck}});

    const CtlRun net = Ctl({"provision", recipe, "--records", bench.store(), "--port", endpoint}, bench.env(), 60000);
    QVERIFY2(net.exitCode == 0, Said(net));
    QCOMPARE(net.outLines(), QStringList{"PASS module 4242"});
    const CtlRun line = Ctl({"provision", recipe, "--records", bench.store()}, bench.env({sim.linkPath()}), 60000);
    QVERIFY2(line.exitCode == 0, Said(line));

    const std::vector<Record> kept = bench.records();
    QCOMPARE(kept.size(), size_t(2));
    const Record &overNet = kept[0], &overLine = kept[1];
    QCOMPARE(overNet.port, endpoint);
    QCOMPARE(overNet.rate, 0); // the server's own setting, not known here
    QCOMPARE(overLine.rate, 9600);
    QCOMPARE(overNet.result, Result::Pass);
    QCOMPARE(overNet.moduleId, overLine.moduleId);
    QCOMPARE(overNet.checks, overLine.checks);
    QCOMPARE(overNet.station, overLine.station);
}

void TestCtlNetwork::calibrateThroughASerialServer()
{
    TestBench bench;
    ModuleSimulator sim;
    QVERIFY2(sim.start(Served(sim, "rtu+tcp", {"--fixed", "--temp", "1=24.3", "--noise", "1=0.03", "--seed", "5"})),
             qPrintable(sim.error()));
    const QString endpoint = sim.rtuTcpAddress();
    const CtlRun r = Ctl({"calibrate", "--channel", "1", "--reference", "25.0", "--records", bench.store(), "--settle",
                          "2", "--band", "0.3", "--port", endpoint},
                         bench.env(), 60000);
    QVERIFY2(r.exitCode == 0 && r.out.startsWith(QLatin1String("PASS CH1 pass")), Said(r));
    // As on the line: the offset the module now holds, read there.
    const CtlRun back = Ctl({"read", "offset", "--channel", "1", "--json"}, {sim.linkPath()});
    QCOMPARE(back.json().object()[QLatin1String("offset")].toObject()[QLatin1String("1")].toDouble(), 0.7);
    const std::vector<Record> kept = bench.records();
    QCOMPARE(kept.size(), size_t(1));
    QCOMPARE(kept[0].kind, Kind::Calibration);
    QCOMPARE(kept[0].result, Result::Pass);
    QCOMPARE(kept[0].port, endpoint);
}

void TestCtlNetwork::everyCommandThatAsksWorksThrough_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("says");   // on standard output or error
    QTest::addColumn<QString>("simLog"); // what the module then logs; empty: nothing in particular
    QTest::newRow("snapshot") << QStringList{"snapshot"} << "\"station\": 1" << QString();
    QTest::newRow("watch") << QStringList{"watch", "--count", "2", "--interval", "200"}
                           << "# rate: the far end's own setting" << QString();
    QTest::newRow("restart") << QStringList{"restart"} << "the module restarts"
                             << "^RESTART$";
    QTest::newRow("write to every channel")
        << QStringList{"write", "k=1200", "--channel", "all"} << QString() << "^SET 0x0607 = 1200 ";
}

void TestCtlNetwork::everyCommandThatAsksWorksThrough()
{
    QFETCH(QStringList, args);
    QFETCH(QString, says);
    QFETCH(QString, simLog);
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed", "--rtu-tcp", "127.0.0.1:0", "--tcp-segments"}), qPrintable(sim.error()));
    const CtlRun r = Ctl(QStringList{"--port", sim.rtuTcpAddress()} + args);
    QVERIFY2(r.exitCode == 0, Said(r));
    QVERIFY2((r.out + r.err).contains(says), Said(r));
    if (!simLog.isEmpty())
        QVERIFY(!sim.waitForLine(simLog).isEmpty());
}

void TestCtlNetwork::verboseShowsTheBytesOnTheWire()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start(Served(sim, "rtu+tcp", {"--fixed"})), qPrintable(sim.error()));
    const CtlRun r = Ctl({"read", "temperature", "--channel", "1", "-v", "--port", sim.rtuTcpAddress()});
    QVERIFY2(r.exitCode == 0, Said(r));
    // RTU frames as they are, CRC and all: no header.
    QVERIFY2(r.err.contains(QLatin1String("ok  TX 01 03 00 28 00 01 04 02  RX 01 03 02 00 FA ")), Said(r));
}

void TestCtlNetwork::findAsksStationsAndSaysTheRateIsTheServers()
{
    ModuleSimulator sim;
    QVERIFY2(sim.start(Served(sim, "rtu+tcp", {"--fixed", "--station", "3", "--id", "77"})), qPrintable(sim.error()));
    const QString endpoint = sim.rtuTcpAddress();
    const CtlRun r = Ctl({"find", "--json", "--port", endpoint});
    QVERIFY2(r.exitCode == 0, Said(r));
    QVERIFY2(r.err.contains(
                 QStringLiteral("through %1 the rate and framing are the serial server's own setting").arg(endpoint)),
             Said(r));
    QCOMPARE(Stations(r.json().array()), (QJsonArray{QJsonObject{{"station", 3}, {"id", 77}}}));
}

QTEST_GUILESS_MAIN(TestCtlNetwork)
#include "tst_ctl_network.moc"
