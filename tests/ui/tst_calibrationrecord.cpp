// The calibration record the live view makes: the line and module from the
// view, each channel's measurements, what was written and what the module
// holds, and the record's result over its channels.
#include "calibrationpanel.h"

#include <QJsonArray>
#include <QtTest>

using namespace kd;

namespace {

// A fixed source for the records: a port text that carries both the port name and the device path,
// 9600 8N1, station 3, id 4660. Only the first two channels have a known sensor type; the last two
// are left empty.
LogSource Line()
{
    LogSource s;
    s.port = QStringLiteral("COM1 (/dev/ttyUSB0)");
    s.rate = 9600;
    s.framing = QStringLiteral("8N1");
    s.station = 3;
    s.identity.id = 4660;
    s.identity.types = {uint8_t(0x00), uint8_t(0x01), std::nullopt, std::nullopt};
    return s;
}

// Builds one channel's result around a reference of 25.0 and a first reading of 24.3. Offsets are
// raw tenths, so a written 7 stands for 0.7. An empty written or held means that nothing was
// written, or that the module's offset is not known.
ChannelOutcome Outcome(int channel, Verdict v, Reason r, std::optional<int16_t> written, std::optional<int16_t> held)
{
    ChannelOutcome o;
    o.channel = channel;
    o.reference = 25.0;
    o.before = Measurement{24.3, 0.04, 21, 0};
    o.verdict = v;
    o.reason = r;
    o.written = written;
    o.held = held;
    // The correction is the reference less the first reading, 25.0 - 24.3 = 0.7. It is left out
    // only for a cancel with nothing written.
    if (r != Reason::Cancelled || written)
        o.correction = 0.7;
    // An aborted channel has no second measurement, which channels() expects to find as a JSON
    // null.
    if (v != Verdict::Aborted)
        o.after = Measurement{25.0, 0.04, 21, written.value_or(0)};
    return o;
}

} // namespace

// Lets QTest carry the vector in a data column. The macro specialises a Qt template, so it must
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(std::vector<kd::ChannelOutcome>)

class TestCalibrationRecord : public QObject
{
    Q_OBJECT
private slots:
    void identityAndSettings();
    void channels_data();
    void channels();
};

