// kd7263ctl calibrate against the simulator with noisy channels, short
// settling times and a record store of its own (SQLite, or the server that
// KD_TEST_STORE names): one pass for a channel a little off, a correction too
// large, a channel that never settles, a module that ignores its offset, a
// dry run, Ctrl-C and a lost line after the write, all four channels at once,
// and the records listed by kind.

#include "bench.h"
#include "support/simulator.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

using namespace kd::records;

namespace {

// Channel 1 at 24.3 °C, a little noise; nothing drifts.
const QStringList Noisy{"--fixed", "--temp", "1=24.3", "--noise", "1=0.03", "--seed", "5"};
// Settling judged over a couple of seconds: an SD the noise stays under, and
// a slope limit that two seconds of it cannot tell from still (its slope's
// own scatter there is about 1 °C/min).
const QStringList Quick{"--settle", "2", "--max-sd", "0.3", "--max-slope", "6"};

// `more` goes after Quick, so a test can add options such as `--settle-timeout 4` to the short
// settling limits. The channel is fixed at 1; tests with other channels or settling limits spell
// out their arguments themselves.
QStringList Calibrate(const TestBench &bench, const QString &reference, const QStringList &more = {})
{
    return QStringList{"calibrate", "--channel", "1", "--reference", reference, "--records", bench.store()} + Quick
        + more;
}

// The offset the module holds, in °C, by channel 1..4.
QJsonObject Offsets(const ModuleSimulator &sim)
{
    // Asks the module in a second run of the tool, so the value compared is the one the module
    // holds and not the one calibrate reported. The object is keyed by channel number as text, "1"
    // to "4".
    const CtlRun r = Ctl({"read", "offset", "--json"}, {sim.linkPath()});
    return r.json().object()[QLatin1String("offset")].toObject();
}

// The addresses the module was told to change, up to the last Offsets().
QStringList Written(ModuleSimulator &sim)
{
    // The simulator is a process of its own, so its log may still be on the way when a run of the
    // tool has ended. Waiting for the request that reads four registers from 0x01F4 (station 01,
    // function 03, count 00 04), the one Offsets() causes, lets the lines logged before it arrive
    // first.
    QStringList out;
    if (sim.waitForLine(QStringLiteral("^RX 01 03 01 F4 00 04 ")).isEmpty())
        qWarning("the simulator did not log the read of the offsets");
    // Fields count from 0, so for a line starting `SET 0x01F4` field 1 is `0x01F4`. Order and
    // repeats are kept: comparing with a list of one address also proves that there was one write
    // and no second.
    for (const QString &line : sim.lines())
        if (line.startsWith(QLatin1String("SET ")))
            out << line.section(QLatin1Char(' '), 1, 1);
    return out;
}

// Gives an empty object unless the record holds exactly one channel. A record with none or several
// then fails the checks on its fields instead of passing on its first channel.
QJsonObject OnlyChannel(const Record &r)
{
    // `calibration` is a JSON object inside the record; a missing "channels" reads as an empty
    // array, which ends in the empty object too.
    const QJsonArray channels = r.calibration[QLatin1String("channels")].toArray();
    return channels.size() == 1 ? channels.at(0).toObject() : QJsonObject();
}

} // namespace

// The tests do not depend on each other's order: one that needs a module starts its own simulator,
// and one that needs a store makes its own TestBench. A slot ending in `_data` supplies the rows
// for the slot of the same name.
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
    void noiseAndDriftSettleWithTheDefaultSd();
    void threePoints_data();
    void threePoints();
    void anExpiredReferenceIsRefused();
    void theCertificatesFactsAreRecorded();
    void pointsUsage_data();
    void pointsUsage();
    void recordsListedByKind();
    void anAwayStoreSpools();
    void aPortThatDoesNotOpenMakesNoStore();
};

