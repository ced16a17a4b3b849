/*
 * Asks QSettings which per-user INI file it would use for a program, and returns its path.
 */
#include "settingsstore.h"

#include <QSettings>

namespace kd {

QString DefaultSettingsStore(const QString &program)
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, program).fileName();
}

QString SettingsStoreName(const QString &program)
{
    return QStringLiteral("~/.config/%1.ini").arg(program);
}

} // namespace kd
