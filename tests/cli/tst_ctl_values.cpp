// The command-line tool's rules without a module: which requests a read
// needs, what a word shows as, what a typed value becomes, how long a find
// and a scan wait at each rate, which stations a list names, and that the
// completion script offers what the tool takes.

#include "completion.h"
#include "bus.h"
#include "ctlrun.h"
#include "exchange.h"
#include "exchangelog.h"
#include "finder.h"
#include "frames.h"
#include "frametext.h"
#include "monitorcmd.h"
#include "registermap.h"
#include "values.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <random>

using namespace kd;
using namespace kd::client;
using kd::cli::ExchangeJson;
using kd::cli::ExchangeLog;

Q_DECLARE_METATYPE(kd::Param)
using Stations = std::vector<int>;
Q_DECLARE_METATYPE(Stations)

namespace {

// The long options of a --help's "Options:" part, and the commands of its
// "Subcommands:" part.
QStringList HelpOptions(const QString &help)
{
    static const QRegularExpression option(QStringLiteral("^  (?:-\\w,)?(--[\\w-]+)"));
    QStringList out;
    for (const QString &line : help.split(QLatin1Char('\n')))
        if (const auto m = option.match(line); m.hasMatch())
            out << m.captured(1);
    return out;
}

QStringList HelpCommands(const QString &help)
{
    const QStringList lines = help.split(QLatin1Char('\n'));
    QStringList out;
    for (qsizetype i = lines.indexOf(QStringLiteral("Subcommands:")) + 1;
         i > 0 && i < lines.size() && !lines.at(i).isEmpty(); ++i)
        out << lines.at(i).trimmed().section(QLatin1Char(' '), 0, 0);
    return out;
}

// A line whose reply (if any) comes in time but is seen only once the first
// wait has run its full time, as when this process is kept from running
// until past the deadline. It notes each wait asked and the time slept,
// which is its clock: nothing else moves it, so every wait is exact.
class HeldBackLine final : public Transport
{
public:
    static constexpr int QuietMs = 7;
    QByteArray reply;
    qsizetype firstPart = 0;
    std::vector<int> waits;
    int slept = 0;

    void discardInput() override {}
    QByteArray wrap(const QByteArray &frame) override { return frame; }
    bool send(const QByteArray &, Outcome *) override
    {
        m_sent = true;
        return true;
    }
    bool waitReadable(int ms, int) override
    {
        waits.push_back(ms);
        if (m_seen && !reply.isEmpty())
            return true;
        slept += ms;
        m_seen = true;
        return false;
    }
    bool receive(QByteArray &into) override
    {
        // No answer before the request; with `firstPart`, that much of it
        // first and the rest at the next read.
        if (m_sent) {
            const qsizetype n = firstPart > 0 ? firstPart : reply.size();
            into += reply.left(n);
            reply.remove(0, n);
            firstPart = 0;
        }
        return true;
    }
    QByteArray unwrap(const QByteArray &received) const override { return received; }
    int deadlineMs(int, int) const override { return 20; }
    int quietMs() const override { return QuietMs; }
    int wireMs(int) const override { return 1; }

private:
    bool m_seen = false;
    bool m_sent = false;
};

// A line on a clock of its own: each request is answered 1 ms after it goes
// out (or after what the peer still has to send), and again `copyMs` later
// when set, as a peer that replies twice.
// Waits move the clock to the next byte due, or by their whole length.
class TwiceLine final : public Transport
{
public:
    static constexpr int QuietBeforeMs = 9;
    uint32_t now = 0;
    int copyMs = -1;
    QList<QByteArray> replies; // one per request, in turn
    QList<uint32_t> sentAt;

    void discardInput() override { take(); }
    QByteArray wrap(const QByteArray &frame) override { return frame; }
    bool send(const QByteArray &, Outcome *) override
    {
        sentAt << now;
        const QByteArray reply = replies.takeFirst();
        // A copy still to go goes first: the peer answers in turn.
        const uint32_t at = std::max(now + 1, m_due.empty() ? 0 : m_due.back().first + 1);
        m_due.push_back({at, reply});
        if (copyMs >= 0)
            m_due.push_back({at + uint32_t(copyMs), reply});
        return true;
    }
    bool waitReadable(int ms, int) override
    {
        for (const auto &[at, bytes] : m_due)
            if (at <= now + uint32_t(ms)) {
                now = std::max(now, at);
                return true;
            }
        now += uint32_t(ms);
        return false;
    }
    bool receive(QByteArray &into) override
    {
        into += take();
        return true;
    }
    QByteArray unwrap(const QByteArray &received) const override { return received; }
    int deadlineMs(int, int) const override { return 50; }
    int quietMs() const override { return 3; }
    int quietBeforeMs() const override { return QuietBeforeMs; }
    int wireMs(int) const override { return 1; }

private:
    QByteArray take()
    {
        QByteArray out;
        while (!m_due.empty() && m_due.front().first <= now) {
            out += m_due.front().second;
            m_due.erase(m_due.begin());
        }
        return out;
    }
    std::vector<std::pair<uint32_t, QByteArray>> m_due;
};

QStringList Sorted(QStringList list, Qt::CaseSensitivity cs = Qt::CaseSensitive)
{
    if (cs == Qt::CaseInsensitive)
        for (QString &s : list)
            s = s.toLower();
    list.sort();
    return list;
}

} // namespace