// The module reads 24.3 against a reference of 25.0, so the correction is 25.0 - 24.3 = +0.7. That
// one number is followed through the progress on standard error, the module's own offset, and the
// record's correction, written offset and offset afterwards.
void TestCtlCalibrate::aChannelOffIsCorrectedInOnePass()
{
    TestBench bench;
    ModuleSimulator sim;
    QVERIFY2(sim.start(Noisy), qPrintable(sim.error()));
    const CtlRun r = Ctl(Calibrate(bench, "25.0"), bench.env({sim.linkPath()}), 60000);
    QVERIFY2(r.exitCode == 0 && r.out.startsWith(QLatin1String("PASS CH1 pass")), Said(r));
    QVERIFY2(r.err.contains(QLatin1String("CH1: writing offset 0.7")), Said(r));
    // QCOMPARE allows doubles a tiny relative difference, so 0.7 read back through JSON compares
    // equal without a margin of its own.
    QCOMPARE(Offsets(sim)[QLatin1String("1")].toDouble(), 0.7);
    QCOMPARE(Written(sim), QStringList{"0x01F4"}); // K and B untouched

    const std::vector<Record> kept = bench.records();
    // The size is checked first because `kept[0]` on an empty vector would be undefined behaviour;
    // QCOMPARE leaves the test when it fails.
    QCOMPARE(kept.size(), size_t(1));
    const Record &rec = kept[0];
    QCOMPARE(rec.kind, Kind::Calibration);
    QCOMPARE(rec.result, Result::Pass);
    QCOMPARE(rec.operatorName, QStringLiteral("lineworker"));
    QVERIFY(rec.moduleId >= 0);
    // The record has to hold the limits the run was judged by. These three come from Quick; the
    // tolerance of 0.1 and the largest correction of 5.0 are not among the arguments, so the two
    // checks after them pin the tool's defaults.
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
    // Noise must show in the samples: readings that were all the same would give an SD of exactly
    // 0.
    QVERIFY(before[QLatin1String("sd")].toDouble() > 0);
    // Twenty samples in the 2 s settling time mean ten a second, one at least every 100 ms on
    // average.
    QVERIFY(before[QLatin1String("samples")].toInt() >= 20);
    // Against 0.0 the relative tolerance of QCOMPARE shrinks to nothing, so the offset found
    // before the write has to be exactly zero.
    QCOMPARE(before[QLatin1String("offset")].toDouble(), 0.0);
    QCOMPARE(ch[QLatin1String("correction")].toDouble(), 0.7);
    QCOMPARE(ch[QLatin1String("offset_written")].toDouble(), 0.7);
    // The margin here is the recorded tolerance of 0.1, wider than the 0.05 allowed for the mean
    // before, because this is the limit that a pass is decided by.
    QVERIFY2(std::abs(after[QLatin1String("mean")].toDouble() - 25.0) <= 0.1, qPrintable(r.err));
    QCOMPARE(after[QLatin1String("offset")].toDouble(), 0.7);
    QCOMPARE(ch[QLatin1String("result")].toString(), QStringLiteral("pass"));
    QCOMPARE(ch[QLatin1String("reason")].toString(), QString());
}

