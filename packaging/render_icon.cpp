// Writes the program's icon as PNG files, one per size, for the desktop's icon
// theme: render_icon OUTDIR SIZE... gives OUTDIR/SIZE/kd7263-tool.png. The
// pictures come from the code that draws the window's icon, so the two agree.
#include "appicon.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>

// Painting shapes into a QImage needs no display and no GUI application.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3) {
        std::fputs("usage: render_icon OUTDIR SIZE...\n", stderr);
        return 2;
    }
    for (const QString &text : args.mid(2)) {
        bool ok = false;
        const int size = text.toInt(&ok);
        const QDir dir(QDir(args.at(1)).filePath(text));
        if (!ok || size <= 0 || !dir.mkpath(QStringLiteral("."))
            || !kd::AppIconImage(size).save(dir.filePath(QStringLiteral("kd7263-tool.png")), "PNG")) {
            std::fprintf(stderr, "render_icon: cannot write the %s pixel icon\n", qPrintable(text));
            return 1;
        }
    }
    return 0;
}
