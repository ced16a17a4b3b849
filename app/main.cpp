// Program entry: answers --help and --version, checks the options and that
// there is a display, then starts with the splash, which has the main window
// (on the real serial library) shown 1.5 s later; with --live, the main
// window and its live view at once.
#include "appicon.h"
#include "frmmain.h"
#include "language.h"
#include "livepoller.h"
#include "liveview.h"
#include "messageboxes.h"
#include "operations.h"
#include "portmap.h"
#include "posixseriallib.h"
#include "platformstart.h"
#include "quitonsignal.h"
#include "rates.h"
#include "settingsstore.h"
#include "refusal_words.h"
#include "startup.h"
#include "storefiles.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QWindow>
#include <QSettings>
#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>

using namespace kd;

namespace {
// What the command line asks for beyond the window.
struct Start
{
    std::optional<int> exitCode; // answered already: --help, --version or a bad value
    bool live = false;
    LiveLaunch launch;
    QStringList devices; // the port map, with a --port path added
    std::optional<kd::client::Endpoint> network; // --port naming a network endpoint
    QString language;    // --lang, empty when not given
    QStringList unknown; // options not ours, without dashes: Qt's own, or mistyped
    QStringList words;   // arguments that are not options
};

// The window's language: --lang, the saved choice, the locale.
void installChosenLanguage(const QString &option)
{
    const QString appName = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    if (!InstallLanguage(ChooseLanguage(option, SavedLanguage(DefaultSettingsStore(appName)), QLocale::system())))
        std::fprintf(stderr, "kd7263-tool: the English translation is missing; the window stays in Chinese\n");
}

int usageError(const QString &text)
{
    std::fprintf(stderr, "kd7263-tool: %s\n", qPrintable(text));
    return 2;
}

std::optional<int> number(const QString &text, int min, int max)
{
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    return ok && v >= min && v <= max ? std::optional<int>(v) : std::nullopt;
}

// The log's folder, made when it is not there (and said), checked that a
// file can be made in it: a monitoring station started from a shortcut
// finds out at once, not after its first sample. Nullopt when ready, else
// why not.
std::optional<QString> logFolderReady(const QString &folder)
{
    const QFileInfo info(folder);
    if (!info.exists()) {
        // Each missing part in turn, so the reason is the system's own.
        QString at = QDir::rootPath();
        for (const QString &part : QDir::cleanPath(folder).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            at = QDir(at).filePath(part);
            const QFileInfo step(at);
            if (step.exists() && !step.isDir())
                return QStringLiteral("cannot make the folder %1: %2 is not a folder").arg(folder, at);
            errno = 0;
            if (!step.isDir() && !QDir().mkdir(at))
                return QStringLiteral("cannot make the folder %1: %2")
                    .arg(folder, SystemReason(errno ? errno : EACCES, Language::English));
        }
        std::fprintf(stderr, "kd7263-tool: made the folder %s for the log\n", qPrintable(folder));
    } else if (!info.isDir()) {
        return QStringLiteral("%1 is not a folder").arg(folder);
    }
    errno = 0;
    if (records::FolderReadOnly(folder))
        return QStringLiteral("cannot write in the folder %1: %2")
            .arg(folder, SystemReason(errno ? errno : EACCES, Language::English));
    return std::nullopt;
}

// --help, --version and bad values are answered without a display (the man
// page is made from --help at build time), before the window's application
// object exists. Any other argument is left to QApplication.
Start readOptions(int argc, char *argv[])
{
    QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kd7263-tool"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KD_VERSION));
    QCommandLineParser parser;
    // Qt's own options are single-dash words (-reverse, -platformtheme); read
    // as bundles of letters they would look like -v or -h.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Configuration and test tool for KD7263 four-channel temperature transmitter modules\n"
                       "on a serial line (Modbus RTU). Opens the tool's window, in Chinese or English.\n"
                       "\n"
                       "The window speaks the system's language: Chinese under a Chinese or the C locale,\n"
                       "English otherwise; --lang, or a 'language' key (zh or en) in the [Config] section\n"
                       "of %1, chooses.\n"
                       "\n"
                       "With --live it opens the live view at once: the port opens, and sampling and the\n"
                       "log start without a click (for a monitoring station's desktop shortcut).\n"
                       "\n"
                       "Environment:\n"
                       "  KD7263_PORTS  serial devices to list as COM1, COM2, ..., separated by '%2'\n"
                       "                (by default the system's serial devices, USB adapters first)")
            .arg(SettingsStoreName(QStringLiteral("kd7263-tool")), QString(QDir::listSeparator())));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the program's name and version and exit."));
    const auto option = [](const char *name, const char *text, const char *value = nullptr) {
        return value ? QCommandLineOption(QLatin1String(name), QLatin1String(text), QLatin1String(value))
                     : QCommandLineOption(QLatin1String(name), QLatin1String(text));
    };
    const QCommandLineOption live = option("live", "Open the live view at start, open the port and start sampling.");
    const QCommandLineOption port = option(
        "port",
        "With --live: COMn as the window numbers ports, a device path, tcp://HOST[:PORT] (a Modbus TCP gateway) or "
        "rtu+tcp://HOST:PORT (a serial server) (default: the last port that opened).",
        "COMn|PATH|URL");
    const QCommandLineOption baud =
        option("baud", "With --live: the line's rate in bit/s (default: the last rate that opened).", "N");
    const QCommandLineOption station = option(
        "station", "With --live: the module's station, 0-247 (default: the window's station box, 0 = any one module).",
        "N");
    const QCommandLineOption interval = option(
        "interval",
        "With --live: ms between samples, 100-60000 (default 1000); raised to what the line allows at its rate.", "MS");
    const QCommandLineOption log =
        option("log", "With --live: write every sample to FILE as CSV, from the first on.", "FILE");
    const QCommandLineOption hourly =
        option("log-hourly", "With --log: a new file at each full hour, named after FILE with its start time.");
    const QCommandLineOption language = option("lang", "The window's language: zh or en.", "zh|en");
    parser.addOptions({help, version, language, live, port, baud, station, interval, log, hourly});
    // Qt's own options are not declared here, so parsing may report them.
    (void)parser.parse(QCoreApplication::arguments());
    Start start;
    start.unknown = parser.unknownOptionNames();
    start.words = parser.positionalArguments();
    if (parser.isSet(version)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        start.exitCode = 0;
        return start;
    }
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        start.exitCode = 0;
        return start;
    }
    if (parser.isSet(language)) {
        start.language = parser.value(language);
        if (!ParseLanguage(start.language)) {
            start.exitCode = usageError(Refusal(QStringLiteral("--lang"), QStringLiteral("zh or en"), start.language));
            return start;
        }
    }
    start.live = parser.isSet(live);
    start.devices = PortMap::devicePaths();
    for (const QCommandLineOption *o : {&port, &baud, &station, &interval, &log, &hourly})
        if (!start.live && parser.isSet(*o)) {
            start.exitCode = usageError(QStringLiteral("--%1 goes with --live").arg(o->names().constFirst()));
            return start;
        }
    if (parser.isSet(port)) {
        const QString name = parser.value(port);
        QString why;
        const std::optional<kd::client::Endpoint> e = kd::client::ParseEndpoint(name, QStringLiteral("--port"), &why);
        if (!e) {
            start.exitCode = usageError(why);
            return start;
        }
        if (e->isNetwork()) {
            start.network = *e;
            start.launch.port = kd::client::NetworkPort;
        }
    }
    if (parser.isSet(port) && !start.network) {
        const QString name = parser.value(port);
        const std::optional<QString> device = PortMap::deviceOf(name, start.devices);
        if (!device || !DeviceThere(*device)) {
            // In kd7263ctl's words for the same mistake.
            start.exitCode =
                usageError(QStringLiteral("--port: ")
                           + (device ? NoDeviceAt(*device) : NoSuchPort(name.toUpper(), start.devices.size())));
            return start;
        }
        if (!start.devices.contains(*device))
            start.devices << *device;
        start.launch.port = int(start.devices.indexOf(*device)) + 1;
    }
    // A whole number in range, or the usage error that says what is wanted.
    const auto numberOf = [&](const QCommandLineOption &o, int min, int max, const QString &wanted) {
        const std::optional<int> v = number(parser.value(o), min, max);
        if (!v)
            start.exitCode =
                usageError(Refusal(QStringLiteral("--") + o.names().constFirst(), wanted, parser.value(o)));
        return v;
    };
    if (parser.isSet(baud)) {
        // The rule the window's open applies, refused in the window's words.
        const std::optional<int> rate = number(parser.value(baud), 1, INT32_MAX);
        if (rate && WindowOpenTakes(*rate)) {
            start.launch.rate = rate;
        } else if (rate) {
            installChosenLanguage(start.language);
            start.exitCode =
                usageError(QStringLiteral("--baud %1: %2").arg(parser.value(baud), RateRefusal(parser.value(baud))));
        } else {
            start.exitCode =
                usageError(Refusal(QStringLiteral("--baud"), QStringLiteral("a rate in bit/s"), parser.value(baud)));
        }
    }
    if (parser.isSet(station))
        start.launch.station = numberOf(station, 0, MaxStation, WholeNumberFrom(0, MaxStation));
    if (parser.isSet(interval))
        start.launch.intervalMs = numberOf(interval, LivePoller::MinIntervalMs, LivePoller::MaxIntervalMs,
                                           WholeNumberFrom(LivePoller::MinIntervalMs, LivePoller::MaxIntervalMs, "ms"));
    if (start.exitCode)
        return start;
    if (parser.isSet(hourly) && !parser.isSet(log)) {
        start.exitCode = usageError(QStringLiteral("--log-hourly goes with --log"));
        return start;
    }
    // A desktop entry's command passes no shell: "~/" is the home folder here.
    QString logValue = parser.value(log);
    if (logValue.startsWith(QLatin1String("~/")))
        logValue = QDir::home().filePath(logValue.mid(2));
    start.launch.logPath = parser.isSet(log) ? QFileInfo(logValue).absoluteFilePath() : QString();
    start.launch.hourly = parser.isSet(hourly);
    if (!start.launch.logPath.isEmpty())
        if (const std::optional<QString> refused = logFolderReady(QFileInfo(start.launch.logPath).absolutePath()))
            start.exitCode = usageError(QStringLiteral("--log: ") + *refused);
    return start;
}

