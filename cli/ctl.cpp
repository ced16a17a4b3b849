/*
 * Defines the whole command line, parses it and hands the filled-in options to the one command
 * that was named. Parsing writes into a shared Options and a few per-command structures. Leftover
 * words are then turned down, the link and the bounds are checked, and a row of branches calls the
 * command. That order matters: the checks share one error text and end in bad usage before a
 * command runs. What a command returns becomes the exit status.
 */
#include <CLI/CLI.hpp>

#include "ctl.h"

#include "accountname.h"
#include "calibratecmd.h"
#include "help.h"
#include "modulecmds.h"
#include "monitorcmd.h"
#include "options.h"
#include "portcmds.h"
#include "provision.h"
#include "recordscmd.h"
#include "referencescmd.h"
#include "say.h"
#include "scan.h"
#include "values.h"
#include "watchcmd.h"

#include <QDir>

namespace kd::cli {

// CLI11 keeps references to the variables options are bound to and writes through them in
// app.parse(). That is why strings such as monitorStations, recordsKind and certificate are
// declared at this level and not inside the branches that use them: they have to exist from the
// add_option call until after the parse.
int Run(int argc, char **argv)
{
    ArgumentsWithoutSecrets arguments(argc, argv);
    // From here on the parser sees the argument vector this object returns, not the caller's. argc
    // stays the caller's, so the replacement has to keep the number of arguments.
    argv = arguments.argv();
    Options o;
    CLI::App app{"Reads, writes and finds KD7263 temperature modules over Modbus RTU.", "kd7263ctl"};
    app.set_version_flag("--version", std::string("kd7263ctl ") + KD_VERSION);
    // Missing or unknown words are named by Leftover(), with a suggestion.
    app.require_subcommand(0, 1);
    // Subcommands inherit this setting and fallthrough() when they are added, so both have to come
    // before the first add_subcommand. Without it CLI11 would throw on an unknown word before
    // Leftover() could look at it.
    app.allow_extras();
    // Lets the common options stand after the command's name as well: in `read --baud 19200`, read
    // has no --baud, so the option goes up to the app's.
    app.fallthrough();
    // Used twice: as the plain footer below, and again inside the full one that footers() builds.
    // The separator shown is the platform's own, ':' on Unix and ';' on Windows.
    const std::string status = "Exit status: 0 done, 1 the module or the line failed, 2 bad usage.\n"
                               "Ports are numbered as the window numbers them (kd7263ctl ports); KD7263_PORTS "
                               "(paths separated by '"
        + std::string(1, QDir::listSeparator().toLatin1()) + "') chooses them.";
    app.footer(status); // the commands take it over as they are added
    app.add_option("--port", o.port,
                   "COMn or a device path (default COM1), tcp://HOST[:PORT] for a Modbus TCP gateway (port 502 by "
                   "default), or rtu+tcp://HOST:PORT for a serial server passing RTU frames over TCP");
    app.add_option("--tcp", o.tcp, "HOST[:PORT] of a Modbus TCP gateway, the same as --port tcp://HOST[:PORT]");
    // capture_default_str() copies the value the field holds at this moment into the help, so
    // defaults belong in the option structures, set before the option is added.
    app.add_option("--network-allowance", o.link.networkAllowanceMs,
                   "ms a serial server (rtu+tcp://) may add to a module's turnaround: the network and its own line")
        ->capture_default_str();
    const std::string rates = LineRates().toStdString();
    app.add_option("--baud", o.link.baud, "the line's rate in bit/s: " + rates)
        ->capture_default_str()
        ->type_name(RateValue);
    app.add_option("--parity", o.parity, "none, odd or even")->capture_default_str();
    app.add_option("--stop-bits", o.stopBits, "1 or 2")->capture_default_str();
    // Taken as text because it may be a list or a word; the parser itself therefore does not
    // refuse a wrong station.
    app.add_option("--station", o.station,
                   "the module's station, 1-247 (0 for reads: any one module); read, snapshot, apply and watch "
                   "also take a list (1-10,20) or all-found (every station a scan finds)")
        ->capture_default_str();
    app.add_option("--timeout", o.link.timeoutMs, "ms to wait for a reply (default: from the rate)");
    app.add_option("--retries", o.link.retries, "tries again after a time-out or a damaged reply")
        ->capture_default_str();
    app.add_flag("--json", o.json, "JSON on standard output");
    app.add_flag("-v,--verbose", o.verbose,
                 "each exchange on standard error as the monitor shows it, with the frames sent (TX) and received (RX) "
                 "in hex");

    // The names in the help texts come from the parameter lists themselves, so a new parameter
    // shows up here without an edit.
    const std::string params = ReadableNames().join(QStringLiteral(", ")).toStdString();
    const std::string settings = WritableNames().join(QStringLiteral(", ")).toStdString();

    CLI::App *ports = app.add_subcommand("ports", "the serial ports, numbered as the window numbers them");

    CLI::App *find = app.add_subcommand("find", "finds modules: every port at every rate, ports side by side");
    // A separate option from the app's --port: after the word find, `--port COM3 --port COM5`
    // collects both in findPorts, while `--port COM3 find` sets o.port instead.
    find->add_option("--port", o.findPorts, "only these ports (COMn or paths); default every port")->take_all();
    find->add_option("--rate", o.findRates, "only these rates (" + rates + "); default all")
        ->take_all()
        ->type_name(RateValue);
    find->add_flag("--all-framings", o.allFramings, "also even and odd parity and two stop bits");
    find->add_flag("--all", o.findAll, "every module, not only the first");
    find->add_option("--turnaround", o.turnaroundMs, "ms a module may take to start its reply")->capture_default_str();

    CLI::App *scan = app.add_subcommand("scan", "every station that answers on a bus, with its ID and settings");
    // Takes the place of the app's --baud after the word scan: `scan --baud 9600 --baud 19200`
    // gives two rates to try, whereas `--baud 9600 scan` sets the line's rate and leaves scanRates
    // alone.
    scan->add_option("--baud", o.scanRates, "these rates in turn (" + rates + "); default the line's")
        ->take_all()
        ->type_name(RateValue);
    scan->add_option("--stations", o.scanStations, "the stations to ask: ranges and single ones")
        ->capture_default_str();
    scan->add_option("--expect", o.expect, "stop once this many modules answered; fewer fail");
    scan->add_option("--turnaround", o.scanTurnaroundMs, "ms a module may take to start its reply")
        ->capture_default_str();
    CLI::App *readdress = app.add_subcommand(
        "readdress", "moves a module to another station, when it is alone at its own and the other is free");
    readdress->add_option("--from", o.from, "the station it has");
    readdress->add_option("--to", o.to, "the station it gets");

    CLI::App *read = app.add_subcommand("read", "reads parameters (default all)");
    // read and write fill the same items and channel fields. They cannot mix, because at most one
    // command is accepted on a command line.
    read->add_option("params", o.items, "parameters: all, " + params);
    read->add_option("--channel", o.channel, "only this channel, 1-4, or all (the same as none)");

    CLI::App *write = app.add_subcommand("write", "writes parameters, then reads them back");
    write->add_option("assignments", o.items, "PARAM=VALUE, PARAM one of " + settings)->required();
    write->add_option("--channel", o.channel, "the channel, 1-4, or all");
    write->add_flag("--all-channels", o.allChannels, "all four channels, as --channel all");

    CLI::App *snapshot =
        app.add_subcommand("snapshot", "the module's whole state as JSON: settings, identity, readings");
    CLI::App *apply =
        app.add_subcommand("apply", "writes the settings of a snapshot that differ, then reads them back");
    apply->add_option("file", o.file, "a snapshot file")->required();
    apply->add_flag("--dry-run", o.dryRun, "only show what would change");

    CLI::App *watch = app.add_subcommand("watch", "channel and module temperatures as CSV lines, until Ctrl-C");
    watch->add_option("--interval", o.intervalMs, "ms between rows")->capture_default_str();
    watch->add_option("--count", o.count, "stop after this many rows");

    CLI::App *restart = app.add_subcommand("restart", "restarts the module (new communication settings take effect)");
    CLI::App *reset = app.add_subcommand("reset", "resets the communication settings (just after power-up)");

    CLI::App *provision =
        app.add_subcommand("provision", "sets a module up as a recipe says, restarts it, checks and records it");
    provision->add_option("recipe", o.recipe, "a recipe file (a snapshot is one)")->required();
    provision->add_option("--operator", o.operatorName,
                          "who provisions (default " + records::AccountVariable().toStdString() + ")");
    provision->add_flag("--loop", o.loop, "one module after another: Enter for the next, Ctrl-D ends");
    // Shares turnaroundMs with find, so both show and start from the same default; scan has a
    // field of its own.
    provision
        ->add_option("--turnaround", o.turnaroundMs, "ms a module may take to start its reply, when it is looked for")
        ->capture_default_str();
    provision->footer(RecipeHelp());

    // The parser fills only durationS and raw directly. Stations and capture file wait in the
    // strings below, and the line's settings are copied over once the command is known to be
    // monitor.
    MonitorOptions mo;
    std::string monitorStations, monitorPcap;
    CLI::App *monitor = app.add_subcommand("monitor", "listens to a line another master drives, never sending");
    monitor->add_option("--stations", monitorStations, "only these stations: ranges and single ones");
    monitor->add_option("--duration", mo.durationS, "stop after this many seconds (default: Ctrl-C)");
    monitor->add_option("--pcap", monitorPcap, "also write every frame to this capture file (Wireshark)");
    monitor->add_flag("--raw", mo.raw, "the frames in hex too");

    CalibrateOptions calibrateOptions;
    CLI::App *calibrate = AddCalibrateCommand(app, calibrateOptions);

    std::string recordsKind;
    CLI::App *records = app.add_subcommand("records", "lists the provisioning and calibration records, oldest first");
    ReferencesOptions referencesOptions;
    CLI::App *references = AddReferencesCommand(app, referencesOptions);
    // All four commands bind the same o.records. It is an option of theirs rather than of the app,
    // so the commands that use no store turn it down as unknown.
    for (CLI::App *withStore : {provision, calibrate, records, references})
        withStore->add_option("--records", o.records,
                              std::string("the record store: an SQLite file or a postgresql:// URL (default ")
                                  + RecordsEnvVar + ", the settings file's " + RecordsKey
                                  + " key, or the bench's own file)");
    records->add_option("--id", o.moduleId, "only this module ID");
    records->add_option("--since", o.since, "only from this date or time on: 2026-12-01, 2026-12-01T08:00");
    records->add_option("--result", o.result, "only pass, fail or aborted");
    records->add_option("--kind", recordsKind, "only provisioning or calibration records");
    records->add_flag("--csv", o.csv, "CSV on standard output");
    // Neither show nor sync means a plain listing; both at once is an error.
    records->require_subcommand(0, 1);
    records->fallthrough();
    // Set before show and sync are added, so that they inherit this text instead of the general
    // exit status.
    records->footer(
        "Exit status: 0 done, 1 the store failed or has no such record, a listing or certificate could "
        "not be written whole, or a spool file could not be synced (damaged ones are named and moved aside), 2 bad "
        "usage.");
    CLI::App *show = records->add_subcommand("show", "one record in full, as JSON, or its certificate as PDF");
    show->add_option("uuid", o.uuid, "the record's UUID, or enough of its start to tell it apart")->required();
    std::string certificate, language;
    show->add_option("--pdf", certificate, "write the record's certificate, one A4 page, to this PDF file");
    show->add_option("--lang", language,
                     "the certificate's language, zh or en (default: the settings file's [Config] language, else "
                     "Chinese under a Chinese or the C locale, English otherwise)");
    CLI::App *sync = records->add_subcommand("sync", "writes the records waiting in the spool to the store");

    // The footers, which only help shows, are made when the command line
    // asks for it: the parameter table and every command's options take as
    // long to make as a read.
    const auto footers = [&] {
        const std::string table = ParameterTable();
        read->footer(table + "\n\nTemperatures show \"broken\" or \"disabled\" where the module cannot measure.");
        write->footer(table
                      + "\n\nExamples: write offset=-1.5 --channel 2; write type=PT1000 k=1000 --channel all;\n"
                        "write baud=19200 (then restart). Station, baud, parity and stop bits are written last\n"
                        "and take effect after `kd7263ctl restart`.");
        // The empty filter yields every command, where a call without arguments would yield only
        // the parsed ones. The loop appends to the footer already there, so it has to follow the
        // read and write footers above, and footers() may run only once. For ports the existing
        // footer is the status text inherited from the app. show and sync, being one level down,
        // are not reached.
        for (CLI::App *sub : app.get_subcommands({})) {
            const std::string own = sub->get_footer();
            sub->footer((own.empty() ? own : own + "\n")
                        + "Common options (--port, --baud, --station, --json, -v, ...): kd7263ctl --help");
        }
        // Examples last: help2man puts everything after that heading in EXAMPLES.
        app.footer(table + "\n\n" + CommandOptions(app) + "\n\n" + status + "\n\n" + StoreHelp() + "\n\n"
                   + ExampleList());
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // CLI11 throws for --help and --version too, with exit code 0. Everything else is a real
        // parse error and is reported as bad usage.
        if (e.get_exit_code() != 0)
            return Usage(ParseProblem(app, e));
        footers();
        app.exit(e); // --help
        return Ok;
    }
    // A parse that succeeded proves little about the words: `kd7263ctl raed` gets this far, since
    // extras are allowed and no command is required.
    if (const std::optional<QString> leftover = Leftover(app))
        return Usage(*leftover);
    QString why;
    if (!CheckLink(o, &why))
        return Usage(why);
    if (!CheckBounds(o, &why))
        return Usage(why);
    // Counts tell a typed value from an untouched default even when the two are equal. --station
    // is counted on the app, where it also lands when typed after the command's name. Only find's
    // --turnaround is counted here, not provision's.
    o.turnaroundGiven = find->count("--turnaround") > 0;
    o.stationGiven = app.count("--station") > 0;
    // An App converts to true when its command was parsed. Stopping here keeps write, restart and
    // the other single-module commands from ever starting with a list.
    if (o.manyStations && !(*read || *snapshot || *apply || *watch))
        return Usage(QStringLiteral("--station %1: a list or %2 is for read, snapshot, apply and watch")
                         .arg(QString::fromStdString(o.station), QLatin1String(AllFound)));
    if (*ports)
        return Ports(o);
    if (*find)
        return Find(o);
    // Both commands share one function; the flag is true for scan and false for readdress.
    if (*scan || *readdress)
        return Bus(o, bool(*scan));
    if (*read)
        return Read(o);
    if (*write)
        return Write(o);
    if (*snapshot)
        return Snapshot(o);
    if (*apply)
        return Apply(o);
    if (*watch)
        return Watch(o);
    if (*restart)
        return Command(o, Param::Restart);
    if (*reset)
        return Command(o, Param::ResetComm);
    if (*monitor) {
        if (!o.link.endpoint.canListen())
            return Usage(QStringLiteral("monitor listens to a serial tap only: a %1 passes on only what is asked "
                                        "through it, so another master's traffic never reaches %2")
                             .arg(o.link.endpoint.kindName(), o.link.endpoint.text()));
        // Only a typed --duration is checked, since leaving it out means listening until Ctrl-C. A
        // typed 0 is refused.
        if (monitor->count("--duration") > 0 && !(mo.durationS > 0))
            return Usage(QStringLiteral("--duration takes the seconds to listen, above 0"));
        if (!monitorStations.empty()) {
            const auto list = ParseStations(QString::fromStdString(monitorStations), &why);
            if (!list)
                return Usage(why);
            mo.stations = *list;
        }
        // The line settings come from o.link, not from the typed o.parity and o.stopBits.
        mo.port = QString::fromStdString(o.port);
        mo.pcap = QString::fromStdString(monitorPcap);
        mo.baud = o.link.baud;
        mo.parity = o.link.parity;
        mo.stopBits = o.link.stopBits;
        mo.json = o.json;
        return Monitor(mo);
    }
    if (*provision) {
        ProvisionOptions p;
        p.link = o.link;
        p.portGiven = !o.port.empty();
        p.turnaroundMs = o.turnaroundMs;
        p.recipe = QString::fromStdString(o.recipe);
        p.records = QString::fromStdString(o.records);
        p.operatorName = QString::fromStdString(o.operatorName);
        p.loop = o.loop;
        p.json = o.json;
        return Provision(p);
    }
    if (*calibrate) {
        // The common options belong to the app and were parsed into o, so they are copied over
        // here; the command's own options are already in place.
        calibrateOptions.link = o.link;
        calibrateOptions.json = o.json;
        calibrateOptions.records = o.records;
        return Calibrate(*calibrate, calibrateOptions);
    }
    if (*records) {
        RecordsOptions r;
        r.kind = QString::fromStdString(recordsKind);
        r.where = QString::fromStdString(o.records);
        // Without --id the filter stays as RecordsOptions made it, so the starting value of
        // o.moduleId is not taken for a module to look for.
        if (records->count("--id") > 0)
            r.moduleId = o.moduleId;
        r.since = QString::fromStdString(o.since);
        r.result = QString::fromStdString(o.result);
        r.json = o.json;
        r.csv = o.csv;
        r.show = show->parsed();
        r.uuid = QString::fromStdString(o.uuid);
        r.certificate = QString::fromStdString(certificate);
        r.language = QString::fromStdString(language);
        r.sync = sync->parsed();
        return Records(r);
    }
    if (*references) {
        referencesOptions.where = o.records;
        referencesOptions.json = o.json;
        return References(*references, referencesOptions);
    }
    // Reached only when no command was parsed. A command added above without a branch of its own
    // would also end here, with bad usage and no message.
    return BadUsage;
}

} // namespace kd::cli
