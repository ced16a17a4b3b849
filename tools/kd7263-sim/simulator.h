#pragma once
// The line and the modules on it: gathers bytes from the line into frames by
// silence (or takes whole requests from the TCP gateway), hands each frame to
// the modules it is addressed to, puts their replies on the line (damaged
// when several overlap), holds them for their time on the wire and logs it
// all, one line per event (the formats are in README.md).

#include "control.h"
#include "line.h"
#include "modbusengine.h"
#include "options.h"
#include "tap.h"
#include "rtutcpserver.h"
#include "tcpgateway.h"
#include "unit.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <vector>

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
    // What goes on the line in answer to one request: the reply of one
    // module, or what is left of several that overlapped.
    struct Burst
    {
        QList<Unit *> from;
        QList<Module::Effect> effects; // one for each of `from`
        QList<QByteArray> parts;
        QList<int> pausesMs; // before each part after the first
        QByteArray whole;    // a reply coming in slice by slice: told once, whole
    };

    void onBytes(const QByteArray &bytes);
    void onFrame();
    // Carries out the commands that came in since the last request.
    void takeControl();
    void dispatch(const QByteArray &frame, const std::optional<tty::Settings> &peer, Link *from, ModbusEngine &engine);
    QList<Unit *> addressed(const QByteArray &frame, const ModbusEngine &engine, QString &why) const;
    void transmit(const QPointer<Link> &to, const Burst &burst, double waitMs);
    void sendPart(const QPointer<Link> &to, Burst burst);
    void finish(Unit *unit, Module::Effect effect);
    void adopt(const CommSettings &c);
    QString settingsText() const;
    void log(const QString &line);
    int frameGapMs() const;
    bool isShared() const { return m_units.size() > 1; }

    Options m_opt;
    FILE *m_log = stdout;
    std::vector<std::unique_ptr<Unit>> m_units; // in the order given
    std::unique_ptr<Line> m_line;               // none when only TCP is served
    std::unique_ptr<TcpGateway> m_gateway;      // none without --tcp-listen
    std::unique_ptr<RtuTcpServer> m_rtuServer;  // none without --rtu-tcp
    std::unique_ptr<Tap> m_tap;                 // none without --tap
    std::unique_ptr<Control> m_control;         // none without --control
    ModbusEngine m_engine;
    ModbusEngine m_tcpEngine{ModbusEngine::Framing::Tcp};

    QByteArray m_frame;                       // bytes since the last silence
    std::optional<tty::Settings> m_framePeer; // line settings when it began
    QTimer m_gap;
    qint64 m_sleeps = 0; // times the event loop went to sleep
};

} // namespace sim