// Each row ends in a failed run with exit code 1. The `written` column drives several checks at
// once: null means no write in the log, a null `offset_written` and a null `after`; a number means
// one write and both fields filled.
void TestCtlCalibrate::nothingIsWrittenOrTheOffsetIsNamed_data()
{
    QTest::addColumn<QStringList>("module");
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QStringList>("more");
    QTest::addColumn<QString>("said");     // on standard output
    QTest::addColumn<double>("offset");    // the module's afterwards
    QTest::addColumn<bool>("recorded");
    QTest::addColumn<QJsonValue>("written"); // offset_written of the record

    // 44.3 - 24.3 = +20.0, well over the largest correction of 5.0, so the run stops before any
    // write. `said` is a regular expression in these rows, hence the escaped plus sign and
    // brackets.
    QTest::newRow("20 °C away: refused") << Noisy << "44.3" << QStringList() << "^FAIL CH1 fail: correction \\+20.0 °C "
                                         << 0.0 << true << QJsonValue();
    // Noise of 1.0 stays above the SD limit of 0.3, and the limit of 4 s leaves room for two
    // settling times of 2 s. The SD and slope reached vary from run to run and are matched as
    // patterns; the limits quoted beside them are those of Quick.
    QTest::newRow("never settles: stops at its limit")
        << QStringList{"--fixed", "--temp", "1=24.3", "--noise", "1=1.0"} << "25"
        << QStringList{"--settle-timeout", "4"}
        << "^FAIL CH1 fail: did not settle in 4 s \\(SD [0-9.]+ °C, slope [-+][0-9.]+ °C/min over the last 2 s; "
           "settled is SD at most 0.300 °C and slope at most 6.000 °C/min\\): nothing written, offset 0.0 kept"
        << 0.0 << true << QJsonValue();
    // The module stores 0.7 and gives it back when read, yet its reading stays at 24.3. Reading
    // the offset back is therefore no proof that it works; the second measurement is. The offset
    // is left at 0.7 and the record says so.
    QTest::newRow("module ignores the offset")
        << Noisy + QStringList{"--ignore-offset", "1"} << "25" << QStringList()
        << "^FAIL CH1 fail: offset 0.7 written and read back, but the reading did not move .* ignores the offset"
        << 0.7 << true << QJsonValue(0.7);
    // The correction is worked out as in a real run, but the module keeps 0.0 and no record is
    // stored. A dry run counts as a failure in the exit code, so it cannot be mistaken for a
    // calibrated channel.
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
    // The read made by Offsets() just above is the line that Written() waits for, so keep the two
    // in this order.
    QCOMPARE(Written(sim).size(), written.isNull() ? 0 : 1);
    const std::vector<Record> kept = bench.records();
    QCOMPARE(kept.size(), size_t(recorded ? 1 : 0));
    // A dry run has nothing further to check, and `kept[0]` below would reach into an empty
    // vector.
    if (!recorded)
        return;
    QCOMPARE(kept[0].result, Result::Fail);
    const QJsonObject ch = OnlyChannel(kept[0]);
    // Null has to be in the record as a value. A missing key reads as Undefined, which is not
    // equal to Null and for which isNull() is false, so leaving the field out fails both this
    // check and the next.
    QCOMPARE(ch[QLatin1String("offset_written")], written);
    QCOMPARE(ch[QLatin1String("after")].isNull(), written.isNull());
    QCOMPARE(ch[QLatin1String("result")].toString(), QStringLiteral("fail"));
    QVERIFY(!ch[QLatin1String("reason")].toString().isEmpty());
}

// The rows differ in what can still be known about the module. After Ctrl-C the line is there and
// the offset was read back, so the message names 0.7; with the line gone, the offset was written
// but what the module holds cannot be told.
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
    // Running leaves the tool at work while the test goes on, which Ctl() does not, so the test
    // can step in halfway through.
    Running cal(Calibrate(bench, "25"), bench.env({sim.linkPath()}));
    // This message comes after the write and before the second settling time of 2 s is over.
    // Stopping earlier would leave no offset to report, and later the run could already have ended
    // with a pass.
    QVERIFY2(cal.waitForErr("CH1: offset 0.7 written: waiting for the reading to settle again"), cal.said());
    if (killed) {
        sim.process().kill();
        // Waiting for the process to end makes sure that its side of the line is closed before the
        // link is removed and the tool is expected to notice.
        QVERIFY(sim.process().waitForFinished(5000));
        // Its link dangles at a pseudo-terminal number that another program
        // may be given next; a pulled adapter's node goes with it, so does
        // the link.
        QFile::remove(sim.linkPath());
        // The tool gets no signal in this branch: it has to find out by itself that the line is
        // gone, and end within 30 s.
        QVERIFY2(cal.finish(30000), cal.said());
    } else {
        QVERIFY(cal.interrupt());
        // The simulator still runs here, so the module can be asked: an interrupted run leaves the
        // written offset in place and does not put the old one back.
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
    // Takes what follows the first ": " of the expected line. "ABORTED CH1 aborted: interrupted
    // after offset 0.7 ..." becomes "interrupted after offset 0.7 ...", the form in which the
    // record keeps its reason.
    QVERIFY(ch[QLatin1String("reason")].toString().startsWith(said.section(QLatin1String(": "), 1)));
}

