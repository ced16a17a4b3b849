#include "platformstart.h"

#include <QFileInfo>
#include <QtGlobal>

namespace kd {

// The standard streams are always there.
void UseParentConsole() {}

bool DesktopNamed()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

bool DeviceThere(const QString &device)
{
    return QFileInfo::exists(device);
}

} // namespace kd