class TestCtlValues : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void shown_data();
    void shown();
    void planMergesOnlyNeighbours();
    void attemptWindowFollowsTheRate_data();
    void attemptWindowFollowsTheRate();
    void aLateAnswerStretchesTheAllowanceToCatchIt_data();
    void aLateAnswerStretchesTheAllowanceToCatchIt();
    void findTriesTheAutoFindRatesFastestFirst();
    void moduleSaysAgrees_data();
    void moduleSaysAgrees();
    void completionKnowsEveryParameter_data();
    void completionKnowsEveryParameter();
    void completionOffersWhatTheToolTakes_data();
    void completionOffersWhatTheToolTakes();
    void completionKeepsStepWithTheCommands_data();
    void completionKeepsStepWithTheCommands();
    void stationLists_data();
    void stationLists();
    void scanWindowFollowsTheRate_data();
    void scanWindowFollowsTheRate();
    void identityIsOneRead();
    void askEndsWithItsWindow_data();
    void askEndsWithItsWindow();
    void aRepeatedReplyAnswersNothing_data();
    void aRepeatedReplyAnswersNothing();
    void monitorJsonIsWhatQtWrites();
    void verboseLinesFollowTheTrace_data();
    void verboseLinesFollowTheTrace();
};

void TestCtlValues::parse_data()
{
    QTest::addColumn<Param>("param");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("word"); // -1: refused
    QTest::newRow("offset") << Param::Offset << "-12.8" << 0xFF80;
    QTest::newRow("offset half to even") << Param::Offset << "0.25" << 2;
    QTest::newRow("offset half to even up") << Param::Offset << "0.75" << 8;
    QTest::newRow("offset top") << Param::Offset << "3276.7" << 0x7FFF;
    QTest::newRow("offset over") << Param::Offset << "3276.8" << -1;
    QTest::newRow("offset bottom") << Param::Offset << "-3276.8" << 0x8000;
    QTest::newRow("offset text") << Param::Offset << "abc" << -1;
    QTest::newRow("k top") << Param::K << "65535" << 0xFFFF;
    QTest::newRow("k over") << Param::K << "65536" << -1;
    QTest::newRow("k fraction") << Param::K << "2.5" << -1;
    QTest::newRow("b minus one") << Param::B << "-1" << 0xFFFF;
    QTest::newRow("b bottom") << Param::B << "-32768" << 0x8000;
    QTest::newRow("b under") << Param::B << "-32769" << -1;
    QTest::newRow("type NTC") << Param::SensorType << "NTC" << 0x1F;
    QTest::newRow("type lower case") << Param::SensorType << "+-100mv" << 0x23;
    QTest::newRow("type unknown") << Param::SensorType << "PT50" << -1;
    QTest::newRow("enable on") << Param::Enable << "on" << 1;
    QTest::newRow("enable 0") << Param::Enable << "0" << 0;
    QTest::newRow("enable 2") << Param::Enable << "2" << -1;
    QTest::newRow("baud 115200") << Param::Baud << "115200" << 11;
    QTest::newRow("baud 56000") << Param::Baud << "56000" << 9;
    QTest::newRow("baud 43000") << Param::Baud << "43000" << -1;
    QTest::newRow("baud 7") << Param::Baud << "7" << -1;
    QTest::newRow("stop 2") << Param::StopBits << "2" << 2;
    QTest::newRow("stop 1.5") << Param::StopBits << "1.5" << 1;
    QTest::newRow("parity even") << Param::Parity << "even" << 2;
    QTest::newRow("parity O") << Param::Parity << "O" << 1;
    QTest::newRow("parity mark") << Param::Parity << "mark" << -1;
    QTest::newRow("station 247") << Param::StationAddress << "247" << 247;
    QTest::newRow("station 0") << Param::StationAddress << "0" << -1;
    QTest::newRow("read-only") << Param::Temperature << "20" << -1;
    QTest::newRow("command") << Param::Restart << "21930" << -1;
}

void TestCtlValues::parse()
{
    QFETCH(Param, param);
    QFETCH(QString, text);
    QFETCH(int, word);
    QString why;
    const std::optional<uint16_t> got = ParseValue(param, text, &why);
    QCOMPARE(got ? int(*got) : -1, word);
    QCOMPARE(why.isEmpty(), word >= 0);
}

void TestCtlValues::shown_data()
{
    QTest::addColumn<Param>("param");
    QTest::addColumn<int>("word");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("text");
    QTest::newRow("temperature") << Param::Temperature << 235 << true << "23.5";
    QTest::newRow("negative") << Param::Temperature << 0xFFFB << true << "-0.5";
    QTest::newRow("broken") << Param::Temperature << 0xF800 << true << "broken";
    QTest::newRow("disabled") << Param::Temperature << 0xF800 << false << "disabled";
    QTest::newRow("module broken") << Param::ModuleTemperature << 0xF800 << true << "broken";
    QTest::newRow("offset mark is a number") << Param::Offset << 0xF800 << true << "-204.8";
    QTest::newRow("b unsigned") << Param::B << 0xFFFF << true << "65535";
    QTest::newRow("type +-100mV") << Param::SensorType << 0x23 << true << "+-100mV";
    QTest::newRow("type unknown") << Param::SensorType << 0x02 << true << "unknown (code 2)";
    QTest::newRow("baud") << Param::Baud << 6 << true << "19200";
    QTest::newRow("baud not run") << Param::Baud << 1 << true << "unknown (code 1)";
    QTest::newRow("stop bits") << Param::StopBits << 1 << true << "1.5";
    QTest::newRow("parity") << Param::Parity << 2 << true << "even";
    QTest::newRow("enable") << Param::Enable << 0 << true << "off";
    QTest::newRow("inputs") << Param::Inputs << 0b1001 << true << "1:on 2:off 3:off 4:on";
}

