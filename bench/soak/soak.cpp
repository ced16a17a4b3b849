// Soak of the window's request path: the real frmMain on the termios serial
// library, against the module simulator on a pseudo-terminal, for many
// cycles. A cycle is one button click, waited for until the monitor shows
// its reply or "无应答". Reads are checked against what the simulator holds
// (it starts with --fixed and known values, and every write is tracked);
// writes are read back. The simulator is started afresh for each round of
// cycles, most rounds with one of its faults on the first few replies.
// Prints cycles, wrong values, time-outs, refusals, stuck clicks and the
// resident memory at the start, after the first round and at the end.
#include "frmmain.h"
#include "indicator.h"
#include "posixseriallib.h"
#include "registermap.h"
#include "replydecode.h"
#include "support/simulator.h"
#include "ui/recordingmessages.h"

#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <cstdio>
#include <functional>
#include <memory>

using namespace kd;

namespace {

// Far beyond a reply's deadline (about 1.5 s with a delayed reply): a click
// still open after this is stuck.
constexpr int StuckMs = 10000;
// Faulty replies at the start of a fault round.
constexpr int FaultsPerRound = 3;

// One fault per round in turn. The clean rounds address the module by its
// station and by broadcast (station 0, which it answers under its own).
struct Round
{
    // Typed into Slaveaddr as it stands, before cmdOpenPort is clicked.
    const char *station;
    // Extra simulator options, to which startRound adds --fault-count. An empty list marks a clean
    // round, where a time-out fails the soak.
    QStringList fault;
};
// Used in turn by round number modulo the size, so round 8 is like round 0 again. The first two
// rounds are clean: with 60 cycles a round, a run needs more than 120 cycles to meet a fault. The
// summary's "6 rounds in 8" is fixed text and has to follow changes here.
const QList<Round> Rounds{
    {"1", {}},
    {"0", {}},
    {"1", {"--delay", "700"}},
    {"1", {"--bad-crc"}},
    {"0", {"--garbage", "FF 00 AA"}},
    {"1", {"--no-reply"}},
    {"1", {"--exception", "2"}},
    {"0", {"--split", "60", "--split-at", "3"}},
};

// Resident memory in MB, or -1 when it can't be read. A line "VmRSS:   51200 kB" loses its
// six-character label, is trimmed and cut at the space, and 51200 / 1024 gives 50.0.
double rssMb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // Read in one go: files under /proc report a size of zero, so a loop on atEnd() would stop at
    // once.
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

// What the simulator holds, as the window shows it.
struct Module
{
    // options() doesn't pass these on, nor the other start values below except the resistances,
    // inputs and ID. They have to equal what the simulator starts with by itself, or good readings
    // count as wrong.
    std::array<int, kd::ChannelCount> temp{250, 245, 260, 235}; // tenths, before the offset
    std::array<int, kd::ChannelCount> offset{};
    std::array<int, kd::ChannelCount> k{1000, 1000, 1000, 1000};
    std::array<int, kd::ChannelCount> b{3950, 3950, 3950, 3950};
    // The same number is an index into kd::SensorTypes when a reading is checked and a position in
    // Array_type_CH1 when a type is written, so both must keep the same order.
    std::array<int, kd::ChannelCount> type{0, 1, 2, 12}; // list positions: PT100 PT1000 K NTC
    std::array<bool, kd::ChannelCount> enabled{true, true, true, true};
    std::array<int, kd::ChannelCount> resistance{1097, 1095, 1101, 1092};
    // Binary 0101, the lowest bit being the first input: the indicators should read "1010".
    static constexpr int Inputs = 0x5;
    static constexpr int Id = 4660;

    QStringList options() const
    {
        QStringList o{"--fixed", "--id", QString::number(Id), "--inputs", QString::number(Inputs)};
        // The simulator's channels count from 1, the arrays from 0: the first pair is "1=1097".
        for (int c = 0; c < kd::ChannelCount; ++c)
            o << "--resistance" << QStringLiteral("%1=%2").arg(c + 1).arg(resistance[size_t(c)]);
        return o;
    }