void TestCtlCalibrate::fourChannelsTogether()
{
    TestBench bench;
    ModuleSimulator sim;
    // Channels 2 and 3 have no noise option while 1 and 4 have one, so steady and noisy channels
    // have to settle in the same run.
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
    // Each offset is 25 minus that channel's reading: 25 - 24.3 = 0.7, 25 - 25.1 = -0.1, 25 - 26.2
    // = -1.2 and 25 - 23.8 = 1.2. All four differ, so a mix-up between channels would show, as
    // would a lost sign.
    QCOMPARE(offsets, (QJsonObject{{"1", 0.7}, {"2", -0.1}, {"3", -1.2}, {"4", 1.2}}));
    const QJsonObject printed = r.json().object();
    QCOMPARE(printed[QLatin1String("kind")].toString(), QStringLiteral("calibration"));
    const QJsonArray channels = printed[QLatin1String("calibration")][QLatin1String("channels")].toArray();
    QCOMPARE(channels.size(), 4);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(channels.at(i)[QLatin1String("result")].toString(), QStringLiteral("pass"));
    // The offset registers follow one another from 0x01F4 for channel 1 to 0x01F7 for channel 4.
    // One write for each, in channel order, and nothing else changed.
    QCOMPARE(Written(sim), (QStringList{"0x01F4", "0x01F5", "0x01F6", "0x01F7"}));
}

// 0.05 °C of noise on a reading still on its way: the default SD limit,
// and a slope limit that four seconds of such noise can be judged against.
void TestCtlCalibrate::noiseAndDriftSettleWithTheDefaultSd()
{
    TestBench bench;
    ModuleSimulator sim;
    // The reading starts at 23.0 and moves to 24.3. A mean taken too early would give too large a
    // correction: at 24.0 it would be 1.0 instead of 0.7.
    QVERIFY2(sim.start({"--fixed", "--temp", "1=23.0", "--settle-to", "1=24.3,2", "--noise", "1=0.05", "--seed", "11"}),
             qPrintable(sim.error()));
    // Quick is left out on purpose: no `--max-sd` and no `--settle-timeout` are given, so the
    // 0.100 °C and the 20 s in the message checked below are the tool's own values.
    const CtlRun r = Ctl({"calibrate", "--channel", "1", "--reference", "25", "--records", bench.store(), "--settle",
                          "4", "--max-slope", "3"},
                         bench.env({sim.linkPath()}), 60000);
    QVERIFY2(r.exitCode == 0 && r.out.startsWith(QLatin1String("PASS CH1 pass")), Said(r));
    QVERIFY2(
        r.err.contains(QStringLiteral("waiting for SD <= 0.100 °C and slope <= 3.000 °C/min over 4 s (limit 20 s)")),
        Said(r));
    const QJsonObject ch = OnlyChannel(bench.records().at(0));
    const QJsonObject before = ch[QLatin1String("before")].toObject();
    QVERIFY2(std::abs(before[QLatin1String("mean")].toDouble() - 24.3) < 0.05, Said(r));
    // The lower bound shows that the noise is really in the window; the upper one is the SD limit
    // that the wait was for.
    QVERIFY2(before[QLatin1String("sd")].toDouble() > 0.03 && before[QLatin1String("sd")].toDouble() <= 0.1, Said(r));
    QCOMPARE(Written(sim), QStringList{"0x01F4"});
}

// Three points, the test playing the operator: when kd7263ctl asks for a
// point (or, with --no-prompt, says it waits for the reading to come there)
// the simulator's control file takes every channel there, read 0.4 low, and
// the test presses Enter. CH2 ignores its offset.
void TestCtlCalibrate::threePoints_data()
{
    QTest::addColumn<bool>("prompted");
    QTest::newRow("Enter at each point") << true;
    QTest::newRow("unattended") << false;
}

