#include "modopenfile.h"

#include <QDesktopServices>
#include <QDir>

namespace kd {

namespace ModOpenFile {
namespace {
bool DesktopOpen(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

UrlOpener &Opener()
{
    static UrlOpener opener = DesktopOpen;
    return opener;
}
} // namespace

QUrl UrlFor(const QString &file, const QString &directory)
{
    const QString text = file.trimmed();
    if (text.isEmpty())
        return {};
    // A relative path that names an existing file there becomes a file URL;
    // anything else is read as an address.
    return QUrl::fromUserInput(text, directory.isEmpty() ? QDir::currentPath() : directory);
}

void ShellOpen(const QString &file, const QString &directory, int32_t showMode)
{
    Q_UNUSED(showMode);
    const QUrl url = UrlFor(file, directory);
    if (url.isValid())
        Opener()(url);
}

UrlOpener SetUrlOpener(UrlOpener opener)
{
    UrlOpener previous = Opener();
    Opener() = opener ? std::move(opener) : UrlOpener(DesktopOpen);
    return previous;
}

} // namespace ModOpenFile

} // namespace kd
