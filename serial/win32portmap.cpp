#include "portmap.h"
#include "win32calls.h"

#include <vector>

// The system's serial ports from the registry's serial map, which lists
// every COM port a driver made (USB adapters too) by its own number.

namespace kd {

namespace PortMap {

QList<SystemPort> systemPorts()
{
    const win32::Calls &w = win32::calls();
    QList<SystemPort> out;
    HKEY key = nullptr;
    if (w.regOpenKeyEx(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return out;
    std::vector<wchar_t> name(256), data(256);
    for (DWORD i = 0;; ++i) {
        DWORD nameLen = DWORD(name.size()), dataBytes = DWORD(data.size() * sizeof(wchar_t)), type = 0;
        const LSTATUS r = w.regEnumValue(key, i, name.data(), &nameLen, nullptr, &type,
                                         reinterpret_cast<LPBYTE>(data.data()), &dataBytes);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r != ERROR_SUCCESS || type != REG_SZ)
            continue;
        // Registry strings need not end in a terminator.
        const qsizetype chars = qsizetype(dataBytes / sizeof(wchar_t));
        QString com = QString::fromWCharArray(data.data(), chars);
        com.truncate(com.indexOf(QChar(0)) < 0 ? com.size() : com.indexOf(QChar(0)));
        if (const std::optional<SystemPort> p =
                serialCommEntry(QString::fromWCharArray(name.data(), qsizetype(nameLen)), com))
            out.append(*p);
    }
    w.regCloseKey(key);
    return out;
}

QStringList devicePaths()
{
    if (qEnvironmentVariableIsSet(EnvVar))
        return devicePaths(qEnvironmentVariable(EnvVar), {});
    return devicePaths(std::nullopt, systemPorts());
}

} // namespace PortMap

} // namespace kd
