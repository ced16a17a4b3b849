/*
 * Writes a module's description as JSON and reads it back. Both directions share the IdentityKey
 * names, and parity travels as a word through ParityWord and ParityFromText. Reading checks every
 * type before converting anything, so a caller gets a complete description or none.
 */
#include "moduleidentity.h"

namespace kd {

// Keys already in `into` survive unless they carry one of these names, which are overwritten.
QJsonObject IdentityJson(const ModuleDescription &m, QJsonObject into)
{
    using namespace IdentityKey;
    into[QLatin1String(Port)] = m.port;
    into[QLatin1String(Device)] = m.device;
    into[QLatin1String(Station)] = m.station;
    // An unread ID is written as null rather than left out, because IdentityFromJson insists that
    // the key exists.
    into[QLatin1String(Id)] = m.id < 0 ? QJsonValue() : QJsonValue(m.id);
    into[QLatin1String(Baud)] = m.baud;
    into[QLatin1String(Parity)] = ParityWord(m.framing.parity);
    into[QLatin1String(StopBits)] = m.framing.stopBits;
    into[QLatin1String(DataBits)] = m.framing.dataBits;
    return into;
}

std::optional<ModuleDescription> IdentityFromJson(const QJsonObject &o)
{
    using namespace IdentityKey;
    // A missing key yields an undefined value, which is neither a number nor a string, so these
    // tests catch absence as well as a wrong type.
    const auto number = [&](const char *key) { return o.value(QLatin1String(key)).isDouble(); };
    const auto text = [&](const char *key) { return o.value(QLatin1String(key)).isString(); };
    const QJsonValue id = o.value(QLatin1String(Id));
    if (!text(Port) || !text(Device) || !number(Station) || !(id.isDouble() || id.isNull()) || !number(Baud)
        || !text(Parity) || !number(StopBits) || !number(DataBits))
        return std::nullopt;
    ModuleDescription m;
    m.port = o.value(QLatin1String(Port)).toString();
    m.device = o.value(QLatin1String(Device)).toString();
    m.station = o.value(QLatin1String(Station)).toInt();
    m.id = id.isNull() ? -1 : id.toInt();
    m.baud = o.value(QLatin1String(Baud)).toInt();
    m.framing.parity = ParityFromText(o.value(QLatin1String(Parity)).toString());
    m.framing.stopBits = o.value(QLatin1String(StopBits)).toInt();
    m.framing.dataBits = o.value(QLatin1String(DataBits)).toInt();
    // The type check accepts any string as parity; a word that ParityFromText does not know comes
    // back as 0 and is refused here.
    if (!m.framing.parity)
        return std::nullopt;
    return m;
}

QString JsonKey(const char *name)
{
    return QString::fromLatin1(name).replace(QLatin1Char('-'), QLatin1Char('_'));
}

} // namespace kd