// With KD7263_REPORT_WINDOWS set, each top-level window's showing on the
// screen (its first expose, i.e. mapped) and its hiding are reported on
// stderr as "window shown CLASS" / "window hidden CLASS", as they happen: a
// test sees a splash that an outside poll may miss on a busy machine.
class WindowReporter : public QObject
{
public:
    static constexpr char EnvVar[] = "KD7263_REPORT_WINDOWS";

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        auto *window = qobject_cast<QWindow *>(o);
        if (!window || (e->type() != QEvent::Expose && e->type() != QEvent::Hide))
            return false;
        const bool shown = e->type() == QEvent::Expose && window->isExposed();
        if (shown == m_shown.contains(window))
            return false;
        if (shown)
            m_shown.insert(window);
        else
            m_shown.remove(window);
        const char *name = window->metaObject()->className();
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->windowHandle() == window)
                name = w->metaObject()->className();
        std::fprintf(stderr, "window %s %s\n", shown ? "shown" : "hidden", name);
        std::fflush(stderr);
        return false;
    }

private:
    QSet<QWindow *> m_shown;
};

// The platform the window is asked to open on: -platform, else the
// environment's, else Qt's default.
QString platformOption(int argc, char *argv[])
{
    for (int i = 1; i + 1 < argc; ++i)
        if (qstrcmp(argv[i], "-platform") == 0 || qstrcmp(argv[i], "--platform") == 0)
            return QString::fromLocal8Bit(argv[i + 1]);
    return QString();
}