void TestCtlValues::shown()
{
    QFETCH(Param, param);
    QFETCH(int, word);
    QFETCH(bool, enabled);
    QFETCH(QString, text);
    QCOMPARE(ShownText(Shown(param, uint16_t(word), enabled)), text);
}

void TestCtlValues::planMergesOnlyNeighbours()
{
    // The four channels of one parameter: one request.
    std::vector<Span> plan = PlanReads(CellsOf({Param::Temperature}, {0, 1, 2, 3}));
    QCOMPARE(plan.size(), size_t(1));
    QCOMPARE(plan[0].first, RegisterOf(Param::Temperature, 0));
    QCOMPARE(plan[0].count, uint16_t(4));
    // Temperature and sensor type lie apart, across registers the module lacks.
    plan = PlanReads(CellsOf({Param::Temperature, Param::SensorType}, {0}));
    QCOMPARE(plan.size(), size_t(2));
    QCOMPARE(plan[1].first, RegisterOf(Param::SensorType, 0));
    // Every readable parameter: one request per run of neighbours.
    plan = PlanReads(CellsOf(ReadableParams(), {0, 1, 2, 3}));
    int registers = 0;
    for (const Span &s : plan) {
        registers += s.count;
        QVERIFY(s.count <= 125);
    }
    QCOMPARE(registers, 7 * 4 + 6 + 1); // seven per channel, six module-wide neighbours, the inputs
    QCOMPARE(plan.size(), size_t(9));
    QCOMPARE(PlanReads(CellsOf({Param::Temperature, Param::Temperature}, {1})).size(), size_t(1));
    // A gap the module has is read along; channel 1 and 4 of K are bridged.
    plan = PlanReads(CellsOf({Param::StationAddress, Param::Parity}, {}));
    QCOMPARE(plan.size(), size_t(1));
    QCOMPARE(plan[0].first, RegisterOf(Param::StationAddress));
    QCOMPARE(int(plan[0].count), RegisterOf(Param::Parity) - RegisterOf(Param::StationAddress) + 1);
    QCOMPARE(PlanReads(CellsOf({Param::K}, {0, 3})).front().count, uint16_t(4));
    // The inputs and the station are apart by registers the module lacks.
    QCOMPARE(PlanReads(CellsOf({Param::Inputs, Param::StationAddress}, {})).size(), size_t(2));
}

void TestCtlValues::attemptWindowFollowsTheRate_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<char>("parity");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<int>("turnaround");
    QTest::addColumn<int>("window");
    // The probe's 8 bytes on the wire, the allowance for the reply's first
    // byte to be in, and the host's 5 ms.
    QTest::newRow("300 8N1") << 300 << 'N' << 1 << 100 << 267 + 100 + 5;
    QTest::newRow("300 8E2") << 300 << 'E' << 2 << 100 << 320 + 100 + 5;
    QTest::newRow("9600 8N1") << 9600 << 'N' << 1 << 100 << 9 + 100 + 5;
    QTest::newRow("115200 8N1") << 115200 << 'N' << 1 << 100 << 1 + 100 + 5;
    QTest::newRow("115200 slow module") << 115200 << 'N' << 1 << 300 << 1 + 300 + 5;
}

void TestCtlValues::attemptWindowFollowsTheRate()
{
    QFETCH(int, rate);
    QFETCH(char, parity);
    QFETCH(int, stopBits);
    QFETCH(int, turnaround);
    QFETCH(int, window);
    QCOMPARE(AttemptWindowMs(rate, {parity, stopBits}, turnaround), window);
}

void TestCtlValues::aLateAnswerStretchesTheAllowanceToCatchIt_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("turnaround");
    for (int rate : FindRates())
        for (int turnaround : {5, 20, 50, 90, 120, 150, 200})
            QTest::addRow("%d, %d ms", rate, turnaround) << rate << turnaround;
}

