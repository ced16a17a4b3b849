// kd7263ctl calibrate against the simulator with noisy channels, short
// settling times and a record store of its own (SQLite, or the server that
// KD_TEST_STORE names): one pass for a channel a little off, a correction too
// large, a channel that never settles, a module that ignores its offset, a
// dry run, Ctrl-C and a lost line after the write, all four channels at once,
// and the records listed by kind.

#include "bench.h"
#include "support/simulator.h"

#include <QJsonArray>

using namespace kd::records;

namespace {

// Channel 1 at 24.3 °C, a little noise; nothing drifts.
const QStringList Noisy{"--fixed", "--temp", "1=24.3", "--noise", "1=0.03", "--seed", "5"};
// Settling judged over a couple of seconds: an SD the noise stays under, and
// a slope limit that two seconds of it cannot tell from still (its slope's
// own scatter there is about 1 °C/min).
const QStringList Quick{"--settle", "2", "--max-sd", "0.3", "--max-slope", "6"};

QStringList Calibrate(const TestBench &bench, const QString &reference, const QStringList &more = {})
{
    return QStringList{"calibrate", "--channel", "1", "--reference", reference, "--records", bench.store()} + Quick
        + more;
}

// The offset the module holds, in °C, by channel 1..4.
QJsonObject Offsets(const ModuleSimulator &sim)
{
    const CtlRun r = Ctl({"read", "offset", "--json"}, {sim.linkPath()});
    return r.json().object()[QLatin1String("offset")].toObject();
}

// The addresses the module was told to change, up to the last Offsets().
QStringList Written(ModuleSimulator &sim)
{
    QStringList out;
    if (sim.waitForLine(QStringLiteral("^RX 01 03 01 F4 00 04 ")).isEmpty())
        qWarning("the simulator did not log the read of the offsets");
    for (const QString &line : sim.lines())
        if (line.startsWith(QLatin1String("SET ")))
            out << line.section(QLatin1Char(' '), 1, 1);
    return out;
}

QJsonObject OnlyChannel(const Record &r)
{
    const QJsonArray channels = r.calibration[QLatin1String("channels")].toArray();
    return channels.size() == 1 ? channels.at(0).toObject() : QJsonObject();
}

} // namespace

class TestCtlCalibrate : public QObject
{
    Q_OBJECT

private slots:
    void aChannelOffIsCorrectedInOnePass();
    void nothingIsWrittenOrTheOffsetIsNamed_data();
    void nothingIsWrittenOrTheOffsetIsNamed();
    void stoppedAfterTheWrite_data();
    void stoppedAfterTheWrite();
    void fourChannelsTogether();
    void recordsListedByKind();
    void anAwayStoreSpools();
    void aPortThatDoesNotOpenMakesNoStore();
};

void TestCtlCalibrate::aChannelOffIsCorrectedInOnePass()
{
    TestBench bench;
    ModuleSimulator sim;
    QVERIFY2(sim.start(Noisy), qPrintable(sim.error()));
    const CtlRun r = Ctl(Calibrate(bench, "25.0"), bench.env({sim.linkPath()}), 60000);
    QVERIFY2(r.exitCode == 0 && r.out.startsWith(QLatin1String("PASS CH1 pass")), Said(r));
    QVERIFY2(r.err.contains(QLatin1String("CH1: writing offset 0.7")), Said(r));
    QCOMPARE(Offsets(sim)[QLatin1String("1")].toDouble(), 0.7);
    QCOMPARE(Written(sim), QStringList{"0x01F4"}); // K and B untouched

    const std::vector<Record> kept = bench.records();
    QCOMPARE(kept.size(), size_t(1));
    const Record &rec = kept[0];
    QCOMPARE(rec.kind, Kind::Calibration);
    QCOMPARE(rec.result, Result::Pass);
    QCOMPARE(rec.operatorName, QStringLiteral("lineworker"));
    QVERIFY(rec.moduleId >= 0);
    QCOMPARE(rec.calibration[QLatin1String("settle_s")].toDouble(), 2.0);
    QCOMPARE(rec.calibration[QLatin1String("max_sd")].toDouble(), 0.3);
    QCOMPARE(rec.calibration[QLatin1String("max_slope_per_min")].toDouble(), 6.0);
    QCOMPARE(rec.calibration[QLatin1String("tolerance")].toDouble(), 0.1);
    QCOMPARE(rec.calibration[QLatin1String("max_correction")].toDouble(), 5.0);
    const QJsonObject ch = OnlyChannel(rec);
    QCOMPARE(ch[QLatin1String("channel")].toInt(), 1);
    QCOMPARE(ch[QLatin1String("sensor_type")].toString(), QStringLiteral("PT100"));
    QCOMPARE(ch[QLatin1String("reference")].toDouble(), 25.0);
    const QJsonObject before = ch[QLatin1String("before")].toObject();
    const QJsonObject after = ch[QLatin1String("after")].toObject();
    QVERIFY2(std::abs(before[QLatin1String("mean")].toDouble() - 24.3) < 0.05, qPrintable(r.err));
    QVERIFY(before[QLatin1String("sd")].toDouble() > 0);
    QVERIFY(before[QLatin1String("samples")].toInt() >= 20);
    QCOMPARE(before[QLatin1String("offset")].toDouble(), 0.0);
    QCOMPARE(ch[QLatin1String("correction")].toDouble(), 0.7);
    QCOMPARE(ch[QLatin1String("offset_written")].toDouble(), 0.7);
    QVERIFY2(std::abs(after[QLatin1String("mean")].toDouble() - 25.0) <= 0.1, qPrintable(r.err));
    QCOMPARE(after[QLatin1String("offset")].toDouble(), 0.7);
    QCOMPARE(ch[QLatin1String("result")].toString(), QStringLiteral("pass"));
    QCOMPARE(ch[QLatin1String("reason")].toString(), QString());
}

