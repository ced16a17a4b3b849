// End to end in real time: "校准" in the live view on the main window's port,
// against the module simulator over a pseudo-terminal with a channel 0.7 ℃
// low and a little noise. A whole run to the certificate, and a cancel once
// the new offset is written.
#include "calibrationpanel.h"
#include "e2e_ui/e2ewindow.h"
#include "liveview.h"
#include "recordstore.h"
#include "reference.h"
#include "support/processrun.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QtTest>

using namespace kd;

namespace {
// Two settled windows, the write and a loaded machine.
constexpr int RunMs = 60000;

// CH1 reads 24.3 ℃ against a 25.0 ℃ reference: the correction is +0.7 ℃,
// offset register 0x01F4 = 7 tenths.
const QStringList SimOptions{"--temp", "1=24.3", "--noise", "1=0.02", "--seed", "7", "--id", "4660"};

struct CalibrationE2E : E2EWindow
{
    QTemporaryDir files;
    LiveView *view = nullptr;
    CalibrationPanel *panel = nullptr;

    bool begin(int settleSeconds, const QStringList &simOptions = SimOptions)
    {
        // The record store and the spool of this test alone.
        qputenv("KD7263_RECORDS", QFile::encodeName(files.filePath("records.sqlite")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(files.filePath("data")));
        live.chooseFile = [this](QWidget *, const QString &, const QString &, const QString &) {
            return files.filePath("certificate.pdf");
        };
        live.calibrationSettings = files.filePath("settings.ini");
        if (!start(simOptions))
            return false;
        click("cmdLive");
        view = w->liveView();
        if (!view)
            return false;
        view->setIntervalMs(100);
        view->findChild<QSpinBox *>("liveSettleSeconds")->setValue(settleSeconds);
        view->findChild<QDoubleSpinBox *>("liveMaxSd")->setValue(0.3);
        // Two seconds of readings cannot tell a slope from still any finer.
        view->findChild<QDoubleSpinBox *>("liveMaxSlope")->setValue(6);
        QTest::mouseClick(view->findChild<QPushButton *>("liveCalibrate"), Qt::LeftButton);
        panel = view->findChild<CalibrationPanel *>();
        if (!panel)
            return false;
        panel->findChild<QDoubleSpinBox *>("calReference")->setValue(25.0);
        return true;
    }
    void clickPanel(const char *name) const
    {
        QTest::mouseClick(panel->findChild<QPushButton *>(QString::fromLatin1(name)), Qt::LeftButton);
    }
    // The run is over and its record kept.
    bool waitForEnd() const
    {
        return QTest::qWaitFor([&] { return !panel->running() && !panel->keeping(); }, RunMs);
    }
    // Registers a reference in the test's store, as kd7263ctl references add does.
    bool registerReference(const QString &id, const QDate &due, double expanded) const
    {
        QString error;
        const auto store = records::RecordStore::open(files.filePath("records.sqlite"), &error);
        records::Reference r;
        r.id = id;
        r.make = QStringLiteral("Thermo");
        r.model = QStringLiteral("PRT-5");
        r.serial = QStringLiteral("S-") + id;
        r.certificate = QStringLiteral("C-") + id;
        r.expanded = expanded;
        r.k = 2;
        r.drift = 0.01;
        r.due = due;
        const bool put = store && store->putReference(r, false, &error) == records::RecordStore::Put::Added;
        if (!put)
            qWarning("%s", qPrintable(error));
        return put;
    }
    // The panel's list from the register, once it is there.
    QComboBox *registered() const
    {
        auto *list = panel->findChild<QComboBox *>("calRegisteredReference");
        return QTest::qWaitFor([&] { return !panel->listingReferences(); }, RunMs) ? list : nullptr;
    }
    // The record of the last run as the store holds it.
    std::optional<records::Record> stored() const
    {
        QString error;
        const auto store = records::RecordStore::open(files.filePath("records.sqlite"), &error,
                                                      records::RecordStore::Access::Read);
        if (!store)
            return std::nullopt;
        records::Query q;
        q.uuid = QUuid(panel->record().value("uuid").toString());
        const auto found = store->query(q, &error);
        if (!found || found->size() != 1)
            return std::nullopt;
        return found->front();
    }
};

} // namespace

class TestE2ECalibration : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void channelOffCalibratedToCertificate();
    void cancelAfterWriteKeepsNewOffset();
    void lineLostAfterWriteLeavesOffsetUnknown();
    void windowClosedMidRunEndsIt();
    void entriesGoToTheRecordAndAreRemembered();
    void anExpiredReferenceIsRefused();
    void threePointsConfirmedByTheOperator_data();
    void threePointsConfirmedByTheOperator();
    void cancelledWhileAskedWritesNothing();
    void registeredReferencesAreListed();
};