void TestCtlCalibrate::threePoints()
{
    QFETCH(bool, prompted);
    // One step of the reading, with a little added for binary rounding: an error of -0.3 where
    // -0.4 is expected gives -0.3 + 0.4, which comes out slightly above 0.1 in a double.
    constexpr double OneCount = 0.1 + 1e-9;
    TestBench bench;
    QTemporaryDir dir;
    const QString control = dir.filePath(QStringLiteral("bath"));
    // Sets all channels 0.4 below the reference: bring(50) writes "1=49.6" to "4=49.6". The file
    // is replaced whole, and closing it as the lambda returns flushes it, so the new temperatures
    // are on disk before the test goes on.
    const auto bring = [&](double reference) {
        QByteArray lines;
        for (int c = 1; c <= 4; ++c)
            lines += QByteArray::number(c) + '=' + QByteArray::number(reference - 0.4, 'f', 1) + '\n';
        QFile f(control);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(lines) == lines.size();
    };
    // Far from the first point to begin with: unattended, a reading more
    // than --max-correction away is not there yet.
    QVERIFY(bring(-20));
    // Started after the first bring(), so the control file already exists and puts each channel at
    // -20.4, more than the default 5.0 from the first point at 0.
    ModuleSimulator sim;
    QStringList module{"--fixed", "--seed", "3", "--ignore-offset", "2", "--control", control};
    for (const QString c : {"1", "2", "3", "4"})
        module << "--noise" << c + "=0.05";
    QVERIFY2(sim.start(module), qPrintable(sim.error()));
    QStringList args{"calibrate", "--channel",   "all",        "--points",         "0,50,100", "--settle",
                     "2",         "--max-slope", "6",          "--settle-timeout", "20",       "--reference-u",
                     "0.05",      "--records",   bench.store()};
    if (!prompted)
        args << "--no-prompt";
    Running cal(args, bench.env({sim.linkPath()}));
    // As found at each point, then as left, the last first.
    const QList<double> order{0, 50, 100, 100, 50, 0};
    const QStringList stages{"as found", "as found", "as found", "as left", "as left", "as left"};
    for (int i = 0; i < order.size(); ++i) {
        // Points count up and then down again: i = 0, 1, 2 give 1, 2, 3, and i = 3, 4, 5 give 6 -
        // i = 3, 2, 1. For i = 4 this is "point 2 of 3 (as left)" at 50 °C. The brackets are
        // escaped because the text becomes part of a regular expression.
        const QString point = QStringLiteral("point %1 of 3 \\(%2\\)").arg(i < 3 ? i + 1 : 6 - i).arg(stages[i]);
        const QString degrees = QString::number(order[i], 'f', 1);
        const QString asked = prompted
            ? QStringLiteral("bring the reference to %1 °C for %2, then press Enter$").arg(degrees, point)
            : QStringLiteral(": %1: waiting for the reading to come to %2 °C and settle$").arg(point, degrees);
        // Point and stage together make all six messages different, so one seen earlier cannot
        // stand in for the one awaited now.
        QVERIFY2(cal.waitForErr(asked, 60000), cal.said());
        // The temperature has to change after the request and before Enter. With Enter first, the
        // tool could start measuring while the channels are still at the previous point.
        // Unattended, the arrival of the reading takes the place of Enter.
        QVERIFY(bring(order[i]));
        if (prompted)
            cal.type("");
    }
    QVERIFY2(cal.finish(60000), cal.said());
    const QString out = cal.lines().join(QLatin1Char('\n'));
    // CH1 passes, yet the line begins with FAIL and the exit code is 1: one failing channel, here
    // CH2, fails the whole run.
    QVERIFY2(cal.exitCode() == 1 && out.startsWith(QStringLiteral("FAIL CH1 pass offset 0.4: 0.0 °C")), cal.said());
    // One write of the offset a channel, K and B untouched; the module holds it.
    QCOMPARE(Offsets(sim), (QJsonObject{{"1", 0.4}, {"2", 0.4}, {"3", 0.4}, {"4", 0.4}}));
    QCOMPARE(Written(sim), (QStringList{"0x01F4", "0x01F5", "0x01F6", "0x01F7"}));
    const std::vector<Record> kept = bench.records();
    QCOMPARE(kept.size(), size_t(1));
    const QJsonObject recorded = kept[0].calibration;
    QCOMPARE(recorded[QLatin1String("points")].toArray(), (QJsonArray{0.0, 50.0, 100.0}));
    // Neither `--decision-rule` nor `--adjust-at` was given, so "simple" and "mean" are the
    // defaults. With every point 0.4 low, the mean correction is 0.4 as well.
    QCOMPARE(recorded[QLatin1String("decision_rule")].toString(), QStringLiteral("simple"));
    QCOMPARE(recorded[QLatin1String("adjusted_at")].toString(), QStringLiteral("mean"));
    QCOMPARE(recorded[QLatin1String("unattended")].toBool(), !prompted);
    const QJsonArray channels = recorded[QLatin1String("channels")].toArray();
    QCOMPARE(channels.size(), 4);
    for (int c = 0; c < 4; ++c) {
        // `c` counts from 0, so 1 is channel 2, the one started with `--ignore-offset`.
        const bool ignores = c == 1;
        const QJsonObject ch = channels.at(c).toObject();
        QCOMPARE(ch[QLatin1String("offset_written")].toDouble(), 0.4);
        QCOMPARE(ch[QLatin1String("result")].toString(), ignores ? QStringLiteral("fail") : QStringLiteral("pass"));
        const QJsonArray points = ch[QLatin1String("points")].toArray();
        QCOMPARE(points.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const QJsonObject p = points.at(i).toObject();
            // Gives 0, 50 and 100: the record lists the points in the order of `--points`,
            // although the second pass visited them backwards.
            const double reference = 50.0 * i;
            QCOMPARE(p[QLatin1String("reference")].toDouble(), reference);
            // A 2 s mean of 0.05 °C noise read in 0.1 °C steps may lie a
            // count off (fewer readings on a busy machine): within one count.
            QVERIFY2(std::abs(p[QLatin1String("error_found")].toDouble() + 0.4) <= OneCount, cal.said());
            // Errors are reading minus reference, 49.6 - 50 = -0.4 as found. The offset of +0.4
            // brings that to about 0 on a channel that applies it and leaves -0.4 on channel 2.
            const double left = p[QLatin1String("error_left")].toDouble();
            QVERIFY2(ignores ? std::abs(left + 0.4) <= OneCount : std::abs(left) <= OneCount, cal.said());
            const QJsonObject u = p[QLatin1String("uncertainty")].toObject();
            QCOMPARE(u[QLatin1String("k")].toDouble(), 2.0);
            // The 0.05 given with `--reference-u` is an expanded value; divided by k = 2 it enters
            // as 0.025. The reference alone would give 2 × 0.025 = 0.05 again, so an expanded
            // uncertainty above 0.07 shows that other contributions are counted too.
            QCOMPARE(u[QLatin1String("reference")].toDouble(), 0.025);
            QVERIFY2(u[QLatin1String("expanded")].toDouble() > 0.07 && u[QLatin1String("expanded")].toDouble() < 0.1,
                     cal.said());
            QCOMPARE(p[QLatin1String("decision")].toString(),
                     ignores ? QStringLiteral("fail") : QStringLiteral("pass"));
        }
    }
    // The failing channel's reason, whole, on standard output and in the record.
    const QString reason = channels.at(1)[QLatin1String("reason")].toString();
    QVERIFY2(reason.endsWith(QLatin1String("the module ignores the offset")), qPrintable(reason));
    QVERIFY2(reason.contains(QLatin1String("as found")) && reason.contains(QStringLiteral("at 100.0 °C")),
             qPrintable(reason));
    QVERIFY2(out.contains(reason), cal.said());
    QVERIFY2(kept[0].reason.contains(reason), qPrintable(kept[0].reason));
}

