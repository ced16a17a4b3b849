#pragma once
// Reading the live view's CSV log in a test: its lines, and the '#' lines
// and column names it starts with, after the first (which holds the start
// time), for a module with the simulator's sensor types.

#include <QFile>
#include <QStringList>

inline QStringList LinesOf(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

inline QStringList LiveLogHeader(const QString &port, int rate, int id, int intervalMs)
{
    return {QStringLiteral("# port: ") + port,
            QStringLiteral("# rate: %1 8N1").arg(rate),
            QStringLiteral("# station: 1"),
            QStringLiteral("# module id: %1").arg(id),
            QStringLiteral("# sensor types: CH1 PT100, CH2 PT1000, CH3 K, CH4 NTC"),
            QStringLiteral("# interval: %1 ms").arg(intervalMs),
            QStringLiteral("time,CH1,CH2,CH3,CH4,module-temperature,status")};
}
