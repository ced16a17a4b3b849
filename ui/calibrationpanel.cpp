/*
 * Runs a calibration of the module's channels against a reference temperature from a window of its
 * own and turns the outcome into a stored record and, on request, a PDF certificate. start()
 * checks the entries and builds either plain settings for one temperature or a PointPlan for
 * several, then hands them to a CalibrationRun, whose signals fill the tables while it works.
 * onFinished() reads the outcomes back, joins them with the form's entries into the record and
 * passes it to the keeper; a new run can start once onKept() has been called. The finished run
 * stays in m_run and its record in m_record, so results can still be read and exported until the
 * next start. The registered references are listed on a separate thread, which reports back
 * through a queued call.
 */
#include "calibrationpanel.h"

#include "accountname.h"
#include "calibrationrecord.h"
#include "certificate.h"
#include "framing.h"
#include "language.h"
#include "record.h"
#include "recordstore.h"
#include "reference.h"
#include "settingsstore.h"
#include "spool.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSignalBlocker>
#include <QThread>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <QDate>

#include <algorithm>
#include <cmath>

namespace kd {

namespace {
// In ℃. Each of these three defaults serves twice: as the box's first value in build() and as the
// fallback in recall() when the settings file has no such key.
constexpr double DefaultTolerance = 0.1;
constexpr double DefaultReference = 25.0;
constexpr double DefaultCoverage = 2.0;
// Item data of the "mean error" choice in m_adjustAt. The other items carry a number as text, so
// this word cannot be mistaken for a point.
const QString ByMeanError = QStringLiteral("mean");

// Offsets travel as whole tenths of a degree: -15 becomes -1.5 ℃.
double Degrees(int16_t tenths)
{
    // The divisor is a double on purpose: with an integer 10, an offset of 4 tenths would show as
    // 0.
    return tenths / 10.0;
}
} // namespace

namespace {
// The line and the module as the live view knows them.
records::Record RecordOf(const LogSource &source)
{
    // The fields common to both kinds of calibration; the callers add the results. The operator
    // set here is the logged-in account, which onFinished() replaces with the name typed in the
    // form.
    records::Record r = records::Record::begin();
    r.operatorName = records::LoggedInAccount().name;
    r.version = QStringLiteral(KD_VERSION);
    records::SplitStoredPort(source.port, &r.port, &r.device);
    r.station = source.station;
    r.rate = source.rate;
    r.framing = ParseFraming(source.framing);
    // The id is optional in the source; -1 in the record says that none was known.
    r.moduleId = source.identity.id ? int(*source.identity.id) : -1;
    return r;
}
} // namespace

// The record of a calibration at one temperature: line and module first, then the outcomes. Start
// time, operator and certificate facts are not set here; onFinished() adds them.
records::Record CalibrationRecord(const LogSource &source, const CalibrationSettings &settings,
                                  const std::vector<ChannelOutcome> &outcomes)
{
    records::Record r = RecordOf(source);
    SetCalibration(r, outcomes, settings, source.identity);
    return r;
}

// The same for a calibration at several points, where the plan takes the place of the settings and
// each channel brings its results per point.
records::Record CalibrationRecord(const LogSource &source, const PointPlan &plan,
                                  const std::vector<ChannelPoints> &outcomes)
{
    records::Record r = RecordOf(source);
    SetPointCalibration(r, outcomes, plan, source.identity);
    return r;
}

// Tells "not given" from zero for the ambient fields: an empty or unreadable text yields no value,
// " 21.5 " yields 21.5. The text is read in the C locale, so "21,5" yields none either.
std::optional<double> OptionalNumber(const QString &text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

// Qt::Window gives the panel its own window even when it has a parent.
CalibrationPanel::CalibrationPanel(const CalibrationPanelEnv &env, QWidget *parent)
      : QWidget(parent, Qt::Window), m_env(env)
{
    setObjectName(QStringLiteral("calibrationPanel"));
    setWindowTitle(tr("校准"));
    m_keeper = new RecordKeeper(this);
    connect(m_keeper, &RecordKeeper::kept, this, &CalibrationPanel::onKept);
    // The order matters: recall() and updateCriterion() use the widgets that build() creates, and
    // recall() sets the wanted reference that the listing selects once it arrives.
    build();
    recall();
    updateCriterion();
    listReferences();
}

CalibrationPanel::~CalibrationPanel()
{
    // A listing under way finishes on its own; nothing of it is shown.
    if (m_lister) {
        // The thread's function uses `this` as the target of its queued call, so the panel must
        // outlive it. A call still queued after the wait is dropped by Qt together with its
        // receiver.
        m_lister->wait();
        delete m_lister;
    }
}

// Opening the store may wait for a server: the list comes from a thread.
void CalibrationPanel::listReferences()
{
    // One listing at a time: m_lister stays set until onReferencesListed() has cleared it, so a
    // second request meanwhile does nothing.
    if (m_lister)
        return;
    m_refreshReferences->setEnabled(false);
    m_referencesNote->setText(tr("正在读取登记的参考标准…"));
    // Read here and captured by value, so the thread works on a fixed location and touches no
    // member of the panel.
    const QString location = records::StoreLocation();
    m_lister = QThread::create([this, location] {
        QString error;
        std::vector<records::Reference> list;
        // No store file yet: nothing registered, nothing wrong.
        if (!records::IsServerUrl(location) && !QFileInfo::exists(location)) {
            // Even an empty answer has to be posted: onReferencesListed() is what frees the thread
            // object, enables the button again and clears the "reading" note.
            QMetaObject::invokeMethod(
                this, [this] { onReferencesListed({}, QString()); }, Qt::QueuedConnection);
            return;
        }
        // The store is opened, read and closed within the thread, so the window stays responsive
        // while a server is slow.
        const std::unique_ptr<records::RecordStore> store =
            records::RecordStore::open(location, &error, records::RecordStore::Access::Read);
        // When opening or reading fails, the list stays empty and `error` travels on to be shown.
        if (store)
            if (auto found = store->references(&error))
                list = std::move(*found);
        // List and error are copied into the call, since the thread's own variables may be gone by
        // the time the window's event loop runs it.
        QMetaObject::invokeMethod(
            this, [this, list, error] { onReferencesListed(list, error); }, Qt::QueuedConnection);
    });
    m_lister->start();
}

// Runs on the window's thread, once per listing. It rebuilds the choice of references while
// keeping the selection where the id still exists.
void CalibrationPanel::onReferencesListed(const std::vector<records::Reference> &list, const QString &error)
{
    // The queued call can arrive before the thread's function has fully returned, and deleting a
    // QThread that is still running aborts the program.
    m_lister->wait();
    delete m_lister;
    m_lister = nullptr;
    m_refreshReferences->setEnabled(!running());
    // The id to select again: the one chosen now, or, with the first item current, the one
    // recall() read from the settings.
    const QString was =
        m_registeredReference->currentIndex() > 0 ? m_registeredReference->currentData().toString() : m_wantedReference;
    m_registered = list;
    // Clearing and refilling would otherwise fire currentIndexChanged on the way and let
    // chooseRegistered() act on a half-built list. It is called once by hand at the end instead.
    const QSignalBlocker quiet(m_registeredReference);
    // Item 0, "no registered reference", stays; the rest move up as item 1 is removed.
    while (m_registeredReference->count() > 1)
        m_registeredReference->removeItem(1);
    const QDate today = QDate::currentDate();
    for (const records::Reference &r : m_registered) {
        const QString model = QStringList{r.make, r.model}.join(QLatin1Char(' ')).trimmed();
        QString text = tr("%1  %2  有效期至 %3").arg(r.id, model, r.due.toString(Qt::ISODate));
        if (r.expiredOn(today))
            text += tr(" (已过期)");
        // The id is the item's data: chosenReference() looks it up, and remember() saves it.
        m_registeredReference->addItem(text, r.id);
    }
    // findData() gives -1 for an id that is no longer registered; the choice then falls back to
    // item 0.
    m_registeredReference->setCurrentIndex(std::max(0, m_registeredReference->findData(was)));
    // The error comes first because a failed listing is empty too and would otherwise read as
    // "nothing registered".
    if (!error.isEmpty())
        m_referencesNote->setText(tr("无法读取登记的参考标准: %1").arg(error));
    else if (m_registered.empty())
        m_referencesNote->setText(tr("记录库中没有登记的参考标准 (kd7263ctl references add)"));
    else
        m_referencesNote->clear();
    chooseRegistered();
}

// A copy of the selected registered reference, or nothing when the details are typed by hand.
std::optional<records::Reference> CalibrationPanel::chosenReference() const
{
    // Empty for item 0. The loop tests for that, so a registered entry with an empty id could not
    // match it by accident.
    const QString id = m_registeredReference->currentData().toString();
    for (const records::Reference &r : m_registered)
        if (!id.isEmpty() && r.id == id)
            return r;
    return std::nullopt;
}

// A registered reference fills the six reference fields and locks them, so that they agree with
// the store. Without one, the fields keep their contents and are open for typing.
void CalibrationPanel::chooseRegistered()
{
    const std::optional<records::Reference> r = chosenReference();
    if (r) {
        m_referenceName->setText(r->title());
        m_referenceCertificate->setText(r->certificate);
        m_referenceDue->setText(r->due.toString(Qt::ISODate));
        m_referenceU->setValue(r->expanded);
        m_referenceK->setValue(r->k);
        // A reference registered without a drift counts as 0 ℃.
        m_referenceDrift->setValue(r->drift.value_or(0));
    }
    // start() has disabled the entries for the length of the run, and nothing may open them before
    // its end. onFinished() calls this again to set them right.
    if (running())
        return;
    for (QWidget *w : std::initializer_list<QWidget *>{m_referenceName, m_referenceCertificate, m_referenceDue,
                                                       m_referenceU, m_referenceK, m_referenceDrift})
        w->setEnabled(!r);
}

// Creates and connects all widgets. Most of the entries' object names double as their keys in the
// settings file, through remember() and recall(), so renaming one loses its saved value.
void CalibrationPanel::build()
{
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout();
    auto *channels = new QHBoxLayout();
    for (int c = 0; c < ChannelCount; ++c) {
        m_channels[size_t(c)] = new QCheckBox(tr("CH%1").arg(c + 1), this);
        m_channels[size_t(c)]->setObjectName(QStringLiteral("calChannel%1").arg(c + 1));
        channels->addWidget(m_channels[size_t(c)]);
    }
    // One channel is ticked from the start, since start() refuses an empty selection.
    m_channels[0]->setChecked(true);
    form->addRow(tr("通道"), channels);
    m_reference = new QDoubleSpinBox(this);
    m_reference->setObjectName(QStringLiteral("calReference"));
    m_reference->setRange(-300, 2000);
    m_reference->setDecimals(2);
    m_reference->setSuffix(tr(" ℃"));
    m_reference->setValue(DefaultReference);
    form->addRow(tr("参考温度"), m_reference);
    m_points = new QLineEdit(this);
    m_points->setObjectName(QStringLiteral("calPoints"));
    m_points->setPlaceholderText(tr("如 0,50,100; 空: 只校准参考温度一点"));
    form->addRow(tr("校准点"), m_points);
    m_adjustAt = new QComboBox(this);
    m_adjustAt->setObjectName(QStringLiteral("calAdjustAt"));
    form->addRow(tr("调整于"), m_adjustAt);
    // Also used for the coverage factor, which is no temperature; the suffix is therefore left to
    // the caller.
    const auto degreesBox = [this](const char *name, double max, int decimals) {
        auto *box = new QDoubleSpinBox(this);
        box->setObjectName(QString::fromLatin1(name));
        box->setRange(0, max);
        box->setDecimals(decimals);
        return box;
    };
    m_referenceU = degreesBox("calReferenceU", 10, 3);
    m_referenceU->setSuffix(tr(" ℃"));
    m_referenceU->setSingleStep(0.01);
    form->addRow(tr("参考的扩展不确定度 U"), m_referenceU);
    m_referenceK = degreesBox("calReferenceK", 10, 2);
    // The helper's range begins at 0, but a standard uncertainty is U / k, so k has to stay above
    // zero.
    m_referenceK->setMinimum(0.1);
    m_referenceK->setValue(DefaultCoverage);
    form->addRow(tr("包含因子 k"), m_referenceK);
    m_referenceDrift = degreesBox("calReferenceDrift", 10, 3);
    m_referenceDrift->setSuffix(tr(" ℃"));
    m_referenceDrift->setSingleStep(0.01);
    form->addRow(tr("参考的漂移"), m_referenceDrift);
    m_rule = new QComboBox(this);
    m_rule->setObjectName(QStringLiteral("calDecisionRule"));
    // The rule's number is the item's data: pointPlan() casts it back and remember() saves it.
    // Renumbering the enum would change what a saved setting means.
    m_rule->addItem(tr("简单接受 (误差在容差内)"), int(DecisionRule::Simple));
    m_rule->addItem(tr("保护带 = U (有条件合格/不合格)"), int(DecisionRule::GuardBand));
    form->addRow(tr("判定规则"), m_rule);
    m_tolerance = new QDoubleSpinBox(this);
    m_tolerance->setObjectName(QStringLiteral("calTolerance"));
    // Offsets move in steps of 0.1 ℃, so even a perfect correction can leave an error of up to
    // 0.05 ℃, the smallest tolerance offered here.
    m_tolerance->setRange(0.05, 10);
    m_tolerance->setDecimals(2);
    m_tolerance->setSingleStep(0.05);
    m_tolerance->setSuffix(tr(" ℃"));
    m_tolerance->setValue(DefaultTolerance);
    form->addRow(tr("容差"), m_tolerance);
    m_criterion = new QLabel(this);
    m_criterion->setObjectName(QStringLiteral("calCriterion"));
    form->addRow(tr("稳定判据"), m_criterion);
    // Creates a text field and stores it in the member passed by reference; the members hold no
    // usable pointer before this call.
    const auto line = [&](QLineEdit *&edit, const char *name, const QString &label, const QString &hint = QString()) {
        edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setPlaceholderText(hint);
        form->addRow(label, edit);
    };
    line(m_operator, "calOperator", tr("操作员"));
    line(m_customer, "calCustomer", tr("客户"));
    line(m_serial, "calSerial", tr("序列号"), tr("模块标签上的序列号"));
    // The trailing underscore is needed because `register` is a reserved word in C++.
    auto *register_ = new QHBoxLayout();
    m_registeredReference = new QComboBox(this);
    m_registeredReference->setObjectName(QStringLiteral("calRegisteredReference"));
    // The empty data is what marks this item as "none" for chosenReference().
    m_registeredReference->addItem(tr("不用登记的参考标准 (下面填写)"), QString());
    m_refreshReferences = new QPushButton(tr("刷新"), this);
    m_refreshReferences->setObjectName(QStringLiteral("calReferencesRefresh"));
    register_->addWidget(m_registeredReference, 1);
    register_->addWidget(m_refreshReferences);
    form->addRow(tr("登记的参考标准"), register_);
    m_referencesNote = new QLabel(this);
    m_referencesNote->setObjectName(QStringLiteral("calReferencesNote"));
    m_referencesNote->setWordWrap(true);
    form->addRow(QString(), m_referencesNote);
    line(m_referenceName, "calReferenceName", tr("参考标准"), tr("型号与编号"));
    line(m_referenceCertificate, "calReferenceCertificate", tr("参考证书编号"));
    line(m_referenceDue, "calReferenceDue", tr("有效期至"), tr("YYYY-MM-DD"));
    m_allowExpired = new QCheckBox(tr("允许使用过期的参考标准 (记录中注明)"), this);
    m_allowExpired->setObjectName(QStringLiteral("calAllowExpired"));
    form->addRow(QString(), m_allowExpired);
    line(m_ambientTemperature, "calAmbientTemperature", tr("环境温度 ℃"));
    line(m_ambientHumidity, "calAmbientHumidity", tr("相对湿度 %"));
    layout->addLayout(form);

    m_progress = new QTableWidget(ChannelCount, Columns, this);
    m_progress->setObjectName(QStringLiteral("calProgress"));
    m_progress->setHorizontalHeaderLabels(
        {tr("通道"), tr("步骤"), tr("标准差"), tr("斜率"), tr("平均"), tr("修正"), tr("结果")});
    m_progress->verticalHeader()->hide();
    m_progress->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_progress->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_progress->horizontalHeader()->setStretchLastSection(true);
    // Each cell gets its item now, because setRow() and cell() use item() without testing for
    // null.
    for (int r = 0; r < ChannelCount; ++r)
        for (int c = 0; c < Columns; ++c)
            m_progress->setItem(r, c, new QTableWidgetItem());
    layout->addWidget(m_progress, 1);

    // Without rows for now: start() sizes and fills the table for a calibration at several points
    // and hides it for a single one.
    m_pointTable = new QTableWidget(0, PointColumns, this);
    m_pointTable->setObjectName(QStringLiteral("calPointResults"));
    m_pointTable->setHorizontalHeaderLabels(
        {tr("通道"), tr("校准点"), tr("校准前"), tr("误差"), tr("校准后"), tr("误差"), tr("U (k=2)"), tr("结果")});
    m_pointTable->verticalHeader()->hide();
    m_pointTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pointTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_pointTable->horizontalHeader()->setStretchLastSection(true);
    m_pointTable->hide();
    layout->addWidget(m_pointTable, 1);

    auto *ask = new QHBoxLayout();
    m_prompt = new QLabel(this);
    m_prompt->setObjectName(QStringLiteral("calPrompt"));
    m_prompt->setWordWrap(true);
    m_confirm = new QPushButton(tr("确认"), this);
    m_confirm->setObjectName(QStringLiteral("calConfirm"));
    // Enabled by onPointAsked() alone, when the run waits for an answer.
    m_confirm->setEnabled(false);
    ask->addWidget(m_prompt, 1);
    ask->addWidget(m_confirm);
    layout->addLayout(ask);

    m_state = new QLabel(this);
    m_state->setObjectName(QStringLiteral("calState"));
    m_state->setWordWrap(true);
    layout->addWidget(m_state);

    auto *buttons = new QHBoxLayout();
    m_start = new QPushButton(tr("开始校准"), this);
    m_start->setObjectName(QStringLiteral("calStart"));
    m_cancel = new QPushButton(tr("取消"), this);
    m_cancel->setObjectName(QStringLiteral("calCancel"));
    m_export = new QPushButton(tr("导出证书"), this);
    m_export->setObjectName(QStringLiteral("calExport"));
    buttons->addStretch();
    for (QPushButton *b : {m_start, m_cancel, m_export})
        buttons->addWidget(b);
    layout->addLayout(buttons);
    m_cancel->setEnabled(false);
    m_export->setEnabled(false);

    connect(m_tolerance, &QDoubleSpinBox::valueChanged, this, &CalibrationPanel::updateCriterion);
    connect(m_start, &QPushButton::clicked, this, &CalibrationPanel::start);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (!running())
            return;
        // This is just a request. The run ends through its finished signal, and the buttons change
        // in onFinished(), so the channels' final offsets still get reported.
        m_run->cancel();
        setState(tr("正在取消…"));
    });
    connect(m_export, &QPushButton::clicked, this, &CalibrationPanel::chooseCertificate);
    connect(m_confirm, &QPushButton::clicked, this, &CalibrationPanel::confirmPoint);
    // Typing points changes both the choices for the adjustment and whether the single reference
    // temperature applies.
    connect(m_points, &QLineEdit::textChanged, this, &CalibrationPanel::updateAdjustChoices);
    connect(m_refreshReferences, &QPushButton::clicked, this, &CalibrationPanel::listReferences);
    connect(m_registeredReference, &QComboBox::currentIndexChanged, this, &CalibrationPanel::chooseRegistered);
    // Needed once by hand: the points field is still empty, so no textChanged has filled the
    // choices yet.
    updateAdjustChoices();
    resize(760, 820);
}