void TestCtlCalibrate::nothingIsWrittenOrTheOffsetIsNamed_data()
{
    QTest::addColumn<QStringList>("module");
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QStringList>("more");
    QTest::addColumn<QString>("said");     // on standard output
    QTest::addColumn<double>("offset");    // the module's afterwards
    QTest::addColumn<bool>("recorded");
    QTest::addColumn<QJsonValue>("written"); // offset_written of the record

    QTest::newRow("20 °C away: refused") << Noisy << "44.3" << QStringList() << "^FAIL CH1 fail: correction \\+20.0 °C "
                                         << 0.0 << true << QJsonValue();
    QTest::newRow("never settles: stops at its limit")
        << QStringList{"--fixed", "--temp", "1=24.3", "--noise", "1=1.0"} << "25"
        << QStringList{"--settle-timeout", "4"}
        << "^FAIL CH1 fail: did not settle in 4 s \\(SD [0-9.]+ °C, slope [-+][0-9.]+ °C/min over the last 2 s; "
           "settled is SD at most 0.300 °C and slope at most 6.000 °C/min\\): nothing written, offset 0.0 kept"
        << 0.0 << true << QJsonValue();
    QTest::newRow("module ignores the offset")
        << Noisy + QStringList{"--ignore-offset", "1"} << "25" << QStringList()
        << "^FAIL CH1 fail: offset 0.7 written and read back, but the reading did not move .* ignores the offset"
        << 0.7 << true << QJsonValue(0.7);
    QTest::newRow("dry run") << Noisy << "25" << QStringList{"--dry-run"}
                             << "^FAIL CH1 fail: dry run: would write offset 0.7 \\(correction \\+0.7\\), nothing "
                                "written"
                             << 0.0 << false << QJsonValue();
}

void TestCtlCalibrate::nothingIsWrittenOrTheOffsetIsNamed()
{
    QFETCH(QStringList, module);
    QFETCH(QString, reference);
    QFETCH(QStringList, more);
    QFETCH(QString, said);
    QFETCH(double, offset);
    QFETCH(bool, recorded);
    QFETCH(QJsonValue, written);
    TestBench bench;
    ModuleSimulator sim;
    QVERIFY2(sim.start(module), qPrintable(sim.error()));
    const CtlRun r = Ctl(Calibrate(bench, reference, more), bench.env({sim.linkPath()}), 60000);
    QVERIFY2(r.exitCode == 1, Said(r));
    QVERIFY2(r.out.contains(QRegularExpression(said)), Said(r));
    QCOMPARE(Offsets(sim)[QLatin1String("1")].toDouble(), offset);
    QCOMPARE(Written(sim).size(), written.isNull() ? 0 : 1);
    const std::vector<Record> kept = bench.records();
    QCOMPARE(kept.size(), size_t(recorded ? 1 : 0));
    if (!recorded)
        return;
    QCOMPARE(kept[0].result, Result::Fail);
    const QJsonObject ch = OnlyChannel(kept[0]);
    QCOMPARE(ch[QLatin1String("offset_written")], written);
    QCOMPARE(ch[QLatin1String("after")].isNull(), written.isNull());
    QCOMPARE(ch[QLatin1String("result")].toString(), QStringLiteral("fail"));
    QVERIFY(!ch[QLatin1String("reason")].toString().isEmpty());
}

