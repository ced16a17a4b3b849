/*
 * Paints the largest circle that fits its widget and repaints only when the fill colour really
 * changes.
 */
#include "indicator.h"

#include <QPainter>

namespace kd {

IndicatorCircle::IndicatorCircle(QWidget *parent) : QWidget(parent) {}

void IndicatorCircle::setFillColor(const QColor &c)
{
    if (c == m_fill)
        return;
    m_fill = c;
    update();
}

void IndicatorCircle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette().color(QPalette::Window), 1));
    p.setBrush(m_fill);
    // One pixel less leaves room for the outline: 21 by 15 gives 14.
    const int side = qMin(width(), height()) - 1;
    p.drawEllipse(QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side));
}

} // namespace kd
