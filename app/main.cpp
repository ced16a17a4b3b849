// Program entry: checks that there is a display, then starts with the splash,
// which has the main window (on the real serial library) shown 1.5 s later.
#include "appicon.h"
#include "frmmain.h"
#include "messageboxes.h"
#include "posixseriallib.h"
#include "startup.h"

#include <QApplication>
#include <QFileInfo>
#include <QPointer>
#include <cstdio>
#include <memory>

using namespace kd;

namespace {
bool haveDisplay()
{
    // A platform named explicitly (offscreen, vnc, ...) needs no display.
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}
} // namespace

int main(int argc, char *argv[])
{
    if (!haveDisplay()) {
        std::fprintf(stderr, "kd7263-tool: no display to open the window on (neither DISPLAY nor "
                             "WAYLAND_DISPLAY is set). Start it from a desktop session, or set "
                             "QT_QPA_PLATFORM (e.g. offscreen) to run without one.\n");
        return 2;
    }
    QApplication app(argc, argv);
    // Settings are kept under the executable's name.
    const QString appName = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    QCoreApplication::setApplicationName(appName);
    QApplication::setWindowIcon(kd::AppIcon());

    PosixSerialLib serial;
    QtMessageBoxes messages;
    MainWindowEnv env{serial, GetTickCount, [](QObject *parent) -> Timer * { return new QtTimer(parent); },
                      messages, appName, QString()};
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
    delete splash;  // still open only if the main window was closed first
    return rc;
}
