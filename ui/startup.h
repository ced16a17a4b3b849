#pragma once
// Program start: the splash first; it has the main window shown 1.5 s later.
// The program ends when its last window closes.

#include "frmsplash.h"

#include <functional>

namespace kd {

// True from start-up until the splash has the main window shown.
extern bool SplashPending;

// Sets SplashPending and shows the splash (not modal), centred. The splash
// deletes itself when it closes; the pointer is for callers that watch it.
// `showMain` loads the main window when it is not loaded yet and shows it;
// `makeTimer` gives the splash its timer (a QtTimer when empty).
frmSplash *Main(std::function<void()> showMain, frmSplash::TimerFactory makeTimer = {});

} // namespace kd