void TestCtlCalibrate::stoppedAfterTheWrite_data()
{
    QTest::addColumn<bool>("killed"); // else interrupted
    QTest::addColumn<QString>("said");
    QTest::newRow("Ctrl-C") << false
                            << "ABORTED CH1 aborted: interrupted after offset 0.7 written and read back; the module "
                               "holds offset 0.7";
    QTest::newRow("line lost") << true
                               << "ABORTED CH1 aborted: the line went after offset 0.7 written; the offset the "
                                  "module holds is unknown";
}

void TestCtlCalibrate::stoppedAfterTheWrite()
{
    QFETCH(bool, killed);
    QFETCH(QString, said);
    TestBench bench;
    ModuleSimulator sim;
    QVERIFY2(sim.start(Noisy), qPrintable(sim.error()));
    Running cal(Calibrate(bench, "25"), bench.env({sim.linkPath()}));
    QVERIFY2(cal.waitForErr("CH1: offset 0.7 written: waiting for the reading to settle again"), cal.said());
    if (killed) {
        sim.process().kill();
        QVERIFY(sim.process().waitForFinished(5000));
        // Its link dangles at a pseudo-terminal number that another program
        // may be given next; a pulled adapter's node goes with it, so does
        // the link.
        QFile::remove(sim.linkPath());
        QVERIFY2(cal.finish(30000), cal.said());
    } else {
        QVERIFY(cal.interrupt());
        QCOMPARE(Offsets(sim)[QLatin1String("1")].toDouble(), 0.7);
    }
    QCOMPARE(cal.exitCode(), 1);
    QVERIFY2(cal.lines().size() == 1 && cal.lines().at(0).startsWith(said), cal.said());
    const std::vector<Record> kept = bench.records();
    QCOMPARE(kept.size(), size_t(1));
    QCOMPARE(kept[0].result, Result::Aborted);
    const QJsonObject ch = OnlyChannel(kept[0]);
    QCOMPARE(ch[QLatin1String("offset_written")].toDouble(), 0.7);
    QCOMPARE(ch[QLatin1String("result")].toString(), QStringLiteral("aborted"));
    QVERIFY(ch[QLatin1String("reason")].toString().startsWith(said.section(QLatin1String(": "), 1)));
}

void TestCtlCalibrate::fourChannelsTogether()
{
    TestBench bench;
    ModuleSimulator sim;
    QVERIFY2(sim.start({"--fixed", "--temp", "1=24.3", "--temp", "2=25.1", "--temp", "3=26.2", "--temp", "4=23.8",
                        "--noise", "1=0.03", "--noise", "4=0.03", "--seed", "9"}),
             qPrintable(sim.error()));
    const CtlRun r = Ctl(QStringList{"calibrate", "--channel", "all", "--reference", "25", "--records", bench.store(),
                                     "--json"}
                             + Quick,
                         bench.env({sim.linkPath()}), 60000);
    QVERIFY2(r.exitCode == 0, Said(r));
    // Sampled together: one read of the four temperatures at a time.
    for (const QString &line : sim.lines())
        if (line.startsWith(QLatin1String("RX ")) && line.contains(QLatin1String(" 03 00 28 ")))
            QVERIFY2(line.startsWith(QLatin1String("RX 01 03 00 28 00 04")), qPrintable(line));
    const QJsonObject offsets = Offsets(sim);
    QCOMPARE(offsets, (QJsonObject{{"1", 0.7}, {"2", -0.1}, {"3", -1.2}, {"4", 1.2}}));
    const QJsonObject printed = r.json().object();
    QCOMPARE(printed[QLatin1String("kind")].toString(), QStringLiteral("calibration"));
    const QJsonArray channels = printed[QLatin1String("calibration")][QLatin1String("channels")].toArray();
    QCOMPARE(channels.size(), 4);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(channels.at(i)[QLatin1String("result")].toString(), QStringLiteral("pass"));
    QCOMPARE(Written(sim), (QStringList{"0x01F4", "0x01F5", "0x01F6", "0x01F7"}));
}

