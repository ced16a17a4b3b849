#pragma once
// What kd7263ctl asks of the system it runs on beyond Qt: whether a stream
// goes to a terminal and how wide it is, how its messages are written and
// where the program's own file lies. One file per system
// (hostsystem_posix.cpp, hostsystem_win32.cpp).

#include <QByteArray>
#include <QString>

namespace kd::cli {

enum class Stream { Out, Err };

// Whether `s` is a terminal (a console on Windows), where a person reads it.
bool IsTerminal(Stream s);
// The width of the terminal behind `s`, in columns; 80 when it cannot say.
int TerminalColumns(Stream s);
// Readies standard output and error for the program's text (a console on
// Windows is set to take UTF-8 until the program ends).
void PrepareStreams();
// A line of text as the program's messages on standard error carry it.
QByteArray MessageBytes(const QString &text);
// The Qt platform that draws pages without a display and knows the
// system's fonts: "offscreen" (fontconfig's fonts), or on Windows its own,
// which needs no window.
const char *DrawingPlatform();
// The program's own file as the system knows it, without asking an
// application object (none may exist yet) or a search path.
QString ProgramFile();

} // namespace kd::cli
