#include "portmap.h"

#include <QFileInfo>
#include <QSerialPortInfo>

// The system's serial devices through Qt Serial Port's listing (udev).

namespace kd {

namespace PortMap {

namespace {

// A tty whose device sits below a USB interface in sysfs.
bool isUsbTty(const QString &portName)
{
    if (portName.startsWith(QLatin1String("ttyUSB")) || portName.startsWith(QLatin1String("ttyACM")))
        return true;
    const QString dev = QFileInfo(QStringLiteral("/sys/class/tty/%1/device").arg(portName)).canonicalFilePath();
    return dev.contains(QLatin1String("/usb"));
}

} // namespace

QList<SystemPort> systemPorts(const QList<QSerialPortInfo> &infos)
{
    QList<SystemPort> out;
    for (const QSerialPortInfo &info : infos) {
        SystemPort p;
        p.device = info.systemLocation();
        p.usb = isUsbTty(info.portName());
        p.description = info.description();
        out.append(p);
    }
    return out;
}

QList<SystemPort> systemPorts()
{
    return systemPorts(QSerialPortInfo::availablePorts());
}

QStringList devicePaths(const QList<QSerialPortInfo> &infos)
{
    if (qEnvironmentVariableIsSet(EnvVar))
        return devicePaths(qEnvironmentVariable(EnvVar), {});
    return devicePaths(std::nullopt, systemPorts(infos));
}

QStringList devicePaths()
{
    // The system is asked only when the environment does not say.
    return devicePaths(qEnvironmentVariableIsSet(EnvVar) ? QList<QSerialPortInfo>()
                                                         : QSerialPortInfo::availablePorts());
}

} // namespace PortMap

} // namespace kd
