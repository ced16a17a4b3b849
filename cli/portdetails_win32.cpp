#include "portdetails.h"

#include "portmap.h"

namespace kd::cli {

QStringList ListPorts(QMap<QString, PortDetails> *details)
{
    // The serial map names the driver's device ("\Device\VCP0"); nothing
    // more is read.
    for (const PortMap::SystemPort &p : PortMap::systemPorts()) {
        PortDetails d;
        d.product = p.description;
        details->insert(p.device, d);
    }
    return PortMap::devicePaths();
}

} // namespace kd::cli
