/*
 * A signal handler may call very little, so this one just writes a byte to a socket pair; a
 * notifier on the other end wakes the event loop, which exits with code 0 from ordinary code.
 */
#include "stopsignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
}

} // namespace

bool QuitOnStopSignals(QString &error)
{
    // SIGTERM, SIGINT and SIGHUP end the event loop, so the link is removed.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        error = QStringLiteral("cannot set up signal handling");
        return false;
    }
    auto *onStop = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(onStop, &QSocketNotifier::activated, QCoreApplication::instance(),
                     [] { QCoreApplication::exit(0); });
    struct sigaction sa
    {
    };
    sa.sa_handler = onSignal;
    // Installed last: the handler writes to signalPipe[1], which is -1 until the pair exists.
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaction(s, &sa, nullptr);
    return true;
}

} // namespace sim
