#pragma once
// Tests see the window as a user of this locale would: its language chosen
// and installed once per process, as the program does at start.

#include "language.h"

#include <QLocale>

namespace kd {

inline void SpeakSystemLanguage()
{
    static const bool installed = InstallLanguage(ChooseLanguage({}, {}, QLocale::system()));
    (void)installed;
}

} // namespace kd
