// kd7263ctl find over real pseudo-terminals: missing ports, a silent line
// nobody answers on, and the module simulator at various settings.

#include "ctlrun.h"
#include "support/ptypair.h"
#include "support/simulator.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

class TestCtlFind : public QObject
{
    Q_OBJECT

private slots:
    void findsTheModuleAmongMissingAndSilentPorts_data();
    void findsTheModuleAmongMissingAndSilentPorts();
    void twoStopBitsNeedAllFramings();
    void allScansEveryPort();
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
    QCOMPARE(m.value("parity").toString(), QStringLiteral("NONE"));
    QCOMPARE(m.value("stop-bits").toInt(), 1);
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
    QVERIFY2(all.err.contains(QLatin1String("COM1 57600 8N2: TX 00 03 00 00 00 05 ")), Said(all));
    QVERIFY2(all.err.contains(QLatin1String("COM1 57600 8N2: RX 01 03 0A ")), Said(all));
    QVERIFY2(all.out.contains(QLatin1String("baud=57600 parity=NONE stop-bits=2 station=1")), Said(all));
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
                 && lines.at(0).endsWith(QLatin1String("baud=4800 parity=NONE stop-bits=1 station=4")),
             Said(r));
    QVERIFY2(lines.at(1).startsWith(QLatin1String("COM2"))
                 && lines.at(1).endsWith(QLatin1String("baud=38400 parity=NONE stop-bits=1 station=3")),
             Said(r));
}

QTEST_GUILESS_MAIN(TestCtlFind)
#include "tst_ctl_find.moc"
