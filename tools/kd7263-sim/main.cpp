// kd7263-sim: a virtual KD7263 module for training, demonstrations and the
// end-to-end tests. See README.md.

#include "options.h"
#include "simulator.h"
#include "stopsignals.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

void fail(const QString &text)
{
    // The converted bytes live until the call ends, so the pointer holds.
    fprintf(stderr, "kd7263-sim: %s\n", text.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kd7263-sim"));

    sim::Options options;
    QString message;
    // Help and version text goes to stdout with status 0; a bad command line ends with 2, which
    // sets it apart from the 1 used for failures in starting or running.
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

    if (QString why; !sim::QuitOnStopSignals(why)) {
        fail(why);
        return 1;
    }

    sim::Simulator simulator(options);
    // Connected before start, so the handler is in place for what the simulator signals from then
    // on.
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
