// End to end in real time: "校准" in the live view on the main window's port,
// against the module simulator over a pseudo-terminal with a channel 0.7 ℃
// low and a little noise. A whole run to the certificate, and a cancel once
// the new offset is written.
#include "calibrationpanel.h"
#include "e2e_ui/e2ewindow.h"
#include "liveview.h"
#include "recordstore.h"
#include "support/processrun.h"

#include <QCheckBox>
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

    bool begin(int settleSeconds)
    {
        // The record store and the spool of this test alone.
        qputenv("KD7263_RECORDS", QFile::encodeName(files.filePath("records.sqlite")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(files.filePath("data")));
        live.chooseFile = [this](QWidget *, const QString &, const QString &, const QString &) {
            return files.filePath("certificate.pdf");
        };
        live.calibrationSettings = files.filePath("settings.ini");
        if (!start(SimOptions))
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

QTEST_MAIN(TestE2ECalibration)
#include "tst_e2e_calibration.moc"