// Past its due date: refused before the port is opened, nothing recorded.
void TestCtlCalibrate::anExpiredReferenceIsRefused()
{
    TestBench bench;
    // The port named here does not exist, so an error about the date and not about the port shows
    // which was checked first.
    const CtlRun r = Ctl(Calibrate(bench, "25", {"--reference-due", "2020-01-31"}),
                         bench.env({QStringLiteral("/tmp/kd7263-calibrate-no-such-port")}));
    QVERIFY2(r.exitCode == 1, Said(r));
    QVERIFY2(r.err.contains(QStringLiteral("the reference's calibration was due on 2020-01-31: calibrate it first, or "
                                           "give --allow-expired")),
             Said(r));
    QVERIFY(bench.records().empty());
}

// The laboratory from its settings file, the rest from the options; an
// expired reference allowed is said so; the start and the finish.
void TestCtlCalibrate::theCertificatesFactsAreRecorded()
{
    TestBench bench;
    // Opening a file for writing does not create its folder, so the folder is made first.
    QDir().mkpath(bench.configDir());
    QFile lab(QDir(bench.configDir()).filePath(QStringLiteral("kd7263-lab.ini")));
    QVERIFY(lab.open(QIODevice::WriteOnly));
    lab.write("[laboratory]\nname=Bench Lab 3\naddress=1 Quay Street, Harbour Town\nauthoriser=Mei\n"
              "authoriser_role=quality manager\n");
    // Closing flushes the settings to disk; the tool is another process and would otherwise find
    // the file empty or cut short.
    lab.close();
    ModuleSimulator sim;
    QVERIFY2(sim.start(Noisy), qPrintable(sim.error()));
    const CtlRun r = Ctl(Calibrate(bench, "25",
                                   {"--reference-due", "2020-01-31", "--allow-expired", "--customer", "Harbour Pumps",
                                    "--serial", "SN-77", "--reference-name", "REF-2", "--reference-cert", "C-9",
                                    "--ambient-temperature", "22.5", "--ambient-humidity", "40"}),
                         bench.env({sim.linkPath()}), 60000);
    QVERIFY2(r.exitCode == 0, Said(r));
    const Record rec = bench.records().at(0);
    const QJsonObject cal = rec.calibration;
    // The one section of the settings file is split in two in the record: laboratory, and
    // authoriser with `authoriser_role` as its "role". Whole objects are compared, so an extra key
    // would fail as well as a missing one.
    QCOMPARE(cal[QLatin1String("laboratory")].toObject(),
             (QJsonObject{{"name", "Bench Lab 3"}, {"address", "1 Quay Street, Harbour Town"}}));
    QCOMPARE(cal[QLatin1String("authoriser")].toObject(), (QJsonObject{{"name", "Mei"}, {"role", "quality manager"}}));
    QCOMPARE(cal[QLatin1String("customer")].toString(), QStringLiteral("Harbour Pumps"));
    QCOMPARE(cal[QLatin1String("serial")].toString(), QStringLiteral("SN-77"));
    const QJsonObject ref = cal[QLatin1String("reference_standard")].toObject();
    QCOMPARE(ref[QLatin1String("name")].toString(), QStringLiteral("REF-2"));
    QCOMPARE(ref[QLatin1String("certificate")].toString(), QStringLiteral("C-9"));
    QCOMPARE(ref[QLatin1String("due")].toString(), QStringLiteral("2020-01-31"));
    // The same past date stopped the run in the test before. Here it goes ahead, and the record
    // keeps both the date and the fact that it was allowed.
    QCOMPARE(ref[QLatin1String("expired_allowed")].toBool(), true);
    QCOMPARE(cal[QLatin1String("ambient")].toObject(), (QJsonObject{{"temperature", 22.5}, {"humidity", 40.0}}));
    const QDateTime started = QDateTime::fromString(cal[QLatin1String("started")].toString(), Qt::ISODateWithMs);
    const QDateTime finished = QDateTime::fromString(cal[QLatin1String("finished")].toString(), Qt::ISODateWithMs);
    QVERIFY(started.isValid() && finished.isValid());
    // The time of the record is that of the start, not of the finish or of the moment it was
    // stored.
    QCOMPARE(started, rec.time);
    // Two waits of the settling time at least lie between them.
    QVERIFY2(started.msecsTo(finished) >= 4000, qPrintable(cal[QLatin1String("finished")].toString()));
}

