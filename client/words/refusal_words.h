#pragma once
// How every program (the window's start, kd7263ctl, the simulator) words a
// value it refuses and a count it gives, so the same mistake reads the same
// in each.

#include <QString>

namespace kd {

// "--station takes a whole number from 1 to 247, not '0'": what was refused,
// what it takes, and the very text given, quoted so an empty or spaced one shows.
inline QString Refusal(const QString &what, const QString &wanted, const QString &given)
{
    return QStringLiteral("%1 takes %2, not '%3'").arg(what, wanted, given);
}

// "a whole number from 100 to 60000 ms"; the unit, when there is one, after it.
inline QString WholeNumberFrom(qint64 min, qint64 max, const char *unit = "")
{
    const QString u = QLatin1String(unit);
    return QStringLiteral("a whole number from %1 to %2%3")
        .arg(min)
        .arg(max)
        .arg(u.isEmpty() ? u : QLatin1Char(' ') + u);
}

// "1 port", "11 rates".
inline QString Counted(qsizetype n, const char *noun)
{
    return QStringLiteral("%1 %2%3").arg(n).arg(QLatin1String(noun), n == 1 ? QString() : QStringLiteral("s"));
}

// A port asked for that the machine lacks: "there is no COM7 (1 port here)",
// or "no device at /dev/ttyUSB3" for a path or a listed device that is gone.
inline QString NoSuchPort(const QString &name, qsizetype ports)
{
    return QStringLiteral("there is no %1 (%2 here)").arg(name, Counted(ports, "port"));
}

inline QString NoDeviceAt(const QString &device)
{
    return QStringLiteral("no device at %1").arg(device);
}

} // namespace kd
