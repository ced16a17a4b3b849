#pragma once
// The window's typeface: SimSun (宋体) where it exists, else an installed
// Simplified Chinese font, so captions keep their Simplified glyph forms.
// What stands in for SimSun differs by system (uifont_posix.cpp,
// uifont_win32.cpp): on Linux a CJK serif; on Windows without SimSun (Wine
// has none) a sans Latin face ahead of the CJK fonts, so Latin text is not
// drawn in a serif stand-in.

#include <QFont>
#include <QStringList>

namespace kd {
QFont SongFont(qreal pointSize, bool bold = false);

// The families SongFont asks for, in order: this system's choice.
QStringList SongFamilies();
// Sets the application's font for everything SongFont does not reach
// (message boxes, menus, dialogs) where the system's default would be a
// serif stand-in; changes nothing where the default is good.
void UseSystemDialogFont();
} // namespace kd