// A module that starts its reply `turnaround` ms after the probe, behind an
// adapter that hands the reply over whole after its wire time and its own
// 16 ms latency timer. A reply later than the window is seen at the next
// attempt, anywhere up to that attempt's end; going back with the allowance
// stretched by what was seen catches the same reply in the window, and a
// reply that came in time never sends the find back.
void TestCtlValues::aLateAnswerStretchesTheAllowanceToCatchIt()
{
    QFETCH(int, rate);
    QFETCH(int, turnaround);
    const Framing f{'N', 1};
    const int bits = LineTiming::BitsPerChar(false, 1);
    const int replyBytes = 15; // station, function, count, ten bytes, CRC
    const int handedOver = LineTiming::WireTimeMs(int(ProbeFrame().size()), rate, bits)
        + LineTiming::FrameSilenceMs(rate, bits) + turnaround + LineTiming::WireTimeMs(replyBytes, rate, bits) + 16;
    const int window = AttemptWindowMs(rate, f);
    if (handedOver <= window) {
        QCOMPARE(LateTurnaroundMs(LineTiming::DefaultTurnaroundMs, handedOver, window), 0);
        return;
    }
    const int nextRate = rate > 1200 ? rate / 2 : rate;
    for (int seen : {handedOver, handedOver + AttemptWindowMs(nextRate, f)}) {
        const int allowance = LateTurnaroundMs(LineTiming::DefaultTurnaroundMs, seen, window);
        QVERIFY2(allowance > LineTiming::DefaultTurnaroundMs, qPrintable(QString::number(allowance)));
        const int again = AttemptWindowMs(rate, f, allowance);
        QVERIFY2(again > handedOver, qPrintable(QStringLiteral("%1 <= %2").arg(again).arg(handedOver)));
        // Only the going back is slower: the rates after keep their window.
        QCOMPARE(AttemptWindowMs(rate, f), window);
    }
}

void TestCtlValues::findTriesTheAutoFindRatesFastestFirst()
{
    const std::vector<int> rates = FindRates();
    QCOMPARE(rates.front(), 115200);
    QCOMPARE(rates.back(), 300);
    QVERIFY(std::is_sorted(rates.rbegin(), rates.rend()));
    // The rate the PC side does not run is not tried.
    QVERIFY(std::find(rates.begin(), rates.end(), UnsupportedRate) == rates.end());
    QCOMPARE(rates.size(), DetectorBaudRates().size());
    QCOMPARE(Framings(false).size(), size_t(1));
    QCOMPARE(Framings(true).front().parity, 'N');
}

void TestCtlValues::moduleSaysAgrees_data()
{
    QTest::addColumn<int>("baudCode");
    QTest::addColumn<int>("stopCode");
    QTest::addColumn<int>("parityCode");
    QTest::addColumn<int>("rate");
    QTest::addColumn<char>("parity");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<bool>("agrees");
    QTest::addColumn<QString>("text");
    QTest::newRow("same") << 5 << 0 << 0 << 9600 << 'N' << 1 << true << "9600 8N1";
    QTest::newRow("other rate") << 6 << 0 << 0 << 9600 << 'N' << 1 << false << "19200 8N1";
    QTest::newRow("even, found at none") << 5 << 0 << 2 << 9600 << 'N' << 1 << false << "9600 8E1";
    QTest::newRow("odd") << 11 << 0 << 1 << 115200 << 'O' << 1 << true << "115200 8O1";
    QTest::newRow("two stop bits") << 5 << 2 << 0 << 9600 << 'N' << 2 << true << "9600 8N2";
    QTest::newRow("one and a half on two") << 5 << 1 << 0 << 9600 << 'N' << 2 << true << "9600 8N1.5";
    QTest::newRow("one and a half on one") << 5 << 1 << 0 << 9600 << 'N' << 1 << false << "9600 8N1.5";
    QTest::newRow("code not run") << 1 << 0 << 0 << 9600 << 'N' << 1 << false << "(baud code 1) 8N1";
    QTest::newRow("bad codes") << 5 << 7 << 9 << 9600 << 'N' << 1 << false << "9600 8(parity code 9)(stop-bits code 7)";
}

void TestCtlValues::moduleSaysAgrees()
{
    QFETCH(int, baudCode);
    QFETCH(int, stopCode);
    QFETCH(int, parityCode);
    QFETCH(int, rate);
    QFETCH(char, parity);
    QFETCH(int, stopBits);
    QFETCH(bool, agrees);
    QFETCH(QString, text);
    const ModuleSays says{uint16_t(baudCode), uint16_t(stopCode), uint16_t(parityCode)};
    QCOMPARE(Agrees(says, rate, {parity, stopBits}), agrees);
    QCOMPARE(SaysText(says), text);
}

void TestCtlValues::completionKnowsEveryParameter_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("read") << "read" << (QStringList{"all"} + ReadableNames());
    QStringList assignments;
    for (const QString &name : WritableNames())
        assignments << name + QLatin1Char('=');
    QTest::newRow("write") << "write" << assignments;
}

// The completion script keeps its own lists; they must name what the tool takes.
void TestCtlValues::completionKnowsEveryParameter()
{
    QFETCH(QString, command);
    QFETCH(QStringList, expected);
    QStringList got = Completions({command, QString()});
    got.removeIf([](const QString &w) { return w.startsWith(QLatin1Char('-')); });
    QCOMPARE(Sorted(got), Sorted(expected));
}

void TestCtlValues::completionOffersWhatTheToolTakes_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<int>("param"); // whose values a write takes; -1: the rates of a line
    QTest::addColumn<QString>("prefix");
    // Right after '=' the shell's current word is the '=' itself.
    QTest::newRow("type") << QStringList{"write", "type", "="} << int(Param::SensorType) << "";
    QTest::newRow("enable") << QStringList{"write", "enable", "="} << int(Param::Enable) << "";
    QTest::newRow("parity") << QStringList{"write", "parity", "=", ""} << int(Param::Parity) << "";
    QTest::newRow("baud") << QStringList{"write", "--channel", "1", "baud", "="} << int(Param::Baud) << "";
    QTest::newRow("stop-bits") << QStringList{"write", "stop-bits", "=", ""} << int(Param::StopBits) << "";
    QTest::newRow("type PT") << QStringList{"write", "k", "=", "5", "type", "=", "PT"} << int(Param::SensorType)
                             << "PT";
    QTest::newRow("--baud") << QStringList{"--baud", ""} << -1 << "";
    QTest::newRow("--baud 1") << QStringList{"read", "--baud", "1"} << -1 << "1";
    QTest::newRow("find --rate") << QStringList{"find", "--rate", ""} << -1 << "";
    QTest::newRow("scan --baud") << QStringList{"scan", "--baud", "9600", "1"} << -1 << "1";
}