    // What CH1 should show. An offset of -15 on channel 0 gives 250 - 15 = 235 tenths; a disabled
    // channel shows the error word whatever its values are.
    QString temperature(int c) const
    {
        return enabled[size_t(c)] ? kd::TenthsText(temp[size_t(c)] + offset[size_t(c)]) : QStringLiteral("错误");
    }
};

// One click and what the window should show after it; `apply` records a
// write in the model once the simulator has taken it.
struct Step
{
    // The object name of the button, by which get() finds it, not its caption.
    QString button;
    // Counted from 0 and used as the position in CHx; -1 leaves that list as it is.
    int channel = -1;
    std::function<void()> prepare;     // fills the value box or list
    QString control;                   // where a reading shows; empty for a write
    // A function, not a text: the step list is built once and replayed, so the value must come
    // from the model as it is when the cycle runs.
    std::function<QString()> expected; // the text it should show
    // Skipped when the module refuses the write, but run after a time-out.
    std::function<void()> apply;
};

// Runs one window through all rounds, while the simulator and the model start anew in each. The
// steps hold references to m_model and this object, so the object must stay in place while a lap
// is in use.
class Soak
{
public:
    Soak(qint64 cycles, int roundCycles) : m_cycles(cycles), m_roundCycles(roundCycles) {}

    // Returns 0 for a pass, 1 for a fail and 2 when a round could not be started, which says
    // nothing about the window.
    int run()
    {
        if (!QFileInfo(ModuleSimulator::program()).isExecutable()) {
            std::fprintf(stderr, "kd7263-soak: no simulator at %s (set KD_BIN_DIR to the build folder)\n",
                         qPrintable(ModuleSimulator::program()));
            return 2;
        }
        // Comes before the first memory reading, so that the cost of building the window isn't
        // taken for growth.
        if (!startRound(0))
            return 2;
        m_rssStart = rssMb();
        QElapsedTimer clock;
        clock.start();
        // A lap is 88 steps: 19 for each of the four channels, then 12. That is no multiple of the
        // default round of 60, so rounds begin at different steps and the faults hit different
        // buttons: round 2 begins at cycle 120, which is step 32.
        const QList<Step> lap = steps();
        qint64 done = 0;
        int round = 0;
        while (done < m_cycles) {
            for (const Step &s : lap) {
                if (done >= m_cycles)
                    break;
                // Round 0 is already running, hence done > 0. A new round may begin between a
                // write and its read-back; the check still holds because the model goes back to
                // its start together with the simulator.
                if (done > 0 && done % m_roundCycles == 0) {
                    // Taken once, at the end of the first round, when what the window allocates on
                    // first use is mostly in place.
                    if (done == m_roundCycles)
                        m_rssWarm = rssMb();
                    if (!startRound(++round))
                        return 2;
                }
                cycle(s);
                ++done;
                if (done % 500 == 0)
                    std::fprintf(stderr, "  %lld cycles, %lld wrong, %lld time-outs, %lld stuck, RSS %.1f MB\n",
                                 static_cast<long long>(done), m_wrong, m_timeouts, m_stuck, rssMb());
            }
        }
        // startRound counts the faults of the round before it, so those of the last round are
        // still to be added.
        countFaults();
        const double rssEnd = rssMb();
        // A run of no more than one round never reaches the reading above, and its growth is then
        // measured from the start.
        if (m_rssWarm < 0)
            m_rssWarm = m_rssStart;
        std::printf("window soak: %lld cycles in %.0f s, %d simulator rounds of %d cycles (faults: %d first replies "
                    "of 6 rounds in 8)\n",
                    static_cast<long long>(done), clock.elapsed() / 1000.0, round + 1, m_roundCycles, FaultsPerRound);
        std::printf(
            "  wrong values %lld, time-outs (\"无应答\") %lld (in clean rounds %lld), refusals %lld, stuck %lld, "
            "faults played %lld\n",
            m_wrong, m_timeouts, m_cleanTimeouts, m_refusals, m_stuck, m_faults);
        std::printf("  RSS start %.1f MB, after the first round %.1f MB, end %.1f MB: growth %.2f MB (%.2f MB since "
                    "the first round)\n",
                    m_rssStart, m_rssWarm, rssEnd, rssEnd - m_rssStart, rssEnd - m_rssWarm);
        // Time-outs in fault rounds and refusals are reported but don't fail the soak. Memory may
        // grow by less than 1 MB, counted from the end of the first round.
        const bool good = m_wrong == 0 && m_stuck == 0 && m_cleanTimeouts == 0 && rssEnd - m_rssWarm < 1.0;
        std::printf("  %s\n", good ? "PASS" : "FAIL");
        return good ? 0 : 1;
    }

private:
    // A missing control ends the program: the name here and the form no longer agree, and no
    // result would mean anything.
    template <class T> T *get(const QString &name) const
    {
        T *w = m_window->findChild<T *>(name);
        if (!w)
            qFatal("no control %s", qPrintable(name));
        return w;
    }
    void click(const QString &name) const { QTest::mouseClick(get<QPushButton>(name), Qt::LeftButton); }
    void setText(const QString &box, const QString &text) const { get<QLineEdit>(box)->setText(text); }
    void select(const QString &list, int pos) const { get<QComboBox>(list)->setCurrentIndex(pos); }