// Takes over the live view's stability criterion. During a run the new values are stored, but the
// label waits until onFinished() calls updateCriterion().
void CalibrationPanel::setCriterion(int settleSeconds, double maxSd, double maxSlope)
{
    m_env.settleSeconds = settleSeconds;
    m_env.maxSd = maxSd;
    m_env.maxSlope = maxSlope;
    updateCriterion();
}

void CalibrationPanel::updateCriterion()
{
    // A run keeps the criterion it started with.
    if (running())
        return;
    m_criterion->setText(tr("%1 秒内标准差不超过 %2 ℃、斜率不超过 %3 ℃/分 (实时曲线的稳定判据), 时限 %4 秒, 容差 %5 ℃")
                             .arg(m_env.settleSeconds)
                             .arg(m_env.maxSd, 0, 'f', 2)
                             .arg(m_env.maxSlope, 0, 'f', 2)
                             .arg(m_env.settleSeconds * CalibrationSettings::TimeoutFactor)
                             .arg(m_tolerance->value(), 0, 'f', 2));
}

// m_run outlives its run, because the outcomes and the plan are read from it afterwards; its mere
// existence therefore does not mean that one is under way.
bool CalibrationPanel::running() const
{
    return m_run && m_run->running();
}

// True while the last record is being stored. start() refuses during that time.
bool CalibrationPanel::keeping() const
{
    return m_keeper->busy();
}

