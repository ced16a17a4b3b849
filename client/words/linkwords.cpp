/*
 * Turns failures into sentences that say what went wrong and what to do about it. FailureText
 * starts from a failed link and chooses by its kind: a port, an address, the line, a refusal by
 * the module or an exchange that went wrong. FindEventText and UnopenedText describe a search over
 * ports and rates, and share the line and exception texts with it, so a cause reads the same in
 * both places. Nothing is stored or printed here; the caller gets the text back.
 */
#include "linkwords.h"

#include "catalogue.h"
#include "exceptionnames.h"
#include "frames.h"
#include "frametext.h"
#include "refusal_words.h"
#include "permissionmend.h"
#include "portmap.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <vector>

namespace kd::client {

QString ExceptionName(int code)
{
    // The code in hex, as Modbus tables and the window give it (0x0B is "0B", not "11").
    return IsNamedException(code) ? QString::fromLatin1(ExceptionNamesOf(code).english)
                                  : QStringLiteral("%1 %2").arg(QLatin1String(UnnamedException.english), HexByte(code));
}

// The call inside picks another overload by its int pointer, so this is no recursion. `why` is
// written only on failure and must not be null then. An empty port is reported under the name of
// port 1.
std::optional<QString> DeviceOf(const QString &port, QString *why)
{
    int ports = 0;
    const std::optional<QString> device = DeviceOf(port, &ports);
    if (!device)
        *why = NoPortText((port.isEmpty() ? PortMap::portName(1) : port).toUpper(), ports);
    return device;
}

QString NoPortText(const QString &name, int ports)
{
    return NoSuchPort(name, ports) + QStringLiteral(": see `kd7263ctl ports`");
}

// Gives a fragment that fits after a colon or in brackets, because both LineErrorText and
// UnopenedText build it into their sentences. Errors other than these two give empty text;
// `device` matters for the permission case alone.
QString LineErrorMend(LineError e, const QString &device)
{
    switch (e) {
    case LineError::Busy:
        return QStringLiteral("close it there first");
    case LineError::Permission:
        return PermissionMend(device);
    default:
        return {};
    }
}

// `errorNumber` is used just for the errors without a sentence of their own, and `settings` just
// for a refused setting, so callers may leave them meaningless in the other cases.
QString LineErrorText(const QString &device, LineError e, int errorNumber, const QString &settings)
{
    switch (e) {
    case LineError::None:
        return {};
    case LineError::Missing:
        return NoDeviceAt(device) + QStringLiteral(": plug the adapter in, or see `kd7263ctl ports`");
    case LineError::Busy:
        return QStringLiteral("%1 is held by another program (the window?): %2").arg(device, LineErrorMend(e));
    case LineError::Permission:
        return QStringLiteral("permission denied on %1: %2").arg(device, LineErrorMend(e, device));
    case LineError::NotSerial:
        return QStringLiteral("%1 is not a serial device: see `kd7263ctl ports`").arg(device);
    case LineError::Refused:
        return QStringLiteral("the adapter at %1 cannot be set to %2").arg(device, settings);
    case LineError::Lost:
        return QStringLiteral("the line on %1 broke (adapter unplugged?): connect it again").arg(device);
    // These two have no advice of their own and fall through to the system's message.
    case LineError::TimedOut:
    case LineError::Failed:
        break;
    }
    // strerror gives text in the local encoding, hence the conversion.
    return QStringLiteral("cannot use %1: %2").arg(device, QString::fromLocal8Bit(std::strerror(errorNumber)));
}

namespace {

// What to do about an exchange that failed, as one line.
QString ExchangeText(const LinkFailure &f)
{
    // Converted to text because arg() with several arguments at once takes strings.
    const QString station = QString::number(f.station);
    switch (f.outcome) {
    case Outcome::Damaged:
        // Every module on a bus answers station 0, all at once.
        if (f.station == BroadcastStation)
            return QStringLiteral("damaged replies (bad CRC) to station 0 on %1: more than one module answered at "
                                  "once; give --station (kd7263ctl scan lists the stations)")
                .arg(f.where);
        // With one station asked, a damaged reply points to the wiring or the rate, or to two
        // modules that share the number.
        return QStringLiteral("damaged reply (bad CRC) from station %1 on %2: check the wiring, its termination and "
                              "the rate, or whether two modules share the station (kd7263ctl scan)")
            .arg(station, f.where);
    case Outcome::Unrelated:
        return QStringLiteral("a reply on %1 did not answer the request: is another master or module "
                              "at station %2 on the line?")
            .arg(f.where, station);
    case Outcome::Repeated:
        return QStringLiteral("the line on %1 repeats its replies (a gateway or adapter sends each twice): only a "
                              "copy of an earlier reply came from station %2, so no value was taken; try again, "
                              "or fix the repeater")
            .arg(f.where, station);
    // A network connection that gave a reason is described by it. Without a reason, or on a serial
    // line, the general text has to do.
    case Outcome::Lost:
    case Outcome::Stopped:
        if (f.endpoint.isNetwork() && !f.reason.isEmpty())
            return QStringLiteral("the connection to %1 dropped (%2): check the %3 and the network")
                .arg(f.where, f.reason, f.endpoint.kindName());
        return QStringLiteral("the line on %1 broke (adapter unplugged, gateway gone?): connect it again").arg(f.where);
    // FailureText hands refusals to RefusalText by their kind, so what remains here is worded as
    // no answer.
    case Outcome::Reply:
    case Outcome::Refused:
    case Outcome::TimedOut:
        break;
    }
    // Behind a network endpoint the serial settings are the gateway's own, so the advice points
    // there; `find` is suggested for a local line only.
    return f.endpoint.isNetwork()
        ? QStringLiteral("no answer from station %1 through %2: check the %3's serial settings (its rate is its own "
                         "setting) and the station")
              .arg(station, f.where, f.endpoint.kindName())
        : QStringLiteral("no answer from station %1 on %2: check wiring, power and line settings, "
                         "or try `kd7263ctl find`")
              .arg(station, f.where);
}

// The module's refusal, by its exception code, and what to do about it. A
// gateway's own codes say the module was not reached, not that it refused.
QString RefusalText(int code)
{
    const QString number = QStringLiteral("exception ") + HexByte(code);
    // ExceptionName already puts the number into an unnamed code, so the name is added for named
    // codes only, with the number in brackets. Code 11 has the number "exception 0B".
    const QString name = IsNamedException(code) ? ExceptionName(code) + " (" + number + ")" : number;
    // Has to come before the general text, which would blame the module for a request it did not
    // receive.
    if (IsGatewayException(code))
        return QStringLiteral("the gateway did not reach the module: %1: check the module's power and wiring, its "
                              "station and the gateway's serial settings")
            .arg(name);
    // The second placeholder is a hint for codes with a known remedy. Other codes fill it with an
    // empty string, and the sentence ends after the name.
    return QStringLiteral("the module refused the request: %1%2")
        .arg(name)
        .arg(code == int(ExceptionCode::IllegalDataAddress)  ? QStringLiteral(": is this a KD7263 module?")
                 : code == int(ExceptionCode::ServerFailure) ? QStringLiteral(": restart the module")
                 : code == int(ExceptionCode::ServerBusy) || code == int(ExceptionCode::Acknowledge)
                 ? QStringLiteral(": it is busy; try again in a moment")
                 : QString());
}

} // namespace

QString FailureText(const LinkFailure &f)
{
    using Kind = LinkFailure::Kind;
    // The kind decides which fields of the failure are read: a missing port uses its name and the
    // port count, an unreachable host its reason, a refusal its exception code.
    switch (f.kind) {
    case Kind::NoPort:
        return NoPortText(f.name, f.ports);
    case Kind::BadAddress:
        return QStringLiteral("no host %1 (%2): check the %3's name or address")
            .arg(f.endpoint.host, f.reason, f.endpoint.kindName());
    case Kind::Unreachable:
        return QStringLiteral("cannot reach %1 (%2): check the %3's address and power")
            .arg(f.where, f.reason, f.endpoint.kindName());
    case Kind::Line:
        return LineErrorText(f.where, f.line, f.errorNumber, f.settings);
    case Kind::Refused:
        return RefusalText(f.exception);
    case Kind::Exchange:
        break;
    }
    return ExchangeText(f);
}

QString SharedText(int station)
{
    // One arg() call fills both places of %1, so station 5 gives "station 5" and "--from 5".
    return QStringLiteral("station %1: damaged replies, probably two modules share this address: connect one "
                          "of them alone and give it a free address (kd7263ctl readdress --from %1 --to N)")
        .arg(station);
}

QString SharedSummary(const std::vector<int> &stations)
{
    // The first placeholder is the plural ending: empty for one station, "s" for any other number,
    // an empty list included.
    return QStringLiteral("more than one module at station%1 %2: connect them one at a time and give each its own "
                          "(kd7263ctl readdress)")
        .arg(stations.size() == 1 ? QString() : QStringLiteral("s"), StationsText(stations));
}

QString FindEventText(const FindEvent &e)
{
    using Kind = FindEvent::Kind;
    const QString &port = e.port;
    // A port given by its device path is named once; otherwise the path follows in brackets.
    const QString name = e.port == e.device ? e.device : QStringLiteral("%1 (%2)").arg(e.port, e.device);
    const QString at = FramingText(e.rate, e.framing);
    switch (e.kind) {
    // A port that did not open and one that could not be set up share this line; the error in the
    // event tells them apart.
    case Kind::Unopened:
    case Kind::Unset:
        return QStringLiteral("%1: %2").arg(port, LineErrorText(e.device, e.line, e.errorNumber));
    // The event is worded as a lost line whatever error it carries. That text does not use the
    // error number, so 0 will do.
    case Kind::Lost:
        return QStringLiteral("%1: %2").arg(port, LineErrorText(e.device, LineError::Lost, 0));
    case Kind::Answered:
        // All arguments go into one arg() call, which replaces the placeholders together, so a
        // percent sign in a device path is not taken for a placeholder.
        return QStringLiteral("%1: station %2 answers at %3").arg(name, QString::number(e.station), at);
    case Kind::Disagrees:
        return QStringLiteral("%1: the module says it runs at %2, but answered at %3").arg(port, SaysText(e.says), at);
    case Kind::Refused:
        return QStringLiteral("%1: station %2 answers at %3 but refuses to tell its settings (%4): "
                              "not a KD7263 module?")
            .arg(name, QString::number(e.station), at, ExceptionName(e.exception));
    case Kind::Overlapping:
        return QStringLiteral("%1: damaged replies at %2, as when several modules answer at once: "
                              "asking each station")
            .arg(name, at);
    case Kind::Shared:
        return QStringLiteral("%1: %2").arg(name, SharedText(e.station));
    case Kind::NoneAlone:
        return QStringLiteral("%1: no station answered alone at %2: modules slower than the scan "
                              "allows? (--turnaround)")
            .arg(name, at);
    case Kind::Unconfirmed:
        return QStringLiteral("%1: a reply at %2 went unconfirmed: a late answer to an earlier probe? "
                              "(a slow module: try --turnaround)")
            .arg(name, at);
    case Kind::WentBack:
        return QStringLiteral("%1: a late answer to the probe at %2: going back to it, allowing the module %3 ms")
            .arg(name, at, QString::number(e.turnaroundMs));
    // Leaves the switch for the plain "no answer" line at the end.
    case Kind::NoAnswer:
        break;
    }
    return QStringLiteral("%1: no answer").arg(name);
}

QString UnopenedText(const FindResult &r)
{
    const auto count = [&](LineError e) { return int(std::count(r.unopened.begin(), r.unopened.end(), e)); };
    const int permission = count(LineError::Permission), busy = count(LineError::Busy);
    // Gives empty text when no port failed to open, or when at least one failed for another
    // reason: with two refused for permission, one busy and one missing, 3 is not 4.
    if (r.unopened.empty() || permission + busy != int(r.unopened.size()))
        return {};
    const auto ports = [](int n) { return Counted(n, "port"); };
    QString why;
    // The check above leaves at least one failure of these two kinds, so a count of zero for one
    // means the other covers them all. With both present, each gets its own count and remedy.
    if (busy == 0)
        why = QStringLiteral("permission denied: %1").arg(LineErrorMend(LineError::Permission));
    else if (permission == 0)
        why = QStringLiteral("held by another program (the window?): %1").arg(LineErrorMend(LineError::Busy));
    else
        why = QStringLiteral("%1 for want of permission (%2), %3 held by another program (%4)")
                  .arg(ports(permission), LineErrorMend(LineError::Permission), ports(busy),
                       LineErrorMend(LineError::Busy));
    // With no port scanned, nothing can be said about modules. Otherwise the text states that none
    // answered without checking it, so it suits a search that found no module.
    return r.scanned == 0
        ? QStringLiteral("no port could be opened: %1").arg(why)
        : QStringLiteral("no module answered, and %1 could not be opened: %2").arg(ports(int(r.unopened.size())), why);
}

} // namespace kd::client
