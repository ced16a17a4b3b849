#include "terminaltext.h"

#include "record.h"

#include <algorithm>

namespace kd::cli {

// Text from outside (operator, host, reason, ...) fit for a terminal: each
// control character written out, as \n, \t or \x1B.
QString Shown(const QString &text)
{
    // Most text has none: kept as it is, no copy.
    if (std::none_of(text.begin(), text.end(), [](QChar c) { return records::IsTerminalControl(c.unicode()); }))
        return text;
    QString out;
    out.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        if (!records::IsTerminalControl(c)) {
            out += QString::fromUcs4(&c, 1);
            continue;
        }
        switch (c) {
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\r':
            out += QStringLiteral("\\r");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        default:
            out += (c < 0x100 ? QStringLiteral("\\x") : QStringLiteral("\\u"))
                + QString::number(uint(c), 16).toUpper().rightJustified(c < 0x100 ? 2 : 4, QLatin1Char('0'));
        }
    }
    return out;
}

// Columns a text takes on a terminal: East Asian wide characters two.
int Width(const QString &text)
{
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x1100; }))
        return int(text.size());
    int w = 0;
    for (const char32_t c : text.toUcs4())
        w += (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3)
                || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60)
                || (c >= 0xFFE0 && c <= 0xFFE6) || c >= 0x20000
            ? 2
            : 1;
    return w;
}

QString Padded(const QString &text, int width)
{
    return text + QString(std::max(0, width - Width(text)), QLatin1Char(' '));
}

} // namespace kd::cli
