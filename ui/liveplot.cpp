#include "liveplot.h"

#include <QDateTime>
#include <QDateTimeAxis>
#include <QGraphicsScene>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPainter>
#include <QScatterSeries>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace kd {

namespace {
constexpr double EmptyLo = 0;
constexpr double EmptyHi = 50;
constexpr double MinPad = 0.5; // °C above and below the values when scaling itself
constexpr qreal MarkSize = 7;
constexpr qreal MarkSpacing = 2 * MarkSize; // pixels from one mark to the next, at least
constexpr int MaxTicks = 6;
// Scaling itself, the plot keeps this share of its height below the values
// for the marks: a lane for the missing replies, then one a series.
constexpr double LanesShare = 0.2;
constexpr int Lanes = SeriesCount + 1;
// Above the grid and the axes, below the marks (Qt Charts' series sit at 4).
constexpr qreal LinesZ = 3.5;

const std::array<QColor, SeriesCount> Colors{QColor(0xd6, 0x27, 0x28), QColor(0x1f, 0x77, 0xb4),
                                             QColor(0x2c, 0xa0, 0x2c), QColor(0xff, 0x7f, 0x0e),
                                             QColor(0x55, 0x55, 0x55)};

// Marks at the times `xs` on the lane at `y`, at least `apart` from each other.
QList<QPointF> spaced(const QList<qreal> &xs, double y, double apart)
{
    QList<QPointF> out;
    for (qreal x : xs)
        if (out.isEmpty() || x - out.last().x() >= apart)
            out.append(QPointF(x, y));
    return out;
}

// One pixel and solid: the raster engine's fast lines; a wider or dashed pen
// goes through the stroker for each segment.
QPen linePen(int series)
{
    return QPen(LivePlot::SeriesColor(series), 1);
}
} // namespace

// The lines of every series over the plot area: each run of the decimated
// copy one polyline, mapped to pixels once a redraw (or when the plot area
// moves), not a point at a time as it paints.
class LineLayer : public QGraphicsItem
{
public:
    explicit LineLayer(QGraphicsItem *parent) : QGraphicsItem(parent) { setZValue(LinesZ); }

    // The runs of `trace` with the plot area `area` showing x over [x0, x1]
    // and y over [y0, y1].
    void place(const Trace &trace, const QRectF &area, double x0, double x1, double y0, double y1)
    {
        prepareGeometryChange();
        setPos(area.topLeft());
        m_size = area.size();
        const double sx = x1 > x0 ? area.width() / (x1 - x0) : 0;
        const double sy = y1 > y0 ? area.height() / (y1 - y0) : 0;
        for (int s = 0; s < SeriesCount; ++s) {
            std::vector<QPolygonF> &lines = m_lines[size_t(s)];
            lines.clear();
            for (const QList<QPointF> &run : trace[size_t(s)].runs) {
                // A lone value between gaps makes no line, as with a line series.
                if (run.size() < 2)
                    continue;
                QPolygonF line;
                line.reserve(run.size());
                for (const QPointF &p : run)
                    line << QPointF((p.x() - x0) * sx, area.height() - (p.y() - y0) * sy);
                lines.push_back(std::move(line));
            }
        }
        update();
    }

    QRectF boundingRect() const override { return QRectF(QPointF(0, 0), m_size); }

    void paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *) override
    {
        // A fixed scale may leave values outside the plot.
        painter->setClipRect(boundingRect());
        for (int s = 0; s < SeriesCount; ++s) {
            painter->setPen(linePen(s));
            for (const QPolygonF &line : m_lines[size_t(s)])
                painter->drawPolyline(line);
        }
    }

private:
    QSizeF m_size;
    std::array<std::vector<QPolygonF>, SeriesCount> m_lines;
};

