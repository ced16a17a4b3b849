/*
 * Lists the ports through Qt Serial Port and files what it knows of each under its device path.
 * The same list then goes to PortMap, so details and numbering come from one look at the system.
 */
#include "portdetails.h"

#include "portmap.h"

#include <QSerialPortInfo>

namespace kd::cli {

QStringList ListPorts(QMap<QString, PortDetails> *details)
{
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        PortDetails d;
        d.vendor = info.manufacturer();
        d.product = info.description();
        d.serial = info.serialNumber();
        // Four hex digits each: 0x12 and 0xAB give "0012:00ab".
        if (info.hasVendorIdentifier() && info.hasProductIdentifier())
            d.usbId = QStringLiteral("%1:%2")
                          .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                          .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'));
        details->insert(info.systemLocation(), d);
    }
    return PortMap::devicePaths(infos);
}

} // namespace kd::cli
