/*
 * Turns the command line, and a JSON bus file if one is named, into an Options value whose modules
 * list has one entry for each simulated module. One table pairs each option with the handler that
 * checks its text and stores it; the parser, the help and the bus file's keys are all drawn from
 * that table. parseOptions runs the handlers over the given values, checks the options against
 * each other and then builds the modules. Values from a bus file are first written as option
 * texts, so they pass through the same handlers. A bad value throws a Failure, which parseOptions
 * turns into its message.
 */
#include "options.h"

#include "codes.h"
#include "line.h"
#include "refusal_words.h"

#include <QCommandLineParser>
#include "smallfile.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <functional>
#include <tuple>
#include <vector>

namespace sim {
namespace {

// Shown by --help above the option list. The log line forms are spelled out here by hand, so a
// change to what the log prints has to be repeated in this text.
const char Description[] =
    "A virtual KD7263 module: answers Modbus RTU requests on a pseudo-terminal\n"
    "(--link) or on a serial device (--device), and Modbus TCP as a serial\n"
    "gateway would (--tcp-listen), and RTU over TCP as a serial server would\n"
    "(--rtu-tcp).\n"
    "Standard output (or --log FILE) gets one line per event:\n"
    "  LISTENING PATH|HOST:PORT|rtu+tcp://HOST:PORT station=N baud=N parity=N|O|E stop=1|1.5|2   ready\n"
    "  RX hex | TX hex | DROPPED hex (port closed)\n"
    "  SET 0xAAAA = V (was W) | CHANGE ... | DRIFT ...\n"
    "  EXCEPTION code reason | IGNORED reason | FAULT what\n"
    "  RESTART | RESTARTED settings | RESET settings\n"
    "With several modules (--stations, --bus) the ready line lists them\n"
    "(stations=1,2 ids=... baud=...,... parity=... stop=...), a module's lines\n"
    "start with its station as [N], and overlapping replies give\n"
    "  COLLISION stations N,N   then what the line carried: TX hex\n"
    "CH is a channel 1..4; DEG a temperature in degrees, e.g. -12.5.";

// Said where the system has no pseudo-terminals (Windows).
const char NoPtyNote[] = "\n"
                         "Pseudo-terminals (--link, --tap) exist on POSIX systems only: here give\n"
                         "--device COMn (a serial port, or one pair of a null-modem emulator),\n"
                         "--tcp-listen HOST:PORT or --rtu-tcp HOST:PORT.";

// Thrown by value from any depth of option handling and caught in parseOptions, which shows the
// text to the user. It does not derive from std::exception, so a handler for that type would not
// see it.
struct Failure
{
    QString text;
};

// A refusal in kd7263ctl's words: "--station takes a whole number from 1 to 247, not '0'".
Failure badValue(const QString &option, const QString &given, const QString &wanted)
{
    // The option comes in as its bare name, since the dashes are added here; callers pass
    // "station", not "--station".
    return Failure{kd::Refusal(QStringLiteral("--") + option, wanted, given)};
}

// Empty if the text is blank, is not wholly a number or does not fit a long. Base 0 lets the
// prefix choose the base: "0x1F" gives 31, and a leading 0 means octal, so "010" gives 8.
std::optional<long> toInteger(const QString &text)
{
    bool ok = false;
    const long v = text.trimmed().toLong(&ok, 0); // 0x.. accepted
    return ok ? std::optional<long>(v) : std::nullopt;
}

// Both bounds are inclusive. Callers narrow the result to smaller types without a further check,
// so min and max must lie within the type they cast to.
long integer(const QString &name, const QString &text, long min, long max)
{
    const auto v = toInteger(text);
    if (!v || *v < min || *v > max)
        throw badValue(name, text, kd::WholeNumberFrom(min, max));
    return *v;
}

// Degrees as text to whole tenths, the unit of the module's temperature registers: "-12.5" gives
// -125, and "25.04" is rounded to 250.
int16_t tenths(const QString &name, const QString &text)
{
    bool ok = false;
    const double deg = text.trimmed().toDouble(&ok);
    const double t = std::round(deg * 10);
    if (!ok || !std::isfinite(t) || t < -32768 || t > 32767)
        throw badValue(name, text, QStringLiteral("degrees from -3276.8 to 3276.7"));
    return int16_t(t);
}

// "CH=VALUE" -> channel index 0..3 and the value text.
std::pair<int, QString> channelValue(const QString &name, const QString &text)
{
    // Without a '=' the index is -1 and left(-1) gives the whole text, so "3" alone would look
    // like a valid channel; the eq < 0 test below is what refuses it. The value text is returned
    // unchecked, for the caller to parse.
    const int eq = text.indexOf(QLatin1Char('='));
    const auto ch = toInteger(text.left(eq));
    if (eq < 0 || !ch || *ch < 1 || *ch > Channels)
        throw badValue(name, text, QStringLiteral("CH=VALUE with CH from 1 to 4"));
    return {int(*ch - 1), text.mid(eq + 1)};
}

// For options that take a bare channel: the user counts from 1, the arrays from 0, so "4" gives 3.
int channel(const QString &name, const QString &text)
{
    return int(integer(name, text, 1, Channels) - 1);
}

// The code is the rate's position in BaudRates, as the baud register holds it; 9600 is code 5.
uint16_t baudCode(const QString &text)
{
    const auto rate = toInteger(text);
    // A 0 in the table marks a code without a rate. It is skipped here so that "0" cannot match
    // it, and again below so that the message does not offer it.
    for (size_t code = 0; rate && code < BaudRates.size(); ++code)
        if (BaudRates[code] != 0 && BaudRates[code] == *rate)
            return uint16_t(code);
    QStringList rates;
    for (int32_t r : BaudRates)
        if (r != 0)
            rates << QString::number(r);
    throw badValue(QStringLiteral("baud"), text,
                   QStringLiteral("one of %1 (bit/s)").arg(rates.join(QStringLiteral(", "))));
}

// The position in StopBitsTexts is the code. The text must match exactly, so "1.0" or " 1" is
// refused.
uint16_t stopCode(const QString &text)
{
    for (size_t code = 0; code < StopBitsTexts.size(); ++code)
        if (text == QLatin1String(StopBitsTexts[code]))
            return uint16_t(code);
    throw badValue(QStringLiteral("stop"), text, QStringLiteral("1, 1.5 or 2"));
}

uint16_t parityCode(const QString &text)
{
    // The order matters: the index is the register's parity code, 0 for none, 1 for odd and 2 for
    // even. contains() compares whole strings, so "odd" and "o" match but "od" does not.
    static const QStringList names[] = {{"N", "none"}, {"O", "odd"}, {"E", "even"}};
    for (uint16_t code = 0; code < 3; ++code)
        if (names[code].contains(text, Qt::CaseInsensitive))
            return code;
    throw badValue(QStringLiteral("parity"), text, QStringLiteral("N, O or E (none, odd, even)"));
}

// Tries the names first, in any case, and only then a number, which must be a code that
// isSensorType knows. The list of names for the message is built only once both have failed.
uint16_t typeCode(const QString &text)
{
    for (const auto &t : SensorTypes)
        if (text.compare(QLatin1String(t.name), Qt::CaseInsensitive) == 0)
            return t.code;
    const auto v = toInteger(text);
    if (v && *v >= 0 && *v <= 0xFFFF && isSensorType(uint16_t(*v)))
        return uint16_t(*v);
    QStringList names;
    for (const auto &t : SensorTypes)
        names << QLatin1String(t.name);
    throw badValue(QStringLiteral("type"), text,
                   QStringLiteral("one of %1, or its code").arg(names.join(QStringLiteral(", "))));
}

QByteArray hexBytes(const QString &text)
{
    // The form is checked first because fromHex silently skips characters that are not hex digits.
    // Digits must come in pairs, with spaces allowed between pairs only: "FF00 13" gives three
    // bytes, while "FF 0" and "F F0" are refused.
    static const QRegularExpression form(QStringLiteral("^\\s*([0-9A-Fa-f]{2}\\s*)+$"));
    if (!form.match(text).hasMatch())
        throw badValue(QStringLiteral("garbage"), text, QStringLiteral("bytes in hex, e.g. \"FF 00 13\""));
    return QByteArray::fromHex(text.toLatin1());
}

// "HOST:PORT" (IPv6 as "[::1]:PORT"). Loopback only, unless every interface
// is asked for by name (0.0.0.0 or ::): a test module must not turn up on a
// network by accident.
std::pair<QString, uint16_t> tcpAddress(const QString &text, const QString &option = QStringLiteral("tcp-listen"))
{
    // The last colon is the one before the port, since an IPv6 host has colons of its own:
    // "[::1]:1502" splits into "[::1]" and "1502", and the brackets are then taken off.
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    // QHostAddress parses literal addresses and looks up no names, so "localhost" is replaced by
    // hand. Any other host name, or an empty host, gives a null address and is refused below.
    const QHostAddress address(host == QLatin1String("localhost") ? QStringLiteral("127.0.0.1") : host);
    const auto port = toInteger(text.mid(colon + 1));
    if (colon < 0 || address.isNull() || !port || *port < 0 || *port > 0xFFFF)
        throw badValue(option, text, QStringLiteral("HOST:PORT, e.g. 127.0.0.1:1502"));
    const bool everywhere =
        address == QHostAddress(QHostAddress::AnyIPv4) || address == QHostAddress(QHostAddress::AnyIPv6);
    // An address of one particular network interface is refused as well; the choice is between
    // loopback and every interface.
    if (!address.isLoopback() && !everywhere)
        throw Failure{QStringLiteral("--%1 %2 is not a loopback address; give 0.0.0.0:PORT to serve every interface")
                          .arg(option, host)};
    return {address.toString(), uint16_t(*port)};
}

// Keeps the order and any duplicates, so "1,1" gives two modules at the same station. An empty
// item, as in "1,,2", is refused. The limit on the number of modules is tested later, in
// modules().
std::vector<uint16_t> stationList(const QString &text)
{
    std::vector<uint16_t> out;
    for (const QString &station : text.split(QLatin1Char(','))) {
        const auto v = toInteger(station);
        if (!v || *v < 1 || *v > 247)
            throw badValue(QStringLiteral("stations"), text,
                           QStringLiteral("a list of stations from 1 to 247, e.g. 1,2,5"));
        out.push_back(uint16_t(*v));
    }
    return out;
}

// Line marks what belongs to the shared line or to the whole program, such as ports and the log.
// The command line takes both kinds; busModules refuses a Line key inside a module's object.
enum class Scope { Module, Line }; // what a bus file may set for each module

// One option: how the parser and the help see it, and what its value does. An entry that names no
// scope may be set for each module of a bus file.
struct Entry
{
    QCommandLineOption option;
    // Throws Failure on a bad value. It must write only to the Options it is handed, because the
    // same entry is applied to the command line's options and to each module of a bus file.
    std::function<void(Options &, const QString &)> take; // once per value given
    Scope scope = Scope::Module;

