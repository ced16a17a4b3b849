#pragma once
// The module at work: gathers bytes from the line into frames by silence
// (or takes whole requests from the TCP gateway), checks the line settings,
// lets libmodbus read the request and build the reply, applies the module's
// rules, plays the faults, holds the reply for its time on the wire and logs
// it all, one line per event (the formats are in README.md).

#include "line.h"
#include "modbusengine.h"
#include "module.h"
#include "options.h"
#include "tcpgateway.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <random>

namespace sim {

class Simulator : public QObject
{
    Q_OBJECT
public:
    explicit Simulator(const Options &o, QObject *parent = nullptr);
    ~Simulator() override;

    // Opens the log, the line and the gateway and prints a ready line for each.
    bool start(QString &error);

signals:
    // The line broke; the program should end.
    void failed(const QString &why);

private:
    void onBytes(const QByteArray &bytes);
    void onFrame();
    void handle(const QByteArray &frame, const std::optional<tty::Settings> &peer, Link *from, ModbusEngine &engine);
    void ignore(const QString &why);
    bool takeFault();
    void send(const QPointer<Link> &to, int wireBytes, QByteArray reply, Module::Effect effect, bool faulty);
    void sendPart(const QPointer<Link> &to, QList<QByteArray> parts, int pause, Module::Effect effect);
    void finish(Module::Effect effect);
    void takeEffect(const CommSettings &c);
    void endRestart();
    void logChanges(const std::vector<uint16_t> &before, const std::vector<uint16_t> &written, const QString &keyword);
    void log(const QString &line);
    bool resetWindowOpen() const;
    int frameGapMs() const;
    double wireMs(int bytes) const;

    Options m_opt;
    FILE *m_log = stdout;
    std::unique_ptr<Line> m_line;          // none when only TCP is served
    std::unique_ptr<TcpGateway> m_gateway; // none without --tcp-listen
    ModbusEngine m_engine;
    ModbusEngine m_tcpEngine{ModbusEngine::Framing::Tcp};
    Module m_module;
    CommSettings m_active; // the settings the module works with now
    std::mt19937 m_rng{std::random_device{}()};

    QByteArray m_frame;                       // bytes since the last silence
    std::optional<tty::Settings> m_framePeer; // line settings when it began
    QTimer m_gap;
    QTimer m_drift;
    QTimer m_restart;
    QElapsedTimer m_up; // since power-up or the end of a restart
    bool m_restarting = false;
    bool m_replying = false; // a delayed or split reply is under way
    int m_faulted = 0;       // replies that got the faults
    qint64 m_sleeps = 0;     // times the event loop went to sleep
};

} // namespace sim
