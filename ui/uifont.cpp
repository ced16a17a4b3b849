/*
 * Builds a font from an ordered family list; Qt tries the next name where one is not installed.
 */
#include "uifont.h"

#include <QStringList>

namespace kd {

QFont SongFont(qreal pointSize, bool bold)
{
    QFont f;
    // The first two are the same typeface under its English and Chinese names.
    f.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("NSimSun"),
                   QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC"),
                   QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("AR PL UMing CN")});
    f.setPointSizeF(pointSize);
    f.setBold(bold);
    return f;
}

} // namespace kd