QString CalibrationPanel::stateText() const
{
    return m_state->text();
}

// Both indexes must lie within the table: the item is used without a test.
QString CalibrationPanel::cell(int channel, int column) const
{
    return m_progress->item(channel, column)->text();
}

// Unlike cell(), this answers with an empty text outside the table, whose number of rows changes
// from run to run.
QString CalibrationPanel::pointCell(int row, int column) const
{
    const QTableWidgetItem *item = m_pointTable->item(row, column);
    return item ? item->text() : QString();
}

int CalibrationPanel::pointRows() const
{
    return m_pointTable->rowCount();
}

QString CalibrationPanel::promptText() const
{
    return m_prompt->text();
}

// The adjustment goes at one of the points or by the mean error of all; the
// choice follows the points as they are typed.
void CalibrationPanel::updateAdjustChoices()
{
    // Remembered because clear() below drops the selection.
    const QString was = m_adjustAt->currentData().toString();
    // An empty field means calibration at the one reference temperature and is not an error. Text
    // that PointsOf() cannot read offers no points either, but start() refuses it.
    const std::optional<std::vector<double>> points =
        m_points->text().trimmed().isEmpty() ? std::nullopt : PointsOf(m_points->text());
    // The single reference temperature counts only while the points field is empty, so half-typed
    // points lock it as well.
    m_reference->setEnabled(!points && m_points->text().trimmed().isEmpty() && !running());
    m_adjustAt->clear();
    m_adjustAt->addItem(tr("各点误差的平均值"), ByMeanError);
    // "0,50,100" adds three items labelled 0.0, 50.0 and 100.0 ℃ with the data "0", "50" and
    // "100", which pointPlan() turns back into a position.
    if (points)
        for (double p : *points)
            m_adjustAt->addItem(tr("在 %1 ℃").arg(p, 0, 'f', 1), QString::number(p));
    // The former choice survives further typing as long as its point is still listed; otherwise
    // the mean error is selected.
    const int at = m_adjustAt->findData(was);
    m_adjustAt->setCurrentIndex(at >= 0 ? at : 0);
    m_adjustAt->setEnabled(bool(points) && !running());
}

