#pragma once
// A tool's way onto the main window's line: the window lends its line (its
// session closes the port), the tool opens the same device the same way as
// a client Link on its job's thread, with the job's cancel descriptor as
// the link's wake, and every frame goes to the window's monitor. When the
// request cycle is one engine for both, this is the one place to move.

#include "link.h"
#include "linework.h"

#include <functional>
#include <memory>
#include <optional>

namespace kd {

struct LineHost
{
    // The window's line, its port closed for the tool; nullopt with why.
    std::function<std::optional<LineLease>(QString *why)> borrow;
    // The line back: reopened, unless it was lost.
    std::function<void(bool lost)> giveBack;
    // A frame for the monitor: sent (true) or received. On the GUI thread.
    std::function<void(bool sent, const QByteArray &bytes)> monitor;
    // A message box, once.
    std::function<void(const QString &text)> tell;
};

// On the job's thread: the lent line at `station`; null with the failure.
std::unique_ptr<client::Link> OpenLeasedLink(const LineLease &lease, int station, int wakeFd, LineWork &work,
                                             const LineHost &host, client::LinkFailure *failure);
// Why a leased link did not open or broke, for the window ("no permission:
// join dialout", "gone", ...).
QString LeasedLinkFailureText(const LineLease &lease, const client::LinkFailure &failure);

} // namespace kd
