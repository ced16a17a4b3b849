#include "platformstart.h"

#include <QtGlobal>

namespace kd {

// The standard streams are always there.
void UseParentConsole() {}

bool DesktopNamed()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace kd
