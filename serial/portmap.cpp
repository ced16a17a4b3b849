#include "portmap.h"

#include <QDir>
#include <QRegularExpression>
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
    // A number the system has no port for is a gap in the map.
    if (*n >= 1 && *n <= devices.size() && !devices.at(*n - 1).isEmpty())
        return devices.at(*n - 1);
    return std::nullopt;
}

QStringList parsePortList(const QString &value)
{
    return value.split(QDir::listSeparator(), Qt::SkipEmptyParts);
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
    QStringList out;
    if (envValue) {
        out = parsePortList(*envValue);
    } else if (std::any_of(system.begin(), system.end(), [](const SystemPort &p) { return p.number > 0; })) {
        // The system numbers its ports itself: COMn is port n, and a number
        // it has no port for stays an empty gap.
        for (const SystemPort &p : system) {
            if (p.number < 1 || p.number > MaxPorts)
                continue;
            if (out.size() < p.number)
                out.resize(p.number);
            out[p.number - 1] = p.device;
        }
    } else {
        out = orderSystemPorts(system);
    }
    if (out.size() > MaxPorts)
        out.resize(MaxPorts);
    return out;
}

std::optional<SystemPort> serialCommEntry(const QString &deviceName, const QString &comName)
{
    const std::optional<int> n = portNumber(comName.trimmed());
    if (!n || *n > MaxPorts)
        return std::nullopt;
    SystemPort p;
    p.device = QStringLiteral("\\\\.\\COM%1").arg(*n);
    p.number = *n;
    p.description = deviceName;
    return p;
}

} // namespace PortMap

} // namespace kd
