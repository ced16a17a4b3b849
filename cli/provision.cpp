/*
 * Runs the provisioning of one module, or of one after another with --loop. Operator, recipe,
 * station and record store are checked in that order before the first attempt. Each Attempt then
 * yields a Record, which is kept, printed and counted, and the counts decide the exit code.
 */
#include "provision.h"

#include "attempt.h"
#include "frames.h"
#include "interrupt.h"
#include "portmap.h"
#include "recordscmd.h"
#include "say.h"

#include <cerrno>

namespace kd::cli {

namespace {

using provision::Attempt;
using provision::LoadRecipe;
using provision::Moved;
using provision::Recipe;
using records::Record;
using records::Result;

// The outcome, one line for people.
QString OutcomeLine(const Record &r)
{
    QString result = records::ResultName(r.result).toUpper();
    // A negative module id means that none was found.
    result += r.moduleId < 0 ? QStringLiteral(" (no module)") : QStringLiteral(" module %1").arg(r.moduleId);
    return r.reason.isEmpty() ? result : result + QStringLiteral(": ") + r.reason;
}

// Asks for the next module.
Prompt NextModule()
{
    Say(QStringLiteral("connect the next module and press Enter (Ctrl-D ends)"));
    return WaitForEnter();
}

} // namespace

int Provision(const ProvisionOptions &given)
{
    const OperatorName who = OperatorOf(given.operatorName);
    if (const std::optional<QString> problem = OperatorProblem(who))
        return Usage(*problem);
    ProvisionOptions o = given;
    o.operatorName = who.name;
    QStringList errors;
    const std::optional<Recipe> recipe = LoadRecipe(o.recipe, &errors);
    if (!recipe) {
        // Errors ahead of the last are said one by one, and the last goes into the usage message.
        // A failed load must leave at least one, as last() needs an element.
        for (qsizetype i = 0; i + 1 < errors.size(); ++i)
            Say(errors.at(i));
        return Usage(errors.last());
    }
    for (const QString &r : recipe->rounded)
        Say(r + QStringLiteral(" (the module keeps tenths)"));
    // Tests the station that the link and the recipe's factory settings give together. Station 0
    // is the Modbus broadcast, which no module answers, so nothing could be read back.
    if (Moved(o.link, recipe->factory).station == BroadcastStation)
        return Usage(QStringLiteral("provision writes: give the module's --station (1 to %1), not 0").arg(MaxStation));
    DriverHost host;
    RecordKeeper keeper(StoreLocation(o.records));
    // Started ahead of the loop, so a store that fails to start ends the command before any module
    // is touched.
    if (!keeper.start())
        return Failed;
    // Ctrl-C lets the exchange under way finish; the module in hand is recorded as aborted.
    CatchInterrupt();
    int passed = 0, failedCount = 0, abortedCount = 0;
    bool lost = false;
    int lastId = -1;
    provision::Setup setup;
    setup.link = o.link;
    setup.portGiven = o.portGiven;
    const QStringList map = PortMap::devicePaths();
    for (int i = 0; i < map.size(); ++i) {
        setup.ports << PortMap::portName(i + 1);
        setup.devices << map.at(i);
    }
    setup.turnaroundMs = o.turnaroundMs;
    setup.operatorName = o.operatorName;
    setup.version = QStringLiteral(KD_VERSION);
    provision::Hooks hooks;
    hooks.say = Say;
    hooks.interrupted = Interrupted;
    hooks.sleep = SleepFor;
    // Without --loop the first attempt starts at once, with no prompt.
    while (!o.loop || NextModule() == Prompt::Enter) {
        // Only a loop passes on the id of the module before, so that an attempt can tell the same
        // one is still connected.
        Attempt attempt(setup, *recipe, hooks, o.loop ? lastId : -1);
        const Record r = attempt.run();
        // Such an attempt is neither recorded, printed nor counted; the loop just asks again.
        if (attempt.sameAsBefore())
            continue;
        lastId = r.moduleId;
        lost = !keeper.keep(r);
        if (o.json)
            PrintJson(r.toJson(), false);
        else
            Print(OutcomeLine(r));
        // The conditional picks the counter itself, and the increment acts on it.
        ++(r.result == Result::Pass ? passed : r.result == Result::Fail ? failedCount : abortedCount);
        // Without a place for records, the next module's would be lost too.
        if (!o.loop || r.result == Result::Aborted || lost)
            break;
        Say(QStringLiteral("%1 passed, %2 failed; last: module %3, %4")
                .arg(passed)
                .arg(failedCount)
                .arg(r.moduleId < 0 ? QStringLiteral("not found") : QString::number(r.moduleId))
                .arg(records::ResultName(r.result).toUpper()));
    }
    if (o.loop)
        Say(QStringLiteral("done: %1 passed, %2 failed%3")
                .arg(passed)
                .arg(failedCount)
                .arg(abortedCount > 0 ? QStringLiteral(", %1 aborted").arg(abortedCount) : QString()));
    // A record that could not be kept fails the command even if the module passed. A loop ended
    // before its first module returns Ok.
    return failedCount + abortedCount == 0 && !lost ? Ok : Failed;
}

} // namespace kd::cli
