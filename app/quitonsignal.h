#pragma once
// Ctrl-C, kill and a hang-up end the window as its close does: the log is
// closed and the line put back. Started from a script in the background a
// program inherits SIGINT ignored; this takes it back.

namespace kd {

// Quits the application's event loop on SIGINT, SIGTERM and SIGHUP (the
// console's Ctrl-C, break and close on Windows). Call once, after the
// application object exists.
void QuitOnSignal();

} // namespace kd
