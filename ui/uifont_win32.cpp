#include "uifont.h"

#include <QApplication>
#include <QFontDatabase>

namespace kd {

namespace {
// Chinese glyphs where SimSun is missing: Windows' own, then fonts a Wine
// prefix finds on its Linux host.
QStringList ChineseFallbacks()
{
    return {QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Serif CJK SC"),
            QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Droid Sans Fallback")};
}

// Sans Latin faces: Windows' own, then Wine's.
QStringList LatinSans()
{
    return {QStringLiteral("Segoe UI"), QStringLiteral("Tahoma"), QStringLiteral("Arial"),
            QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")};
}
} // namespace

QStringList SongFamilies()
{
    const QStringList song{QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("NSimSun")};
    for (const QString &family : song)
        if (QFontDatabase::hasFamily(family))
            return song + ChineseFallbacks();
    // The first family draws the Latin text; the rest give the Chinese.
    return LatinSans() + ChineseFallbacks();
}

void UseSystemDialogFont()
{
    // Qt's default dialog font maps to a serif face under Wine.
    QFont f = QApplication::font();
    f.setFamilies(LatinSans() + ChineseFallbacks());
    QApplication::setFont(f);
}

} // namespace kd
