#pragma once
// The command line: where the module listens, what it holds at power-up and
// which faults it plays.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace sim {

constexpr int Channels = 4;

struct Options
{
    template <class T> using Channel = std::array<T, Channels>;

    QString link;         // make a pseudo-terminal, link its tool side here
    QString device;       // or serve this serial device
    QString tcpHost;      // and/or serve Modbus TCP here, as a gateway would
    uint16_t tcpPort = 0; // 0: any free port (the ready line tells)
    QString rtuTcpHost;   // and/or serve RTU over TCP here, as a serial server would
    uint16_t rtuTcpPort = 0;  // 0: any free port
    bool tcpSegments = false; // what goes back over RTU over TCP is cut and glued
    QString logFile;      // empty: standard output
    QString tap;          // a listening copy of the line, linked here
    bool tapChunked = false; // the tap hands bytes over in random lumps

    // Several modules on one line: one at each of these stations (the same
    // one twice is allowed), or as a bus file describes them.
    std::vector<uint16_t> stations;
    QString busFile;
    // What parseOptions makes of it all: the modules on the line, in order,
    // each with its own settings and the line's. Empty for an Options
    // made by hand, which describes one module.
    std::vector<Options> modules;

    // Communication settings as the module's codes.
    uint16_t station = 1;
    uint16_t baudCode = 5;      // 9600
    uint16_t stopCode = 0;      // 1
    uint16_t parityCode = 0;    // none
    std::optional<uint16_t> id; // random when not given

    Channel<int16_t> temp{250, 245, 260, 235}; // tenths of a degree
    int16_t moduleTemp = 315;
    Channel<bool> broken{};
    Channel<bool> enabled{true, true, true, true};
    Channel<uint16_t> type{0x00, 0x01, 0x10, 0x1F};
    Channel<int16_t> offset{};
    Channel<uint16_t> k{1000, 1000, 1000, 1000};
    Channel<int16_t> b{3950, 3950, 3950, 3950};
    Channel<uint16_t> resistance{1097, 1095, 1101, 1092};
    uint16_t inputs = 0x5;

    // Gaussian noise on each reading, standard deviation in degrees.
    Channel<double> noiseSd{};
    // From power-up the channel's temperature moves in a straight line to
    // `target` (tenths), reaching it after `seconds`.
    struct Approach
    {
        int16_t target = 0;
        double seconds = 0;
    };
    Channel<std::optional<Approach>> settleTo{};
    // A programmed run of temperatures: the channel reaches each point's
    // `tenths` at its `seconds` after power-up, in a straight line from the
    // one before (the first from its set value), and holds the last. A point
    // that repeats the one before holds the temperature meanwhile.
    struct ProfilePoint
    {
        int16_t tenths = 0;
        double seconds = 0;
    };
    Channel<std::vector<ProfilePoint>> profile{};
    // Channels moved on command: a file read again when it changes, or "-"
    // for standard input (control.h).
    QString control;
    // The offset register is kept but does not reach the reading.
    Channel<bool> ignoreOffset{};
    std::optional<uint32_t> seed; // of the drift and the noise; random when not given

    bool fixed = false;
    int driftMs = 2000;
    int restartMs = 1000;
    int resetWindowMs = 2000;

    // A pseudo-terminal passes bytes at once; with lineTime a reply waits
    // for the request and itself to cross the wire at the module's rate.
    bool lineTime = false;
    int turnaroundMs = 3;      // the module's own think time on top
    // With lineTime: the reply handed over whole once its last byte is due,
    // as an adapter that holds input until its latency timer runs out does.
    bool wholeReplies = false;
    bool countWakeups = false; // log how often the event loop woke, at exit

    // Faults, applied to every reply or to the first faultCount ones.
    int delayMs = 0;
    int splitMs = 0; // pause inside a split reply; 0: no split
    int splitAt = 0; // bytes before the pause; 0: half the reply
    int replyTwiceMs = 0; // the reply again this long after it; 0: once
    bool badCrc = false;
    QByteArray garbage; // sent before the reply
    bool noReply = false;
    int exceptionCode = 0; // answer with this Modbus exception instead
    int faultCount = 0;    // 0: all replies

    bool anyFault() const
    {
        return delayMs > 0 || splitMs > 0 || replyTwiceMs > 0 || badCrc || !garbage.isEmpty() || noReply || exceptionCode > 0;
    }
};

enum class ParseResult { Run, Help, Version, Error };

// Most modules a line can have: the stations there are.
constexpr int MaxModules = 247;

// `args` starts with the program name. On Help and Version, `message` is
// the text to print; on Error, one line saying what is wrong.
ParseResult parseOptions(const QStringList &args, Options &out, QString &message);

} // namespace sim