QString requestedPlatform(int argc, char *argv[])
{
    if (const QString option = platformOption(argc, argv); !option.isEmpty())
        return option;
    const QString env = qEnvironmentVariable("QT_QPA_PLATFORM");
    return env.isEmpty() ? QStringLiteral("xcb") : env;
}

// Qt ends with abort() when no platform plugin starts (a mistyped -platform,
// an X display that does not answer). While the application object is made,
// its messages are held and that end becomes a usage error: the platform
// named, what Qt has, exit 2.
QString g_platform;
QStringList g_platformWarnings;
void platformMessages(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type != QtFatalMsg) {
        g_platformWarnings << text;
        return;
    }
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Available platform plugins are: ([^\\n.]*)")).match(text);
    QString have = m.hasMatch() ? m.captured(1).trimmed() : QString();
    have.remove(QRegularExpression(QStringLiteral(",\\s*$")));
    std::fprintf(stderr, "kd7263-tool: the window cannot open on the platform '%s'%s\n", qPrintable(g_platform),
                 have.isEmpty() ? "" : qPrintable(QStringLiteral(" (Qt has: %1)").arg(have)));
    for (const QString &w : std::as_const(g_platformWarnings))
        if (w.contains(QLatin1String("display")))
            std::fprintf(stderr, "kd7263-tool: %s\n", qPrintable(w));
    std::fflush(stderr);
    std::_Exit(2);
}

bool haveDisplay(int argc, char *argv[])
{
    // A platform named explicitly (offscreen, vnc, ...) needs no display.
    return !platformOption(argc, argv).isEmpty() || DesktopNamed() || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}