void CalibrationPanel::setState(const QString &text)
{
    m_state->setText(text);
}

void CalibrationPanel::setRow(int channel, int column, const QString &text)
{
    m_progress->item(channel, column)->setText(text);
}

// Checks come first and change nothing but the state line. After them the entries are saved,
// sampling is ensured, the tables are reset, and the run starts last.
void CalibrationPanel::start()
{
    // The record of the run before must be kept first, since its end still writes to the summary
    // and the start button.
    if (running() || keeping())
        return;
    CalibrationSettings s;
    for (int c = 0; c < ChannelCount; ++c)
        if (m_channels[size_t(c)]->isChecked())
            s.channels.push_back(c);
    if (s.channels.empty()) {
        setState(tr("请选择至少一个通道"));
        return;
    }
    // An empty field gives an invalid date and is accepted as "not stated"; a text that is no date
    // is refused just below.
    const QDate due = QDate::fromString(m_referenceDue->text().trimmed(), Qt::ISODate);
    if (!m_referenceDue->text().trimmed().isEmpty() && !due.isValid()) {
        setState(tr("有效期请按 YYYY-MM-DD 填写"));
        return;
    }
    // The comparison is strict, so a reference is still accepted on its due day. Later it takes
    // the tick box, and the record then says so.
    if (due.isValid() && due < QDate::currentDate() && !m_allowExpired->isChecked()) {
        setState(tr("参考标准已于 %1 到期, 未开始校准: 请先校准参考标准, 或勾选允许使用过期的参考标准")
                     .arg(due.toString(Qt::ISODate)));
        return;
    }
    if (m_operator->text().trimmed().isEmpty()) {
        setState(tr("请填写操作员"));
        return;
    }
    s.reference = m_reference->value();
    s.tolerance = m_tolerance->value();
    s.maxSd = m_env.maxSd;
    s.maxSlope = m_env.maxSlope;
    // Widened before the multiplication, so that the milliseconds are not computed in int.
    s.settleMs = qint64(m_env.settleSeconds) * 1000;
    std::optional<PointPlan> plan;
    if (!m_points->text().trimmed().isEmpty()) {
        // pointPlan() has already put its reason in the state line when it returns nothing.
        plan = pointPlan(s);
        if (!plan)
            return;
    }
    // Saved before the line is checked, so the entries are kept even when the run cannot start.
    remember();
    // The reference as it is registered now. A list that arrives during the run may replace
    // m_registered, but not this copy.
    m_runReference = chosenReference();
    // Sampling may be off although the port can be opened. The hook is optional and may fail,
    // which is why the poller is asked again afterwards.
    if (!m_env.poller.running() && m_env.startSampling)
        m_env.startSampling();
    if (!m_env.poller.running()) {
        setState(tr("串口未打开, 无法校准"));
        return;
    }
    for (int r = 0; r < ChannelCount; ++r)
        for (int c = 0; c < Columns; ++c)
            setRow(r, c, QString());
    for (int c : s.channels) {
        setRow(c, ChannelColumn, tr("CH%1").arg(c + 1));
        setRow(c, StepColumn, tr("读取偏移"));
    }
    m_record = QJsonObject();
    // Says per channel whether an offset has been written in this run; onEvent() uses it to tell
    // the first wait from the second.
    m_written.fill(false);
    // In UTC. It becomes the record's time and the start stated in the certificate.
    m_started = QDateTime::currentDateTimeUtc();
    m_pointTable->setRowCount(0);
    m_pointTable->setVisible(bool(plan));
    m_prompt->clear();
    if (plan) {
        // One row per channel and point, grouped by channel.
        m_pointTable->setRowCount(int(s.channels.size() * plan->points.size()));
        for (int r = 0; r < m_pointTable->rowCount(); ++r)
            for (int c = 0; c < PointColumns; ++c)
                m_pointTable->setItem(r, c, new QTableWidgetItem());
        for (size_t k = 0; k < s.channels.size(); ++k)
            for (size_t i = 0; i < plan->points.size(); ++i) {
                // With channels 1 and 3 ticked and three points, the last point of channel 3 gets
                // row 1 * 3 + 2 = 5. pointRow() must use the same order.
                const int row = int(k * plan->points.size() + i);
                m_pointTable->item(row, PointChannelColumn)->setText(tr("CH%1").arg(s.channels[k] + 1));
                m_pointTable->item(row, PointReferenceColumn)->setText(tr("%1 ℃").arg(plan->points[i], 0, 'f', 1));
            }
        // Replaces the previous run, and its connections go with it. Runs at several points report
        // through pointEvent and pointAsked, a single one through event.
        m_run = std::make_unique<CalibrationRun>(m_env.session, m_env.poller, *plan);
        connect(m_run.get(), &CalibrationRun::pointEvent, this, &CalibrationPanel::onPointEvent);
        connect(m_run.get(), &CalibrationRun::pointAsked, this, &CalibrationPanel::onPointAsked);
    } else {
        m_run = std::make_unique<CalibrationRun>(m_env.session, m_env.poller, s);
        connect(m_run.get(), &CalibrationRun::event, this, &CalibrationPanel::onEvent);
    }
    connect(m_run.get(), &CalibrationRun::finished, this, &CalibrationPanel::onFinished);
    m_start->setEnabled(false);
    m_cancel->setEnabled(true);
    m_export->setEnabled(false);
    // onFinished() reads these fields again for the record, so they must not change while the run
    // goes on.
    for (QWidget *w : entries())
        w->setEnabled(false);
    for (QCheckBox *b : m_channels)
        b->setEnabled(false);
    // Not part of entries(), because whether it may be used depends on the points;
    // updateAdjustChoices() restores it after the run.
    m_adjustAt->setEnabled(false);
    setState(tr("校准中"));
    // Last, so that whatever the run signals from here on finds its rows, connections and disabled
    // buttons in place.
    m_run->start();
}

