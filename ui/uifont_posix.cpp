#include "uifont.h"

namespace kd {

QStringList SongFamilies()
{
    return {QStringLiteral("SimSun"),           QStringLiteral("宋体"),
            QStringLiteral("NSimSun"),          QStringLiteral("Noto Serif CJK SC"),
            QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Zen Hei"),
            QStringLiteral("AR PL UMing CN")};
}

// The desktop's own font is the user's choice here.
void UseSystemDialogFont() {}

} // namespace kd