LivePlot::LivePlot(const SampleRing &ring, QWidget *parent) : QChartView(parent), m_ring(ring)
{
    setObjectName(QStringLiteral("livePlot"));
    setRenderHint(QPainter::Antialiasing, false);
    setMouseTracking(true);
    auto *c = new QChart();
    c->legend()->setAlignment(Qt::AlignBottom);
    c->setMargins(QMargins(4, 4, 4, 4));
    setChart(c);
    // Every redraw moves every line: an index of the items would be rebuilt
    // each time for nothing.
    scene()->setItemIndexMethod(QGraphicsScene::NoIndex);
    m_x = new QDateTimeAxis(c);
    m_x->setTitleText(tr("时间"));
    m_y = new QValueAxis(c);
    m_y->setTitleText(tr("温度 (℃)"));
    c->addAxis(m_x, Qt::AlignBottom);
    c->addAxis(m_y, Qt::AlignLeft);
    for (int s = 0; s < SeriesCount; ++s) {
        auto *key = new QLineSeries(this);
        key->setPen(linePen(s));
        attach(key, true);
        m_keys[size_t(s)] = key;
        m_broken[size_t(s)] = markSeries(Colors[size_t(s)], QScatterSeries::MarkerShapeTriangle);
        m_disabled[size_t(s)] = markSeries(Colors[size_t(s)], QScatterSeries::MarkerShapeRectangle);
    }
    m_missing = markSeries(QColor(0x99, 0x99, 0x99), QScatterSeries::MarkerShapeCircle);
    // The legend explains the marks: each channel's are in its colour, so
    // the shapes stand there in a neutral one.
    m_missing->setName(StateWord(ValueState::Missing));
    for (QLegendMarker *m : c->legend()->markers(m_missing))
        m->setVisible(true);
    const QColor key(0x44, 0x44, 0x44);
    markSeries(key, QScatterSeries::MarkerShapeTriangle, StateWord(ValueState::Broken));
    markSeries(key, QScatterSeries::MarkerShapeRectangle, StateWord(ValueState::Disabled));
    c->legend()->setMarkerShape(QLegend::MarkerShapeFromSeries);
    m_y->setTickType(QValueAxis::TicksDynamic);
    m_y->setTickAnchor(0);
    m_lines = new LineLayer(c);
    // A new size of the window moves the plot area without a redraw.
    connect(c, &QChart::plotAreaChanged, this, [this] { placeLines(); });
    setSpanMs(m_spanMs);
}

QColor LivePlot::SeriesColor(int series)
{
    return Colors[size_t(series)];
}

void LivePlot::placeLines()
{
    m_lines->place(m_trace, chart()->plotArea(), double(m_axisEnd - m_spanMs), double(m_axisEnd), m_y->min(),
                   m_y->max());
}

void LivePlot::attach(QXYSeries *s, bool inLegend)
{
    chart()->addSeries(s);
    s->attachAxis(m_x);
    s->attachAxis(m_y);
    if (!inLegend)
        for (QLegendMarker *m : chart()->legend()->markers(s))
            m->setVisible(false);
}

QScatterSeries *LivePlot::markSeries(const QColor &color, int shape, const QString &legend)
{
    auto *s = new QScatterSeries(this);
    s->setMarkerShape(QScatterSeries::MarkerShape(shape));
    s->setMarkerSize(MarkSize);
    s->setColor(color);
    s->setBorderColor(color);
    s->setName(legend);
    attach(s, !legend.isEmpty());
    return s;
}

void LivePlot::setNames(const std::array<QString, SeriesCount> &names)
{
    for (int s = 0; s < SeriesCount; ++s)
        m_keys[size_t(s)]->setName(names[size_t(s)]);
}

qint64 LivePlot::TimeStepMs(qint64 spanMs)
{
    constexpr qint64 S = 1000, M = 60 * S, H = 60 * M;
    constexpr qint64 Steps[] = {S,      2 * S,  5 * S,  10 * S, 15 * S, 30 * S, M,     2 * M,  5 * M,
                                10 * M, 15 * M, 30 * M, H,      2 * H,  3 * H,  6 * H, 12 * H, 24 * H};
    for (const qint64 step : Steps)
        if (spanMs % step == 0 && spanMs / step <= MaxTicks - 1)
            return step;
    return std::max<qint64>(1, spanMs / (MaxTicks - 1));
}

