#pragma once
// One module on the line: its registers and rules, the settings it works
// with now, its timers (drift, restart, reset window) and its faults. It
// takes a frame and says what it puts on the line in answer; the simulator
// owns the line and decides what the line carries when several answer.

#include "modbusengine.h"
#include "module.h"
#include "options.h"
#include "ttysettings.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>
#include <random>

namespace sim {

// What a module puts on the line in answer to one request.
struct Reply
{
    QList<QByteArray> parts; // none: carried out, nothing sent
    double waitMs = 0;       // before the first part
    QList<int> pausesMs;     // before each later part
    // The parts are one reply coming in as the wire carries it, told once,
    // whole; else each part is told as it goes (a fault's pieces).
    bool sliced = false;
    Module::Effect effect = Module::Effect::None;
    double endMs = 0; // when its last byte is in
};

class Unit : public QObject
{
    Q_OBJECT
public:
    // ms `bytes` take on the line at the module's own settings.
    double wireMs(int bytes) const;
    using Sink = std::function<void(const QString &)>;
    // `shared`: other modules are on the line too; log lines then carry the
    // station, and broadcast writes go unanswered.
    Unit(const Options &o, bool shared, Sink log, QObject *parent = nullptr);

    // Starts the clocks of power-up: the reset window and the drift.
    void powerUp();
    // Moves a channel from where it is now to `tenths`, taking `over`
    // seconds; without `over`, as long as its --settle-to takes (else at once).
    // Returns the seconds it takes.
    double move(int channel, int16_t tenths, std::optional<double> over);

    const CommSettings &active() const { return m_active; }
    uint16_t id() const { return m_module.value(Reg::Id); }
    bool isRestarting() const { return m_restarting; }
    // Whether a frame for `station` is meant for this module.
    bool isAddressed(int station) const;
    // 3.5 characters at the module's rate, at least a few milliseconds.
    int frameGapMs() const;

    // A frame off the line (or a request from the gateway): nothing when the
    // module ignores it, else what it sends. `peer` holds the line settings
    // where they can be seen.
    std::optional<Reply> handle(const QByteArray &frame, const std::optional<tty::Settings> &peer,
                                ModbusEngine &engine);
    // A reply is on its way: requests meanwhile are ignored.
    void setReplying() { m_replying = true; }
    // The reply is out (or never goes); a restart or reset follows.
    void finish(Module::Effect effect);

    void log(const QString &line);

signals:
    // Other communication settings hold now (after a restart or reset).
    void settingsChanged(const sim::CommSettings &c);

private:
    void logAt(uint16_t station, const QString &line);
    std::nullopt_t ignore(const QString &why);
    bool takeFault();
    Reply shape(int requestBytes, int replyBytes, QByteArray reply, Module::Effect effect, bool faulty);
    // Cuts a reply into the slices a line at the module's rate delivers.
    void pace(Reply &out) const;
    void takeEffect(const QString &word, const CommSettings &c);
    void endRestart();
    void logChanges(const std::vector<uint16_t> &before, const std::vector<uint16_t> &written, const QString &keyword);
    bool resetWindowOpen() const;

    Options m_opt;
    bool m_shared;
    Sink m_sink;
    Module m_module;
    CommSettings m_active; // the settings the module works with now
    std::mt19937 m_rng{std::random_device{}()};

    QTimer m_drift;
    QTimer m_restart;
    QElapsedTimer m_up; // since power-up or the end of a restart
    QElapsedTimer m_life; // since power-up, for the approach to a set point
    bool m_restarting = false;
    bool m_replying = false; // a delayed or split reply is under way
    int m_faulted = 0;       // replies that got the faults
};

} // namespace sim
