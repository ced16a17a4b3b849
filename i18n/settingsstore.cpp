#include "settingsstore.h"

#include <QSettings>

namespace kd {

bool IsRegistryStore(const QString &store)
{
    // Qt names registry paths with a leading backslash in fileName().
    QString path = store;
    while (path.startsWith(QLatin1Char('\\')))
        path.remove(0, 1);
    return path.startsWith(QLatin1String("HKEY_"));
}

std::unique_ptr<QSettings> OpenSettings(const QString &store)
{
    return std::make_unique<QSettings>(store, IsRegistryStore(store) ? QSettings::NativeFormat : QSettings::IniFormat);
}

} // namespace kd
