// Program entry: checks that there is a display, then opens the main window
// on the real serial library.
#include "appicon.h"
#include "frmmain.h"
#include "messageboxes.h"
#include "posixseriallib.h"

#include <QApplication>
#include <QFileInfo>
#include <cstdio>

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
    frmMain window(env);
    window.Load();
    window.show();
    return app.exec();
}