void TestE2ECalibration::initTestCase()
{
    if (!QFileInfo(ModuleSimulator::program()).isExecutable())
        QFAIL(qPrintable("the module simulator is not built: " + ModuleSimulator::program()));
}

void TestE2ECalibration::channelOffCalibratedToCertificate()
{
    CalibrationE2E e;
    QVERIFY(e.begin(2));
    // The criterion in use is the live view's own.
    QVERIFY2(e.panel->findChild<QLabel *>("calCriterion")
                 ->text()
                 .contains(QStringLiteral("2 秒内标准差不超过 0.30 ℃、斜率不超过 6.00 ℃/分")),
             qPrintable(e.panel->findChild<QLabel *>("calCriterion")->text()));
    e.clickPanel("calStart");
    QVERIFY(e.panel->running());
    // Sampling started with it and goes on throughout.
    QVERIFY(e.view->polling());
    QVERIFY2(e.waitForEnd(), qPrintable(e.panel->stateText()));
    QVERIFY2(e.panel->cell(0, CalibrationPanel::ResultColumn) == QStringLiteral("合格"), qPrintable(e.panel->stateText()));
    QCOMPARE(e.panel->cell(0, CalibrationPanel::CorrectionColumn), QStringLiteral("0.7 ℃"));
    QVERIFY2(e.panel->stateText().contains(QStringLiteral("CH1 模块保持新偏移 0.7 ℃")), qPrintable(e.panel->stateText()));
    // The module holds it: the simulator stored 7 tenths, and nothing else since.
    QVERIFY(!e.sim.waitForLine("SET 0x01F4 = 7 ", 1000).isEmpty());
    QVERIFY(e.view->polling());

    QVERIFY2(e.panel->stateText().contains(QStringLiteral("记录已保存")), qPrintable(e.panel->stateText()));
    const std::optional<records::Record> stored = e.stored();
    QVERIFY(stored);
    QCOMPARE(stored->kind, records::Kind::Calibration);
    QCOMPARE(stored->moduleId, 4660);
    QCOMPARE(stored->toJson(), e.panel->record());
    const QJsonObject record = e.panel->record();
    QCOMPARE(record.value("kind").toString(), QStringLiteral("calibration"));
    QCOMPARE(record.value("result").toString(), QStringLiteral("pass"));
    QCOMPARE(record.value("id").toInt(), 4660);
    const QJsonObject ch = record.value("calibration").toObject().value("channels").toArray().at(0).toObject();
    QCOMPARE(ch.value("channel").toInt(), 1);
    QCOMPARE(ch.value("offset_written").toDouble(), 0.7);
    QVERIFY(qAbs(ch.value("after").toObject().value("mean").toDouble() - 25.0) <= 0.1);

    const QString pdftotext = QStandardPaths::findExecutable("pdftotext");
    e.clickPanel("calExport");
    const QString pdf = e.files.filePath("certificate.pdf");
    QVERIFY2(QFileInfo(pdf).size() > 0, qPrintable(e.panel->stateText()));
    QVERIFY(e.panel->stateText().contains(QStringLiteral("证书已保存")));
    if (pdftotext.isEmpty())
        QSKIP("poppler-utils is not installed: the certificate's text is not checked");
    const ProcessRun text = RunProcess(pdftotext, {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    QCOMPARE(text.exitCode, 0);
    QVERIFY2(text.out.contains(QStringLiteral("4660")), qPrintable(text.out));
    // The reference at the module's resolution, and when it started and finished.
    QVERIFY2(text.out.contains(QRegularExpression(QStringLiteral("CH1\\s+25\\.0\\s+24\\.3"))), qPrintable(text.out));
    QVERIFY2(text.out.contains(
                 QRegularExpression(QStringLiteral("开始 \\d{4}-\\d\\d-\\d\\d [0-9:]+ \\(UTC[+-][0-9:]+\\), 结束 "))),
             qPrintable(text.out));
}

void TestE2ECalibration::cancelAfterWriteKeepsNewOffset()
{
    CalibrationE2E e;
    QVERIFY(e.begin(3));
    e.clickPanel("calStart");
    QVERIFY(!e.sim.waitForLine("SET 0x01F4 = 7 ", RunMs).isEmpty());
    e.clickPanel("calCancel");
    QVERIFY2(e.waitForEnd(), qPrintable(e.panel->stateText()));
    QCOMPARE(e.panel->cell(0, CalibrationPanel::ResultColumn), QStringLiteral("中止"));
    QVERIFY2(e.panel->stateText().contains(QStringLiteral("校准已取消")), qPrintable(e.panel->stateText()));
    QVERIFY2(e.panel->stateText().contains(QStringLiteral("CH1 模块保持新偏移 0.7 ℃")), qPrintable(e.panel->stateText()));
    // Nothing put the old offset back.
    QVERIFY(!e.sim.lines().join('\n').contains(QStringLiteral("SET 0x01F4 = 0 ")));
    const QJsonObject record = e.panel->record();
    QCOMPARE(record.value("result").toString(), QStringLiteral("aborted"));
    QVERIFY(e.stored());
    QCOMPARE(e.stored()->result, records::Result::Aborted);
    // Sampling went on.
    QVERIFY(e.view->polling());
}

void TestE2ECalibration::lineLostAfterWriteLeavesOffsetUnknown()
{
    CalibrationE2E e;
    QVERIFY(e.begin(3));
    e.clickPanel("calStart");
    QVERIFY(!e.sim.waitForLine("SET 0x01F4 = 7 ", RunMs).isEmpty());
    e.sim.process().kill();
    QVERIFY2(e.waitForEnd(), qPrintable(e.panel->stateText()));
    QCOMPARE(e.panel->cell(0, CalibrationPanel::ResultColumn), QStringLiteral("中止"));
    // Written, and then nobody can tell: the view says to check.
    QVERIFY2(e.panel->stateText().contains(QStringLiteral("CH1 模块的偏移未知")), qPrintable(e.panel->stateText()));
    QVERIFY(!e.view->polling());
    const QJsonObject ch =
        e.panel->record().value("calibration").toObject().value("channels").toArray().at(0).toObject();
    QCOMPARE(ch.value("offset_written").toDouble(), 0.7);
    QVERIFY2(ch.value("reason").toString().contains("unknown"), qPrintable(ch.value("reason").toString()));
    QVERIFY(e.stored());
}

void TestE2ECalibration::windowClosedMidRunEndsIt()
{
    CalibrationE2E e;
    QVERIFY(e.begin(3600));
    e.clickPanel("calStart");
    QVERIFY(QTest::qWaitFor(
        [&] { return e.panel->cell(0, CalibrationPanel::StepColumn).startsWith(QStringLiteral("等待稳定")); }, RunMs));
    // The run's thread is waiting for a sample of an hour's settling:
    // closing the window ends it (a window that waited for it would hang
    // here until the test's time is up). The module keeps its offset.
    e.w.reset();
    QVERIFY(!e.sim.lines().join('\n').contains(QStringLiteral("SET 0x01F4")));
}

void TestE2ECalibration::entriesGoToTheRecordAndAreRemembered()
{
    CalibrationE2E e;
    QVERIFY(e.begin(2));
    const auto type = [&](const char *name, const QString &text) {
        auto *edit = e.panel->findChild<QLineEdit *>(QString::fromLatin1(name));
        QVERIFY2(edit, name);
        edit->setText(text);
    };
    type("calOperator", QStringLiteral("周立"));
    type("calCustomer", QStringLiteral("华东仪表厂"));
    type("calSerial", QStringLiteral("SN-0042"));
    type("calReferenceName", QStringLiteral("PT-REF-7"));
    type("calReferenceCertificate", QStringLiteral("CAL-1187"));
    type("calReferenceDue", QDate::currentDate().addYears(1).toString(Qt::ISODate));
    type("calAmbientTemperature", QStringLiteral("23.4"));
    type("calAmbientHumidity", QStringLiteral("45"));
    e.clickPanel("calStart");
    QVERIFY2(e.waitForEnd(), qPrintable(e.panel->stateText()));
    const QJsonObject record = e.panel->record();
    QCOMPARE(record.value("operator").toString(), QStringLiteral("周立"));
    const QJsonObject cal = record.value("calibration").toObject();
    QCOMPARE(cal.value("customer").toString(), QStringLiteral("华东仪表厂"));
    QCOMPARE(cal.value("serial").toString(), QStringLiteral("SN-0042"));
    QCOMPARE(cal.value("reference_standard").toObject().value("certificate").toString(), QStringLiteral("CAL-1187"));
    QCOMPARE(cal.value("ambient").toObject(), (QJsonObject{{"temperature", 23.4}, {"humidity", 45.0}}));
    // Started before it finished, and the record's time is the start.
    const QDateTime started = QDateTime::fromString(cal.value("started").toString(), Qt::ISODateWithMs);
    const QDateTime finished = QDateTime::fromString(cal.value("finished").toString(), Qt::ISODateWithMs);
    QVERIFY(started.isValid() && finished.isValid() && started < finished);
    QCOMPARE(QDateTime::fromString(record.value("time").toString(), Qt::ISODateWithMs), started);
    // Remembered for the next panel, per user.
    const QSettings kept(e.files.filePath("settings.ini"), QSettings::IniFormat);
    QCOMPARE(kept.value("calibration/calCustomer").toString(), QStringLiteral("华东仪表厂"));
    QCOMPARE(kept.value("calibration/calOperator").toString(), QStringLiteral("周立"));
    CalibrationPanelEnv env{*e.w->session(), e.view->poller(), 2, 0.3, 6, {}, {}, {}, e.files.filePath("settings.ini")};
    CalibrationPanel again(env);
    QCOMPARE(again.findChild<QLineEdit *>("calCustomer")->text(), QStringLiteral("华东仪表厂"));
    QCOMPARE(again.findChild<QLineEdit *>("calReferenceName")->text(), QStringLiteral("PT-REF-7"));
}

void TestE2ECalibration::anExpiredReferenceIsRefused()
{
    CalibrationE2E e;
    QVERIFY(e.begin(2));
    e.panel->findChild<QLineEdit *>("calReferenceDue")->setText(QStringLiteral("2020-01-31"));
    e.clickPanel("calStart");
    QVERIFY(!e.panel->running());
    QVERIFY2(e.panel->stateText().contains(QStringLiteral("参考标准已于 2020-01-31 到期, 未开始校准")),
             qPrintable(e.panel->stateText()));
    QVERIFY(e.sim.waitForLine("SET 0x01F4", 500).isEmpty());
}

namespace {
// The test plays the operator: a bath the simulator's control file moves,
// CH1 reading `low` below it at each point.
struct Operator
{
    QString control;
    QList<double> asked;

    bool bring(double reference, double low) const
    {
        QFile f(control);
        const QByteArray line = QByteArray("1=") + QByteArray::number(reference - low, 'f', 1) + '\n';
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(line) == line.size();
    }
};

// "请将参考调到 50.0 ℃ (...)": the temperature asked for.
std::optional<double> AskedFor(const QString &prompt)
{
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^请将参考调到 (-?[0-9.]+) ℃")).match(prompt);
    return m.hasMatch() ? std::optional<double>(m.captured(1).toDouble()) : std::nullopt;
}
} // namespace

void TestE2ECalibration::threePointsConfirmedByTheOperator_data()
{
    QTest::addColumn<int>("adjustAt");      // index of the choice: 0 the mean error, then each point
    QTest::addColumn<QList<double>>("low"); // how far CH1 reads below each point
    QTest::addColumn<double>("correction");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QStringList>("decisions");
    QTest::newRow("by the mean error") << 0 << QList<double>{0.3, 0.4, 0.5} << 0.4 << "pass"
                                       << QStringList{"pass", "pass", "pass"};
    // At the top point the correction is that point's: the bottom one ends
    // 0.2 ℃ high, outside the tolerance of 0.15 ℃.
    QTest::newRow("at 100 ℃") << 3 << QList<double>{0.3, 0.4, 0.5} << 0.5 << "fail"
                              << QStringList{"fail", "pass", "pass"};
}

// Three points from the panel, the simulator moved when the panel asks: as
// found at 0, 50 and 100 ℃, one write of the offset, as left at each (the
// last first, where the reference already is), each point's result.
void TestE2ECalibration::threePointsConfirmedByTheOperator()
{
    QFETCH(int, adjustAt);
    QFETCH(QList<double>, low);
    QFETCH(double, correction);
    QFETCH(QString, result);
    QFETCH(QStringList, decisions);
    const QList<double> points{0, 50, 100};
    CalibrationE2E e;
    Operator op{e.files.filePath("bath"), {}};
    QVERIFY(op.bring(25, 0));
    QVERIFY(e.registerReference("REF-07", QDate::currentDate().addYears(1), 0.05));
    QVERIFY(e.begin(
        2, {"--fixed", "--temp", "1=25", "--noise", "1=0.02", "--seed", "7", "--id", "4660", "--control", op.control}));
    e.panel->findChild<QLineEdit *>("calPoints")->setText(QStringLiteral("0,50,100"));
    auto *at = e.panel->findChild<QComboBox *>("calAdjustAt");
    QCOMPARE(at->count(), 4); // the mean error, or one of the three points
    at->setCurrentIndex(adjustAt);
    e.panel->findChild<QDoubleSpinBox *>("calTolerance")->setValue(0.15);
    // The reference from the register: its U comes with it.
    QComboBox *list = e.registered();
    QVERIFY(list);
    list->setCurrentIndex(list->findData("REF-07"));
    QCOMPARE(e.panel->findChild<QDoubleSpinBox *>("calReferenceU")->value(), 0.05);
    auto *confirm = e.panel->findChild<QPushButton *>("calConfirm");
    QVERIFY(!confirm->isEnabled());
    e.clickPanel("calStart");
    QVERIFY2(e.panel->running(), qPrintable(e.panel->stateText()));
    while (op.asked.size() < 6) {
        QVERIFY2(QTest::qWaitFor([&] { return confirm->isEnabled() || !e.panel->running(); }, RunMs),
                 qPrintable(e.panel->stateText()));
        QVERIFY2(e.panel->running(), qPrintable(e.panel->stateText()));
        const std::optional<double> asked = AskedFor(e.panel->promptText());
        QVERIFY2(asked, qPrintable(e.panel->promptText()));
        op.asked << *asked;
        QVERIFY(op.bring(*asked, low.at(points.indexOf(*asked))));
        QTest::mouseClick(confirm, Qt::LeftButton);
        QVERIFY(!confirm->isEnabled());
    }
    QVERIFY2(e.waitForEnd(), qPrintable(e.panel->stateText()));
    QCOMPARE(op.asked, (QList<double>{0, 50, 100, 100, 50, 0}));
    QVERIFY(e.panel->promptText().isEmpty());

    // One write of the offset, and nothing else written.
    const QString written = QStringLiteral("SET 0x01F4 = %1 ").arg(qRound(correction * 10));
    QVERIFY(!e.sim.waitForLine(written, 1000).isEmpty());
    QCOMPARE(e.sim.lines().filter(QRegularExpression("^SET ")).size(), 1);

    QCOMPARE(e.panel->pointRows(), 3);
    QCOMPARE(e.panel->cell(0, CalibrationPanel::ResultColumn),
             result == "pass" ? QStringLiteral("合格") : QStringLiteral("不合格"));
    const QJsonObject record = e.panel->record();
    QCOMPARE(record.value("result").toString(), result);
    const QJsonObject cal = record.value("calibration").toObject();
    QCOMPARE(cal.value("points").toArray(), (QJsonArray{0.0, 50.0, 100.0}));
    QCOMPARE(cal.value("adjusted_at"), adjustAt == 0 ? QJsonValue("mean") : QJsonValue(points.at(adjustAt - 1)));
    const QJsonObject reference = cal.value("reference_standard").toObject();
    QCOMPARE(reference.value("id").toString(), QStringLiteral("REF-07"));
    QCOMPARE(reference.value("certificate").toString(), QStringLiteral("C-REF-07"));
    QCOMPARE(reference.value("expanded").toDouble(), 0.05);
    const QJsonObject ch = cal.value("channels").toArray().at(0).toObject();
    QCOMPARE(ch.value("offset_written").toDouble(), correction);
    const QJsonArray got = ch.value("points").toArray();
    QCOMPARE(got.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QJsonObject p = got.at(i).toObject();
        const QString where =
            QStringLiteral("%1 ℃: %2").arg(points[i]).arg(QString::fromUtf8(QJsonDocument(p).toJson()));
        QCOMPARE(p.value("reference").toDouble(), points[i]);
        // 0.02 ℃ of noise read in 0.1 ℃ steps: the means lie within a few hundredths.
        QVERIFY2(qAbs(p.value("error_found").toDouble() + low[i]) < 0.05, qPrintable(where));
        QVERIFY2(qAbs(p.value("error_left").toDouble() - (correction - low[i])) < 0.05, qPrintable(where));
        QVERIFY2(p.value("uncertainty").toObject().value("expanded").toDouble() > 0.05, qPrintable(where));
        QCOMPARE(p.value("decision").toString(), decisions[i]);
        // The panel's table shows the same, as found and as left.
        QCOMPARE(e.panel->pointCell(i, CalibrationPanel::PointReferenceColumn),
                 QStringLiteral("%1 ℃").arg(points[i], 0, 'f', 1));
        QCOMPARE(e.panel->pointCell(i, CalibrationPanel::FoundColumn),
                 QStringLiteral("%1 ℃").arg(p.value("as_found").toObject().value("mean").toDouble(), 0, 'f', 2));
        QCOMPARE(e.panel->pointCell(i, CalibrationPanel::LeftColumn),
                 QStringLiteral("%1 ℃").arg(p.value("as_left").toObject().value("mean").toDouble(), 0, 'f', 2));
        QCOMPARE(e.panel->pointCell(i, CalibrationPanel::PointResultColumn),
                 decisions[i] == "pass" ? QStringLiteral("合格") : QStringLiteral("不合格"));
    }
    const std::optional<records::Record> stored = e.stored();
    QVERIFY(stored);
    QCOMPARE(stored->toJson(), record);
    // The points and the choice are remembered for the next run.
    const QSettings kept(e.files.filePath("settings.ini"), QSettings::IniFormat);
    QCOMPARE(kept.value("calibration/calPoints").toString(), QStringLiteral("0,50,100"));
    CalibrationPanelEnv env{*e.w->session(), e.view->poller(), 2, 0.3, 6, {}, {}, {}, e.files.filePath("settings.ini")};
    CalibrationPanel again(env);
    QCOMPARE(again.findChild<QLineEdit *>("calPoints")->text(), QStringLiteral("0,50,100"));
    QCOMPARE(again.findChild<QComboBox *>("calAdjustAt")->currentIndex(), adjustAt);
    QCOMPARE(again.findChild<QDoubleSpinBox *>("calReferenceU")->value(), 0.05);
    QVERIFY(QTest::qWaitFor([&] { return !again.listingReferences(); }, RunMs));
    QCOMPARE(again.findChild<QComboBox *>("calRegisteredReference")->currentData().toString(),
             QStringLiteral("REF-07"));
}

// Cancelled while the operator is asked for the first point: nothing was
// measured or written, and the record says it was stopped.
void TestE2ECalibration::cancelledWhileAskedWritesNothing()
{
    CalibrationE2E e;
    QVERIFY(e.begin(2));
    e.panel->findChild<QLineEdit *>("calPoints")->setText(QStringLiteral("0,50,100"));
    auto *confirm = e.panel->findChild<QPushButton *>("calConfirm");
    e.clickPanel("calStart");
    QVERIFY2(QTest::qWaitFor([&] { return confirm->isEnabled(); }, RunMs), qPrintable(e.panel->stateText()));
    QCOMPARE(AskedFor(e.panel->promptText()), std::optional<double>(0.0));
    e.clickPanel("calCancel");
    QVERIFY2(e.waitForEnd(), qPrintable(e.panel->stateText()));
    QVERIFY(!confirm->isEnabled());
    QCOMPARE(e.panel->record().value("result").toString(), QStringLiteral("aborted"));
    QCOMPARE(e.panel->cell(0, CalibrationPanel::ResultColumn), QStringLiteral("中止"));
    QVERIFY(e.sim.lines().filter(QRegularExpression("^SET ")).isEmpty());
}

// The register's references in a list (identifier, model, due date); one
// chosen fills in what the record needs and cannot be typed over; one past
// its due date is refused unless allowed.
void TestE2ECalibration::registeredReferencesAreListed()
{
    CalibrationE2E e;
    QVERIFY(e.registerReference("REF-07", QDate(2099, 6, 30), 0.05));
    QVERIFY(e.registerReference("REF-OLD", QDate(2020, 1, 31), 0.2));
    QVERIFY(e.begin(2));
    QComboBox *list = e.registered();
    QVERIFY(list);
    QCOMPARE(list->count(), 3); // none, then each by identifier
    QVERIFY2(list->itemText(1).contains("REF-07") && list->itemText(1).contains("Thermo PRT-5")
                 && list->itemText(1).contains("2099-06-30") && !list->itemText(1).contains(QStringLiteral("已过期")),
             qPrintable(list->itemText(1)));
    QVERIFY2(list->itemText(2).contains("REF-OLD") && list->itemText(2).contains(QStringLiteral("2020-01-31 (已过期)")),
             qPrintable(list->itemText(2)));
    auto *name = e.panel->findChild<QLineEdit *>("calReferenceName");
    auto *due = e.panel->findChild<QLineEdit *>("calReferenceDue");
    auto *u = e.panel->findChild<QDoubleSpinBox *>("calReferenceU");
    list->setCurrentIndex(2);
    QCOMPARE(due->text(), QStringLiteral("2020-01-31"));
    QCOMPARE(e.panel->findChild<QLineEdit *>("calReferenceCertificate")->text(), QStringLiteral("C-REF-OLD"));
    QCOMPARE(u->value(), 0.2);
    QVERIFY(name->text().contains("REF-OLD"));
    QVERIFY(!name->isEnabled() && !due->isEnabled() && !u->isEnabled());
    e.clickPanel("calStart");
    QVERIFY(!e.panel->running());
    QVERIFY2(e.panel->stateText().contains(QStringLiteral("参考标准已于 2020-01-31 到期, 未开始校准")),
             qPrintable(e.panel->stateText()));
    QVERIFY(e.sim.waitForLine("SET 0x01F4", 500).isEmpty());
    // Back to one typed in: the entries are the operator's again.
    list->setCurrentIndex(0);
    QVERIFY(name->isEnabled() && due->isEnabled() && u->isEnabled());
}

QTEST_MAIN(TestE2ECalibration)
#include "tst_e2e_calibration.moc"
