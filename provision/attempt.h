#pragma once
// Provisioning one module, from fresh to ready, as a production line wants
// it: find the module, read its identity and settings, write what differs
// from the recipe (settings that take effect at once first) and read it
// back, write the communication settings last, restart, find it again at
// its new settings and read them back, run the checks. Each step is said
// through the hooks in the words kd7263ctl prints, which are also those of
// the record; the caller keeps the record and words the outcome.

#include "linetiming.h"
#include "link.h"
#include "recipe.h"
#include "record.h"

#include <QElapsedTimer>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace kd::provision {

struct Setup
{
    client::LinkOptions link; // where a fresh module is looked for, under the recipe's factory settings
    bool portGiven = false;   // a find looks only at link's port
    // Else a find looks at every port of these: names and devices.
    QStringList ports, devices;
    int turnaroundMs = LineTiming::DefaultTurnaroundMs;
    QString operatorName;
    QString version; // of the program, for the record
};

struct Hooks
{
    // A line of the step under way, "finding the module: ...".
    std::function<void(const QString &line)> say;
    // A step begins: its number in Steps() and its name.
    std::function<void(int step)> step;
    // Whether the run is to stop (Ctrl-C, Cancel): the step under way ends
    // and the module in hand is recorded as aborted.
    std::function<bool()> interrupted;
    // Waits `ms`; false when an interruption ended the wait.
    std::function<bool(int ms)> sleep;
};

// The steps in order, by the names the record and the lines use.
QStringList Steps();

// Where a module is after `changes` take effect.
client::LinkOptions Moved(client::LinkOptions at, const std::vector<Change> &changes);
// "station 7 at 19200 8N1".
QString AtText(const client::LinkOptions &at);

class Attempt
{
public:
    // `previousId`: the module done last in a loop, which is not done again
    // (-1: none).
    Attempt(const Setup &s, const Recipe &recipe, Hooks hooks, int previousId = -1);
    ~Attempt();
    records::Record run();
    // The module found was the one done last: nothing was written, and
    // there is nothing to record.
    bool sameAsBefore() const { return m_same; }

private:
    bool find();
    bool readSettings();
    bool applySettings();
    bool applyCommunication();
    bool restart();
    bool verify();
    bool check();

    bool reach(const client::LinkOptions &at, client::LinkFailure *failure);
    bool writeAndVerify(const std::vector<Change> &changes);
    void say(const QString &line) const;
    bool interrupted() const { return m_hooks.interrupted && m_hooks.interrupted(); }
    bool sleepFor(int ms) const;
    bool failed(const QString &reason);
    bool aborted();
    void readBack();

    const Setup &m_o;
    const Recipe &m_recipe;
    Hooks m_hooks;
    const int m_previousId;
    bool m_same = false;
    records::Record m_r;
    QString m_step;
    client::LinkOptions m_at;
    std::unique_ptr<client::Link> m_link;
    client::Words m_words;         // the module's settings and identity, as read
    std::vector<Change> m_changes; // what differs from the recipe
    bool m_wrote = false;          // something went to the module
    // Where a restart sends the module, once its word went, and since when.
    std::optional<client::LinkOptions> m_restartTo;
    QElapsedTimer m_sinceRestart;
    QString m_readAt; // where the read-back found it, when it had to look
};

} // namespace kd::provision