// Adds to the checked settings what a calibration at several points needs. Returns nothing, with
// the reason in the state line, when the points or the choice of adjustment cannot be used.
std::optional<PointPlan> CalibrationPanel::pointPlan(const CalibrationSettings &base)
{
    const std::optional<std::vector<double>> points = PointsOf(m_points->text());
    if (!points) {
        setState(tr("校准点请填写以逗号分隔的温度 (℃), 如 0,50,100"));
        return std::nullopt;
    }
    PointPlan plan;
    plan.base = base;
    plan.points = *points;
    const QString at = m_adjustAt->currentData().toString();
    // For the mean error, adjustAt stays unset, which is how the plan tells the two ways of
    // adjusting apart.
    if (at != ByMeanError) {
        const double t = at.toDouble();
        // The choice has been through text, so it is compared with a small margin and not for
        // equality. With "0,50,100" and the choice "50" the position found is 1.
        const auto found =
            std::find_if(plan.points.begin(), plan.points.end(), [&](double p) { return std::abs(p - t) < 1e-9; });
        if (found == plan.points.end()) {
            setState(tr("请选择调整于哪个校准点, 或各点误差的平均值"));
            return std::nullopt;
        }
        plan.adjustAt = size_t(found - plan.points.begin());
    }
    plan.rule = DecisionRule(m_rule->currentData().toInt());
    plan.reference = ReferenceStandard{m_referenceU->value(), m_referenceK->value(), m_referenceDrift->value()};
    plan.unattended = false; // the operator confirms each point here
    return plan;
}

// Turns a position counted from 0 into words counted from 1: point 1 of three reads "第 2/3 点".
// Stages other than AsFound are worded as after the adjustment.
QString CalibrationPanel::stageText(Stage stage, size_t point) const
{
    const size_t n = m_run ? m_run->plan().points.size() : 0;
    return (stage == Stage::AsFound ? tr("第 %1/%2 点 校准前") : tr("第 %1/%2 点 校准后")).arg(point + 1).arg(n);
}

// The row that start() laid out for this channel and point. It uses the channel's place in the
// plan, not its number, so the channel must belong to the plan; otherwise the row lies beyond the
// table.
int CalibrationPanel::pointRow(int channel, size_t point) const
{
    const std::vector<int> &channels = m_run->plan().base.channels;
    const auto at = std::find(channels.begin(), channels.end(), channel);
    return int(size_t(at - channels.begin()) * m_run->plan().points.size() + point);
}

// The run waits here until the operator has set the reference. The prompt names the temperature,
// and the confirm button becomes the way to go on.
void CalibrationPanel::onPointAsked(Stage stage, int point, double reference)
{
    m_prompt->setText(
        tr("请将参考调到 %1 ℃ (%2), 然后按“确认”").arg(reference, 0, 'f', 1).arg(stageText(stage, size_t(point))));
    // Kept for confirmPoint(), which words its own message from it.
    m_asked = tr("%1 ℃, %2").arg(reference, 0, 'f', 1).arg(stageText(stage, size_t(point)));
    m_confirm->setEnabled(true);
    m_confirm->setFocus();
}

void CalibrationPanel::confirmPoint()
{
    // The button's enabled state doubles as "a question is open", so a call without one does
    // nothing.
    if (!running() || !m_confirm->isEnabled())
        return;
    // Disabled before the run is told: a second click must not answer the next point, and if the
    // run asks again at once, its enabling is not undone.
    m_confirm->setEnabled(false);
    m_prompt->setText(tr("%1: 已确认, 等待稳定").arg(m_asked));
    m_run->confirmPoint(true);
}

// Shows progress at several points. The progress table has one row per channel and shows the
// latest step, while the point table collects the figures of each point.
void CalibrationPanel::onPointEvent(const PointEvent &e)
{
    const int ch = e.inner.channel;
    const auto degrees = [](double v, int decimals) { return tr("%1 ℃").arg(v, 0, 'f', decimals); };
    using K = CalibrationEvent::Kind;
    // The adjustment belongs to the channel as a whole, not to a point, so it goes to the
    // channel's row and returns before a point's row is looked up.
    if (e.stage == Stage::Adjust) {
        const PointPlan &plan = m_run->plan();
        switch (e.inner.kind) {
        case K::Measured:
            setRow(ch, CorrectionColumn, degrees(e.inner.correction, 1));
            // The wording follows adjustAt: set, the correction comes from that one point; unset,
            // from the mean error of all points.
            setRow(ch, StepColumn,
                   plan.adjustAt ? tr("修正 %1 (在 %2 调整)")
                                       .arg(degrees(e.inner.correction, 1), degrees(plan.points[*plan.adjustAt], 1))
                                 : tr("修正 %1 (按各点误差的平均值调整)").arg(degrees(e.inner.correction, 1)));
            break;
        case K::Refused:
            setRow(ch, StepColumn, tr("修正值超出上限, 未写入"));
            break;
        case K::Writing:
            m_written[size_t(ch)] = true;
            setRow(ch, StepColumn, tr("写入偏移 %1").arg(degrees(Degrees(e.inner.offset), 1)));
            break;
        case K::ReadBack:
            setRow(ch, StepColumn, tr("已读回 %1").arg(degrees(Degrees(e.inner.offset), 1)));
            break;
        default:
            break;
        }
        return;
    }
    const int row = pointRow(ch, e.point);
    switch (e.inner.kind) {
    case K::Waiting:
        setRow(ch, StepColumn,
               tr("%1: 等待稳定 %2 / %3 秒")
                   .arg(stageText(e.stage, e.point))
                   .arg(e.inner.elapsedMs / 1000)
                   .arg(e.inner.limitMs / 1000));
        // Until there is a judgement the cell is emptied, so a figure from the point before does
        // not stand under the new one.
        setRow(ch, SdColumn, e.inner.judged ? degrees(e.inner.judged->sd, 3) : QString());
        setRow(ch, SlopeColumn, e.inner.judged ? tr("%1 ℃/分").arg(e.inner.judged->slope, 0, 'f', 3) : QString());
        // With no samples yet there is no mean to show, and the cell keeps what it has.
        if (e.inner.measurement.samples > 0)
            setRow(ch, MeanColumn, degrees(e.inner.measurement.mean, 2));
        break;
    case K::Measured: {
        const Measurement &m = e.inner.measurement;
        setRow(ch, StepColumn, tr("%1: 稳定").arg(stageText(e.stage, e.point)));
        setRow(ch, SdColumn, degrees(m.sd, 3));
        setRow(ch, SlopeColumn, tr("%1 ℃/分").arg(m.slope, 0, 'f', 3));
        setRow(ch, MeanColumn, degrees(m.mean, 2));
        // Chooses the pair of columns: before the adjustment or after it.
        const bool found = e.stage == Stage::AsFound;
        m_pointTable->item(row, found ? FoundColumn : LeftColumn)->setText(degrees(m.mean, 2));
        // The error is reading minus reference: a mean of 50.12 ℃ at 50 ℃ gives 0.12. A correction
        // has the opposite sign.
        m_pointTable->item(row, found ? FoundErrorColumn : LeftErrorColumn)
            ->setText(QString::number(m.mean - e.reference, 'f', 2));
        break;
    }
    default:
        break; // the point's verdict is the run's to give, at the end
    }
}

