#include "settingsstore.h"

namespace kd {

QString DefaultSettingsStore(const QString &program)
{
    // One key for all the tool's programs, so an uninstaller removes it whole.
    return QStringLiteral("HKEY_CURRENT_USER\\Software\\kd7263\\") + program;
}

QString SettingsStoreName(const QString &program)
{
    return DefaultSettingsStore(program);
}

} // namespace kd
