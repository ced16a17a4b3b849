#include "startup.h"

namespace kd {

bool SplashPending = false;

frmSplash *Main(std::function<void()> showMain, frmSplash::TimerFactory makeTimer)
{
    SplashPending = true;
    auto *splash = new frmSplash(std::move(showMain), std::move(makeTimer));
    splash->show();
    // Its first activation starts the timer; ask for it where the desktop
    // does not activate a new window by itself.
    splash->activateWindow();
    return splash;
}

} // namespace kd