    // Finds out the kind of control by trying: a list, then a text box. A name that is neither,
    // such as "IOIN", falls through to the four indicators.
    QString shown(const QString &control) const
    {
        if (auto *c = m_window->findChild<QComboBox *>(control))
            return c->currentIndex() < 0 ? QString() : c->currentText();
        if (auto *e = m_window->findChild<QLineEdit *>(control))
            return e->text();
        // The inputs: one digit per indicator, 1 when lit.
        QString bits;
        // Only pure red counts as lit, so a change of the indicator's colour has to be made here
        // too.
        for (int i = 1; i <= 4; ++i)
            bits += get<IndicatorCircle>(QStringLiteral("IOIN%1").arg(i))->fillColor() == QColor(255, 0, 0)
                ? QLatin1Char('1')
                : QLatin1Char('0');
        return bits;
    }

    // A fresh simulator (the model back to its start), the window's port
    // closed around it.
    bool startRound(int round)
    {
        // Has to come before m_sim.start(), while the lines of the old simulator can still be
        // read.
        countFaults();
        if (m_window)
            click("cmdClosePort");
        // Assigned in place and not replaced, because the steps refer to this very object.
        m_model = Module{};
        QStringList options = m_model.options();
        const Round &r = Rounds.at(round % Rounds.size());
        m_cleanRound = r.fault.isEmpty();
        if (!m_cleanRound)
            options << r.fault << "--fault-count" << QString::number(FaultsPerRound);
        if (!m_sim.start(options)) {
            std::fprintf(stderr, "kd7263-soak: %s\n", qPrintable(m_sim.error()));
            return false;
        }
        // Only the first round builds the window. Later rounds reopen the port of the same window,
        // which is not given a new path, so each simulator has to be reachable under the link path
        // passed here.
        if (!m_window) {
            m_lib = std::make_unique<PosixSerialLib>(QStringList{m_sim.linkPath()});
            MainWindowEnv env{*m_lib,
                              GetTickCount,
                              [](QObject *p) -> Timer * { return new QtTimer(p); },
                              m_messages,
                              QStringLiteral("kd7263-tool"),
                              m_settings.path()};
            m_window = std::make_unique<frmMain>(env);
            m_window->Load();
            m_window->show();
            select("ComboPort", 0);
            select("Combt", get<QComboBox>("Combt")->findText("9600"));
        }
        setText("Slaveaddr", QString::fromLatin1(r.station));
        click("cmdOpenPort");
        if (!m_window->oComm()->PortOpen()) {
            std::fprintf(stderr, "kd7263-soak: the window did not open %s\n", qPrintable(m_sim.linkPath()));
            return false;
        }
        return true;
    }

    // Adds the faults logged since the last call. The lines are skipped afterwards so that the
    // next call doesn't count them again.
    void countFaults()
    {
        for (const QString &line : m_sim.lines())
            // A refusal played as a fault is logged as the exception it is.
            if (line.startsWith(QLatin1String("FAULT ")) || line.endsWith(QLatin1String("(fault)")))
                ++m_faults;
        m_sim.skip();
    }

    void cycle(const Step &s)
    {
        // The wait below looks for words in the monitor's text, and a reply left from the cycle
        // before would end it at once.
        click("Command23"); // CLR: the monitor holds this cycle only
        m_messages.shown.clear();
        if (s.channel >= 0)
            select("CHx", s.channel);
        if (s.prepare)
            s.prepare();
        click(s.button);
        // The text alone isn't enough: the session must also have nothing in flight or queued, or
        // the next click would run into this cycle's requests.
        const auto finished = [&] {
            const QString m = m_window->MonitorText();
            return (m.contains(QStringLiteral("接收: ")) || m.contains(QStringLiteral("无应答")))
                && !m_window->session()->inFlight() && m_window->session()->waiting() == 0;
        };
        // qWaitFor keeps the event loop running while it polls, which the window needs to get its
        // reply. A stuck cycle ends here, with neither apply nor a comparison.
        if (!QTest::qWaitFor(finished, StuckMs)) {
            ++m_stuck;
            report("stuck", s, m_window->MonitorText());
            return;
        }
        const QString monitor = m_window->MonitorText();
        const bool refused = monitor.contains(QStringLiteral("异常应答"));
        if (monitor.contains(QStringLiteral("无应答"))) {
            ++m_timeouts;
            // Time-outs are expected where a fault is played, so only those of clean rounds are
            // reported and count against the result.
            if (m_cleanRound) {
                ++m_cleanTimeouts;
                report("time-out in a clean round", s, monitor);
            }
        }
        if (refused)
            ++m_refusals;
        else if (s.apply)
            s.apply(); // a write without an echo was still carried out
        // Without a received reply the control still shows an older value, so there is nothing to
        // compare.
        if (s.control.isEmpty() || refused || !monitor.contains(QStringLiteral("接收: ")))
            return;
        const QString want = s.expected();
        const QString got = shown(s.control);
        if (got != want) {
            ++m_wrong;
            report("wrong value", s, QStringLiteral("%1 shows '%2', the module holds '%3'").arg(s.control, got, want));
        }
    }

