#pragma once
// Where a program keeps its settings: the system's own per-user store,
// with the same groups and keys everywhere ("Config/language"). On Linux
// an INI file (~/.config/kd7263-tool.ini), on Windows the registry
// (HKEY_CURRENT_USER\Software\kd7263\kd7263-tool). A store is named by one
// string, so a test or a settings folder can point at an INI file on any
// system. Here, below every layer that speaks to a user, because the saved
// language is read from it before anything else.

#include <QString>
#include <memory>

class QSettings;

namespace kd {

// The program's store (posixsettingsstore.cpp, win32settingsstore.cpp).
QString DefaultSettingsStore(const QString &program);
// The same place as a user's help names it ("~/.config/kd7263-tool.ini").
QString SettingsStoreName(const QString &program);

// A registry path (HKEY_...) opens the registry, anything else an INI file.
bool IsRegistryStore(const QString &store);
std::unique_ptr<QSettings> OpenSettings(const QString &store);

} // namespace kd
