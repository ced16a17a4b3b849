/*
 * Builds one ordered list of device paths, from an environment list or from the system's serial
 * ports, and resolves COM names against it. The devicePaths overloads end in the one that takes an
 * optional value, which picks the source and caps the length. System ports first pass through
 * systemPorts, which marks USB, and orderSystemPorts, which sorts. No list is kept between calls,
 * so a caller whose numbers must stay put has to hold on to the list it got.
 */
#include "portmap.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <algorithm>

namespace kd {

namespace PortMap {

namespace {

// Compares text runs as text and digit runs as numbers.
bool naturalLess(const QString &a, const QString &b)
{
    // The indexes can drift apart, as a digit run may differ in length yet not in value: past
    // "tty01" and "tty1" they stand at 5 and 4.
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            // Leading zeros aside, the longer run is the larger number.
            QStringView ra = QStringView(a).mid(i, ei - i), rb = QStringView(b).mid(j, ej - j);
            while (ra.size() > 1 && ra.front() == QLatin1Char('0'))
                ra = ra.mid(1);
            while (rb.size() > 1 && rb.front() == QLatin1Char('0'))
                rb = rb.mid(1);
            // "ttyS10" against "ttyS2" is settled by run lengths 2 and 1. Nothing is converted to
            // an integer, so a long run cannot overflow.
            if (ra.size() != rb.size())
                return ra.size() < rb.size();
            if (const int c = ra.compare(rb))
                return c < 0;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // At least one name has ended; the one with less left goes first, so "ttyS" precedes "ttyS0".
    if ((a.size() - i) != (b.size() - j))
        return (a.size() - i) < (b.size() - j);
    // Names that differ only in leading zeros still need a fixed order, or their port numbers
    // would follow the system's listing.
    return a < b;
}

// A tty whose device sits below a USB interface in sysfs.
bool isUsbTty(const QString &portName)
{
    if (portName.startsWith(QLatin1String("ttyUSB")) || portName.startsWith(QLatin1String("ttyACM")))
        return true;
    // Resolving the symlink gives the real place in the device tree; if it does not exist the
    // result is empty and the port counts as not USB.
    const QString dev = QFileInfo(QStringLiteral("/sys/class/tty/%1/device").arg(portName)).canonicalFilePath();
    return dev.contains(QLatin1String("/usb"));
}

} // namespace

QString portName(int number)
{
    return QStringLiteral("COM%1").arg(number);
}

std::optional<int> portNumber(const QString &name)
{
    // A path is no COMn: no pattern compiled for it at every start.
    if (!name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        return std::nullopt;
    // The first digit must be 1 to 9, so "COM0" and "COM03" do not match.
    static const QRegularExpression com(QStringLiteral("^COM([1-9][0-9]*)$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = com.match(name);
    if (!m.hasMatch())
        return std::nullopt;
    // Digits too large for an int match the pattern but fail here.
    bool ok = false;
    const int n = m.captured(1).toInt(&ok);
    return ok ? std::optional<int>(n) : std::nullopt;
}

std::optional<QString> deviceOf(const QString &name, const QStringList &devices)
{
    const std::optional<int> n = portNumber(name);
    if (!n)
        return name;
    // Numbers start at 1 and the list at 0: COM3 is devices.at(2).
    if (*n >= 1 && *n <= devices.size())
        return devices.at(*n - 1);
    return std::nullopt;
}

QStringList parsePortList(const QString &value)
{
    return value.split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

QStringList orderSystemPorts(QList<SystemPort> ports)
{
    std::stable_sort(ports.begin(), ports.end(), [](const SystemPort &a, const SystemPort &b) {
        if (a.usb != b.usb)
            return a.usb;
        return naturalLess(a.device, b.device);
    });
    QStringList out;
    out.reserve(ports.size());
    for (const SystemPort &p : ports)
        out << p.device;
    return out;
}

QStringList devicePaths(const std::optional<QString> &envValue, const QList<SystemPort> &system)
{
    // A value that is set but empty gives an empty list, without falling back to the system.
    QStringList out = envValue ? parsePortList(*envValue) : orderSystemPorts(system);
    if (out.size() > MaxPorts)
        out.resize(MaxPorts);
    return out;
}

QList<SystemPort> systemPorts(const QList<QSerialPortInfo> &infos)
{
    QList<SystemPort> out;
    for (const QSerialPortInfo &info : infos)
        out.append({info.systemLocation(), isUsbTty(info.portName())});
    return out;
}

QList<SystemPort> systemPorts()
{
    return systemPorts(QSerialPortInfo::availablePorts());
}

QStringList devicePaths(const QList<QSerialPortInfo> &infos)
{
    // With the variable set, infos is ignored and no sysfs lookup is made.
    if (qEnvironmentVariableIsSet(EnvVar))
        return devicePaths(qEnvironmentVariable(EnvVar), {});
    return devicePaths(std::nullopt, systemPorts(infos));
}

QStringList devicePaths()
{
    // The system is asked only when the environment does not say.
    return devicePaths(qEnvironmentVariableIsSet(EnvVar) ? QList<QSerialPortInfo>() : QSerialPortInfo::availablePorts());
}

} // namespace PortMap

} // namespace kd