// The script keeps its own value lists; each value must be one the tool takes,
// and every one the tool takes must be offered.
void TestCtlValues::completionOffersWhatTheToolTakes()
{
    QFETCH(QStringList, words);
    QFETCH(int, param);
    QFETCH(QString, prefix);
    const QStringList got = Completions(words);
    QStringList expected;
    if (param < 0) {
        for (int32_t r : PcBaudRates())
            if (r != UnsupportedRate)
                expected << QString::number(r);
    } else {
        expected = CodeNames(Param(param));
        QVERIFY(!expected.isEmpty());
        for (const QString &v : got) {
            QString why;
            QVERIFY2(ParseValue(Param(param), v, &why), qPrintable(v + QStringLiteral(": ") + why));
        }
    }
    expected = expected.filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(prefix),
                                                  QRegularExpression::CaseInsensitiveOption));
    QVERIFY(!expected.isEmpty());
    QCOMPARE(Sorted(got, Qt::CaseInsensitive), Sorted(expected, Qt::CaseInsensitive));
}

void TestCtlValues::completionKeepsStepWithTheCommands_data()
{
    QTest::addColumn<QString>("command"); // empty: the tool's own level
    QTest::newRow("kd7263ctl") << QString();
    const CtlRun help = Ctl({"--help"});
    for (const QString &command : HelpCommands(help.out))
        QTest::newRow(qPrintable(command)) << command;
}

// What --help names (and so the man page), the completion offers, and
// nothing else: every command, and each command's own options with the
// common ones.
void TestCtlValues::completionKeepsStepWithTheCommands()
{
    QFETCH(QString, command);
    const CtlRun top = Ctl({"--help"});
    QCOMPARE(top.exitCode, 0);
    const QStringList common = HelpOptions(top.out);
    QVERIFY(common.contains(QStringLiteral("--station")));
    const CtlRun own = Ctl(command.isEmpty() ? QStringList{"--help"} : QStringList{command, "--help"});
    QCOMPARE(own.exitCode, 0);
    const QStringList offered = Completions(command.isEmpty() ? QStringList{""} : QStringList{command, ""});
    const QStringList options = offered.filter(QRegularExpression(QStringLiteral("^--")));
    for (const QString &o : HelpOptions(own.out))
        QVERIFY2(options.contains(o), qPrintable(o + QStringLiteral(" is not offered")));
    for (const QString &o : options)
        QVERIFY2(common.contains(o) || HelpOptions(own.out).contains(o),
                 qPrintable(o + QStringLiteral(" is no option")));
    if (!command.isEmpty())
        return;
    QStringList words = offered;
    words.removeIf([](const QString &w) { return w.startsWith(QLatin1Char('-')); });
    QCOMPARE(Sorted(words), Sorted(HelpCommands(top.out)));
}

void TestCtlValues::stationLists_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Stations>("stations"); // none: refused
    QTest::addColumn<QString>("shown");
    QTest::newRow("one") << "5" << Stations{5} << "5";
    QTest::newRow("ranges and single ones") << "1-3,20,7-8" << Stations{1, 2, 3, 7, 8, 20} << "1-3,7-8,20";
    QTest::newRow("each once, in order") << "9,2-4,3" << Stations{2, 3, 4, 9} << "2-4,9";
    QTest::newRow("spaces") << " 1 - 2 , 4" << Stations{1, 2, 4} << "1-2,4";
    QTest::newRow("a range of one") << "6-6" << Stations{6} << "6";
    QTest::newRow("the edges") << "1,247" << Stations{1, 247} << "1,247";
    QTest::newRow("station 0") << "0-3" << Stations{} << "";
    QTest::newRow("beyond 247") << "240-248" << Stations{} << "";
    QTest::newRow("backwards") << "10-1" << Stations{} << "";
    QTest::newRow("open range") << "1-" << Stations{} << "";
    QTest::newRow("two dashes") << "1-2-3" << Stations{} << "";
    QTest::newRow("empty part") << "1,,2" << Stations{} << "";
    QTest::newRow("a word") << "all" << Stations{} << "";
    QTest::newRow("negative") << "-3" << Stations{} << "";
}

void TestCtlValues::stationLists()
{
    QFETCH(QString, text);
    QFETCH(Stations, stations);
    QFETCH(QString, shown);
    QString why;
    const std::optional<Stations> got = ParseStations(text, &why);
    if (stations.empty()) {
        QVERIFY(!got);
        QVERIFY2(why.contains(QLatin1String("1 to 247")) && why.contains(text), qPrintable(why));
        return;
    }
    QVERIFY2(got, qPrintable(why));
    QCOMPARE(*got, stations);
    QCOMPARE(StationsText(*got), shown);
    QCOMPARE(*ParseStations(StationsText(AllStations()), &why), AllStations());
    QCOMPARE(AllStations().size(), size_t(247));
}