void TestCtlCalibrate::pointsUsage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("says");
    // Base gives no temperature at all. The rows add to it so that a single thing is wrong in
    // each: those about the rule or the adjusting point do give `--reference-u`, or the complaint
    // could be about that instead.
    const QStringList base{"calibrate", "--channel", "1"};
    QTest::newRow("neither") << base << "give the reference temperature";
    QTest::newRow("both") << base + QStringList{"--reference", "25", "--points", "0,50", "--reference-u", "0.1"}
                          << "give the reference temperature";
    QTest::newRow("a point not a number")
        << base + QStringList{"--points", "0,warm", "--reference-u", "0.1"} << "--points takes temperatures";
    QTest::newRow("no uncertainty") << base + QStringList{"--points", "0,50"} << "--points needs --reference-u";
    QTest::newRow("adjust at no point") << base
            + QStringList{"--points", "0,50", "--adjust-at", "25", "--reference-u", "0.1"}
                                        << "--adjust-at takes one of the --points or mean";
    QTest::newRow("an unknown rule") << base
            + QStringList{"--points", "0,50", "--decision-rule", "lenient", "--reference-u", "0.1"}
                                     << "--decision-rule takes simple or guard-band";
    QTest::newRow("no-prompt with one point")
        << base + QStringList{"--reference", "25", "--no-prompt"} << "go with --points";
}

