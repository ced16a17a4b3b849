#pragma once
// The ports of this process's map, with what the system says of each
// device where it can. One file per system (portdetails_posix.cpp lists
// them through Qt Serial Port, portdetails_win32.cpp from the registry's
// serial map).

#include <QMap>
#include <QString>
#include <QStringList>

namespace kd::cli {

struct PortDetails
{
    QString vendor;
    QString product;
    QString serial;
    QString usbId; // "vvvv:pppp"
};

// The device behind each port number (PortMap::devicePaths()), and in
// `details` what is known of each device, by its path.
QStringList ListPorts(QMap<QString, PortDetails> *details);

} // namespace kd::cli