// The results as the record keeps them: every point of every channel.
void CalibrationPanel::showPoints(const std::vector<ChannelPoints> &outcomes)
{
    const auto degrees = [](double v, int decimals) { return tr("%1 ℃").arg(v, 0, 'f', decimals); };
    // Fail leaves the switch and takes the final return, so any value without a case of its own
    // reads as failed and not as passed.
    const auto decision = [](Decision d) {
        switch (d) {
        case Decision::Pass:
            return tr("合格");
        case Decision::ConditionalPass:
            return tr("有条件合格");
        case Decision::ConditionalFail:
            return tr("有条件不合格");
        case Decision::Fail:
            break;
        }
        return tr("不合格");
    };
    for (const ChannelPoints &c : outcomes) {
        for (size_t i = 0; i < c.points.size(); ++i) {
            const PointResult &p = c.points[i];
            const int row = pointRow(c.channel, i);
            // Each cell is written, with empty text where a measurement is missing, so that live
            // figures do not remain where the outcome has none. A point without an error has no
            // decision and shows its reason instead.
            const auto set = [&](int column, const QString &text) { m_pointTable->item(row, column)->setText(text); };
            set(FoundColumn, p.found ? degrees(p.found->mean, 2) : QString());
            set(FoundErrorColumn, p.found ? QString::number(p.found->mean - p.reference, 'f', 2) : QString());
            set(LeftColumn, p.left ? degrees(p.left->mean, 2) : QString());
            set(LeftErrorColumn, p.left ? QString::number(p.left->mean - p.reference, 'f', 2) : QString());
            set(UncertaintyColumn, p.error ? degrees(p.budget.expanded, 2) : QString());
            set(PointResultColumn, p.error ? decision(p.decision) : reasonText(p.reason));
        }
        // The channel's row ends with why it stopped, if there is a reason, and with the offset
        // the module now holds.
        const QString why = reasonText(c.reason);
        const QString held = heldText(c.held, c.written, c.offsetBefore);
        setRow(c.channel, StepColumn, why.isEmpty() ? held : why + tr(", ") + held);
        setRow(c.channel, ResultColumn,
               c.verdict == Verdict::Pass       ? tr("合格")
                   : c.verdict == Verdict::Fail ? tr("不合格")
                                                : tr("中止"));
    }
}

// Shows a calibration at one temperature, step by step. The outcome is read on Done, where it
// carries the verdict.
void CalibrationPanel::onEvent(const CalibrationEvent &e, const ChannelOutcome &outcome)
{
    const int ch = e.channel;
    const auto degrees = [](double v, int decimals) { return tr("%1 ℃").arg(v, 0, 'f', decimals); };
    switch (e.kind) {
    // The estimate is reference minus mean, rounded to the module's steps: at 25 ℃ with a mean of
    // 24.63 the difference 0.37 becomes 0.4. After a write it is left alone, since the new mean
    // already contains the correction.
    case CalibrationEvent::Kind::Waiting:
        setRow(ch, StepColumn,
               (m_written[size_t(ch)] ? tr("再次等待稳定 %1 / %2 秒") : tr("等待稳定 %1 / %2 秒"))
                   .arg(e.elapsedMs / 1000)
                   .arg(e.limitMs / 1000));
        setRow(ch, SdColumn, e.judged ? degrees(e.judged->sd, 3) : QString());
        setRow(ch, SlopeColumn, e.judged ? tr("%1 ℃/分").arg(e.judged->slope, 0, 'f', 3) : QString());
        if (e.measurement.samples > 0)
            setRow(ch, MeanColumn, degrees(e.measurement.mean, 2));
        // Before the write, what the correction would be if it settled now.
        if (e.measurement.samples > 0 && !m_written[size_t(ch)])
            setRow(ch, CorrectionColumn,
                   tr("≈ %1").arg(degrees(std::round((m_run->settings().reference - e.measurement.mean) * 10) / 10, 1)));
        break;
    case CalibrationEvent::Kind::Measured:
        setRow(ch, StepColumn, tr("稳定"));
        setRow(ch, SdColumn, degrees(e.measurement.sd, 3));
        setRow(ch, SlopeColumn, tr("%1 ℃/分").arg(e.measurement.slope, 0, 'f', 3));
        setRow(ch, MeanColumn, degrees(e.measurement.mean, 2));
        setRow(ch, CorrectionColumn, degrees(e.correction, 1));
        break;
    case CalibrationEvent::Kind::Refused:
        setRow(ch, StepColumn, tr("修正值超出上限, 未写入"));
        break;
    case CalibrationEvent::Kind::Writing:
        // Set when the write begins, so the waits that follow read as "again" and the correction
        // shown stays the one that was written.
        m_written[size_t(ch)] = true;
        setRow(ch, StepColumn, tr("写入偏移 %1").arg(degrees(Degrees(e.offset), 1)));
        break;
    case CalibrationEvent::Kind::ReadBack:
        setRow(ch, StepColumn, tr("已读回 %1").arg(degrees(Degrees(e.offset), 1)));
        break;
    case CalibrationEvent::Kind::SettlingAgain:
        // Deviation and slope are emptied because they describe the readings from before the
        // write.
        setRow(ch, StepColumn, tr("再次等待稳定"));
        setRow(ch, SdColumn, QString());
        setRow(ch, SlopeColumn, QString());
        break;
    case CalibrationEvent::Kind::Done: {
        QString result;
        switch (outcome.verdict) {
        case Verdict::Pass:
            result = tr("合格");
            break;
        case Verdict::Fail:
            result = tr("不合格");
            break;
        case Verdict::Aborted:
            result = tr("中止");
            break;
        }
        // The figures the verdict used, not those of the last wait's start.
        const Measurement &judged = outcome.after ? *outcome.after : outcome.before;
        // A channel that ended without a single sample keeps its cells instead of showing zeros as
        // if measured.
        if (judged.samples > 0) {
            setRow(ch, MeanColumn, degrees(judged.mean, 2));
            setRow(ch, SdColumn, degrees(judged.sd, 3));
            setRow(ch, SlopeColumn, tr("%1 ℃/分").arg(judged.slope, 0, 'f', 3));
        }
        const QString why = reasonText(outcome.reason);
        // The offset held is stated for each verdict: after a failure or a cancel the operator
        // must know whether the old or the new one is in force.
        setRow(ch, StepColumn, why.isEmpty() ? heldText(outcome) : why + tr(", ") + heldText(outcome));
        setRow(ch, ResultColumn, result);
        break;
    }
    }
}