void TestCtlValues::scanWindowFollowsTheRate_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<char>("parity");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<int>("turnaround");
    QTest::addColumn<int>("window");
    // Until the reply begins: the read's 8 bytes and the reply's first on the
    // wire, the frame's silence (3.5 characters, 1.75 ms above 19200) and the
    // turnaround; no margin beside. The rest of a reply that began is read
    // to its end, so its wire time is no part of the window.
    QTest::newRow("1200 8N1") << 1200 << 'N' << 1 << 10 << 75 + 30 + 10;
    QTest::newRow("9600 8N1") << 9600 << 'N' << 1 << 10 << 10 + 4 + 10;
    QTest::newRow("9600 8E2") << 9600 << 'E' << 2 << 10 << 12 + 5 + 10;
    QTest::newRow("115200 8N1") << 115200 << 'N' << 1 << 10 << 1 + 2 + 10;
    QTest::newRow("115200, a slow module allowed") << 115200 << 'N' << 1 << 100 << 1 + 2 + 100;
}

void TestCtlValues::scanWindowFollowsTheRate()
{
    QFETCH(int, rate);
    QFETCH(char, parity);
    QFETCH(int, stopBits);
    QFETCH(int, turnaround);
    QFETCH(int, window);
    QCOMPARE(ScanWindowMs(rate, {parity, stopBits}, turnaround), window);
    QCOMPARE(ScanWindowMs(rate, {parity, stopBits}),
             ScanWindowMs(rate, {parity, stopBits}, LineTiming::ScanTurnaroundMs));
}

// The ID and the line settings in one request, read back from their registers.
void TestCtlValues::identityIsOneRead()
{
    const QByteArray request = IdentityRequest(7);
    const std::vector<Span> plan =
        PlanReads(CellsOf({Param::RandomId, Param::Baud, Param::StopBits, Param::Parity}, {}));
    QCOMPARE(plan.size(), size_t(1));
    QCOMPARE(request, ReadHoldingFrame(7, plan[0].first, plan[0].count));
    QByteArray reply;
    reply.append(char(7)).append(char(Fn::ReadHolding)).append(char(2 * plan[0].count));
    const std::map<Param, uint16_t> words{
        {Param::RandomId, 0xBEEF}, {Param::Baud, 11}, {Param::StopBits, 2}, {Param::Parity, 1}};
    for (uint16_t reg = plan[0].first; reg < plan[0].first + plan[0].count; ++reg) {
        uint16_t w = 0x5A5A; // a register of something else
        for (const auto &[p, value] : words)
            if (RegisterOf(p) == reg)
                w = value;
        reply.append(char(w >> 8)).append(char(w & 0xFF));
    }
    AppendCrc(reply);
    QCOMPARE(MatchReply(request, reply).kind, ReplyMatch::Kind::Reply);
    const Identity m = IdentityOf(reply);
    QCOMPARE(m.id, uint16_t(0xBEEF));
    QCOMPARE(m.says.baud, uint16_t(11));
    QCOMPARE(m.says.stopBits, uint16_t(2));
    QCOMPARE(m.says.parity, uint16_t(1));
}

void TestCtlValues::askEndsWithItsWindow_data()
{
    QTest::addColumn<bool>("scan"); // Exchanger::ask, else exchange
    QTest::addColumn<int>("replies"); // 0: silent, 1: all held back, 2: begun in the window, the rest after it
    QTest::addColumn<int>("outcome");
    QTest::newRow("scan, silent") << true << 0 << int(Outcome::TimedOut);
    QTest::newRow("scan, a reply held back") << true << 1 << int(Outcome::Reply);
    QTest::newRow("scan, a reply begun in time") << true << 2 << int(Outcome::Reply);
    QTest::newRow("exchange, silent") << false << 0 << int(Outcome::TimedOut);
    QTest::newRow("exchange, a reply held back") << false << 1 << int(Outcome::Reply);
    QTest::newRow("exchange, a reply begun in time") << false << 2 << int(Outcome::Reply);
}

// A scan's silent station costs its window and no wait for a quiet line
// after it; a reply that came in time counts, read late or not, and one that
// began in time is read to its end.
void TestCtlValues::askEndsWithItsWindow()
{
    QFETCH(bool, scan);
    QFETCH(int, replies);
    QFETCH(int, outcome);
    constexpr int WindowMs = 15;
    const QByteArray request = IdentityRequest(3);
    HeldBackLine line;
    if (replies > 0) {
        line.reply = QByteArray::fromHex("03030A00050000BEEF00000000");
        AppendCrc(line.reply);
        line.firstPart = replies == 2 ? 3 : 0;
    }
    Exchanger exchanger(line, {}, [&] { return uint32_t(line.slept); });
    exchanger.setConfirmFirstRead(false); // tests/client has that
    const Answer a = scan ? exchanger.ask(request, WindowMs) : exchanger.exchange(request, WindowMs, 0);
    QCOMPARE(int(a.outcome), outcome);
    if (replies > 0)
        QCOMPARE(IdentityOf(a.frame).id, uint16_t(0xBEEF));
    // A reply heard begin is read to its end past the deadline, waiting for
    // a quiet line; silence, or a whole reply, ends it at once.
    const bool quiet = std::find(line.waits.begin(), line.waits.end(), HeldBackLine::QuietMs) != line.waits.end();
    QCOMPARE(quiet, replies == 2);
    QVERIFY2(!scan || line.slept <= WindowMs, qPrintable(QString::number(line.slept)));
}