void TestCtlCalibrate::pointsUsage()
{
    QFETCH(QStringList, args);
    QFETCH(QString, says);
    // Exit code 2 marks a usage error, apart from the 1 of a run that failed. With a port that
    // does not exist, it also shows that the arguments are judged before the port is tried.
    const CtlRun r = Ctl(args, {QStringLiteral("/tmp/kd7263-calibrate-no-such-port")});
    QVERIFY2(r.exitCode == 2 && r.err.contains(says), Said(r));
}

void TestCtlCalibrate::recordsListedByKind()
{
    TestBench bench;
    ModuleSimulator sim;
    QVERIFY2(sim.start(Noisy), qPrintable(sim.error()));
    const CtlRun cal = Ctl(Calibrate(bench, "25"), bench.env({sim.linkPath()}), 60000);
    QVERIFY2(cal.exitCode == 0, Said(cal));
    // Written by hand to spare a second kind of run. The kind is not set, and the listings below
    // expect "provisioning", so that is what begin() starts with.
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
    // The calibration was stored first and is listed first.
    QCOMPARE(listed({}), (QStringList{"calibration", "provisioning"}));
    QCOMPARE(listed({"--kind", "calibration"}), QStringList{"calibration"});
    QCOMPARE(listed({"--kind", "provisioning"}), QStringList{"provisioning"});
    const CtlRun csv = Ctl({"records", "--records", bench.store(), "--csv", "--kind", "calibration"}, bench.env());
    const QStringList rows = csv.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // A heading and one record: the calibration details, JSON in the last column, must not bring
    // line breaks into the row.
    QVERIFY2(rows.size() == 2 && rows.at(0).endsWith(QLatin1String(",kind,calibration")), Said(csv));
    QVERIFY2(rows.at(1).contains(QLatin1String(",calibration,")) && rows.at(1).contains(QLatin1String("offset_written")),
             Said(csv));
    const CtlRun text = Ctl({"records", "--records", bench.store(), "--kind", "calibration"}, bench.env());
    QVERIFY2(text.exitCode == 0 && text.out.count(QLatin1Char('\n')) == 2, Said(text));
    // An unknown kind is a usage error, not an empty list.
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
    // One file, named after the record's uuid, which ties the spool to what was printed.
    QCOMPARE(bench.spooled(), QStringList{uuid + QStringLiteral(".json")});
    QVERIFY2(r.err.contains(QStringLiteral("record %1 kept in the spool").arg(uuid)), Said(r));

    // The same bench means the same spool, but the store is now the bench's own: the waiting
    // record goes to whichever store can be reached, not only to the one it was meant for.
    const CtlRun next = Ctl(Calibrate(bench, "25"), bench.env({sim.linkPath()}), 60000);
    QVERIFY2(next.exitCode == 0, Said(next));
    QVERIFY2(next.err.contains(QLatin1String("1 spooled record written to")), Said(next));
    QVERIFY(bench.spooled().isEmpty());
    const std::vector<Record> kept = bench.records();
    QCOMPARE(kept.size(), size_t(2));
    QCOMPARE(kept[0].kind, Kind::Calibration);
    // The record from the spool comes before that of the second run, and all of it is compared
    // with what the first run printed, so neither the uuid nor the times may change on the way.
    QCOMPARE(kept[0].toJson(), printed);
}

// The port first: a run that cannot start leaves no new store behind.
void TestCtlCalibrate::aPortThatDoesNotOpenMakesNoStore()
{
    TestBench bench;
    const CtlRun r = Ctl(Calibrate(bench, "25"), bench.env({bench.path(QStringLiteral("no-such-port"))}));
    QVERIFY2(r.exitCode == 1, Said(r));
    QVERIFY2(!r.err.contains(QLatin1String("record store")), Said(r));
    // Only an SQLite store is a file whose absence can be checked; for a server the store is a
    // connection address.
    if (!bench.store().startsWith(QLatin1String("postgres")))
        QVERIFY(!QFileInfo::exists(bench.store()));
}

// The tests need no window system, so the main function sets up a core application only. The class
// is declared in this source file, which is why its moc output is included below.
QTEST_GUILESS_MAIN(TestCtlCalibrate)
#include "tst_ctl_calibrate.moc"
