// The finder on a fake port with a clock of its own: a module at each rate
// a find tries, answering after turnarounds from quick to very slow, its
// replies handed over whole after their wire time. Every wait is exact and
// nothing sleeps.

#include "fakes/fakeprobeline.h"
#include "finder.h"
#include "frames.h"
#include "rates.h"

#include <QTest>

using namespace kd;
using namespace kd::client;
using kd::fake::FakeProbeLine;
using kd::fake::ProbedModule;

namespace {

struct Run
{
    FindResult result;
    QList<FindEvent> events;
    QList<FakeProbeLine::Sent> sent;
    uint32_t spent; // fake ms from the start to the end
};

Run Find(const ProbedModule &module, int turnaroundMs = LineTiming::DefaultTurnaroundMs)
{
    constexpr uint32_t Start = 1000;
    uint32_t now = Start;
    Run run;
    FindOptions o;
    o.ports = {QStringLiteral("COM1")};
    o.devices = {QStringLiteral("fake")};
    o.rates = FindRates();
    o.framings = Framings(false);
    o.turnaroundMs = turnaroundMs;
    o.clock = [&] { return now; };
    o.line = [&] { return std::make_unique<FakeProbeLine>(now, module, run.sent); };
    run.result = FindModules(o, [&](const FindEvent &e) { run.events << e; });
    run.spent = now - Start;
    return run;
}

bool WentBackTo(const Run &run, int rate)
{
    for (const FindEvent &e : run.events)
        if (e.kind == FindEvent::Kind::WentBack && e.rate == rate)
            return true;
    return false;
}

} // namespace

class TestFinder : public QObject
{
    Q_OBJECT
private slots:
    void foundAtItsRate_data();
    void foundAtItsRate();
    void nothingThereCostsTheWindowsAlone();
};

void TestFinder::foundAtItsRate_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("turnaroundMs");
    // The rates a module can be set to, each of which a find tries.
    for (int rate : FindRates())
        if (ModuleBaudCode(rate) >= 0)
            for (int t : {5, 20, 50, 90, 100, 120, 150, 200})
                QTest::addRow("%d, turnaround %d ms", rate, t) << rate << t;
}

// Found at its rate and station whatever its turnaround; a reply later than
// the find allows sends it back to the rate before, and says so; each rate
// above the module's costs its window and no more.
void TestFinder::foundAtItsRate()
{
    QFETCH(int, rate);
    QFETCH(int, turnaroundMs);
    ProbedModule module;
    module.rate = rate;
    module.station = 7;
    module.turnaroundMs = turnaroundMs;
    const Run run = Find(module);

    QCOMPARE(run.result.found.size(), size_t(1));
    const Found &f = run.result.found.front();
    QCOMPARE(f.rate, rate);
    QCOMPARE(f.station, 7);
    QCOMPARE(f.id, uint16_t(4242));
    QVERIFY(f.agrees);

    // Handed over once its last byte is in: where that is later than the
    // window's allowance (100 ms and the margin after the probe), the reply
    // is seen at the next rate, and the find goes back for it.
    const int replyBytes = int(ProbeFrame().size()) + 2 * 5 - 3; // five words answer the probe
    const bool late = turnaroundMs + LineTiming::WireTimeMs(replyBytes, rate, 10)
        > LineTiming::DefaultTurnaroundMs + LineTiming::FindMarginMs;
    QCOMPARE(WentBackTo(run, rate), late);

    // Each probe at a rate above the module's is followed by the next within
    // its window (and a ms for the tick).
    const std::vector<int> rates = FindRates();
    for (int i = 0; i + 1 < run.sent.size(); ++i) {
        const FakeProbeLine::Sent &s = run.sent.at(i);
        if (s.rate <= rate)
            break;
        const int window = AttemptWindowMs(s.rate, {'N', 1});
        QVERIFY2(int(run.sent.at(i + 1).at - s.at) <= window + 1,
                 qPrintable(QStringLiteral("%1 bit/s took %2 ms, its window is %3")
                                .arg(s.rate)
                                .arg(run.sent.at(i + 1).at - s.at)
                                .arg(window)));
    }
}

// No module: every rate is tried once, each for its window alone.
void TestFinder::nothingThereCostsTheWindowsAlone()
{
    ProbedModule module;
    module.rate = 1; // a rate no find tries: it hears nothing
    const Run run = Find(module);
    QVERIFY(run.result.found.empty());
    QCOMPARE(run.sent.size(), qsizetype(FindRates().size()));
    int windows = 0;
    for (int rate : FindRates())
        windows += AttemptWindowMs(rate, {'N', 1});
    QVERIFY2(int(run.spent) <= windows + int(FindRates().size()),
             qPrintable(QStringLiteral("%1 ms for windows of %2").arg(run.spent).arg(windows)));
    QCOMPARE(run.events.size(), qsizetype(1));
    QCOMPARE(run.events.front().kind, FindEvent::Kind::NoAnswer);
}

QTEST_GUILESS_MAIN(TestFinder)
#include "tst_finder.moc"
