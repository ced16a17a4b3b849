#pragma once
// "校准": correcting channel offsets against a reference from the live view.
//
//   the user picks channels and the reference -> CalibrationRun (live/) on
//   the view's poller and session -> progress per channel -> the outcome,
//   which offset the module holds -> a calibration record -> "导出证书"
//
// With a list of points the run is kd7263ctl's several-point one (the same
// live/ engine): at each point the panel asks for the reference there and
// waits for "确认", then as found at every point, one write, as left at
// every point, each point's result in a table of its own.
//
// Nothing here holds the window up: the run is on its own thread, and the
// certificate's file dialog is not modal, so sampling goes on throughout.

#include "calibrationrun.h"
#include "pointcalibration.h"
#include "csvlog.h"
#include "liveview.h"
#include "record.h"
#include "recordkeeper.h"
#include "reference.h"

#include <QDateTime>
#include <QJsonObject>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QThread;

namespace kd {

struct CalibrationPanelEnv
{
    RequestSession &session;
    LivePoller &poller;
    // The live view's own settle criterion, in use for the calibration.
    int settleSeconds = 60;
    double maxSd = SettleRule::DefaultMaxSd;
    double maxSlope = SettleRule::DefaultMaxSlope;
    // The open line and the module as the live view knows them.
    std::function<LogSource()> source;
    // Starts the view's sampling when it is not running.
    std::function<void()> startSampling;
    FileChooser chooseFile; // empty: a save dialog that is not modal
    // Where the entries for the record are remembered, per user; empty: the
    // user's kd7263-tool.ini.
    QString settingsFile;
};

// The record of a run from the live view: the line and the module as the
// view knows them, the operator the user logged in.
records::Record CalibrationRecord(const LogSource &source, const CalibrationSettings &settings,
                                  const std::vector<ChannelOutcome> &outcomes);
records::Record CalibrationRecord(const LogSource &source, const PointPlan &plan,
                                  const std::vector<ChannelPoints> &outcomes);

// An optional number the user typed; nullopt when empty or not a number.
std::optional<double> OptionalNumber(const QString &text);

class CalibrationPanel : public QWidget
{
    Q_OBJECT
public:
    explicit CalibrationPanel(const CalibrationPanelEnv &env, QWidget *parent = nullptr);
    ~CalibrationPanel() override;

    // The live view's criterion changed meanwhile.
    void setCriterion(int settleSeconds, double maxSd, double maxSlope);
    bool running() const;
    // What the panel says overall, and a channel's row (0..3) and column.
    QString stateText() const;
    QString cell(int channel, int column) const;
    // The SD and slope shown are the ones the settle rule judges.
    enum Column {
        ChannelColumn,
        StepColumn,
        SdColumn,
        SlopeColumn,
        MeanColumn,
        CorrectionColumn,
        ResultColumn,
        Columns
    };
    // The results at each point: a row per channel and point, in the
    // channels' order, each channel's points in the order given.
    enum PointColumn {
        PointChannelColumn,
        PointReferenceColumn,
        FoundColumn,
        FoundErrorColumn,
        LeftColumn,
        LeftErrorColumn,
        UncertaintyColumn,
        PointResultColumn,
        PointColumns
    };
    QString pointCell(int row, int column) const;
    int pointRows() const;
    // What the operator is asked to do now; empty when nothing.
    QString promptText() const;
    // The register's references as last listed from the store (in the
    // background, when the panel opens and on "刷新"); none while listing.
    const std::vector<records::Reference> &registered() const { return m_registered; }
    bool listingReferences() const { return m_lister != nullptr; }
    void listReferences();
    // Its record is on its way to the store.
    bool keeping() const;
    // The last run's record; empty before one ended.
    const QJsonObject &record() const { return m_record; }

    // Writes the certificate of the last run to `path`; false, said, when it cannot.
    bool exportCertificate(const QString &path);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void build();
    void updateCriterion();
    void start();
    void onEvent(const CalibrationEvent &e, const ChannelOutcome &outcome);
    void onPointEvent(const PointEvent &e);
    void onPointAsked(Stage stage, int point, double reference);
    void confirmPoint();
    void showPoints(const std::vector<ChannelPoints> &outcomes);
    void updateAdjustChoices();
    void onReferencesListed(const std::vector<records::Reference> &list, const QString &error);
    // A registered reference chosen: its name, certificate, due date, U, k
    // and drift come from the register and cannot be typed over.
    void chooseRegistered();
    std::optional<records::Reference> chosenReference() const;
    // The plan of a several-point run from the entries; nullopt, said, when they do not make one.
    std::optional<PointPlan> pointPlan(const CalibrationSettings &base);
    void onFinished();
    void onKept(const records::Kept &k);
    void chooseCertificate();
    void setRow(int channel, int column, const QString &text);
    QString heldText(const ChannelOutcome &o) const;
    QString heldText(std::optional<int16_t> held, std::optional<int16_t> written, int16_t before) const;
    QString stageText(Stage stage, size_t point) const;
    int pointRow(int channel, size_t point) const;
    QString reasonText(Reason r) const;
    void setState(const QString &text);
    QString settingsFile() const;
    std::vector<QWidget *> entries() const; // disabled while a run is under way
    void remember() const;
    void recall();

    CalibrationPanelEnv m_env;
    std::unique_ptr<CalibrationRun> m_run;
    RecordKeeper *m_keeper = nullptr;
    QJsonObject m_record;
    LogSource m_source;
    std::array<bool, ChannelCount> m_written{}; // this run sent the channel an offset
    QString m_summary; // the last run's outcome, kept above later notes
    QDateTime m_started;
    QString m_asked; // the point the operator was last asked for
    std::vector<records::Reference> m_registered;
    QString m_wantedReference; // the identifier remembered, chosen once listed
    QThread *m_lister = nullptr;
    std::optional<records::Reference> m_runReference; // the one the run under way or the last one used

    std::array<QCheckBox *, ChannelCount> m_channels{};
    QDoubleSpinBox *m_reference = nullptr;
    QLineEdit *m_points = nullptr;
    QComboBox *m_adjustAt = nullptr;
    QDoubleSpinBox *m_referenceU = nullptr;
    QDoubleSpinBox *m_referenceK = nullptr;
    QDoubleSpinBox *m_referenceDrift = nullptr;
    QComboBox *m_rule = nullptr;
    QDoubleSpinBox *m_tolerance = nullptr;
    QLabel *m_criterion = nullptr;
    // What the record and its certificate need.
    QLineEdit *m_operator = nullptr;
    QLineEdit *m_customer = nullptr;
    QLineEdit *m_serial = nullptr;
    QComboBox *m_registeredReference = nullptr;
    QPushButton *m_refreshReferences = nullptr;
    QLabel *m_referencesNote = nullptr;
    QLineEdit *m_referenceName = nullptr;
    QLineEdit *m_referenceCertificate = nullptr;
    QLineEdit *m_referenceDue = nullptr;
    QCheckBox *m_allowExpired = nullptr;
    QLineEdit *m_ambientTemperature = nullptr;
    QLineEdit *m_ambientHumidity = nullptr;
    QTableWidget *m_progress = nullptr;
    QTableWidget *m_pointTable = nullptr;
    QLabel *m_prompt = nullptr;
    QPushButton *m_confirm = nullptr;
    QLabel *m_state = nullptr;
    QPushButton *m_start = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_export = nullptr;
};

} // namespace kd
