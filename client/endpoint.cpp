#include "endpoint.h"

#include "refusal_words.h"

namespace kd::client {

namespace {

enum class Split { Ok, NoHost, BadPort };

// HOST, HOST:PORT, [V6], [V6]:PORT; the port, when given, from 1 to 65535
// (its text in `portText` either way).
Split SplitHostPort(const QString &text, QString *host, std::optional<uint16_t> *port, QString *portText)
{
    QString rest = text;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 2)
            return Split::NoHost;
        *host = rest.mid(1, close - 1);
        rest = rest.mid(close + 1);
        if (rest.isEmpty())
            return Split::Ok;
        if (!rest.startsWith(QLatin1Char(':')))
            return Split::NoHost;
        rest = rest.mid(1);
    } else {
        const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
        // Two colons without brackets: an IPv6 address with no port.
        if (colon < 0 || rest.indexOf(QLatin1Char(':')) != colon) {
            *host = rest;
            return host->isEmpty() || host->contains(QLatin1Char('/')) ? Split::NoHost : Split::Ok;
        }
        *host = rest.left(colon);
        rest = rest.mid(colon + 1);
    }
    if (host->isEmpty() || host->contains(QLatin1Char('/')))
        return Split::NoHost;
    *portText = rest;
    bool ok = false;
    const int n = rest.toInt(&ok, 10);
    if (!ok || n < 1 || n > 65535)
        return Split::BadPort;
    *port = uint16_t(n);
    return Split::Ok;
}

// "tcp://HOST[:PORT]" or, for --tcp, "HOST[:PORT]", as `form` says.
std::optional<Endpoint> Network(Endpoint::Kind kind, const QString &rest, bool portNeeded, const QString &option,
                                const QString &form, const QString &portForm, QString *why)
{
    QString host, portText;
    std::optional<uint16_t> port;
    const Split s = SplitHostPort(rest, &host, &port, &portText);
    if (s == Split::Ok && (port || !portNeeded))
        return Endpoint{kind, {}, host, port.value_or(ModbusTcpPort)};
    if (s == Split::BadPort)
        *why = Refusal(option + QLatin1Char(' ') + portForm, QStringLiteral("a port from 1 to 65535"), portText);
    else
        *why = QStringLiteral("%1 takes %2").arg(option, form);
    return std::nullopt;
}

} // namespace

QString Endpoint::address() const
{
    const QString h = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return h + QLatin1Char(':') + QString::number(tcpPort);
}

QString Endpoint::text() const
{
    switch (kind) {
    case Kind::Serial:
        return port;
    case Kind::ModbusTcp:
        return QLatin1String(ModbusTcpScheme) + address();
    case Kind::RtuOverTcp:
        return QLatin1String(RtuOverTcpScheme) + address();
    }
    return port;
}

QString Endpoint::kindName() const
{
    switch (kind) {
    case Kind::Serial:
        return QStringLiteral("serial port");
    case Kind::ModbusTcp:
        return QStringLiteral("Modbus TCP gateway");
    case Kind::RtuOverTcp:
        return QStringLiteral("serial server");
    }
    return {};
}

QString EndpointForms()
{
    return QStringLiteral("COMn, a device path, tcp://HOST[:PORT] (a Modbus TCP gateway) or rtu+tcp://HOST:PORT (a "
                          "serial server)");
}

std::optional<Endpoint> ParseEndpoint(const QString &text, const QString &option, QString *why)
{
    const QString t = text.trimmed();
    const qsizetype scheme = t.indexOf(QLatin1String("://"));
    if (scheme < 0) {
        Endpoint e;
        e.port = t;
        return e;
    }
    const QString name = t.left(scheme + 3).toLower();
    const QString rest = t.mid(scheme + 3);
    if (name == QLatin1String(ModbusTcpScheme))
        return Network(Endpoint::Kind::ModbusTcp, rest, false, option, QStringLiteral("tcp://HOST or tcp://HOST:PORT"),
                       QStringLiteral("tcp://HOST:PORT"), why);
    // A serial server has no standard port: it must be named.
    if (name == QLatin1String(RtuOverTcpScheme))
        return Network(Endpoint::Kind::RtuOverTcp, rest, true, option, QStringLiteral("rtu+tcp://HOST:PORT"),
                       QStringLiteral("rtu+tcp://HOST:PORT"), why);
    *why = Refusal(option, EndpointForms(), text);
    return std::nullopt;
}

std::optional<Endpoint> ParseGateway(const QString &text, const QString &option, QString *why)
{
    return Network(Endpoint::Kind::ModbusTcp, text.trimmed(), false, option, QStringLiteral("HOST or HOST:PORT"),
                   QStringLiteral("HOST:PORT"), why);
}

} // namespace kd::client