// A monitoring station has no one looking at the window: a sampling
// interval raised above the asked one (the line cannot keep it) is said on
// stderr once sampling has begun, and again each time it changes.
void sayRaisedInterval(LivePoller &poller)
{
    auto said = std::make_shared<int>(0); // the interval last said; 0 none
    auto begun = std::make_shared<bool>(false);
    const auto say = [&poller, said](int ms) {
        if (ms == *said)
            return;
        const bool raised = ms > poller.intervalMs();
        if (!raised && *said == 0)
            return; // kept as asked from the start: nothing to say
        *said = ms;
        if (raised)
            std::fprintf(stderr, "kd7263-tool: sampling every %d ms: the line cannot keep %d ms\n", ms,
                         poller.intervalMs());
        else
            std::fprintf(stderr, "kd7263-tool: sampling every %d ms, as asked\n", ms);
        std::fflush(stderr);
    };
    QObject::connect(&poller, &LivePoller::started, &poller, [&poller, begun, say] {
        *begun = true;
        say(poller.effectiveIntervalMs());
    });
    QObject::connect(&poller, &LivePoller::intervalChanged, &poller, [begun, say](int ms) {
        if (*begun)
            say(ms);
    });
}

} // namespace

int main(int argc, char *argv[])
{
    UseParentConsole();
    const Start start = readOptions(argc, argv);
    if (start.exitCode)
        return *start.exitCode;
    if (!haveDisplay(argc, argv)) {
        std::fprintf(stderr,
                     "kd7263-tool: no display to open the window on (neither DISPLAY nor "
                     "WAYLAND_DISPLAY is set). Start it from a desktop session, or set "
                     "QT_QPA_PLATFORM (e.g. offscreen) to run without one.\n");
        return 2;
    }
    g_platform = requestedPlatform(argc, argv);
    const QtMessageHandler before = qInstallMessageHandler(platformMessages);
    QApplication app(argc, argv);
    qInstallMessageHandler(before);
    QuitOnSignal();
    // Warnings held while no window could be known to fail go out as Qt
    // would have written them.
    for (const QString &w : std::as_const(g_platformWarnings))
        qWarning("%s", qPrintable(w));
    g_platformWarnings.clear();
    // QApplication has taken its own options (-style, -platform, ...) and
    // their values out of the arguments: what is left was meant for this
    // program, and a mistyped option must not open the window as if unsaid.
    const QStringList left = app.arguments().mid(1);
    for (const QString &a : left) {
        const QString name = a.section(QLatin1Char('='), 0, 0);
        if (a.startsWith(QLatin1Char('-')) && start.unknown.contains(QString(name).remove(QRegularExpression("^-+"))))
            return usageError(QStringLiteral("unknown option '%1' (kd7263-tool --help lists the options)").arg(name));
        if (start.words.contains(a))
            return usageError(
                QStringLiteral("kd7263-tool takes no '%1' (kd7263-tool --help lists the options)").arg(a));
    }
    WindowReporter reporter;
    if (qEnvironmentVariableIsSet(WindowReporter::EnvVar))
        app.installEventFilter(&reporter);
    // Settings are kept under the executable's name.
    const QString appName = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    QCoreApplication::setApplicationName(appName);
    // Lets the desktop match the window to its entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(KD_APP_ID));
    QApplication::setWindowIcon(kd::AppIcon());
    installChosenLanguage(start.language);

    PosixSerialLib ports(start.devices);
    // The port list's last entry: a network line, through the same port object.
    kd::client::NetworkSerialLib serial(ports);
    serial.setEndpoint(start.network);
    QtMessageBoxes messages;
    MainWindowEnv env{serial,   GetTickCount, [](QObject *parent) -> Timer * { return new QtTimer(parent); },
                      messages, appName,      QString()};
    env.menuBar = true;
    env.network = &serial;
    // Made at the splash's tick 15; never, when the splash is closed before.
    // It goes before the serial library and message boxes it refers to, and
    // its unload closes the port.
    std::unique_ptr<frmMain> window;
    if (start.live) {
        // A monitoring station wants its samples at once: no splash.
        window = std::make_unique<frmMain>(env);
        window->Load();
        window->show();
        sayRaisedInterval(window->StartLive(start.launch)->poller());
        return app.exec();
    }
    QPointer<frmSplash> splash = Main([&] {
        if (!window) {
            window = std::make_unique<frmMain>(env);
            window->Load();
        }
        window->show();
    });
    // The program ends when its last window closes (the main window, or the
    // splash when it is closed before the main window came).
    const int rc = app.exec();
    delete splash; // still open only if the main window was closed first
    return rc;
}
