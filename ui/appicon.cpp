/*
 * Paints the program's icon from plain shapes laid out on a 64 by 64 grid and scales that drawing
 * to each pixel size asked for. The finished icon bundles six such renderings.
 */
#include "appicon.h"

#include <QPainter>
#include <QPainterPath>

namespace kd {

QImage AppIconImage(int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // From here on coordinates are grid units: at size 16 the factor is 0.25, so the 2-unit
    // outline is half a pixel wide.
    p.scale(size / 64.0, size / 64.0);

    // Module housing.
    p.setPen(QPen(QColor(20, 40, 90), 2));
    p.setBrush(QColor(40, 90, 170));
    p.drawRoundedRect(QRectF(6, 10, 52, 46), 6, 6);

    // Four channel terminals along the top edge.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(240, 200, 60));
    for (int i = 0; i < 4; ++i)
        p.drawRect(QRectF(11 + i * 12, 4, 7, 9));

    // Thermometer: stem and bulb.
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(27, 18, 10, 26), 5, 5);
    p.drawEllipse(QPointF(32, 46), 8, 8);
    p.setBrush(QColor(220, 30, 30));
    p.drawRect(QRectF(30, 28, 4, 16));
    p.drawEllipse(QPointF(32, 46), 5.5, 5.5);
    return img;
}

QIcon AppIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128})
        icon.addPixmap(QPixmap::fromImage(AppIconImage(size)));
    return icon;
}

} // namespace kd
