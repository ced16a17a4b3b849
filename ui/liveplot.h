#pragma once
// The live view's chart: one line per channel and one for the module over a
// time axis, drawn from a decimated copy of the history (live/trace.h), so a
// redraw costs the same for a minute or a day. Qt Charts draws the axes, the
// legend and the marks; the lines are painted straight from the decimated
// copy, as Qt Charts' line series would lay out every piece of line again at
// each redraw (most of a redraw's time). A gap in a series ends its
// line, and a mark in the series' colour on a lane near the bottom says why
// (triangle: broken, square: switched off); a grey dot marks a sample without
// a reply; the legend says so. Marks stay apart at any span, and the value
// axis ticks at round steps. The chart follows the newest sample until paused.

#include "trace.h"

#include <QChartView>
#include <array>

class QDateTimeAxis;
class QLineSeries;
class QScatterSeries;
class QValueAxis;
class QXYSeries;

namespace kd {

class LineLayer;

class LivePlot : public QChartView
{
    Q_OBJECT
public:
    explicit LivePlot(const SampleRing &ring, QWidget *parent = nullptr);

    // Legend names: "CH1 PT100", ..., the module last.
    void setNames(const std::array<QString, SeriesCount> &names);
    void setSpanMs(qint64 ms);
    qint64 spanMs() const { return m_spanMs; }
    // Off: the span stays where it is while samples come in (pause).
    void setFollowing(bool on);
    bool following() const { return m_following; }
    void setAutoScale(bool on);
    void setFixedRange(double lo, double hi);

    // Draws the span that ends at the newest sample, or where the pause
    // left it, and gives what it drew.
    const Trace &redraw();
    // New samples reach a pixel column past what was drawn: a redraw would
    // change what is shown. Never while paused, once drawn: the span holds.
    bool behind() const;
    const Trace &trace() const { return m_trace; }
    // The span drawn last.
    qint64 spanStart() const { return m_t0; }
    qint64 spanEnd() const { return m_t1; }
    double yMin() const;
    double yMax() const;
    // The values the y axis has ticks at.
    QList<double> yTicks() const;
    // Where the time axis has its ticks, ms since the epoch.
    QList<qint64> xTicksMs() const;
    // The time between two ticks at `spanMs`: a round step that divides it.
    static qint64 TimeStepMs(qint64 spanMs);
    // The line pieces of a series that hold points, first to last.
    QList<QList<QPointF>> drawnRuns(int series) const;
    // The colour a series is drawn in.
    static QColor SeriesColor(int series);
    // Points of the marks of a series (or of the missing replies, series -1).
    QList<QPointF> drawnMarks(int series, Mark kind) const;

    // "断线", "关闭", "无应答": what a series without a value shows.
    static QString StateWord(ValueState state);
    // "12:00:01.200  CH1 25.0 °C  CH2 断线 ..." for the sample nearest `ms`.
    QString readoutAt(qint64 ms) const;

signals:
    void hovered(const QString &readout);

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void attach(QXYSeries *s, bool inLegend);
    // With a legend text, the series shows in the legend.
    QScatterSeries *markSeries(const QColor &color, int shape, const QString &legend = {});
    // The lines of the decimated copy, over the plot area as it is now.
    void placeLines();
    static void setMarks(QScatterSeries *series, const QList<QPointF> &marks);
    void scaleY();
    void roundTicks();

    const SampleRing &m_ring;
    QDateTimeAxis *m_x = nullptr;
    QValueAxis *m_y = nullptr;
    // Empty: the lines' entries in the legend.
    std::array<QLineSeries *, SeriesCount> m_keys{};
    LineLayer *m_lines = nullptr;
    std::array<QScatterSeries *, SeriesCount> m_broken{};
    std::array<QScatterSeries *, SeriesCount> m_disabled{};
    QScatterSeries *m_missing = nullptr;
    Trace m_trace;
    qint64 m_spanMs = 10 * 60 * 1000;
    qint64 m_t0 = 0;
    qint64 m_t1 = 0;
    qint64 m_axisEnd = 0; // the time axis's end: m_t1 up to the next round step
    bool m_following = true;
    bool m_auto = true;
    double m_lo = 0;
    double m_hi = 50;
};

} // namespace kd