QString CalibrationPanel::heldText(const ChannelOutcome &o) const
{
    return heldText(o.held, o.written, o.before.offset);
}

// Says which offset the module holds as far as is known. With 0 before and 4 written, a held 4
// reads as the new offset 0.4 ℃, 0 as the original one, and 3 is named without either word.
QString CalibrationPanel::heldText(std::optional<int16_t> held, std::optional<int16_t> written, int16_t before) const
{
    // No value means that the module's state could not be confirmed; it must not be shown as zero
    // or as unchanged.
    if (!held)
        return tr("模块的偏移未知, 请读取确认");
    const QString value = tr("%1 ℃").arg(Degrees(*held), 0, 'f', 1);
    // Tested before the old offset, so when the written value equals the former one, it counts as
    // the new one.
    if (written && *held == *written)
        return tr("模块保持新偏移 %1").arg(value);
    if (*held == before)
        return tr("模块保持原偏移 %1").arg(value);
    return tr("模块的偏移为 %1").arg(value);
}

// Empty for None and DryRun, which callers take as "nothing to explain" and then show the held
// offset alone.
QString CalibrationPanel::reasonText(Reason r) const
{
    switch (r) {
    case Reason::None:
    case Reason::DryRun:
        return {};
    case Reason::CorrectionTooLarge:
        return tr("修正值超出上限");
    case Reason::NeverSettled:
        return tr("未能稳定");
    case Reason::NotAtPoint:
        return tr("读数未到达校准点");
    case Reason::NoReadings:
        return tr("在时限内没有读数");
    case Reason::WriteFailed:
        return tr("写入偏移失败");
    case Reason::NotSettledAfterWrite:
        return tr("写入后未能再次稳定");
    case Reason::OffsetIgnored:
        return tr("模块未应用写入的偏移");
    case Reason::OutsideTolerance:
        return tr("修正后超出容差");
    case Reason::ReadBackDiffers:
        return tr("读回的偏移与写入的不同");
    case Reason::LineLost:
        return tr("采集已停止或串口已断开");
    case Reason::Cancelled:
        return tr("已取消");
    }
    // Reached for a value outside the enumerators. The switch has no default, so compilers can
    // warn when a new reason is not handled.
    return {};
}

// Builds the record in a fixed order: outcomes, then form entries and certificate facts, then the
// JSON and the keeper. After that it opens the form again, except for the start button.
void CalibrationPanel::onFinished()
{
    // Asked at the end, so the record names the line and module as they are known now. Without a
    // provider it is an empty source.
    m_source = m_env.source ? m_env.source() : LogSource();
    QStringList held;
    bool cancelled = false;
    records::Record record;
    if (m_run->several()) {
        const std::vector<ChannelPoints> &outcomes = m_run->pointOutcomes();
        record = CalibrationRecord(m_source, m_run->plan(), outcomes);
        showPoints(outcomes);
        for (const ChannelPoints &c : outcomes) {
            held << tr("CH%1 %2").arg(c.channel + 1).arg(heldText(c.held, c.written, c.offsetBefore));
            // One cancelled channel is enough to call the whole run cancelled, unless the record's
            // result is a pass.
            cancelled = cancelled || c.reason == Reason::Cancelled;
        }
    } else {
        const std::vector<ChannelOutcome> &outcomes = m_run->outcomes();
        record = CalibrationRecord(m_source, m_run->settings(), outcomes);
        for (const ChannelOutcome &o : outcomes) {
            held << tr("CH%1 %2").arg(o.channel + 1).arg(heldText(o));
            cancelled = cancelled || o.reason == Reason::Cancelled;
        }
    }
    m_prompt->clear();
    m_confirm->setEnabled(false);
    // The record's time is the start, as kd7263ctl's; the end is said beside it.
    record.time = m_started;
    // The name in the form takes precedence over the logged-in account that RecordOf() put in.
    record.operatorName = m_operator->text().trimmed();
    CertificateFacts facts;
    facts.customer = m_customer->text().trimmed();
    facts.serial = m_serial->text().trimmed();
    facts.referenceName = m_referenceName->text().trimmed();
    facts.referenceCertificate = m_referenceCertificate->text().trimmed();
    facts.referenceDue = m_referenceDue->text().trimmed();
    // The copy taken at the start, not the present selection.
    facts.registered = m_runReference;
    const QDate due = QDate::fromString(facts.referenceDue, Qt::ISODate);
    // Marks an expired reference that was knowingly used: the due date must be valid and past, and
    // the box ticked.
    facts.expiredAllowed = due.isValid() && due < m_started.date() && m_allowExpired->isChecked();
    facts.ambientTemperature = OptionalNumber(m_ambientTemperature->text());
    facts.ambientHumidity = OptionalNumber(m_ambientHumidity->text());
    facts.started = m_started;
    facts.finished = QDateTime::currentDateTimeUtc();
    // Has to come before toJson() and keep() below, or the facts would be missing from both the
    // certificate and the stored record.
    AddCertificateFacts(record.calibration, facts, LaboratoryFile());
    m_record = record.toJson();
    m_keeper->keep(record, records::StoreLocation(), records::DefaultSpoolDir());
    // The overall verdict is taken from the record itself, so the state line cannot disagree with
    // what is stored.
    const bool pass = m_record.value(QLatin1String("result")).toString() == records::ResultName(records::Result::Pass);
    const QString result = pass ? tr("校准合格") : cancelled ? tr("校准已取消") : tr("校准未通过");
    // Two lines: the result with each channel's offset, and below it the state of saving, which
    // onKept() replaces.
    m_summary = tr("%1: %2").arg(result, held.join(tr("; "))) + QLatin1Char('\n') + tr("正在保存记录…");
    setState(m_summary);
    m_cancel->setEnabled(false);
    m_export->setEnabled(true);
    updateCriterion();
    // This opens every entry without distinction. updateAdjustChoices() and chooseRegistered()
    // must follow, to lock the single reference when points are given and the reference fields
    // when a registered one is chosen.
    for (QWidget *w : entries())
        w->setEnabled(true);
    for (QCheckBox *b : m_channels)
        b->setEnabled(true);
    updateAdjustChoices();
    chooseRegistered();
}