void TestCtlValues::aRepeatedReplyAnswersNothing_data()
{
    QTest::addColumn<int>("copyMs");  // -1: each reply once
    QTest::addColumn<int>("pauseMs"); // between the first answer and the second request
    QTest::addColumn<int>("sentAt");  // the second request, on the line's clock
    // The first reply is heard at 1; the line must then be quiet for 9, and
    // once a copy has shown, the copy's delay and a margin must have passed
    // since that reply.
    QTest::newRow("once") << -1 << 0 << 1 + TwiceLine::QuietBeforeMs;
    QTest::newRow("the copy 5 ms later") << 5 << 0 << 1 + 5 + CycleLimits::CopyMarginMs;
    QTest::newRow("the copy 8 ms later") << 8 << 0 << 1 + 8 + CycleLimits::CopyMarginMs;
    QTest::newRow("quiet long enough already") << -1 << 30 << 31;
    // Found waiting, it may have come just now.
    QTest::newRow("the copy came during the pause") << 5 << 30 << 31 + TwiceLine::QuietBeforeMs;
}

// A peer that sends each reply twice: the copy of one reply is dropped
// before the next request, which goes once the line has been quiet long
// enough, and gets its own answer, though both answers have one length.
void TestCtlValues::aRepeatedReplyAnswersNothing()
{
    QFETCH(int, copyMs);
    QFETCH(int, pauseMs);
    QFETCH(int, sentAt);
    const QByteArray temperatures = ReadHoldingFrame(1, 0x28, 4), types = ReadHoldingFrame(1, 0xDC, 4);
    QByteArray first = QByteArray::fromHex("010308") + QByteArray::fromHex("00FA00F5010400EB"),
               second = QByteArray::fromHex("010308") + QByteArray::fromHex("000000010010001F");
    AppendCrc(first);
    AppendCrc(second);
    TwiceLine line;
    line.copyMs = copyMs;
    line.replies = {first, second};
    QStringList dropped;
    Exchanger exchanger(
        line,
        [&](const char *direction, const QByteArray &bytes) {
            if (QLatin1String(direction) == QLatin1String("DROPPED"))
                dropped << QString::fromLatin1(bytes.toHex());
        },
        [&] { return line.now; });
    exchanger.setConfirmFirstRead(false); // tests/client has that
    QCOMPARE(exchanger.exchange(temperatures, 0, 0).frame, first);
    line.now += uint32_t(pauseMs);
    const Answer a = exchanger.exchange(types, 0, 0);
    QCOMPARE(int(a.outcome), int(Outcome::Reply));
    QCOMPARE(a.frame, second);
    QCOMPARE(line.sentAt, (QList<uint32_t>{0, uint32_t(sentAt)}));
    QCOMPARE(dropped, copyMs < 0 ? QStringList() : QStringList{QString::fromLatin1(first.toHex())});
}

// The monitor writes its JSON lines itself, for speed: each must be the line
// Qt's own writer gives for the same object, byte for byte, for every
// register of the map, read and written, answered, refused, damaged or not.
void TestCtlValues::monitorJsonIsWhatQtWrites()
{
    std::mt19937 rng(7263);
    const auto word = [&] { return uint16_t(rng()); };
    std::vector<BusExchange> all;
    using S = BusExchange::Status;
    for (const ParamInfo &p : RegisterMap()) {
        for (uint16_t count = 1; count <= 4; ++count) {
            for (const S status : {S::Ok, S::Exception, S::NoReply, S::BadCrc, S::Orphan}) {
                BusExchange e;
                e.status = status;
                e.startMs = double(rng() % 100000) / 7;
                e.responseMs = status == S::NoReply ? -1 : double(rng() % 3000) / 13;
                const uint8_t station = uint8_t(1 + rng() % 247);
                QVector<uint16_t> words;
                for (int i = 0; i < count; ++i)
                    words << word();
                const int kind = int(rng() % 3);
                e.request = kind == 0 ? ReadHoldingFrame(station, p.reg, count)
                    : kind == 1       ? WriteSingleFrame(station, p.reg, words.first())
                                      : WriteMultipleFrame(station, p.reg, words);
                QByteArray reply = e.request.left(2);
                if (status == S::Exception) {
                    e.exception = uint8_t(1 + rng() % 12);
                    reply[1] = char(reply.at(1) | 0x80);
                    reply += char(e.exception);
                } else if (kind == 0) {
                    reply += char(2 * count);
                    for (uint16_t w : words)
                        reply += char(w >> 8), reply += char(w & 0xFF);
                } else {
                    reply = e.request.left(6);
                }
                AppendCrc(reply);
                if (status != S::NoReply)
                    e.reply = reply;
                if (status == S::Orphan)
                    e.request.clear();
                e.fields = FieldsOf(status == S::Orphan ? e.reply : e.request);
                all.push_back(e);
            }
        }
    }
    BusExchange noise;
    noise.status = S::Unframed;
    noise.reply = QByteArray::fromHex("00ff22");
    noise.startMs = 12.5;
    all.push_back(noise);
    for (const BusExchange &e : all) {
        const QByteArray line = ExchangeJson(e);
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        QVERIFY2(error.error == QJsonParseError::NoError, line.constData());
        QCOMPARE(line, doc.toJson(QJsonDocument::Compact));
        QCOMPARE(doc.object().value(QLatin1String("request")).toString(), GetHEXString(e.request));
    }
}

