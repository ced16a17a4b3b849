// kd7263-sim: a virtual KD7263 module for training, demonstrations and the
// end-to-end tests. See README.md.

#include "options.h"
#include "simulator.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The handler writes to end 1 and the event loop watches end 0. Both exist before main() installs
// the handler, so onSignal() finds an open descriptor.
int signalPipe[2] = {-1, -1};

// A signal handler may call little besides write(), so it only leaves a byte behind, and the
// notifier in main() does the actual stopping.
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
}

void fail(const QString &text)
{
    fprintf(stderr, "kd7263-sim: %s\n", text.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kd7263-sim"));

    sim::Options options;
    QString message;
    switch (sim::parseOptions(QCoreApplication::arguments(), options, message)) {
    case sim::ParseResult::Help:
    case sim::ParseResult::Version:
        fputs(message.toLocal8Bit().constData(), stdout);
        return 0;
    case sim::ParseResult::Error:
        fail(message);
        return 2;
    case sim::ParseResult::Run:
        break;
    }

    // SIGTERM, SIGINT and SIGHUP end the event loop, so the link is removed.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        fail(QStringLiteral("cannot set up signal handling"));
        return 1;
    }
    // A byte written before exec() waits in the socket, so an early signal still ends the loop as
    // soon as it runs.
    QSocketNotifier onStop(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&onStop, &QSocketNotifier::activated, &app, [] { QCoreApplication::exit(0); });
    struct sigaction sa
    {
    };
    sa.sa_handler = onSignal;
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaction(s, &sa, nullptr);

    // Declared after the application object and so destroyed before it, on the early return below
    // as well as after exec().
    sim::Simulator simulator(options);
    QObject::connect(&simulator, &sim::Simulator::failed, &app, [](const QString &why) {
        fail(why);
        QCoreApplication::exit(1);
    });
    QString error;
    if (!simulator.start(error)) {
        fail(error);
        return 1;
    }
    return app.exec();
}