QList<qint64> LivePlot::xTicksMs() const
{
    QList<qint64> ticks;
    const qint64 lo = m_x->min().toMSecsSinceEpoch(), hi = m_x->max().toMSecsSinceEpoch();
    const int n = m_x->tickCount();
    for (int i = 0; i < n; ++i)
        ticks << lo + (hi - lo) * i / std::max(1, n - 1);
    return ticks;
}

void LivePlot::setSpanMs(qint64 ms)
{
    m_spanMs = std::max<qint64>(ms, 1000);
    const char *format = m_spanMs <= 10 * 60 * 1000 ? "HH:mm:ss"
        : m_spanMs <= 6 * 3600 * 1000               ? "HH:mm"
                                                    : "MM-dd HH:mm";
    m_x->setFormat(QString::fromLatin1(format));
}

void LivePlot::setFollowing(bool on)
{
    m_following = on;
}

void LivePlot::setAutoScale(bool on)
{
    m_auto = on;
}

void LivePlot::setFixedRange(double lo, double hi)
{
    m_lo = std::min(lo, hi);
    m_hi = std::max(lo, hi);
}

double LivePlot::yMin() const
{
    return m_y->min();
}

double LivePlot::yMax() const
{
    return m_y->max();
}

bool LivePlot::behind() const
{
    if (m_ring.empty() || m_t1 == 0)
        return true;
    if (!m_following)
        return false;
    // Less than a pixel column of news moves nothing on the screen.
    const double msPerColumn = double(m_spanMs) / std::max(1.0, chart()->plotArea().width());
    return double(m_ring.msAt(m_ring.size() - 1) - m_t1) >= msPerColumn;
}

const Trace &LivePlot::redraw()
{
    if (m_following || m_t1 == 0) {
        m_t1 = m_ring.empty() ? QDateTime::currentMSecsSinceEpoch() : m_ring.newest().ms;
        m_t0 = m_t1 - m_spanMs;
    }
    // The axis ends on the next round time after the newest sample, so its
    // ticks fall on round times (14:42:00, 14:44:00) in the local zone.
    const qint64 step = TimeStepMs(m_spanMs);
    m_axisEnd = m_t1;
    if (m_spanMs % step == 0) {
        const qint64 offset = qint64(QDateTime::fromMSecsSinceEpoch(m_t1).offsetFromUtc()) * 1000;
        m_axisEnd = ((m_t1 + offset + step - 1) / step) * step - offset;
    }
    m_x->setTickCount(int(m_spanMs / step) + 1);
    m_x->setRange(QDateTime::fromMSecsSinceEpoch(m_axisEnd - m_spanMs), QDateTime::fromMSecsSinceEpoch(m_axisEnd));
    const int columns = std::max(100, int(chart()->plotArea().width()));
    m_trace = Decimate(m_ring, m_axisEnd - m_spanMs, m_axisEnd, columns);
    scaleY();

    // The lanes share the bottom of the plot (all of it when nothing has a value).
    const double lanes = (m_y->max() - m_y->min()) * (m_auto ? LanesShare : 1.0 / (Lanes + 1));
    const auto laneY = [&](int lane) { return m_y->min() + lanes * (lane + 1) / (Lanes + 1); };
    // A mark a column would make a long gap a solid bar: a mark's width of
    // space between two keeps each one a mark at any span.
    const double apart = double(m_t1 - m_t0) / columns * MarkSpacing;
    QList<qreal> missing;
    for (int s = 0; s < SeriesCount; ++s) {
        const SeriesTrace &t = m_trace[size_t(s)];
        setMarks(m_broken[size_t(s)], spaced(t.marks[size_t(Mark::Broken)], laneY(s + 1), apart));
        setMarks(m_disabled[size_t(s)], spaced(t.marks[size_t(Mark::Disabled)], laneY(s + 1), apart));
        missing += t.marks[size_t(Mark::Missing)];
    }
    // A sample without a reply misses every series: one mark.
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    setMarks(m_missing, spaced(missing, laneY(0), apart));
    placeLines();
    return m_trace;
}