// A step of the exchange engine's trace at a time (ms): "TX", "RX" or
// "DROPPED" with its bytes (hex); "END" when the request is done.
struct TraceStep
{
    double ms;
    const char *direction;
    QByteArray frames, wire;
};
using TraceSteps = std::vector<TraceStep>;
Q_DECLARE_METATYPE(TraceSteps)
Q_DECLARE_METATYPE(std::optional<int>)

void TestCtlValues::verboseLinesFollowTheTrace_data()
{
    QTest::addColumn<std::optional<int>>("rate"); // none: a network line
    QTest::addColumn<TraceSteps>("steps");
    QTest::addColumn<QStringList>("lines");
    const QByteArray read = QByteArray::fromHex("010300280001"), reply = QByteArray::fromHex("01030200FA");
    const auto crc = [](QByteArray f) {
        AppendCrc(f);
        return f;
    };
    const QByteArray tx = crc(read), rx = crc(reply);
    const QString txHex = GetHEXString(tx), rxHex = GetHEXString(rx);
    // 8 bytes at 9600 8N1 take 8.3 ms: the response runs from the request's
    // end, and takes at least the reply's own 7.3 ms.
    QTest::newRow("answered") << std::optional<int>(9600) << TraceSteps{{5, "TX", tx, tx}, {40, "RX", rx, rx}, {40, "END", {}, {}}}
                              << QStringList{
                                     "        5 ms  station   1  read CH1 temperature: 25.0 °C  in 27 ms  ok  TX "
                                     + txHex + "  RX " + rxHex};
    QTest::newRow("reply at once") << std::optional<int>(9600) << TraceSteps{{0, "TX", tx, tx}, {1, "RX", rx, rx}, {1, "END", {}, {}}}
                                   << QStringList{"        0 ms  station   1  read CH1 temperature: 25.0 °C  in 7 ms  "
                                                  "ok  TX "
                                                  + txHex + "  RX " + rxHex};
    QTest::newRow("tried again")
        << std::optional<int>(9600) << TraceSteps{{0, "TX", tx, tx}, {300, "TX", tx, tx}, {320, "RX", rx, rx}, {320, "END", {}, {}}}
        << QStringList{"        0 ms  station   1  read CH1 temperature  no reply  TX " + txHex,
                       "      300 ms  station   1  read CH1 temperature: 25.0 °C  in 12 ms  ok  try 2  TX " + txHex
                           + "  RX " + rxHex};
    QTest::newRow("never answered") << std::optional<int>(9600) << TraceSteps{{0, "TX", tx, tx}, {300, "END", {}, {}}}
                                    << QStringList{"        0 ms  station   1  read CH1 temperature  no reply  TX "
                                                   + txHex};
    QTest::newRow("a copy dropped before the next")
        << std::optional<int>(9600) << TraceSteps{{0, "TX", tx, tx},  {20, "RX", rx, rx}, {20, "END", {}, {}}, {30, "DROPPED", rx, rx},
                              {40, "TX", tx, tx}, {60, "RX", rx, rx}, {60, "END", {}, {}}}
        << QStringList{
               "        0 ms  station   1  read CH1 temperature: 25.0 °C  in 12 ms  ok  TX " + txHex + "  RX " + rxHex,
               // A read's reply does not say which registers it holds.
               "       30 ms  station   1  function 0x03 register 0x0000  reply without request  dropped  RX " + rxHex,
               "       40 ms  station   1  read CH1 temperature: 25.0 °C  in 12 ms  ok  TX " + txHex + "  RX " + rxHex};
    // Over TCP the bytes shown are those that went, with their header.
    const QByteArray tcpTx = QByteArray::fromHex("000000000006") + read,
                     tcpRx = QByteArray::fromHex("000000000005") + reply;
    QTest::newRow("through a gateway")
        << std::optional<int>() << TraceSteps{{0, "TX", tx, tcpTx}, {3, "RX", rx, tcpRx}, {3, "END", {}, {}}}
        << QStringList{"        0 ms  station   1  read CH1 temperature: 25.0 °C  in 3 ms  ok  TX "
                       + GetHEXString(tcpTx) + "  RX " + GetHEXString(tcpRx)};
}

void TestCtlValues::verboseLinesFollowTheTrace()
{
    QFETCH(std::optional<int>, rate);
    QFETCH(TraceSteps, steps);
    QFETCH(QStringList, lines);
    QStringList said;
    double now = 0;
    {
        ExchangeLog log(
            rate, 'N', 1, [&](const QString &l) { said << l; }, [&] { return now; });
        for (const TraceStep &s : steps) {
            now = s.ms;
            if (qstrcmp(s.direction, "END") == 0)
                log.end();
            else
                log.frame(s.direction, s.frames, s.wire);
        }
    }
    QCOMPARE(said, lines);
}

QTEST_GUILESS_MAIN(TestCtlValues)
#include "tst_ctl_values.moc"
