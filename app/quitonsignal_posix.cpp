/*
 * Turns SIGINT, SIGTERM and SIGHUP into an ordinary quit: the handler writes one byte into a
 * socket pair, whose other end wakes a notifier in the event loop.
 */
#include "quitonsignal.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace kd {

namespace {

int g_pipe[2] = {-1, -1};

// Only a write is safe in a handler; the event loop reads it.
void OnSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &c, 1);
}

} // namespace

void QuitOnSignal()
{
    // A repeated call or a failed socketpair leaves the signals' handling as it is.
    if (g_pipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, QCoreApplication::instance(),
                     [] { QCoreApplication::quit(); });
    struct sigaction sa
    {
    };
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    // Installed last, so OnSignal cannot find g_pipe[1] still -1.
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
}

} // namespace kd
