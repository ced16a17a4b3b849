#pragma once
// Text from outside (a store, an operator, a module) as a terminal shows it:
// nothing in it can move the cursor or forge a line, and columns stay in
// line with East Asian wide characters.

#include <QString>

namespace kd::cli {

// Each control character written out, as \n, \t or \x1B.
QString Shown(const QString &text);
// Columns a text takes on a terminal: East Asian wide characters two.
int Width(const QString &text);
// `text` filled with spaces to `width` columns.
QString Padded(const QString &text, int width);

} // namespace kd::cli