    // The first name counts as the main one, so "stop-bits" is reported as "stop".
    QString name() const { return option.names().constFirst(); }
};

// A switch is on when given; a bus file may also turn it off.
auto flag(bool Options::*member)
{
    // The command line passes an empty text, which counts as on; only the exact text "false",
    // which optionTexts makes from a JSON false, turns the switch off.
    return [member](Options &o, const QString &v) { o.*member = v != QLatin1String("false"); };
}

// The order of this table is also the order in which parseOptions applies the options, whatever
// their order on the command line. So no handler should rely on another option having been taken
// already; checks between options belong at the end of parseOptions.
std::vector<Entry> entries()
{
    using O = Options;
    // The value name does more than appear in the help. Without one the option is a switch, and
    // optionTexts reads a name that starts with "CH" as a value for each channel, so renaming it
    // can change what a bus file may hold.
    const auto opt = [](const char *name, const char *help, const char *value = nullptr) {
        return value ? QCommandLineOption(QLatin1String(name), QLatin1String(help), QLatin1String(value))
                     : QCommandLineOption(QLatin1String(name), QLatin1String(help));
    };
    return {
        {opt("link", "Make a pseudo-terminal and link the side the tool opens at PATH.", "PATH"),
         [](O &o, const QString &v) { o.link = v; }, Scope::Line},
        {opt("tap",
             "Also make a listen-only pseudo-terminal at PATH that carries a copy of the line, both ways, paced "
             "at the wire rate.",
             "PATH"),
         [](O &o, const QString &v) { o.tap = v; }, Scope::Line},
        {opt("tap-chunks", "The tap hands bytes over in random lumps after 0-20 ms, as a USB adapter does."),
         flag(&O::tapChunked), Scope::Line},
        {opt("device", "Serve an existing serial device (e.g. an RS-485 adapter) instead.", "PATH"),
         [](O &o, const QString &v) { o.device = v; }, Scope::Line},
        {opt("tcp-listen",
             "Also (or only) serve Modbus TCP at HOST:PORT, as a serial gateway would; loopback unless HOST is "
             "0.0.0.0.",
             "HOST:PORT"),
         [](O &o, const QString &v) { std::tie(o.tcpHost, o.tcpPort) = tcpAddress(v); }, Scope::Line},
        {opt("rtu-tcp",
             "Also (or only) serve RTU frames over TCP at HOST:PORT, as a serial server in transparent mode "
             "would; loopback unless HOST is 0.0.0.0.",
             "HOST:PORT"),
         [](O &o, const QString &v) {
             // Passes its own name so that a bad address is reported against --rtu-tcp and not the
             // default --tcp-listen.
             std::tie(o.rtuTcpHost, o.rtuTcpPort) = tcpAddress(v, QStringLiteral("rtu-tcp"));
         },
         Scope::Line},
        {opt("tcp-segments",
             "What goes back over --rtu-tcp is cut into random segments, each after 0-20 ms, and replies that "
             "wait together may leave in one, as serial servers do."),
         flag(&O::tcpSegments), Scope::Line},
        {opt("log", "Write the log to FILE instead of standard output.", "FILE"),
         [](O &o, const QString &v) { o.logFile = v; }, Scope::Line},
        {opt("station", "Station address, 1..247 (default 1).", "N"),
         [](O &o, const QString &v) { o.station = uint16_t(integer("station", v, 1, 247)); }},
        {opt("stations",
             "One module at each of these stations on the line, e.g. 1,2,5; the other options apply "
             "to each.",
             "N,N,..."),
         [](O &o, const QString &v) { o.stations = stationList(v); }, Scope::Line},
        {opt("bus",
             "Modules on the line as FILE lists them: JSON, one object a module, its keys the names of the "
             "module's options (README.md); the command line gives the defaults.",
             "FILE"),
         [](O &o, const QString &v) { o.busFile = v; }, Scope::Line},
        {opt("baud", "Baud rate (default 9600).", "RATE"), [](O &o, const QString &v) { o.baudCode = baudCode(v); }},
        {opt("parity", "Parity N, O or E, or none, odd, even (default N).", "P"),
         [](O &o, const QString &v) { o.parityCode = parityCode(v); }},
        {QCommandLineOption({QStringLiteral("stop"), QStringLiteral("stop-bits")},
                            QStringLiteral("Stop bits 1, 1.5 or 2 (default 1)."), QStringLiteral("S")),
         [](O &o, const QString &v) { o.stopCode = stopCode(v); }},
        {opt("id", "Random ID register, 0..65535 (default: random).", "N"),
         [](O &o, const QString &v) { o.id = uint16_t(integer("id", v, 0, 0xFFFF)); }},
        {opt("temp", "Temperature of a channel (defaults 25.0 24.5 26.0 23.5).", "CH=DEG"),
         [](O &o, const QString &v) {
             // For "2=-12.5", c is 1 and t is "-12.5", so temp[1] becomes -125. The other CH=VALUE
             // options work alike, and a later value for the same channel replaces the earlier
             // one.
             auto [c, t] = channelValue("temp", v);
             o.temp[c] = tenths("temp", t);
         }},
        {opt("module-temp", "Module temperature (default 31.5).", "DEG"),
         [](O &o, const QString &v) { o.moduleTemp = tenths("module-temp", v); }},
        {opt("broken", "The sensor of channel CH is broken: it reads -2048.", "CH"),
         [](O &o, const QString &v) { o.broken[channel("broken", v)] = true; }},
        {opt("disabled", "Channel CH starts disabled: it reads -2048.", "CH"),
         [](O &o, const QString &v) { o.enabled[channel("disabled", v)] = false; }},
        {opt("type", "Sensor type of a channel, by name or code (defaults PT100 PT1000 K NTC).", "CH=TYPE"),
         [](O &o, const QString &v) {
             auto [c, t] = channelValue("type", v);
             o.type[c] = typeCode(t);
         }},
        {opt("offset", "Offset of a channel (default 0).", "CH=DEG"),
         [](O &o, const QString &v) {
             auto [c, t] = channelValue("offset", v);
             o.offset[c] = tenths("offset", t);
         }},
        {opt("k-value", "K value of a channel, 0..65535 (default 1000).", "CH=N"),
         [](O &o, const QString &v) {
             auto [c, t] = channelValue("k-value", v);
             o.k[c] = uint16_t(integer("k-value", t, 0, 0xFFFF));
         }},
        {opt("b-value", "B value of a channel, -32768..32767 (default 3950).", "CH=N"),
         [](O &o, const QString &v) {
             auto [c, t] = channelValue("b-value", v);
             o.b[c] = int16_t(integer("b-value", t, -32768, 32767));
         }},
        {opt("resistance", "Resistance reading of a channel, 0..65535.", "CH=N"),
         [](O &o, const QString &v) {
             auto [c, t] = channelValue("resistance", v);
             o.resistance[c] = uint16_t(integer("resistance", t, 0, 0xFFFF));
         }},
        {opt("inputs", "Digital inputs, bit 0 = input 1, 0..15 (default 5).", "BITS"),
         [](O &o, const QString &v) { o.inputs = uint16_t(integer("inputs", v, 0, 15)); }},
        {opt("noise", "Gaussian noise on each reading of a channel, standard deviation SD in degrees.", "CH=SD"),
         [](O &o, const QString &v) {
             auto [c, t] = channelValue("noise", v);
             bool ok = false;
             const double sd = t.trimmed().toDouble(&ok);
             // Written as a negated range so that a NaN, for which both comparisons are false, is
             // refused too.
             if (!ok || !(sd >= 0 && sd <= 100))
                 throw badValue(QStringLiteral("noise"), v, QStringLiteral("CH=SD with SD from 0 to 100 degrees"));
             o.noiseSd[c] = sd;
         }},
        {opt("settle-to",
             "The channel's temperature moves in a straight line from its set value to DEG, reaching it SECONDS "
             "after power-up.",
             "CH=DEG,SECONDS"),
         [](O &o, const QString &v) {
             auto [c, t] = channelValue("settle-to", v);
             const QStringList parts = t.split(QLatin1Char(','));
             bool ok = parts.size() == 2;
             const double seconds = ok ? parts[1].trimmed().toDouble(&ok) : 0;
             if (!ok || !(seconds >= 0 && seconds <= 86400))
                 throw badValue(QStringLiteral("settle-to"), v, QStringLiteral("CH=DEG,SECONDS, e.g. 1=80,30"));
             o.settleTo[c] = Options::Approach{tenths("settle-to", parts[0]), seconds};
         }},
        {opt("profile",
             "The channel goes through DEG@SECONDS points after power-up, in straight lines from its set value: "
             "it reaches each DEG at its SECONDS and holds the last; repeat a DEG to hold it, e.g. "
             "1=0@10,0@40,50@50,50@80.",
             "CH=DEG@S,..."),
         [](O &o, const QString &v) {
             auto [c, t] = channelValue("profile", v);
             // Points are gathered apart and stored once all are good, so a second --profile for a
             // channel replaces the first and does not extend it. "1=0@10,50@50" gives the points
             // 0 at 10 s and 500 tenths at 50 s.
             std::vector<Options::ProfilePoint> points;
             const QString wanted = QStringLiteral("CH=DEG@SECONDS,... with the seconds rising, e.g. 1=0@0,50@60");
             for (const QString &point : t.split(QLatin1Char(','))) {
                 const QStringList parts = point.split(QLatin1Char('@'));
                 bool ok = parts.size() == 2;
                 const double seconds = ok ? parts[1].trimmed().toDouble(&ok) : 0;
                 // Only a step back in time is refused; two points may share the same second.
                 // points.back() is reached only when there is an earlier point.
                 if (!ok || !(seconds >= 0 && seconds <= 864000)
                     || (!points.empty() && seconds < points.back().seconds))
                     throw badValue(QStringLiteral("profile"), v, wanted);
                 points.push_back({tenths("profile", parts[0]), seconds});
             }
             o.profile[c] = points;
         }},
        {opt("control",
             "Move channels on command: FILE holds lines CH=DEG or CH=DEG,SECONDS, read again whenever it "
             "changed (a line counts once it ends with a newline); - reads them from standard input. Each "
             "command moves the channel from where it is in a straight line, taking SECONDS (default: its "
             "--settle-to time, else at once), and holds it there.",
             "FILE"),
         [](O &o, const QString &v) { o.control = v; }, Scope::Line},
        {opt("ignore-offset", "Channel CH keeps an offset written to it but does not add it to the reading.", "CH"),
         [](O &o, const QString &v) { o.ignoreOffset[channel("ignore-offset", v)] = true; }},
        {opt("seed", "Seed of the drift and the noise, for runs that repeat (default: random).", "N"),
         [](O &o, const QString &v) { o.seed = uint32_t(integer("seed", v, 0, 0xFFFFFFFFL)); }},
        {opt("fixed", "Temperatures stay where they are set (no drift)."), flag(&O::fixed)},
        {opt("drift-ms", "Time between two drift steps of 0.1 degree (default 2000).", "MS"),
         [](O &o, const QString &v) { o.driftMs = int(integer("drift-ms", v, 1, 3600000)); }},
        {opt("restart-ms", "Silence after the restart word (default 1000).", "MS"),
         [](O &o, const QString &v) { o.restartMs = int(integer("restart-ms", v, 0, 600000)); }},
        {opt("reset-window-ms", "How long after power-up or restart the reset word works (default 2000).", "MS"),
         [](O &o, const QString &v) { o.resetWindowMs = int(integer("reset-window-ms", v, 0, 600000)); }},
        {opt("line-time",
             "Hold each reply for the time the request and the reply take on the wire at the module's rate."),
         flag(&O::lineTime), Scope::Line},
        {opt("turnaround", "With --line-time: the module's think time before replying (default 3).", "MS"),
         [](O &o, const QString &v) { o.turnaroundMs = int(integer("turnaround", v, 0, 600000)); }},
        {opt("whole-replies",
             "With --line-time: hand each reply over whole once its last byte is due, as a USB "
             "adapter may."),
         flag(&O::wholeReplies), Scope::Line},
        {opt("count-wakeups", "At exit, log how often the simulator woke up (WAKEUPS N)."), flag(&O::countWakeups),
         Scope::Line},
        {opt("delay", "Fault: wait MS before each reply.", "MS"),
         [](O &o, const QString &v) { o.delayMs = int(integer("delay", v, 0, 600000)); }},
        {opt("split", "Fault: send each reply in two parts with a pause of MS between them.", "MS"),
         [](O &o, const QString &v) { o.splitMs = int(integer("split", v, 1, 600000)); }},
        {opt("split-at", "Bytes in the first part of a split reply (default: half).", "N"),
         [](O &o, const QString &v) { o.splitAt = int(integer("split-at", v, 1, 255)); }},
        {opt("reply-twice", "Fault: send each reply again MS after it, as some gateways do.", "MS"),
         [](O &o, const QString &v) { o.replyTwiceMs = int(integer("reply-twice", v, 1, 600000)); }},
        {opt("bad-crc", "Fault: corrupt the CRC of each reply."), flag(&O::badCrc)},
        {opt("garbage", "Fault: send these bytes before each reply.", "HEX"),
         [](O &o, const QString &v) { o.garbage = hexBytes(v); }},
        {opt("no-reply", "Fault: carry out requests but never reply."), flag(&O::noReply)},
        {opt("exception", "Fault: answer each request with this Modbus exception code, 1..255.", "CODE"),
         [](O &o, const QString &v) { o.exceptionCode = int(integer("exception", v, 1, 255)); }},
        {opt("fault-count", "Faults apply to the first N replies only (default: all).", "N"),
         [](O &o, const QString &v) { o.faultCount = int(integer("fault-count", v, 1, 1000000)); }},
    };
}

// The texts that a bus file's value stands for, as the option would take
// them one by one: a list for a CH=VALUE option gives channels 1, 2, ... in
// turn (null leaves one as it is); for a CH option it lists channels.
QStringList optionTexts(const Entry &e, const QJsonValue &v)
{
    // One JSON string or number as option text. Null, true, false, lists and objects are refused
    // here, and busModules puts the file and the module in front of the message.
    const auto scalar = [&](const QJsonValue &x) {
        if (x.isString())
            return x.toString();
        const double d = x.toDouble();
        // Whole numbers are printed as integers, because the general format may write 1000000 as
        // 1e+06, which toInteger cannot read. Below 1e15 a double holds whole numbers exactly and
        // the cast to qint64 cannot overflow.
        if (x.isDouble() && d == std::trunc(d) && std::abs(d) < 1e15)
            return QString::number(qint64(d));
        if (x.isDouble())
            return QString::number(d, 'g', QLocale::FloatingPointShortest);
        throw Failure{QStringLiteral("'%1' takes a number or a text").arg(e.name())};
    };
    const QString form = e.option.valueName();
    // No value name means a switch. Only a real JSON true or false will do, not 1 or "true".
    if (form.isEmpty()) {
        if (!v.isBool())
            throw Failure{QStringLiteral("'%1' takes true or false").arg(e.name())};
        return {QLatin1String(v.toBool() ? "true" : "false")};
    }
    if (!form.startsWith(QLatin1String("CH")))
        return {scalar(v)};
    // A bare value would leave open which channel it is for, so CH=VALUE options insist on a list.
    // Options that take just a channel accept both 3 and [1, 3].
    if (form != QLatin1String("CH") && !v.isArray())
        throw Failure{QStringLiteral("'%1' takes a list, a value for each channel from 1").arg(e.name())};
    const QJsonArray items = v.isArray() ? v.toArray() : QJsonArray{v};
    QStringList out;
    // For temp, [20, null, 30.5] gives "1=20" and "3=30.5", so channel 2 keeps its default. A
    // fifth item becomes "5=..." and is refused by channelValue. In a plain list of channels a
    // null is an error, as it names none.
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (form == QLatin1String("CH"))
            out << scalar(items[i]);
        else if (!items[i].isNull())
            out << QString::number(i + 1) + QLatin1Char('=') + scalar(items[i]);
    }
    return out;
}

// The modules of a bus file, each starting from `defaults`.
std::vector<Options> busModules(const Options &defaults, const std::vector<Entry> &table)
{
    const QString &path = defaults.busFile;
    QString why;
    const std::optional<QByteArray> text = kd::ReadSmallFile(path, &why);
    if (!text)
        throw Failure{QStringLiteral("cannot read the bus file %1: %2").arg(path, why)};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(*text, &error);
    if (doc.isNull())
        throw Failure{QStringLiteral("bad bus file %1: %2 at byte %3")
                          .arg(path, error.errorString(), QString::number(error.offset))};
    // array() is empty when the top level is an object, so a single module without its brackets
    // gets the same message as an empty list.
    const QJsonArray list = doc.array();
    if (list.isEmpty())
        throw Failure{QStringLiteral("bad bus file %1: it lists the modules, an object each, e.g. "
                                     "[{\"station\": 1}, {\"station\": 2}]")
                          .arg(path)};
    if (list.size() > MaxModules)
        throw Failure{
            QStringLiteral("bad bus file %1: at most %2 modules on one line").arg(path, QString::number(MaxModules))};
    std::vector<Options> out;
    for (qsizetype i = 0; i < list.size(); ++i) {
        // Modules are counted from 1 in messages, as channels are.
        const QString where = QStringLiteral("bad bus file %1, module %2: ").arg(path, QString::number(i + 1));
        if (!list[i].isObject())
            throw Failure{where + QStringLiteral("not an object")};
        // Each module starts from a fresh copy of the command line's options, so keys of one
        // module do not reach the next. Channel switches add up: with --broken 1, a module with
        // "broken": [2] has both sensors broken.
        Options m = defaults;
        const QJsonObject keys = list[i].toObject();
        for (auto k = keys.begin(); k != keys.end(); ++k) {
            // Any of an option's names will do as a key, so "stop" and "stop-bits" both work.
            const auto e = std::find_if(table.begin(), table.end(),
                                        [&](const Entry &x) { return x.option.names().contains(k.key()); });
            if (e == table.end())
                throw Failure{where + QStringLiteral("unknown key '%1'").arg(k.key())};
            if (e->scope == Scope::Line)
                throw Failure{where + QStringLiteral("'%1' is for the line, not for a module").arg(k.key())};
            try {
                for (const QString &text : optionTexts(*e, k.value()))
                    e->take(m, text);
            } catch (const Failure &f) {
                // The handlers know nothing of the file, so their message is passed on with the
                // place in front, such as "bad bus file bus.json, module 2: " before the refusal
                // of a station.
                throw Failure{where + f.text};
            }
        }
        out.push_back(m);
    }
    return out;
}

// One module, one at each listed station, or those of the bus file.
std::vector<Options> modules(const Options &o, const std::vector<Entry> &table)
{
    if (!o.busFile.isEmpty())
        return busModules(o, table);
    if (o.stations.empty())
        return {o};
    if (o.stations.size() > size_t(MaxModules))
        throw Failure{QStringLiteral("--stations: at most %1 modules on one line").arg(MaxModules)};
    // The modules differ only in their station; everything else given on the command line holds
    // for each.
    std::vector<Options> out(o.stations.size(), o);
    for (size_t i = 0; i < out.size(); ++i)
        out[i].station = o.stations[i];
    return out;
}

} // namespace