void TestCalibrationRecord::identityAndSettings()
{
    CalibrationSettings s;
    s.channels = {0};
    s.reference = 25.0;
    s.maxSd = 0.3;
    s.settleMs = 2000;
    const QJsonObject r = CalibrationRecord(Line(), s, {Outcome(0, Verdict::Pass, Reason::None, 7, 7)}).toJson();
    QCOMPARE(r.value("kind").toString(), QStringLiteral("calibration"));
    QCOMPARE(r.value("port").toString(), QStringLiteral("COM1"));
    QCOMPARE(r.value("device").toString(), QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(r.value("station").toInt(), 3);
    QCOMPARE(r.value("id").toInt(), 4660);
    QCOMPARE(r.value("baud").toInt(), 9600);
    QCOMPARE(r.value("parity").toString(), QStringLiteral("none"));
    QCOMPARE(r.value("version").toString(), QStringLiteral(KD_VERSION));
    QVERIFY(!QUuid(r.value("uuid").toString()).isNull());
    const QJsonObject cal = r.value("calibration").toObject();
    QCOMPARE(cal.value("max_sd").toDouble(), 0.3);
    QCOMPARE(cal.value("max_slope_per_min").toDouble(), SettleRule::DefaultMaxSlope);
    QCOMPARE(cal.value("settle_s").toDouble(), 2.0);
    QCOMPARE(cal.value("tolerance").toDouble(), 0.1);
    QCOMPARE(cal.value("max_correction").toDouble(), 5.0);
    const QJsonObject ch = cal.value("channels").toArray().at(0).toObject();
    QCOMPARE(ch.value("sensor_type").toString(), QStringLiteral("PT100"));
    QCOMPARE(ch.value("before").toObject().value("samples").toInt(), 21);
    QCOMPARE(ch.value("after").toObject().value("offset").toDouble(), 0.7);
}

// Rows differ in how far the channel got: before the write, after it, or with the module's state
// unknown.
void TestCalibrationRecord::channels_data()
{
    QTest::addColumn<std::vector<ChannelOutcome>>("outcomes");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QStringList>("results");
    QTest::addColumn<QStringList>("reasons"); // what each channel's reason says, in part
    QTest::addColumn<QList<double>>("written"); // -1: null

    QTest::newRow("pass") << std::vector{Outcome(0, Verdict::Pass, Reason::None, 7, 7)} << "pass"
                          << QStringList{"pass"} << QStringList{""} << QList<double>{0.7};
    // Nothing written, while the module still holds 0: the reason must name the kept offset as
    // 0.0, and offset_written must be null.
    QTest::newRow("cancelled before the write")
        << std::vector{Outcome(0, Verdict::Aborted, Reason::Cancelled, std::nullopt, 0)} << "aborted"
        << QStringList{"aborted"} << QStringList{"interrupted: nothing written, offset 0.0 kept"} << QList<double>{-1};
    QTest::newRow("cancelled after the write")
        << std::vector{Outcome(0, Verdict::Aborted, Reason::Cancelled, 7, 7)} << "aborted" << QStringList{"aborted"}
        << QStringList{"interrupted after offset 0.7 written and read back; the module holds offset 0.7"}
        << QList<double>{0.7};
    // The write went out but no held value came back, so the reason may not claim one.
    QTest::newRow("line lost after the write")
        << std::vector{Outcome(0, Verdict::Aborted, Reason::LineLost, 7, std::nullopt)} << "aborted"
        << QStringList{"aborted"} << QStringList{"the offset the module holds is unknown"}
        << QList<double>{0.7};
    // One failed channel makes the whole record fail, though the other passed.
    QTest::newRow("one passes, one ignores its offset")
        << std::vector{Outcome(0, Verdict::Pass, Reason::None, 7, 7),
                       Outcome(1, Verdict::Fail, Reason::OffsetIgnored, 7, 7)}
        << "fail" << QStringList{"pass", "fail"}
        << QStringList{"", "the module ignores the offset"}
        << QList<double>{0.7, 0.7};
}

void TestCalibrationRecord::channels()
{
    QFETCH(std::vector<ChannelOutcome>, outcomes);
    QFETCH(QStringList, results);
    QFETCH(QStringList, reasons);
    QFETCH(QList<double>, written);
    CalibrationSettings s;
    const QJsonObject r = CalibrationRecord(Line(), s, outcomes).toJson();
    QTEST(r.value("result").toString(), "result");
    const QJsonArray channels = r.value("calibration").toObject().value("channels").toArray();
    QCOMPARE(channels.size(), qsizetype(outcomes.size()));
    QStringList overall;
    for (int i = 0; i < channels.size(); ++i) {
        const QJsonObject ch = channels.at(i).toObject();
        // Channels count from 0 in the program and from 1 in the record.
        QCOMPARE(ch.value("channel").toInt(), outcomes[size_t(i)].channel + 1);
        QCOMPARE(ch.value("result").toString(), results[i]);
        const QString reason = ch.value("reason").toString();
        // A row's empty text asks for an empty reason; contains() alone would accept anything for
        // it.
        QVERIFY2(reasons[i].isEmpty() ? reason.isEmpty() : reason.contains(reasons[i]), qPrintable(reason));
        QCOMPARE(ch.value("offset_written").isNull() ? -1.0 : ch.value("offset_written").toDouble(), written[i]);
        QCOMPARE(ch.value("after").isNull(), !outcomes[size_t(i)].after.has_value());
        if (!reasons[i].isEmpty())
            overall << QStringLiteral("CH%1: %2").arg(i + 1).arg(reason);
    }
    // The record's own reason joins the channels' reasons with their names and skips channels
    // without one, so the last row gives only a CH2 part.
    QCOMPARE(r.value("reason").toString(), overall.join("; "));
}

// No GUI application is created: making a record must work without one.
QTEST_GUILESS_MAIN(TestCalibrationRecord)
#include "tst_calibrationrecord.moc"
