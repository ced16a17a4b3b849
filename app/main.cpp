// Program entry: answers --help and --version, checks that there is a display,
// then starts with the splash, which has the main window (on the real serial
// library) shown 1.5 s later.
#include "appicon.h"
#include "frmmain.h"
#include "language.h"
#include "messageboxes.h"
#include "posixseriallib.h"
#include "startup.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>
#include <cstdio>
#include <memory>
#include <optional>

using namespace kd;

namespace {
// --help and --version work without a display (the man page is made from
// them at build time), so they are answered before the window's application
// object exists. Any other argument is left to QApplication.
std::optional<int> answerInfoOptions(int argc, char *argv[], QString *lang)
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
                       "of ~/.config/kd7263-tool.ini, chooses.\n"
                       "\n"
                       "Environment:\n"
                       "  KD7263_PORTS  serial devices to list as COM1, COM2, ..., separated by ':'\n"
                       "                (by default the system's serial devices, USB adapters first)"));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the program's name and version and exit."));
    const QCommandLineOption language(QStringLiteral("lang"), QStringLiteral("The window's language: zh or en."),
                                      QStringLiteral("zh|en"));
    parser.addOptions({help, version, language});
    // Qt's own options are not declared here, so parsing may report them.
    (void)parser.parse(QCoreApplication::arguments());
    if (parser.isSet(version)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(language)) {
        *lang = parser.value(language);
        if (!ParseLanguage(*lang)) {
            std::fprintf(stderr, "kd7263-tool: --lang takes zh or en, not '%s'\n", qPrintable(*lang));
            return 2;
        }
    }
    return std::nullopt;
}

bool haveDisplay()
{
    // A platform named explicitly (offscreen, vnc, ...) needs no display.
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}
} // namespace

int main(int argc, char *argv[])
{
    QString lang;
    if (const auto rc = answerInfoOptions(argc, argv, &lang))
        return *rc;
    if (!haveDisplay()) {
        std::fprintf(stderr,
                     "kd7263-tool: no display to open the window on (neither DISPLAY nor "
                     "WAYLAND_DISPLAY is set). Start it from a desktop session, or set "
                     "QT_QPA_PLATFORM (e.g. offscreen) to run without one.\n");
        return 2;
    }
    QApplication app(argc, argv);
    // Settings are kept under the executable's name.
    const QString appName = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    QCoreApplication::setApplicationName(appName);
    // Lets the desktop match the window to its entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(KD_APP_ID));
    QApplication::setWindowIcon(kd::AppIcon());
    const QString settingsFile = QSettings(QSettings::IniFormat, QSettings::UserScope, appName).fileName();
    if (!InstallLanguage(ChooseLanguage(lang, SavedLanguage(settingsFile), QLocale::system())))
        std::fprintf(stderr, "kd7263-tool: the English translation is missing; the window stays in Chinese\n");

    PosixSerialLib serial;
    QtMessageBoxes messages;
    MainWindowEnv env{serial,   GetTickCount, [](QObject *parent) -> Timer * { return new QtTimer(parent); },
                      messages, appName,      QString()};
    // Made at the splash's tick 15; never, when the splash is closed before.
    // It goes before the serial library and message boxes it refers to, and
    // its unload closes the port.
    std::unique_ptr<frmMain> window;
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