    void report(const char *what, const Step &s, const QString &detail)
    {
        // Caps the messages at 20, while the totals go on counting. The channel is printed from 1,
        // so 0 stands for a step without one.
        if (++m_reported <= 20)
            std::fprintf(stderr, "kd7263-soak: %s after %s (channel %d): %s\n", what, qPrintable(s.button),
                         s.channel + 1, qPrintable(detail));
    }

    // One lap: every read button, and writes that the next step reads back.
    // Values change from lap to lap.
    QList<Step> steps()
    {
        QList<Step> out;
        // A lambda that captures this reference by reference is bound to m_model itself, not to
        // the local name, so the steps stay valid after the return.
        Module &m = m_model;
        auto read = [&](const char *button, int ch, const char *control, std::function<QString()> expected) {
            out << Step{button, ch, {}, control, std::move(expected), {}};
        };
        auto write = [&](const char *button, int ch, std::function<void()> prepare, std::function<void()> apply) {
            out << Step{button, ch, std::move(prepare), {}, {}, std::move(apply)};
        };
        for (int c = 0; c < kd::ChannelCount; ++c) {
            const auto i = size_t(c);
            // In the first lap these seven reads check the start values; in later laps they check
            // that what was written before is still held.
            read("Command8", c, "CH1", [&m, c] { return m.temperature(c); });
            read("Command11", c, "resistance", [&m, i] { return QString::number(m.resistance[i]); });
            read("Command2", c, "just1", [&m, i] { return kd::TenthsText(m.offset[i]); });
            read("Command9", c, "Array_Rp", [&m, i] { return QString::number(m.k[i]); });
            read("B_read", c, "Array_Bx", [&m, i] { return QString::number(m.b[i]); });
            read("Command27", c, "Array_type_CH1",
                 [&m, i] { return QString::fromLatin1(kd::SensorTypes[size_t(m.type[i])].name); });
            read("Command15", c, "CH_EN", [&m, i] { return QString::fromUtf8(m.enabled[i] ? "开启" : "关闭"); });

            // Writes, each read back at once. The values move on every lap.
            auto next = std::make_shared<int>(0);
            // prepare leaves the value in *next for apply to record. The writes of a channel can
            // share it, since each sets it anew before its click. The first write makes m_lapValue
            // 1 and types 1000 + 7 = 1007; the range is 1000 to 9999.
            write(
                "Command10", c,
                [this, next, c] {
                    *next = 1000 + (++m_lapValue * 7 + c) % 9000;
                    setText("Array_Rp", QString::number(*next));
                },
                [&m, next, i] { m.k[i] = *next; });
            read("Command9", c, "Array_Rp", [&m, i] { return QString::number(m.k[i]); });
            // Ranges from 0 to 29999. In the first lap m_lapValue is 2 for channel 0, which gives
            // 26.
            write(
                "B_set", c,
                [this, next, c] {
                    *next = (++m_lapValue * 13 + c) % 30000;
                    setText("Array_Bx", QString::number(*next));
                },
                [&m, next, i] { m.b[i] = *next; });
            read("B_read", c, "Array_Bx", [&m, i] { return QString::number(m.b[i]); });
            // Ranges from -200 to 200 tenths, so both signs occur. In the first lap channel 0 gets
            // 3 * 17 % 401 - 200 = -149.
            write(
                "Command3", c,
                [this, next] {
                    *next = (++m_lapValue * 17) % 401 - 200;
                    setText("just1", kd::TenthsText(*next));
                },
                [&m, next, i] { m.offset[i] = *next; });
            read("Command2", c, "just1", [&m, i] { return kd::TenthsText(m.offset[i]); });
            // Checks that the new offset shows in the temperature: 250 - 149 = 101 tenths for
            // channel 0 in the first lap.
            read("Command8", c, "CH1", [&m, c] { return m.temperature(c); });
            // The remainder by the size of the table is always a valid position, also when sensor
            // types are added.
            write(
                "Command26", c,
                [this, next] {
                    *next = ++m_lapValue % int(kd::SensorTypes.size());
                    select("Array_type_CH1", *next);
                },
                [&m, next, i] { m.type[i] = *next; });
            read("Command27", c, "Array_type_CH1",
                 [&m, i] { return QString::fromLatin1(kd::SensorTypes[size_t(m.type[i])].name); });
            // Turns the channel to the opposite of what the model holds at that moment; position 1
            // of CH_EN means enabled.
            write(
                "Command16", c,
                [this, &m, next, i] {
                    *next = m.enabled[i] ? 0 : 1;
                    select("CH_EN", *next);
                },
                [&m, next, i] { m.enabled[i] = *next == 1; });
            read("Command15", c, "CH_EN", [&m, i] { return QString::fromUtf8(m.enabled[i] ? "开启" : "关闭"); });
            // After a channel is switched off this expects the error word, and after it is
            // switched on the temperature again.
            read("Command8", c, "CH1", [&m, c] { return m.temperature(c); });
        }
        auto all = std::make_shared<int>(0);
        // One click sets all four channels through the box that Command9 also fills, so each
        // channel is read back below. The first lap has used 16 values by now and writes 2017.
        write(
            "Command13", -1,
            [this, all] {
                *all = 2000 + ++m_lapValue % 5000;
                setText("Array_Rp", QString::number(*all));
            },
            [&m, all] { m.k.fill(*all); });
        for (int c = 0; c < kd::ChannelCount; ++c)
            read("Command9", c, "Array_Rp", [&m, c] { return QString::number(m.k[size_t(c)]); });
        // Except for the ID and the inputs, the values expected from here on are not in the model
        // and have to match what the simulator gives by itself.
        read("Command25", -1, "NtcTemp", [] { return QStringLiteral("31.5"); });
        read("Command58", -1, "random_ID", [] { return QString::number(Module::Id); });
        read("Command18", -1, "IOIN", [] {
            QString bits;
            for (int i = 0; i < 4; ++i)
                bits += (Module::Inputs >> i & 1) ? QLatin1Char('1') : QLatin1Char('0');
            return bits;
        });
        // Stays 1 in the rounds that address station 0 too, since the module has its own station
        // number.
        read("Command20", -1, "fhGPRSaddr", [] { return QStringLiteral("1"); });
        read("Command7", -1, "bt", [] { return QStringLiteral("9600"); });
        read("Command65", -1, "usart_stop", [] { return QStringLiteral("1.0"); });
        read("Command57", -1, "usart_PS", [] { return QStringLiteral("NONE"); });
        return out;
    }