void LivePlot::setMarks(QScatterSeries *series, const QList<QPointF> &marks)
{
    // Most redraws move no mark: a replace would lay out the series again.
    if (series->points() != marks)
        series->replace(marks);
}

void LivePlot::scaleY()
{
    if (!m_auto) {
        m_y->setRange(m_lo, m_hi);
        roundTicks();
        return;
    }
    double lo = std::numeric_limits<double>::max();
    double hi = std::numeric_limits<double>::lowest();
    for (const SeriesTrace &t : m_trace) {
        if (t.stats.count == 0)
            continue;
        lo = std::min(lo, t.stats.min);
        hi = std::max(hi, t.stats.max);
    }
    if (lo > hi) {
        lo = EmptyLo;
        hi = EmptyHi;
    }
    const double pad = std::max(MinPad, (hi - lo) * 0.1);
    const double values = hi - lo + 2 * pad;
    // Ends on whole steps, so the ticks fall on round values.
    const double bottom = lo - pad - values * LanesShare / (1 - LanesShare);
    const double step = NiceStep(hi + pad - bottom, MaxTicks);
    m_y->setRange(std::floor(bottom / step) * step, std::ceil((hi + pad) / step) * step);
    roundTicks();
}

void LivePlot::roundTicks()
{
    const double step = NiceStep(m_y->max() - m_y->min(), MaxTicks);
    m_y->setTickInterval(step);
    // The chart lays itself out afresh at every format set, even the same one.
    const QString format = QStringLiteral("%.%1f").arg(StepDecimals(step));
    if (m_y->labelFormat() != format)
        m_y->setLabelFormat(format);
}

QList<double> LivePlot::yTicks() const
{
    QList<double> out;
    const double step = m_y->tickInterval();
    for (double v = std::ceil(m_y->min() / step - 1e-9) * step; v <= m_y->max() + step * 1e-9; v += step)
        out << v;
    return out;
}

QList<QList<QPointF>> LivePlot::drawnRuns(int series) const
{
    QList<QList<QPointF>> out;
    for (const QList<QPointF> &run : m_trace[size_t(series)].runs)
        if (!run.isEmpty())
            out.append(run);
    return out;
}

QList<QPointF> LivePlot::drawnMarks(int series, Mark kind) const
{
    if (series < 0 || kind == Mark::Missing)
        return m_missing->points();
    return (kind == Mark::Broken ? m_broken : m_disabled)[size_t(series)]->points();
}

QString LivePlot::StateWord(ValueState state)
{
    switch (state) {
    case ValueState::Broken:
        return tr("断线");
    case ValueState::Disabled:
        return tr("关闭");
    case ValueState::Missing:
        return tr("无应答");
    case ValueState::Value:
        break;
    }
    return {};
}

QString LivePlot::readoutAt(qint64 ms) const
{
    const std::optional<Sample> s = Nearest(m_ring, ms);
    if (!s)
        return {};
    QStringList parts{QDateTime::fromMSecsSinceEpoch(s->ms).toString(QStringLiteral("HH:mm:ss.zzz"))};
    for (int i = 0; i < SeriesCount; ++i) {
        const ValueState state = s->state[size_t(i)];
        const QString value =
            state == ValueState::Value ? tr("%1 ℃").arg(s->tenths[size_t(i)] / 10.0, 0, 'f', 1) : StateWord(state);
        const QString name = i == ModuleSeries ? tr("模块") : tr("CH%1").arg(i + 1);
        parts << name + QLatin1Char(' ') + value;
    }
    return parts.join(QStringLiteral("  "));
}

void LivePlot::mouseMoveEvent(QMouseEvent *event)
{
    QChartView::mouseMoveEvent(event);
    const QPointF at = chart()->mapFromScene(mapToScene(event->position().toPoint()));
    if (!chart()->plotArea().contains(at)) {
        emit hovered(QString());
        return;
    }
    emit hovered(readoutAt(qint64(chart()->mapToValue(at).x())));
}

void LivePlot::leaveEvent(QEvent *event)
{
    QChartView::leaveEvent(event);
    emit hovered(QString());
}

} // namespace kd
