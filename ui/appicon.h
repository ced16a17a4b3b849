#pragma once
// The program's icon, drawn at run time: a module with four channel
// terminals and a thermometer.

#include <QIcon>
#include <QImage>

namespace kd {
QImage AppIconImage(int size);
QIcon AppIcon();
} // namespace kd
