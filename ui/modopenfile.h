#pragma once
// Hands a document or a web address to the desktop's open service, which
// picks the program that opens it. No shell command is ever built from text.

#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>

namespace kd {

namespace ModOpenFile {

// Show-window code that asks for the opening program's window without focus.
constexpr int32_t SW_SHOWNOACTIVATE = 4;

// `file`: a web address or a document path; a relative path is looked up in
// `directory` (a null or empty text means the current directory). The desktop
// service takes no working directory and no show-window code, so `directory`
// only resolves the path and `showMode` is accepted for callers' sake and has
// no effect. Nothing is reported: an address the desktop cannot open is
// dropped silently.
void ShellOpen(const QString &file, const QString &directory, int32_t showMode);

// The URL that ShellOpen hands over for `file`; invalid for an empty text.
QUrl UrlFor(const QString &file, const QString &directory);

// The open service; QDesktopServices::openUrl unless replaced (tests do, to
// open nothing). Returns the one it replaces; an empty one restores the default.
using UrlOpener = std::function<bool(const QUrl &)>;
UrlOpener SetUrlOpener(UrlOpener opener);

} // namespace ModOpenFile

} // namespace kd