// The second half of finishing: says where the record went and allows the next run.
void CalibrationPanel::onKept(const records::Kept &k)
{
    const QString said = KeptText(k);
    // Keeps the first line, the result, and puts the keeper's answer in place of "saving".
    m_summary = m_summary.section(QLatin1Char('\n'), 0, 0) + QLatin1Char('\n') + said;
    setState(m_summary);
    // A new run waits until this one's record is kept.
    m_start->setEnabled(true);
}

void CalibrationPanel::chooseCertificate()
{
    // There is no record before the first run or since a new one began.
    if (m_record.isEmpty())
        return;
    const QString caption = tr("导出证书");
    const QString start = QDir::home().filePath(report::CertificateFileName(m_record));
    const QString filter = tr("PDF 文件 (*.pdf)");
    // The caller can supply its own way of choosing a file; an empty path means that the user gave
    // up.
    if (m_env.chooseFile) {
        const QString path = m_env.chooseFile(this, caption, start, filter);
        if (!path.isEmpty())
            exportCertificate(path);
        return;
    }
    // Not modal: the dialog waits while sampling goes on.
    auto *dialog = new QFileDialog(this, caption, start, filter);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QStringLiteral("pdf"));
    // The dialog outlives this method and nobody keeps its pointer, so it deletes itself when
    // closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::NonModal);
    connect(dialog, &QFileDialog::fileSelected, this, &CalibrationPanel::exportCertificate);
    dialog->show();
}

// Writes the last record as a certificate and reports the outcome both to the caller and in the
// state line.
bool CalibrationPanel::exportCertificate(const QString &path)
{
    QString why;
    int systemError = 0;
    if (!report::WriteCertificate(m_record, path, &why, &systemError)) {
        // The system's reason in the window's language.
        if (systemError)
            why = SystemReason(systemError, InstalledLanguage());
        // The message is added to m_summary for display without being stored there, so a second
        // export replaces the first one's line.
        setState(m_summary + QLatin1Char('\n') + tr("无法写入证书: %1").arg(why));
        return false;
    }
    setState(m_summary + QLatin1Char('\n') + tr("证书已保存: %1").arg(QDir::toNativeSeparators(path)));
    return true;
}

// What start() locks and onFinished() opens again. The channel boxes and m_adjustAt are handled
// apart from it, and a new entry that goes into the record belongs here.
std::vector<QWidget *> CalibrationPanel::entries() const
{
    return {m_registeredReference,
            m_refreshReferences,
            m_reference,
            m_points,
            m_referenceU,
            m_referenceK,
            m_referenceDrift,
            m_rule,
            m_tolerance,
            m_operator,
            m_customer,
            m_serial,
            m_referenceName,
            m_referenceCertificate,
            m_referenceDue,
            m_allowExpired,
            m_ambientTemperature,
            m_ambientHumidity};
}

// The caller's file if one was given, else the program's default store; remember() and recall()
// must both go through it.
QString CalibrationPanel::settingsFile() const
{
    return m_env.settingsFile.isEmpty() ? DefaultSettingsStore(QStringLiteral("kd7263-tool")) : m_env.settingsFile;
}

// The entries of the last run, for the next one: the bench's user calibrates
// for the same customer against the same reference all day.
void CalibrationPanel::remember() const
{
    // The group set here and the "calibration/" prefix in recall() name the same place, so they
    // have to change together.
    const std::unique_ptr<QSettings> s = OpenSettings(settingsFile());
    s->beginGroup(QStringLiteral("calibration"));
    for (const QLineEdit *e : {m_operator, m_customer, m_serial, m_referenceName, m_referenceCertificate,
                               m_referenceDue, m_ambientTemperature, m_ambientHumidity})
        s->setValue(e->objectName(), e->text());
    s->setValue(QStringLiteral("calReference"), m_reference->value());
    s->setValue(QStringLiteral("calTolerance"), m_tolerance->value());
    s->setValue(m_points->objectName(), m_points->text());
    // The reference's id is saved, not its position, since the list can differ next time.
    s->setValue(m_registeredReference->objectName(), m_registeredReference->currentData());
    s->setValue(m_adjustAt->objectName(), m_adjustAt->currentData());
    s->setValue(m_rule->objectName(), m_rule->currentData());
    for (const QDoubleSpinBox *b : {m_referenceU, m_referenceK, m_referenceDrift})
        s->setValue(b->objectName(), b->value());
}

// Restores what remember() saved; missing keys leave the defaults or empty fields.
void CalibrationPanel::recall()
{
    const std::unique_ptr<QSettings> s = OpenSettings(settingsFile());
    const QString group = QStringLiteral("calibration/");
    for (QLineEdit *e : {m_operator, m_customer, m_serial, m_referenceName, m_referenceCertificate, m_referenceDue,
                         m_ambientTemperature, m_ambientHumidity})
        e->setText(s->value(group + e->objectName()).toString());
    // The logged-in account is a suggestion for an empty field and does not replace a saved
    // operator.
    if (m_operator->text().isEmpty())
        m_operator->setText(records::LoggedInAccount().name);
    m_reference->setValue(s->value(group + QStringLiteral("calReference"), DefaultReference).toDouble());
    m_tolerance->setValue(s->value(group + QStringLiteral("calTolerance"), DefaultTolerance).toDouble());
    // Must come before the adjustment is selected below: setting the text fires textChanged, and
    // updateAdjustChoices() then fills in the points to choose from.
    m_points->setText(s->value(group + m_points->objectName()).toString());
    // The references are not listed yet, so the id waits here until onReferencesListed() can
    // select it.
    m_wantedReference = s->value(group + m_registeredReference->objectName()).toString();
    m_adjustAt->setCurrentIndex(
        std::max(0, m_adjustAt->findData(s->value(group + m_adjustAt->objectName()).toString())));
    // A number that matches no rule gives -1 and falls back to the first item, simple acceptance.
    m_rule->setCurrentIndex(std::max(0, m_rule->findData(s->value(group + m_rule->objectName()).toInt())));
    m_referenceU->setValue(s->value(group + m_referenceU->objectName(), 0.0).toDouble());
    m_referenceK->setValue(s->value(group + m_referenceK->objectName(), DefaultCoverage).toDouble());
    m_referenceDrift->setValue(s->value(group + m_referenceDrift->objectName(), 0.0).toDouble());
}

void CalibrationPanel::closeEvent(QCloseEvent *event)
{
    // Closing stops a run as its cancel does; the outcome shows when the
    // panel opens again.
    if (running())
        m_run->cancel();
    event->accept();
}

} // namespace kd