void TestCtlCalibrate::recordsListedByKind()
{
    TestBench bench;
    ModuleSimulator sim;
    QVERIFY2(sim.start(Noisy), qPrintable(sim.error()));
    const CtlRun cal = Ctl(Calibrate(bench, "25"), bench.env({sim.linkPath()}), 60000);
    QVERIFY2(cal.exitCode == 0, Said(cal));
    Record provisioning = Record::begin();
    provisioning.result = Result::Pass;
    provisioning.moduleId = 7;
    QVERIFY(bench.write(provisioning));

    const auto listed = [&](const QStringList &more) {
        const CtlRun r = Ctl(QStringList{"records", "--records", bench.store(), "--json"} + more, bench.env());
        QStringList kinds;
        for (const QJsonValue &v : r.json().array())
            kinds << v[QLatin1String("kind")].toString();
        return kinds;
    };
    QCOMPARE(listed({}), (QStringList{"calibration", "provisioning"}));
    QCOMPARE(listed({"--kind", "calibration"}), QStringList{"calibration"});
    QCOMPARE(listed({"--kind", "provisioning"}), QStringList{"provisioning"});
    const CtlRun csv = Ctl({"records", "--records", bench.store(), "--csv", "--kind", "calibration"}, bench.env());
    const QStringList rows = csv.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(rows.size() == 2 && rows.at(0).endsWith(QLatin1String(",kind,calibration")), Said(csv));
    QVERIFY2(rows.at(1).contains(QLatin1String(",calibration,")) && rows.at(1).contains(QLatin1String("offset_written")),
             Said(csv));
    const CtlRun text = Ctl({"records", "--records", bench.store(), "--kind", "calibration"}, bench.env());
    QVERIFY2(text.exitCode == 0 && text.out.count(QLatin1Char('\n')) == 2, Said(text));
    QCOMPARE(Ctl({"records", "--records", bench.store(), "--kind", "repair"}, bench.env()).exitCode, 2);
}

// The store away (a server nobody runs): the result is still shown, the
// record waits whole in the spool, and the next calibration with the store
// back writes it first, as it was.
void TestCtlCalibrate::anAwayStoreSpools()
{
    TestBench bench;
    ModuleSimulator sim;
    QVERIFY2(sim.start(Noisy), qPrintable(sim.error()));
    const CtlRun r = Ctl(QStringList{"calibrate", "--channel", "1", "--reference", "25", "--json", "--records",
                                     "postgresql://bench@127.0.0.1:1/records"}
                             + Quick,
                         bench.env({sim.linkPath()}), 60000);
    QVERIFY2(r.exitCode == 0, Said(r));
    const QJsonObject printed = r.json().object();
    const QString uuid = printed[QLatin1String("uuid")].toString();
    QCOMPARE(bench.spooled(), QStringList{uuid + QStringLiteral(".json")});
    QVERIFY2(r.err.contains(QStringLiteral("record %1 kept in the spool").arg(uuid)), Said(r));

    const CtlRun next = Ctl(Calibrate(bench, "25"), bench.env({sim.linkPath()}), 60000);
    QVERIFY2(next.exitCode == 0, Said(next));
    QVERIFY2(next.err.contains(QLatin1String("1 spooled record written to")), Said(next));
    QVERIFY(bench.spooled().isEmpty());
    const std::vector<Record> kept = bench.records();
    QCOMPARE(kept.size(), size_t(2));
    QCOMPARE(kept[0].kind, Kind::Calibration);
    QCOMPARE(kept[0].toJson(), printed);
}

// The port first: a run that cannot start leaves no new store behind.
void TestCtlCalibrate::aPortThatDoesNotOpenMakesNoStore()
{
    TestBench bench;
    const CtlRun r = Ctl(Calibrate(bench, "25"), bench.env({bench.path(QStringLiteral("no-such-port"))}));
    QVERIFY2(r.exitCode == 1, Said(r));
    QVERIFY2(!r.err.contains(QLatin1String("record store")), Said(r));
    if (!bench.store().startsWith(QLatin1String("postgres")))
        QVERIFY(!QFileInfo::exists(bench.store()));
}

QTEST_GUILESS_MAIN(TestCtlCalibrate)
#include "tst_ctl_calibrate.moc"
