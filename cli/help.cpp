/*
 * Words command-line mistakes as one-sentence refusals and builds the text blocks of the help. The
 * refusals read the CLI11 app after it has parsed: the chain of commands used decides which
 * options and commands can be suggested and whose --help is pointed to. A mistyped word is
 * compared with the known ones by edit distance, under a limit set by its length. The parameter
 * and option tables are built from the register map and the registered commands and so follow
 * them, while the recipe, records and example texts are written out here and have to be kept in
 * step by hand.
 */
#include "help.h"

#include "clientwords.h"
#include "options.h"
#include "recordscmd.h"
#include "registermap.h"
#include "values.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <vector>

namespace kd::cli {

namespace {

// Edit distance with a swap of neighbours as one edit ("raed" is one from "read").
int Distance(const QString &a, const QString &b)
{
    const qsizetype n = a.size(), m = b.size();
    // d[i][j] is the number of edits between the first i characters of a and the first j of b; the
    // extra row and column stand for the empty prefix.
    std::vector<std::vector<int>> d(size_t(n + 1), std::vector<int>(size_t(m + 1)));
    for (qsizetype i = 0; i <= n; ++i)
        d[i][0] = int(i);
    for (qsizetype j = 0; j <= m; ++j)
        d[0][j] = int(j);
    for (qsizetype i = 1; i <= n; ++i)
        for (qsizetype j = 1; j <= m; ++j) {
            const int cost = a.at(i - 1) == b.at(j - 1) ? 0 : 1;
            // The cheapest of dropping a character of a, inserting one of b, or replacing one
            // (free when they are equal).
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // A swap continues from before both characters. For "raed" and "read", d[3][3] would
            // be 2 by replacing 'a' and 'e', but d[1][1] + 1 makes it 1, and the equal 'd' keeps
            // it at 1.
            if (i > 1 && j > 1 && a.at(i - 1) == b.at(j - 2) && a.at(i - 2) == b.at(j - 1))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[n][m];
}

} // namespace

// Short words allow fewer edits.
std::optional<QString> Closest(const QString &typed, const QStringList &known)
{
    // Dashes do not count towards the length, or every long option would earn extra edits:
    // "--baud" has four letters and allows one edit, "-v" has one and allows none.
    const qsizetype letters = QString(typed).remove(QLatin1Char('-')).size();
    const int allowed = letters >= 5 ? 2 : letters >= 3 ? 1 : 0;
    std::optional<QString> best;
    // Starting one above the limit lets the strict comparison below accept a distance equal to the
    // limit; on a tie the earlier known word stays. With no edits allowed, a word that differs
    // only in case is still found.
    int bestDistance = allowed + 1;
    for (const QString &k : known) {
        const int d = Distance(typed.toLower(), k.toLower());
        if (d < bestDistance) {
            best = k;
            bestDistance = d;
        }
    }
    return best;
}

namespace {

// `otherwise` follows the quoted word directly when nothing is close, so it brings its own colon
// or space.
QString Unknown(const char *what, const QString &typed, const QStringList &known, const QString &otherwise)
{
    const std::optional<QString> near = Closest(typed, known);
    // All values go in through one arg() call, so a "%2" inside the typed text is not taken for a
    // placeholder.
    return near ? QStringLiteral("unknown %1 '%2'; did you mean '%3'?").arg(QLatin1String(what), typed, *near)
                : QStringLiteral("unknown %1 '%2'%3").arg(QLatin1String(what), typed, otherwise);
}

// CLI11 keeps names without their dashes; they are put back here so that the names compare with
// words as typed.
QStringList OptionNames(const CLI::App &app)
{
    QStringList names;
    for (const CLI::Option *opt : app.get_options()) {
        for (const std::string &n : opt->get_lnames())
            names << QStringLiteral("--") + QString::fromStdString(n);
        for (const std::string &n : opt->get_snames())
            names << QStringLiteral("-") + QString::fromStdString(n);
    }
    return names;
}

QStringList CommandNames(CLI::App &app)
{
    QStringList names;
    // With an empty filter CLI11 returns every registered command; without an argument it returns
    // just those used on this command line.
    for (const CLI::App *sub : app.get_subcommands({}))
        names << QString::fromStdString(sub->get_name());
    return names;
}

struct Example
{
    const char *command;
    const char *what;
};
constexpr Example Examples[]{
    {"kd7263ctl find", "which port, rate and station the module is on"},
    {"kd7263ctl scan --baud 9600 19200", "every module on a bus, at either rate, with its ID"},
    {"kd7263ctl snapshot --station all-found > bus.json", "every module of the bus, keyed by station"},
    {"kd7263ctl readdress --from 1 --to 7", "a module alone on the line to station 7"},
    {"kd7263ctl --port COM2 --baud 19200 read", "every parameter"},
    {"kd7263ctl read temperature --channel 1", "one channel's temperature"},
    {"kd7263ctl write enable=off --channel 3", "switches channel 3 off, then reads it back"},
    {"kd7263ctl snapshot > bench.json", "the module's whole state, to a file"},
    {"kd7263ctl apply bench.json --dry-run", "what applying it would change, writing nothing"},
    {"kd7263ctl watch --interval 500 > log.csv", "temperatures twice a second, until Ctrl-C"},
    {"kd7263ctl provision line.json --loop", "modules one after another, set up, checked and recorded"},
    {"kd7263ctl calibrate --channel all --reference 25", "every channel's offset against a 25 °C reference"},
    {"kd7263ctl calibrate --channel 1 --points 0,50,100 --reference-id REF-07",
     "three points against the registered reference REF-07 (kd7263ctl references)"},
    {"kd7263ctl records --since 2026-12-01 --csv", "the records since that day, for a spreadsheet"},
};

// The tool, then the command given and its own command: "records", "show".
std::vector<CLI::App *> UsedChain(CLI::App &app)
{
    std::vector<CLI::App *> chain{&app};
    // Follows the first command used at each level and stops where none was given, so the chain
    // holds at least the tool itself.
    for (std::vector<CLI::App *> used = app.get_subcommands(); !used.empty(); used = used.front()->get_subcommands())
        chain.push_back(used.front());
    return chain;
}

// "read", "records show": the command given, as typed after kd7263ctl.
QString UsedPath(CLI::App &app)
{
    // Stays empty when no command was given, which HelpOf takes as the tool's own help.
    QStringList path;
    for (const CLI::App *at : UsedChain(app))
        if (at != &app)
            path << QString::fromStdString(at->get_name());
    return path.join(QLatin1Char(' '));
}

// An option of the tool or of the command given, by a name as typed.
const CLI::Option *OptionNamed(CLI::App &app, const std::string &name)
{
    // The tool is asked before the command, so a name both define resolves to the tool's option.
    for (CLI::App *at : UsedChain(app))
        if (const CLI::Option *o = at->get_option_no_throw(name))
            return o;
    return nullptr;
}

QString HelpOf(CLI::App &app)
{
    const QString path = UsedPath(app);
    return path.isEmpty() ? QStringLiteral("kd7263ctl --help") : QStringLiteral("kd7263ctl %1 --help").arg(path);
}

} // namespace

// Recognises CLI11's messages by their wording. A message that fits none of the patterns, also if
// CLI11 words it differently, is passed on unchanged with a pointer to the help.
QString ParseProblem(CLI::App &app, const CLI::ParseError &e)
{
    const QString what = QString::fromStdString(e.what());
    // CLI11's own wording names the option and what was typed; say it as every other refusal is said.
    static const QRegularExpression notNumber(QStringLiteral("^Could not convert: (\\S+) = (.*)$"));
    // Captures the option alone: "--port: 1 required TEXT missing" gives "--port".
    static const QRegularExpression noValue(QStringLiteral("^(\\S+): \\d+ required \\S+ missing$"));
    if (const QRegularExpressionMatch m = notNumber.match(what); m.hasMatch()) {
        const CLI::Option *o = OptionNamed(app, m.captured(1).toStdString());
        // A flag expects no values, so what is wrong is that it was given one, not that the value
        // is no number.
        if (o && o->get_expected_max() == 0)
            return QStringLiteral("%1 takes no value").arg(m.captured(1));
        // CLI11 joins an option's values with commas: name the one that is wrong.
        QString given = m.captured(2);
        // From "9600,19x00" this picks "19x00". If every piece reads as a number, such as a
        // fraction given where an integer is needed, the whole text is quoted.
        for (const QString &v : given.split(QLatin1Char(','))) {
            bool number = false;
            v.toDouble(&number);
            if (!number) {
                given = v;
                break;
            }
        }
        // Options that take a rate are told by their type name, not by their own name, so a new
        // one has to carry RateValue to get this wording.
        if (o && o->get_type_name() == RateValue)
            return RateRefusal(m.captured(1), given);
        return Refusal(m.captured(1), QStringLiteral("a number"), given);
    }
    if (const QRegularExpressionMatch m = noValue.match(what); m.hasMatch())
        return QStringLiteral("%1 needs a value (%2 tells more)").arg(m.captured(1), HelpOf(app));
    // A missing argument by the name the usage line gives it.
    static const QRegularExpression noArgument(QStringLiteral("^(\\w+) is required$"));
    // \w matches no dash, so this takes positional arguments only; "--from is required" falls
    // through to the general wording below.
    if (const QRegularExpressionMatch m = noArgument.match(what); m.hasMatch())
        return QStringLiteral("%1: %2 is missing (%3 tells more)").arg(UsedPath(app), m.captured(1), HelpOf(app));
    return QStringLiteral("%1 (%2 tells more)").arg(what, HelpOf(app));
}

// The first finding is returned, so the order of the checks decides what the user hears: the
// command, then a command inside it, then options, and stray words last.
std::optional<QString> Leftover(CLI::App &app)
{
    const std::vector<CLI::App *> used = app.get_subcommands();
    CLI::App *sub = used.empty() ? nullptr : used.front();
    const std::vector<CLI::App *> innerUsed = sub ? sub->get_subcommands() : std::vector<CLI::App *>{};
    CLI::App *inner = innerUsed.empty() ? nullptr : innerUsed.front();
    // The recursive form also collects what the used commands left over, not just what the tool
    // itself did.
    const std::vector<std::string> left = app.remaining(true);
    const QString commands = CommandNames(app).join(QStringLiteral(", "));
    // A lone "-" counts as a word.
    const auto isOption = [](const std::string &arg) { return arg.size() > 1 && arg[0] == '-'; };
    // Without a command, a first word is the command mistyped: the options after it belong to that.
    if (!sub && (left.empty() || !isOption(left.front()))) {
        if (left.empty())
            return QStringLiteral("missing command: give one of %1 (kd7263ctl --help tells more)").arg(commands);
        return Unknown("command", QString::fromStdString(left.front()), CommandNames(app),
                       QStringLiteral(": give one of ") + commands);
    }
    // So too a word after a command that has commands of its own.
    const QStringList innerCommands = sub ? CommandNames(*sub) : QStringList();
    // The inner command is optional, so this complains only about a word that was left over, not
    // about a missing one.
    if (!inner && !innerCommands.isEmpty() && !left.empty() && !isOption(left.front()))
        return Unknown("command", QString::fromStdString(left.front()), innerCommands,
                       QStringLiteral(": give one of %1, or none").arg(innerCommands.join(QStringLiteral(", "))));
    const QString path = UsedPath(app);
    // Options go before stray words because a word may be the value of an unknown option: of
    // "--chanel 1" the option is named, not the "1".
    for (const std::string &arg : left) {
        if (!isOption(arg))
            continue;
        // Cuts "--baud=9600" to "--baud"; without '=' find gives npos and substr keeps the whole
        // argument.
        const QString name = QString::fromStdString(arg.substr(0, arg.find('=')));
        const QString help = HelpOf(app);
        const QStringList known = OptionNames(app) + (sub ? OptionNames(*sub) : QStringList())
            + (inner ? OptionNames(*inner) : QStringList());
        // A command's own option given before the command is known, only misplaced.
        if (sub && known.contains(name))
            return QStringLiteral("%1 is an option of %2: put it after the command (kd7263ctl %2 %1 ...)")
                .arg(name, path);
        return Unknown("option", name, known, QStringLiteral(" (%1 lists the options)").arg(help));
    }
    // Here a command was given for certain, since without one each case above has returned, so the
    // path is not empty.
    if (!left.empty())
        return QStringLiteral("%1 takes no '%2'").arg(path, QString::fromStdString(left.front()));
    return std::nullopt;
}

std::string ParameterTable()
{
    int width = 0;
    // The width is taken over all entries, including the commands that the loop below leaves out.
    for (const ParamInfo &i : RegisterMap())
        width = std::max(width, int(std::strlen(i.name)));
    QStringList rows{QStringLiteral("Parameters (PARAM of read and write):")};
    for (const ParamInfo &i : RegisterMap()) {
        if (i.kind == Kind::Command)
            continue;
        // A negative field width pads on the right, which lines up the second column.
        QString row = QStringLiteral("  %1  %2, %3")
                          .arg(QString::fromLatin1(i.name), -width)
                          .arg(writable(i) ? QStringLiteral("read/write") : QStringLiteral("read only"),
                               i.perChannel ? QStringLiteral("per channel") : QStringLiteral("module"));
        // A parameter without a unit has an empty string here, not a null pointer, which this test
        // would dereference.
        if (*i.unit)
            row += QStringLiteral(", ") + QString::fromUtf8(i.unit);
        // Brackets: help2man would take a " -3276.8" for an option.
        if (const QString values = WritableValues(i.param); !values.isEmpty())
            row += i.kind == Kind::Code ? QStringLiteral(", one of ") + values : QStringLiteral(", [%1]").arg(values);
        if (i.comm)
            row += QStringLiteral("; after a restart");
        rows << row;
    }
    return rows.join(QLatin1Char('\n')).toStdString();
}

std::string RecipeHelp()
{
    return "A recipe is a JSON object (a snapshot is one: its identity and readings are ignored):\n"
           "  settings  any writable parameter, per channel as {\"1\": v, ...} or {\"all\": v};\n"
           "            station, baud, parity and stop_bits are those the module leaves with\n"
           "  factory   where a fresh module answers: {\"station\": 1, \"baud\": 9600, \"parity\": \"none\",\n"
           "            \"stop_bits\": 1} (default the command line's); else it is looked for\n"
           "  checks    {\"temperature\": {\"1\": {\"expect\": 25.0, \"tolerance\": 0.5}},\n"
           "            \"module-temperature\": {\"min\": 5, \"max\": 60}, \"inputs\": {\"1\": \"on\"},\n"
           "            \"samples\": 3, \"settle-ms\": 500, \"interval-ms\": 200}\n"
           "The whole recipe is checked before anything is sent. Each step is said on standard error;\n"
           "standard output gets PASS, FAIL or ABORTED with the reasons (--json: the record).\n"
           "Exit status: 0 pass, 1 fail or aborted, 2 bad recipe or usage.";
}

std::string StoreHelp()
{
    // The first literal is made a std::string so that + joins text; the variable's and the key's
    // names come from their constants and cannot drift from them.
    return std::string("Provisioning and calibration records (kd7263ctl provision --help tells the recipe):\n"
                       "  go to --records (an SQLite file or a postgresql:// URL; its password best in ~/.pgpass\n"
                       "  or PGPASSWORD), else ")
        + RecordsEnvVar + ", else the " + RecordsKey
        + " key of ~/.config/kd7263ctl.ini, else\n"
          "  ~/.local/share/kd7263/records.sqlite. A store that is away leaves them in\n"
          "  ~/.local/share/kd7263/spool until the next provision, calibrate or `kd7263ctl records sync`.";
}

std::string CommandOptions(CLI::App &app)
{
    QStringList rows{QStringLiteral("Command options (kd7263ctl COMMAND --help tells more):")};
    for (CLI::App *sub : app.get_subcommands({})) {
        // Keeps long names only, so an option with a short form is not listed twice; a command
        // left with nothing but --help gets no row.
        QStringList names = OptionNames(*sub).filter(QRegularExpression(QStringLiteral("^--")));
        names.removeAll(QStringLiteral("--help"));
        if (!names.isEmpty())
            rows << QStringLiteral("  %1  %2")
                        .arg(QString::fromStdString(sub->get_name()), -9)
                        .arg(names.join(QStringLiteral(", ")));
    }
    return rows.join(QLatin1Char('\n')).toStdString();
}

std::string ExampleList()
{
    int width = 0;
    // strlen counts bytes, which equals columns only while the commands stay plain ASCII; the
    // descriptions may hold other characters, such as the degree sign, and are read as UTF-8.
    for (const Example &e : Examples)
        width = std::max(width, int(std::strlen(e.command)));
    QStringList rows{QStringLiteral("Examples:")};
    for (const Example &e : Examples)
        rows << QStringLiteral("  %1  %2").arg(QLatin1String(e.command), -width).arg(QString::fromUtf8(e.what));
    return rows.join(QLatin1Char('\n')).toStdString();
}

} // namespace kd::cli
