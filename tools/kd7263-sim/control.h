#pragma once
// Channels moved on command while the simulator runs, for a bench or a test
// that plays the operator: "CH=DEG" or "CH=DEG,SECONDS", one a line, from a
// file read again whenever it changed or from standard input. The simulator
// takes what came in before each request it answers, so a command written
// before a request is in force for it.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace sim {

struct Move
{
    int channel = 0;               // 0..3
    int16_t tenths = 0;            // where to
    std::optional<double> seconds; // how long the way takes; none: as --settle-to says, else at once
    QString text;                  // the line as given
};

// One command line; nullopt (and `why`) when it is none.
std::optional<Move> ParseMove(const QString &line, QString *why);

class Control
{
public:
    virtual ~Control() = default;
    // "-" is standard input, anything else a file (it may not exist yet).
    static std::unique_ptr<Control> open(const QString &source);

    struct Taken
    {
        std::vector<Move> moves;
        QStringList rejected; // "LINE: why"
    };
    // What was commanded since the last call.
    virtual Taken take() = 0;
};

// A file's commands: each whole line (ended by a newline) that differs from
// the last one taken for its channel. `last` keeps, per channel, what was
// last taken.
Control::Taken FileCommands(const QByteArray &content, std::vector<QString> &last);

} // namespace sim