    qint64 m_cycles;
    int m_roundCycles;
    ModuleSimulator m_sim;
    RecordingMessages m_messages;
    QTemporaryDir m_settings;
    std::unique_ptr<PosixSerialLib> m_lib;
    // Declared after the library, the messages and the settings folder it is built with, so it is
    // destroyed before them.
    std::unique_ptr<frmMain> m_window;
    Module m_model;
    // Not reset with the simulator, so the values written keep moving through all rounds.
    int m_lapValue = 0;
    bool m_cleanRound = true;
    qint64 m_wrong = 0, m_timeouts = 0, m_cleanTimeouts = 0, m_refusals = 0, m_stuck = 0, m_faults = 0;
    int m_reported = 0;
    // -1 means not measured yet.
    double m_rssStart = -1, m_rssWarm = -1;
};

} // namespace

int main(int argc, char **argv)
{
    // Has to be set before QApplication is built, which picks its platform then. A value given
    // from outside is kept, so the window can be watched on a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Soaks the window's request path against the module simulator."));
    p.addHelpOption();
    p.addOption({QStringLiteral("cycles"), QStringLiteral("Button clicks to make (default 10000)."),
                 QStringLiteral("N"), QStringLiteral("10000")});
    p.addOption({QStringLiteral("round"), QStringLiteral("Cycles per simulator run (default 60)."), QStringLiteral("N"),
                 QStringLiteral("60")});
    // Ends the program by itself for --help or an unknown option.
    p.process(app);
    bool ok = false;
    const qint64 cycles = p.value(QStringLiteral("cycles")).toLongLong(&ok);
    bool roundOk = false;
    const int round = p.value(QStringLiteral("round")).toInt(&roundOk);
    // A round of 0 cycles must not get through: run() divides by it.
    if (!ok || cycles < 1 || !roundOk || round < 1) {
        std::fprintf(stderr, "kd7263-soak: --cycles and --round take a positive number\n");
        return 2;
    }
    return Soak(cycles, round).run();
}
