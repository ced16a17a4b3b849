#pragma once
// The port map: which device stands behind port number n (the n-th entry).
// Users know ports by number ("COM3"); the map is what makes that number mean
// a device path here. KD7263_PORTS (paths separated by the system's list
// separator, ':' or on Windows ';') names the devices when it is set, so a
// pseudo-terminal or the module simulator can be COM1; otherwise the system's
// serial devices are used: where the system numbers them (Windows) COMn is
// its COMn, elsewhere USB adapters come first.

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class QSerialPortInfo;

namespace kd {

namespace PortMap {

constexpr int MaxPorts = 100; // port numbers run from 1 to MaxPorts
constexpr char EnvVar[] = "KD7263_PORTS";

struct SystemPort
{
    QString device;   // e.g. "/dev/ttyUSB0"
    bool usb = false; // a USB adapter (those come and go, and come first)
    int number = 0;   // the system's own number (COMn), 0 where it has none
    QString description; // what the system says of it, for the user
};

// The name users know port `number` by: "COM3".
QString portName(int number);
// The number in a port name ("COM3", any case), nullopt for anything else.
std::optional<int> portNumber(const QString &name);

// The device behind a name: "COMn" through the map `devices`, anything else
// taken as a path. Nullopt for a COM number the map does not have.
std::optional<QString> deviceOf(const QString &name, const QStringList &devices);

// The non-empty pieces of a ':'-separated list, in order.
QStringList parsePortList(const QString &value);

// USB adapters first, then the rest; each group in natural order of the
// device path ("ttyS2" before "ttyS10"), so numbers do not depend on the order
// in which the system happens to list the devices.
QStringList orderSystemPorts(QList<SystemPort> ports);

// The map: the list given by `envValue` when it is set (even when empty: then
// there are no ports), else the system devices (by their own number, with
// empty gaps, when they have one; else ordered); at most MaxPorts.
QStringList devicePaths(const std::optional<QString> &envValue, const QList<SystemPort> &system);

// A port of the system's serial map (Windows: a value of
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, "\Device\Serial0" = "COM1"); nullopt
// when the data is no COM name.
std::optional<SystemPort> serialCommEntry(const QString &deviceName, const QString &comName);

// The serial devices the system lists (listing them costs a walk of the
// device tree: a caller that needs their details too lists them once).
QList<SystemPort> systemPorts();
// Where Qt Serial Port lists them (not on Windows):
QList<SystemPort> systemPorts(const QList<QSerialPortInfo> &infos);

// The map of this process: its environment, or the system's devices
// (`infos`, when the caller has listed them).
QStringList devicePaths();
QStringList devicePaths(const QList<QSerialPortInfo> &infos);

} // namespace PortMap

} // namespace kd
