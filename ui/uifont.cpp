#include "uifont.h"

namespace kd {

QFont SongFont(qreal pointSize, bool bold)
{
    QFont f;
    f.setFamilies(SongFamilies());
    f.setPointSizeF(pointSize);
    f.setBold(bold);
    return f;
}

} // namespace kd