// Writes `out` only when it returns Run; otherwise `message` holds the help, the version or the
// reason for the error, and `out` is left alone. Nothing is printed here and the program is not
// ended; that is up to the caller.
ParseResult parseOptions(const QStringList &args, Options &out, QString &message)
{
    const std::vector<Entry> table = entries();
    QCommandLineParser parser;
    QString description = QLatin1String(Description);
    if (!Line::hasPseudoTerminals())
        description += QLatin1String(NoPtyNote);
    parser.setApplicationDescription(description);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    for (const Entry &e : table)
        parser.addOption(e.option);

    // parse() reports failure and returns, where process() would print and exit by itself. As it
    // comes before the test for --help, an unknown option gives an error even when --help is given
    // too.
    if (!parser.parse(args)) {
        // Said as kd7263ctl and the window's program say it.
        const auto dashed = [](const QString &name) { return (name.size() == 1 ? "-" : "--") + name; };
        // The parser offers no query for a missing value, so its own English message is matched.
        // If the wording differs, the last branch shows it as it stands. The captured name already
        // has its dashes.
        static const QRegularExpression missing(QStringLiteral("^Missing value after '(.*)'"));
        const QRegularExpressionMatch m = missing.match(parser.errorText());
        if (!parser.unknownOptionNames().isEmpty())
            message = QStringLiteral("unknown option '%1' (kd7263-sim --help lists the options)")
                          .arg(dashed(parser.unknownOptionNames().constFirst()));
        else if (m.hasMatch())
            message = QStringLiteral("%1 needs a value (kd7263-sim --help tells more)").arg(m.captured(1));
        else
            message = parser.errorText();
        return ParseResult::Error;
    }
    if (parser.isSet(help)) {
        message = parser.helpText();
        return ParseResult::Help;
    }
    if (parser.isSet(version)) {
        message = QStringLiteral("kd7263-sim " KD_VERSION "\n");
        return ParseResult::Version;
    }
    if (!parser.positionalArguments().isEmpty()) {
        message = QStringLiteral("kd7263-sim takes no '%1' (kd7263-sim --help lists the options)")
                      .arg(parser.positionalArguments().first());
        return ParseResult::Error;
    }
    // Filled apart from `out`, so a failure halfway leaves the caller's options as they were.
    Options o;
    try {
        // Repeats of one option are taken in the order given: "--temp 1=20 --temp 1=30" leaves 300
        // tenths, and "--broken 1 --broken 3" marks both channels.
        for (const Entry &e : table)
            for (const QString &v : parser.values(e.option))
                e.take(o, v);
        // Flags have no values; values() is empty for them.
        for (const Entry &e : table)
            if (e.option.valueName().isEmpty() && parser.isSet(e.option))
                e.take(o, QString());
        if (!o.stations.empty() && !o.busFile.isEmpty())
            throw Failure{QStringLiteral("give only one of --stations and --bus")};
        // Asks the parser, because o.station has a default and cannot show whether the option was
        // given.
        if (!o.stations.empty() && parser.isSet(QStringLiteral("station")))
            throw Failure{QStringLiteral("give only one of --station and --stations")};
        if ((!o.link.isEmpty() || !o.tap.isEmpty()) && !Line::hasPseudoTerminals())
            throw Failure{QStringLiteral("--link and --tap make a pseudo-terminal, which this system has not: give "
                                         "--device COMn, --tcp-listen HOST:PORT or --rtu-tcp HOST:PORT")};
        // A module line has either a pseudo-terminal or a device, but the TCP servers may run
        // beside either one or alone. --tap by itself is not enough, as the next check shows.
        if (!o.link.isEmpty() && !o.device.isEmpty())
            throw Failure{QStringLiteral("give only one of --link PATH and --device PATH")};
        if (o.link.isEmpty() && o.device.isEmpty() && o.tcpHost.isEmpty() && o.rtuTcpHost.isEmpty())
            throw Failure{
                QStringLiteral("give --link PATH, --device PATH, --tcp-listen HOST:PORT or --rtu-tcp HOST:PORT")};
        if (o.tcpSegments && o.rtuTcpHost.isEmpty())
            throw Failure{QStringLiteral("--tcp-segments cuts what --rtu-tcp sends: give --rtu-tcp HOST:PORT too")};
        // The right-hand side is finished before the assignment, so the copies inside the list
        // have empty modules lists of their own.
        o.modules = modules(o, table);
        // Checked on the finished modules, not on o, because a bus file can supply either half:
        // --split 50 on the command line with "split-at": 3 in a module is a valid pair. The
        // handlers refuse 0 for these options, so 0 here means not given.
        for (const Options &m : o.modules) {
            if (m.splitAt > 0 && m.splitMs == 0)
                throw Failure{QStringLiteral("--split-at needs --split")};
            if (m.replyTwiceMs > 0 && m.splitMs > 0)
                throw Failure{QStringLiteral("give --reply-twice or --split, not both")};
        }
    } catch (const Failure &f) {
        message = f.text;
        return ParseResult::Error;
    }
    out = o;
    return ParseResult::Run;
}

} // namespace sim
