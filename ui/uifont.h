#pragma once
// The window's typeface: SimSun where it exists, else an installed Simplified
// Chinese font, so captions keep their Simplified glyph forms on Linux.

#include <QFont>

namespace kd {
QFont SongFont(qreal pointSize, bool bold = false);
}
