/*
 * Builds and runs the live window: controls on top, then the chart, a statistics table and a
 * status line, fed by a recorder that polls, keeps the sample ring and writes the log. What the
 * user does goes to the recorder or the plot, and the recorder's signals come back to the slots
 * here. A new sample just marks the window dirty; a timer later turns that into a full redraw or a
 * cheaper text update. The table's span figures come from the trace the plot made last, so the
 * plot has to be redrawn before they are read. m_stateText keeps the plain state, so that a hint
 * can be shown after it and dropped again.
 */
#include "liveview.h"

#include "language.h"

#include "calibrationpanel.h"
#include "liveplot.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kd {

namespace {
// A choice in the span box: the caption is translated when the box is filled, and the length
// travels as the item's data, so the slot needs no lookup here.
struct Span
{
    const char *caption;
    qint64 ms;
};
// Captions in the translation context of LiveView.
constexpr Span Spans[] = {{QT_TRANSLATE_NOOP("kd::LiveView", "1 分钟"), 60'000},
                          {QT_TRANSLATE_NOOP("kd::LiveView", "10 分钟"), 600'000},
                          {QT_TRANSLATE_NOOP("kd::LiveView", "1 小时"), 3'600'000},
                          {QT_TRANSLATE_NOOP("kd::LiveView", "6 小时"), 21'600'000},
                          {QT_TRANSLATE_NOOP("kd::LiveView", "24 小时"), 86'400'000}};
// An index into Spans, so 1 is the 10 minutes entry; reordering the table changes the default.
constexpr int DefaultSpan = 1;
constexpr int DefaultSettleSeconds = 60;

// Gives back the pointer it got, with its own type, so a widget can be made, named and stored in
// one expression. The name is decoded as Latin-1, so it has to stay within that.
template <class W> W *named(W *w, const char *name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}
} // namespace

// The order matters: build() hands the recorder's ring to the plot and wires boxes to its poller,
// so the recorder comes first, and the calls after the connects write to widgets that build()
// makes. Qt::Window keeps this a window of its own even with a parent.
LiveView::LiveView(const LiveViewEnv &env, QWidget *parent) : QWidget(parent, Qt::Window), m_env(env)
{
    setObjectName(QStringLiteral("liveView"));
    setWindowTitle(tr("实时曲线"));
    m_recorder = new LiveRecorder(m_env.session, m_env.makeTimer, m_env.line, m_env.hooks.wallClock, this);
    m_redraw = m_env.makeTimer(this);
    m_redraw->setObjectName(QStringLiteral("liveRedraw"));
    // Off until sampling runs; setControlsRunning() switches it from then on.
    m_redraw->setEnabled(false);
    m_redraw->setInterval(RedrawMs);
    build();

    connect(m_recorder, &LiveRecorder::started, this, &LiveView::onStarted);
    connect(m_recorder, &LiveRecorder::sampled, this, &LiveView::onSample);
    connect(m_recorder, &LiveRecorder::stopped, this, &LiveView::onStopped);
    connect(m_recorder, &LiveRecorder::intervalChanged, this, &LiveView::onIntervalChanged);
    connect(m_recorder, &LiveRecorder::identityChanged, this, &LiveView::updateNames);
    connect(m_recorder, &LiveRecorder::logReport, this, &LiveView::onLogReport);
    connect(m_redraw, &Timer::tick, this, [this] {
        // At a long span a sample moves the plot by less than a pixel: the
        // redraw waits until it would show.
        if (!m_dirty || !isVisible())
            return;
        // At 24 hours over 900 pixels a column stands for 96 s, so at a sample a second about 96
        // samples go by between two redraws; the ticks between them take the short path below.
        if (m_plot->behind()) {
            refresh();
            return;
        }
        // Cleared on this path too, or later ticks would repeat the work with no new sample. The
        // span's figures may wait for the next redraw, as they come from the trace.
        m_dirty = false;
        updateCounts();
        // Paused, the plot and its span's figures hold; whether a series has
        // settled still follows the samples.
        if (m_plot->following())
            updateLast();
        else
            updateStats();
    });
    // The slots were connected just now, so the first texts and button states are set by direct
    // calls.
    onIntervalChanged(m_recorder->poller().effectiveIntervalMs());
    updateNames();
    setControlsRunning(false);
    resize(1000, 700);
}

// The recorder has this window as its parent and so goes in QWidget's destructor, when LiveView's
// own members are already gone. A signal it sent then would run a slot on them, hence the
// disconnect here.
LiveView::~LiveView()
{
    // The recorder ends its log as it goes, with nothing left to show it.
    m_recorder->disconnect(this);
}

// Most starting values are set before the connects, so they run no slots; where the plot has to
// know one, it is told by hand further down.
void LiveView::build()
{
    auto *layout = new QVBoxLayout(this);

    auto *poll = new QHBoxLayout();
    poll->addWidget(new QLabel(tr("站地址"), this));
    m_station = named(new QSpinBox(this), "liveStation");
    m_station->setRange(0, MaxStation);
    m_station->setValue(1);
    m_station->setToolTip(tr("0 为广播地址, 线上只能有一个模块"));
    poll->addWidget(m_station);
    poll->addWidget(new QLabel(tr("间隔"), this));
    m_interval = named(new QSpinBox(this), "liveInterval");
    m_interval->setRange(LivePoller::MinIntervalMs, LivePoller::MaxIntervalMs);
    m_interval->setSingleStep(100);
    m_interval->setSuffix(tr(" ms"));
    m_interval->setValue(LivePoller::DefaultIntervalMs);
    poll->addWidget(m_interval);
    m_effective = named(new QLabel(this), "liveEffective");
    poll->addWidget(m_effective);
    m_resistance = named(new QCheckBox(tr("电阻"), this), "liveResistance");
    m_resistance->setToolTip(tr("每次采集同时读取四个通道的电阻值"));
    poll->addWidget(m_resistance);
    poll->addStretch();
    m_startStop = named(new QPushButton(tr("开始"), this), "liveStart");
    m_pause = named(new QPushButton(tr("暂停"), this), "livePause");
    m_pause->setCheckable(true);
    m_logButton = named(new QPushButton(tr("记录"), this), "liveLog");
    m_logButton->setCheckable(true);
    m_hourly = named(new QCheckBox(tr("每小时新文件"), this), "liveHourly");
    auto *png = named(new QPushButton(tr("导出图片"), this), "liveExportPng");
    auto *csv = named(new QPushButton(tr("导出数据"), this), "liveExportCsv");
    auto *calibrate = named(new QPushButton(tr("校准"), this), "liveCalibrate");
    // The casts give the braced list one element type; with mixed pointer types the loop would not
    // compile.
    for (QWidget *w :
         {static_cast<QWidget *>(m_startStop), static_cast<QWidget *>(m_pause), static_cast<QWidget *>(m_logButton),
          static_cast<QWidget *>(m_hourly), static_cast<QWidget *>(png), static_cast<QWidget *>(csv),
          static_cast<QWidget *>(calibrate)})
        poll->addWidget(w);
    layout->addLayout(poll);

    auto *show = new QHBoxLayout();
    show->addWidget(new QLabel(tr("显示范围"), this));
    m_span = named(new QComboBox(this), "liveSpan");
    for (const Span &s : Spans)
        m_span->addItem(tr(s.caption), s.ms);
    show->addWidget(m_span);
    m_auto = named(new QCheckBox(tr("自动缩放"), this), "liveAuto");
    m_auto->setChecked(true);
    show->addWidget(m_auto);
    show->addWidget(new QLabel(tr("最低"), this));
    m_lo = named(new QDoubleSpinBox(this), "liveMin");
    show->addWidget(m_lo);
    show->addWidget(new QLabel(tr("最高"), this));
    m_hi = named(new QDoubleSpinBox(this), "liveMax");
    show->addWidget(m_hi);
    for (QDoubleSpinBox *b : {m_lo, m_hi}) {
        b->setRange(-300, 2000);
        b->setDecimals(1);
        b->setSuffix(tr(" ℃"));
    }
    m_lo->setValue(0);
    m_hi->setValue(50);
    show->addSpacing(20);
    show->addWidget(new QLabel(tr("稳定判据: 时间"), this));
    m_settleSeconds = named(new QSpinBox(this), "liveSettleSeconds");
    m_settleSeconds->setRange(1, 3600);
    m_settleSeconds->setSuffix(tr(" 秒"));
    m_settleSeconds->setValue(DefaultSettleSeconds);
    show->addWidget(m_settleSeconds);
    // The settle rule's limits, in hundredths.
    const auto limit = [&](const QString &label, const char *name, const QString &suffix, double value) {
        show->addWidget(new QLabel(label, this));
        auto *box = named(new QDoubleSpinBox(this), name);
        // Range and decimals come before the value, as setValue() rounds and clamps to them: a
        // default of 0.004 would end up as 0.01.
        box->setRange(0.01, 100);
        box->setDecimals(2);
        box->setSingleStep(0.01);
        box->setSuffix(suffix);
        box->setValue(value);
        show->addWidget(box);
        return box;
    };
    m_maxSd = limit(tr("标准差 ≤"), "liveMaxSd", tr(" ℃"), SettleRule::DefaultMaxSd);
    m_maxSlope = limit(tr("斜率 ≤"), "liveMaxSlope", tr(" ℃/分"), SettleRule::DefaultMaxSlope);
    show->addStretch();
    layout->addLayout(show);

    m_plot = new LivePlot(m_recorder->model().ring(), this);
    m_plot->setMinimumHeight(360);
    layout->addWidget(m_plot, 1);
    m_readout = named(new QLabel(this), "liveReadout");
    // Keeps a line's height while the label is empty, so the first hover does not shift the table
    // below it.
    m_readout->setMinimumHeight(m_readout->fontMetrics().height());
    layout->addWidget(m_readout);

    // The row number is the series index throughout: channels first, the module last.
    m_stats = named(new QTableWidget(SeriesCount, Columns, this), "liveStats");
    // Units beside the captions: the same in either language.
    const QString degrees = QStringLiteral(" (℃)");
    m_stats->setHorizontalHeaderLabels({tr("通道"), tr("最新") + degrees, tr("最小") + degrees, tr("最大") + degrees,
                                        tr("平均") + degrees, tr("标准差") + degrees, tr("稳定"),
                                        tr("电阻") + QStringLiteral(" (Ω)")});
    m_stats->verticalHeader()->hide();
    m_stats->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_stats->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // "Module temperature" on one line in either language.
    m_stats->setWordWrap(false);
    m_stats->horizontalHeader()->setSectionResizeMode(NameColumn, QHeaderView::ResizeToContents);
    // The items are made up front because the update methods and statsCell() use item() without a
    // null check, and a QTableWidget returns null for a cell that was not set.
    for (int r = 0; r < SeriesCount; ++r)
        for (int c = 0; c < Columns; ++c)
            m_stats->setItem(r, c, new QTableWidgetItem());
    // Sized to its rows, so the table needs no scrolling and the spare height of the window goes
    // to the plot, which has the stretch.
    m_stats->setFixedHeight(m_stats->horizontalHeader()->sizeHint().height()
                            + SeriesCount * m_stats->verticalHeader()->defaultSectionSize() + 4);
    layout->addWidget(m_stats);

    auto *status = new QHBoxLayout();
    m_state = named(new QLabel(this), "liveState");
    m_counts = named(new QLabel(this), "liveCounts");
    m_counts->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_logState = named(new QLabel(this), "liveLogState");
    m_logState->setWordWrap(true);
    status->addWidget(m_state);
    status->addWidget(m_logState, 1);
    status->addWidget(m_counts);
    layout->addLayout(status);

    connect(m_startStop, &QPushButton::clicked, this, [this] {
        if (polling())
            stopSampling();
        else
            startSampling();
    });
    // The refresh on resuming moves the chart to the newest sample at once; waiting for the timer
    // would not do, as it is off when sampling has stopped.
    connect(m_pause, &QPushButton::toggled, this, [this](bool paused) {
        m_pause->setText(paused ? tr("继续") : tr("暂停"));
        m_plot->setFollowing(!paused);
        refresh();
    });
    // clicked, not toggled: setControlsRunning() calls setChecked(), which emits toggled and would
    // start or stop a log by itself.
    connect(m_logButton, &QPushButton::clicked, this, &LiveView::toggleLog);
    connect(png, &QPushButton::clicked, this, &LiveView::exportPng);
    connect(csv, &QPushButton::clicked, this, &LiveView::exportCsv);
    connect(calibrate, &QPushButton::clicked, this, &LiveView::openCalibration);
    // Both settings reach the poller while it runs as well. The interval it can really keep comes
    // back through intervalChanged.
    connect(m_interval, &QSpinBox::valueChanged, &m_recorder->poller(), &LivePoller::setIntervalMs);
    connect(m_resistance, &QCheckBox::toggled, &m_recorder->poller(), &LivePoller::setResistance);
    connect(m_span, &QComboBox::currentIndexChanged, this, [this] {
        m_plot->setSpanMs(m_span->currentData().toLongLong());
        refresh();
    });
    // Adding the first item made index 0 current before the connect, so going to 1 is a change and
    // runs the slot: setSpanMs(600000), then a refresh. That refresh touches the plot, the table
    // and the count label, so this has to stay below their creation.
    m_span->setCurrentIndex(DefaultSpan);
    connect(m_auto, &QCheckBox::toggled, this, [this](bool on) {
        m_lo->setEnabled(!on);
        m_hi->setEnabled(!on);
        m_plot->setAutoScale(on);
        refresh();
    });
    // The check box was ticked before its slot was connected, so the limit boxes are disabled by
    // hand to match.
    m_lo->setEnabled(false);
    m_hi->setEnabled(false);
    for (QDoubleSpinBox *b : {m_lo, m_hi})
        connect(b, &QDoubleSpinBox::valueChanged, this, [this] {
            m_plot->setFixedRange(m_lo->value(), m_hi->value());
            refresh();
        });
    // Gives the plot 0 to 50 now, so that turning auto scaling off uses the boxes' values even if
    // neither was edited.
    m_plot->setFixedRange(m_lo->value(), m_hi->value());
    // A changed limit judges the samples in the ring again at once; the chart does not depend on
    // it and is not redrawn.
    connect(m_settleSeconds, &QSpinBox::valueChanged, this, &LiveView::updateStats);
    connect(m_maxSd, &QDoubleSpinBox::valueChanged, this, &LiveView::updateStats);
    connect(m_maxSlope, &QDoubleSpinBox::valueChanged, this, &LiveView::updateStats);
    connect(m_plot, &LivePlot::hovered, m_readout, &QLabel::setText);
}

bool LiveView::polling() const
{
    return m_recorder->running();
}

// The box clamps the number to 0..MaxStation. The poller gets it at the next startSampling(), not
// now.
void LiveView::setStation(int station)
{
    m_station->setValue(station);
}

// Unlike the station, a changed interval goes to the poller at once, through the box's
// valueChanged.
void LiveView::setIntervalMs(int ms)
{
    m_interval->setValue(ms);
}

// Brings the controls in line with the recorder. `running` decides the start button, the station
// box and the redraw timer; the log's controls ask the recorder, so this has to be called after a
// change to the log too.
void LiveView::setControlsRunning(bool running)
{
    m_startStop->setText(running ? tr("停止") : tr("开始"));
    // Left in the station box, the focus would pass to the interval box and
    // its cursor would repaint it twice a second for as long as sampling goes.
    if (running && (!focusWidget() || focusWidget() == m_station))
        m_startStop->setFocus();
    // The poller is given the station at the start, so an edit in between would show a station
    // that is not the one polled.
    m_station->setEnabled(!running);
    // The log's columns follow the choice made when it opened.
    m_resistance->setEnabled(!m_recorder->logOpen());
    m_hourly->setEnabled(!m_recorder->logAsked());
    m_logButton->setChecked(m_recorder->logAsked());
    // While this timer is off, onSample() updates the counts itself.
    m_redraw->setEnabled(running);
}

// Hands the boxes' values to the poller, then starts, with a log if a path is given. While
// sampling runs the call does nothing, the path included: use startLog() then. If start() gives
// false, the state text and the controls are left as they are.
void LiveView::startSampling(const QString &logPath, bool hourly)
{
    if (polling())
        return;
    // Without a path, `hourly` says nothing about what the user wants, so the box keeps its
    // choice.
    if (!logPath.isEmpty())
        m_hourly->setChecked(hourly);
    m_recorder->poller().setStation(uint8_t(m_station->value()));
    m_recorder->poller().setIntervalMs(m_interval->value());
    m_recorder->poller().setResistance(m_resistance->isChecked());
    if (!m_recorder->start(logPath, hourly))
        return;
    m_stateText = tr("正在读取模块信息…");
    m_state->setText(m_stateText);
    setControlsRunning(true);
}

// The text and the buttons change in onStopped(), once the recorder reports the stop and its
// reason.
void LiveView::stopSampling()
{
    m_recorder->stop();
}

// The second stage of a start: startSampling() has shown that the module is being read, and this
// replaces that text and takes the channel names from the identity the poller now holds.
void LiveView::onStarted()
{
    updateNames();
    m_stateText = tr("采集中");
    m_state->setText(m_stateText);
    setControlsRunning(true);
}

// Works with or without sampling. The controls are brought in line whether or not the file could
// be opened; the outcome is told through onLogReport().
void LiveView::startLog(const QString &path, bool hourly)
{
    m_recorder->startLog(path, hourly);
    setControlsRunning(polling());
}

namespace {
// The file and the system's reason in the window's language.
QString detail(const LogReport &r)
{
    // Without an error number or a file there is nothing to put together, so the report's own text
    // is used.
    if (r.systemError == 0 || r.file.isEmpty())
        return r.detail;
    // Both texts go into a single arg() call, which replaces them in one pass. With chained calls,
    // a path holding "%2" would be taken for a place marker.
    return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(r.file),
                                        SystemReason(r.systemError, InstalledLanguage()));
}
} // namespace

void LiveView::onLogReport(const LogReport &r)
{
    switch (r.kind) {
    case LogReport::Kind::Opened:
    case LogReport::Kind::Closed:
        // Clears a message left by an earlier log.
        setLogState({});
        break;
    case LogReport::Kind::NotOpened:
        setLogState(tr("无法写入记录文件: %1").arg(detail(r)), true);
        break;
    case LogReport::Kind::Failing:
        // Said once a failing spell; the samples stay in the ring meanwhile.
        setLogState(tr("记录文件写入失败, 采集继续, 样本保存在内存中: %1").arg(detail(r)), r.first);
        break;
    case LogReport::Kind::Reopened:
        setLogState(tr("记录文件已被删除, 已重新创建: %1").arg(r.detail), true);
        break;
    case LogReport::Kind::Recovered:
        // tr() fills %n with r.rows and picks the plural form of the translation. This goes to the
        // label without a notice.
        setLogState(tr("记录已恢复, %n 行未写入 (文件中已注明)", nullptr, r.rows));
        break;
    }
}

// The label takes the text in any case, and an empty one clears it. A notice already on screen is
// neither changed nor closed by a text that does not ask for one.
void LiveView::setLogState(const QString &text, bool notify)
{
    m_logState->setText(text);
    if (!notify || text.isEmpty())
        return;
    // Not modal: sampling and the window go on while it is up.
    if (!m_notice) {
        // Made at the first need and used again, so repeated trouble changes the text of one box
        // instead of piling up boxes.
        m_notice = new QMessageBox(QMessageBox::Warning, windowTitle(), QString(), QMessageBox::Ok, this);
        m_notice->setObjectName(QStringLiteral("liveNotice"));
        m_notice->setWindowModality(Qt::NonModal);
    }
    m_notice->setText(text);
    m_notice->show();
}

QString LiveView::logState() const
{
    return m_logState->text();
}

void LiveView::stopLog()
{
    m_recorder->stopLog();
    setControlsRunning(polling());
}

QString LiveView::logFile() const
{
    return m_recorder->logFile();
}

// The click has already flipped the checkable button, so the recorder, not the button, says
// whether a log is on. All three ways out end in setControlsRunning(), which sets the button right
// again, after a cancelled file choice too.
void LiveView::toggleLog()
{
    if (m_recorder->logAsked()) {
        stopLog();
        return;
    }
    const QString path = choose(tr("记录到文件"), QStringLiteral("kd7263-live.csv"), tr("CSV 文件 (*.csv)"));
    if (path.isEmpty()) {
        setControlsRunning(polling());
        return;
    }
    startLog(path, m_hourly->isChecked());
}

// With the timer off or the window hidden no tick would show the counts, so they are written here;
// the chart and the table then wait for a refresh, such as the one in showEvent().
void LiveView::onSample()
{
    m_dirty = true;
    // Shown at the redraw timer's pace, not each sample's: at 100 ms the
    // repaints would cost more than the sampling.
    if (!m_redraw->isEnabled() || !isVisible())
        updateCounts();
}

void LiveView::onStopped(LivePoller::Stop why)
{
    switch (why) {
    case LivePoller::Stop::Asked:
        m_stateText = tr("已停止");
        break;
    case LivePoller::Stop::PortNotOpen:
        m_stateText = tr("串口未打开");
        break;
    case LivePoller::Stop::PortClosed:
        m_stateText = tr("串口已关闭, 采集已停止");
        break;
    case LivePoller::Stop::LineLost:
        m_stateText = tr("串口已断开, 采集已停止");
        break;
    }
    m_state->setText(m_stateText);
    setControlsRunning(false);
    // The redraw timer is off by now, so samples that came after its last tick would stay unseen
    // without this.
    refresh();
}

// `ms` is the interval in use, which can be longer than the one asked for: asked 100 and given
// 180, the label says 180 ms and adds that this is the shortest at the present baud rate.
void LiveView::onIntervalChanged(int ms)
{
    QString text = tr("实际 %1 ms").arg(ms);
    if (ms > m_recorder->poller().intervalMs())
        text += tr(" (此波特率下最短)");
    m_effective->setText(text);
}

// Legend and table get the same texts, so they agree. The sensor type is part of a channel's name,
// which is why this runs again when the identity changes; index 0 reads "CH1".
void LiveView::updateNames()
{
    std::array<QString, SeriesCount> names;
    const ModuleIdentity &id = m_recorder->poller().identity();
    for (int c = 0; c < ChannelCount; ++c)
        names[size_t(c)] = tr("CH%1 %2").arg(c + 1).arg(id.typeName(c));
    names[ModuleSeries] = tr("模块温度");
    m_plot->setNames(names);
    for (int r = 0; r < SeriesCount; ++r)
        m_stats->item(r, NameColumn)->setText(names[size_t(r)]);
}

// The hint is put after m_stateText for display and not stored, so the plain text returns once the
// count falls below NoReplyHintAfter or polling ends.
void LiveView::updateCounts()
{
    const LivePoller &poller = m_recorder->poller();
    setCounts(tr("样本 %1  无应答 %2").arg(poller.samples()).arg(poller.missed()));
    // Reply after reply missing: most often a wrong rate or station.
    const int unanswered = m_recorder->unanswered();
    if (unanswered >= NoReplyHintAfter && polling())
        m_state->setText(m_stateText + tr(" — 连续 %1 次无应答, 请检查波特率和站地址").arg(unanswered));
    else
        m_state->setText(m_stateText);
}

void LiveView::setCounts(const QString &text)
{
    // A label that may change size makes the whole window lay itself out
    // again at each new text; a fixed size that grows only when the text
    // needs it (a digit more) keeps a new count to a repaint of the label.
    // Digits are as wide as each other: only a longer text is measured.
    if (text.size() > m_counts->text().size()) {
        const QFontMetrics fm = m_counts->fontMetrics();
        // Measured as the label measures itself, the fallback font of the
        // Chinese included.
        const QSize lines = fm.boundingRect(QRect(0, 0, 4000, 2000), Qt::AlignLeft | Qt::AlignTop, text).size();
        const QMargins m = m_counts->contentsMargins();
        // margin() is the width on one side, so it counts twice in either direction.
        const int margin = 2 * m_counts->margin();
        const QSize needed = lines + QSize(m.left() + m.right() + margin, m.top() + m.bottom() + margin);
        const QSize now = m_counts->size();
        // Minimum and maximum differ until the first setFixedSize(), so the first text fixes the
        // size. The width gets two digits to spare: fixed at a count of 99, the label still holds
        // 100 and 1000, and grows again at 10000.
        if (m_counts->minimumSize() != m_counts->maximumSize() || needed.width() > now.width()
            || needed.height() > now.height())
            m_counts->setFixedSize(needed.width() + 2 * fm.horizontalAdvance(QLatin1Char('0')), needed.height());
    }
    m_counts->setText(text);
}

// The full update, used by the timer and also directly at a pause, a change of span or scale, a
// stop and a show. While paused, it draws the held span again.
void LiveView::refresh()
{
    m_dirty = false;
    updateCounts();
    m_plot->redraw();
    updateStats();
}

// Takes the newest sample straight from the ring, so it is right between redraws too. Values are
// whole tenths: 253 shows as "25.3". With an empty ring the cells stay as updateStats() left them.
void LiveView::updateLast()
{
    if (m_recorder->model().ring().empty())
        return;
    // A series without a value says why.
    const Sample newest = m_recorder->model().ring().newest();
    for (int r = 0; r < SeriesCount; ++r) {
        const ValueState state = newest.state[size_t(r)];
        m_stats->item(r, LastColumn)
            ->setText(state == ValueState::Value ? QString::number(newest.tenths[size_t(r)] / 10.0, 'f', 1)
                                                 : LivePlot::StateWord(state));
    }
}

// The columns have different sources: minimum to standard deviation cover the span drawn last, the
// settled state is judged on the ring over the rule's own window, and the resistance is that of
// the newest sample.
void LiveView::updateStats()
{
    const Trace &t = m_plot->trace();
    const SampleRing &ring = m_recorder->model().ring();
    // The box holds seconds and the rule takes milliseconds: 60 becomes 60000.
    const qint64 window = qint64(m_settleSeconds->value()) * 1000;
    const QString none = tr("—");
    for (int r = 0; r < SeriesCount; ++r) {
        const SeriesStats &s = t[size_t(r)].stats;
        const auto cell = [&](int column, const QString &text) { m_stats->item(r, column)->setText(text); };
        const bool any = s.count > 0;
        // The last value within the drawn span. While following, updateLast() writes the newest
        // sample over it at the end; while paused it stays.
        cell(LastColumn, any ? QString::number(s.last, 'f', 1) : QString());
        // An empty ring leaves the cells blank; a dash means there are samples, but no figure for
        // this series.
        const QString empty = ring.empty() ? QString() : none;
        cell(MinColumn, any ? QString::number(s.min, 'f', 1) : empty);
        cell(MaxColumn, any ? QString::number(s.max, 'f', 1) : empty);
        cell(MeanColumn, any ? QString::number(s.mean, 'f', 2) : empty);
        cell(SdColumn, any ? QString::number(s.sd, 'f', 3) : empty);
        QString settled = empty;
        switch (CheckSettled(ring, r, SettleRule{window, m_maxSd->value(), m_maxSlope->value()}).settled) {
        case Settling::Yes:
            settled = tr("稳定");
            break;
        case Settling::No:
            settled = tr("未稳定");
            break;
        case Settling::Unknown:
            break;
        }
        cell(SettledColumn, settled);
        // The order of the tests counts: the module's row is past the channels, so it must not
        // reach ohms[], and newest() is asked after the ring is known to hold a sample.
        const bool ohms = r < ChannelCount && !ring.empty() && ring.newest().hasOhms;
        cell(OhmsColumn, ohms ? QString::number(ring.newest().ohms[size_t(r)]) : empty);
    }
    if (m_plot->following())
        updateLast();
}

// The plain state, without the no-reply hint that the label may show.
QString LiveView::stateText() const
{
    return m_stateText;
}

QString LiveView::statsCell(int row, int column) const
{
    return m_stats->item(row, column)->text();
}

// Asks where to save, starting in the home directory with the suggested name; a chooseFile hook,
// if set, takes the dialog's place. The callers take an empty path as cancelled and write nothing.
QString LiveView::choose(const QString &caption, const QString &suggested, const QString &filter)
{
    const QString start = QDir::home().filePath(suggested);
    if (m_env.hooks.chooseFile)
        return m_env.hooks.chooseFile(this, caption, start, filter);
    return QFileDialog::getSaveFileName(this, caption, start, filter);
}

void LiveView::exportPng()
{
    const QString path = choose(tr("导出图片"), QStringLiteral("kd7263-live.png"), tr("PNG 图片 (*.png)"));
    if (path.isEmpty())
        return;
    // The format is named, so the picture is a PNG whatever suffix the user typed.
    if (!exportImage().save(path, "PNG"))
        m_env.messages.show(this, tr("无法保存图片:\n%1").arg(path), MessageBoxes::Icon::Warning);
}

// The time range is that of the span drawn last, so the heading fits the picture even while
// paused.
QStringList LiveView::exportTitle() const
{
    const LogSource src = m_recorder->source();
    const auto local = [](qint64 ms) {
        return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    };
    const qint64 now = m_recorder->now();
    // The ID is optional; without one the title shows "?".
    const std::optional<uint16_t> id = src.identity.id;
    return {tr("KD7263 实时曲线  模块 ID %1  站地址 %2")
                .arg(id ? QString::number(*id) : QStringLiteral("?"))
                .arg(src.station),
            tr("端口 %1  %2 bit/s %3").arg(src.port, QString::number(src.rate), src.framing),
            tr("时间范围 %1 至 %2").arg(local(m_plot->spanStart()), local(m_plot->spanEnd())),
            tr("导出时间 %1").arg(local(now))};
}

// Puts the title lines above a grab of the plot. With a font height and line spacing of 20, the
// margin is 10 and the four lines need 4 * 20 + 2 * 10 = 100 pixels, so the plot starts at y =
// 100.
QImage LiveView::exportImage() const
{
    const QPixmap plot = m_plot->grab();
    const QStringList title = exportTitle();
    const QFontMetrics fm(font());
    const int margin = fm.height() / 2;
    const int head = int(title.size()) * fm.lineSpacing() + 2 * margin;
    QImage image(plot.width(), plot.height() + head, QImage::Format_RGB32);
    // A new QImage holds undefined pixels, so the background is filled before anything is drawn.
    image.fill(Qt::white);
    QPainter p(&image);
    p.setFont(font());
    p.setPen(Qt::black);
    // drawText() takes the baseline, hence the ascent: with a margin of 10, an ascent of 16 and a
    // spacing of 20, the first lines sit at 26 and 46.
    for (int i = 0; i < title.size(); ++i)
        p.drawText(margin, margin + fm.ascent() + i * fm.lineSpacing(), title[i]);
    p.drawPixmap(0, head, plot);
    return image;
}

// Hands over the whole ring, not just the span on the chart.
void LiveView::exportCsv()
{
    const QString path = choose(tr("导出数据"), QStringLiteral("kd7263-live-export.csv"), tr("CSV 文件 (*.csv)"));
    if (path.isEmpty())
        return;
    QString error;
    if (!ExportCsv(m_recorder->model().ring(), m_recorder->source(), path, &error))
        m_env.messages.show(this, tr("无法导出数据:\n%1").arg(error), MessageBoxes::Icon::Warning);
}

// The panel is made at the first call and kept; later calls bring the same one to the front. It
// starts with the settle limits of that moment, and the connects below pass on later changes.
CalibrationPanel *LiveView::openCalibration()
{
    if (!m_calibration) {
        // Filled by position, so the order has to match the members of CalibrationPanelEnv.
        CalibrationPanelEnv env{m_env.session,
                                m_recorder->poller(),
                                m_settleSeconds->value(),
                                m_maxSd->value(),
                                m_maxSlope->value(),
                                [this] { return m_recorder->source(); },
                                [this] { startSampling(); },
                                m_env.hooks.chooseFile,
                                m_env.hooks.calibrationSettings};
        m_calibration = new CalibrationPanel(env, this);
        // A change in one box sends all three limits, so the panel gets a complete rule.
        const auto criterion = [this] {
            m_calibration->setCriterion(m_settleSeconds->value(), m_maxSd->value(), m_maxSlope->value());
        };
        connect(m_settleSeconds, &QSpinBox::valueChanged, m_calibration, criterion);
        connect(m_maxSd, &QDoubleSpinBox::valueChanged, m_calibration, criterion);
        connect(m_maxSlope, &QDoubleSpinBox::valueChanged, m_calibration, criterion);
    }
    m_calibration->show();
    m_calibration->raise();
    return m_calibration;
}

// Ends the sampling first, then the log. Unless Qt::WA_DeleteOnClose is set, the window object
// lives on after closing and can be shown again with its samples.
void LiveView::closeEvent(QCloseEvent *event)
{
    stopSampling();
    stopLog();
    event->accept();
}

// Ticks skip a hidden window, so the chart may be out of date when it appears. The state text is
// set before the refresh, as updateCounts() writes the label from it again.
void LiveView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!polling() && !m_env.session.port()->PortOpen()) {
        m_stateText = tr("串口未打开");
        m_state->setText(m_stateText);
    }
    refresh();
}

} // namespace kd
