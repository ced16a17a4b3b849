/*
 * Takes one module through its whole provisioning: run() goes through a fixed table of steps, each
 * a method returning bool, and stops at the first that returns false. find() leaves an open link
 * in m_link and its place in m_at; readSettings() fills m_words and m_changes, which the two apply
 * steps and restart() work from, so the order matters. failed() and aborted() put the result and
 * the reason into the record m_r, which the steps fill as they go. Once m_wrote is set, a run that
 * does not pass ends with readBack(), unless the settings after it are already in the record.
 */
#include "attempt.h"

#include "finder.h"
#include "frames.h"
#include "linkwords.h"
#include "moduleops.h"
#include "refusal_words.h"

#include <QElapsedTimer>
#include <QJsonArray>

#include <cmath>
#include <map>

namespace kd::provision {

using namespace kd::client;
using records::Record;
using records::Result;

namespace {

// The pause between two tries to reach a module that is restarting.
constexpr int RetryPauseMs = 200;
// Readings are tenths; an average is kept to hundredths.
constexpr double Hundredths = 100.0;
// Lets a value exactly on a limit pass despite binary rounding: 25.3 - 25.0 comes out as slightly
// more than 0.3, and would fail a tolerance of 0.3 without it.
constexpr double Slack = 1e-9;

} // namespace

// Where a module at `at` will answer once `changes` hold. Parameters that do not concern the line
// are passed over, so a mixed list may be given. A baud word is an index into ModuleBaudRates, not
// a rate, so it must lie within that table.
LinkOptions Moved(LinkOptions at, const std::vector<Change> &changes)
{
    for (const Change &c : changes) {
        switch (c.cell.param) {
        case Param::StationAddress:
            at.station = c.word;
            break;
        case Param::Baud:
            at.baud = ModuleBaudRates[c.word];
            break;
        case Param::Parity:
            at.parity = ParityLetterOfCode(c.word);
            break;
        case Param::StopBits:
            at.stopBits = c.word == 0 ? 1 : 2; // a line set to two takes one and a half
            break;
        default:
            break;
        }
    }
    return at;
}

QString AtText(const LinkOptions &at)
{
    return QStringLiteral("station %1 at %2").arg(at.station).arg(FramingText(at.baud, {at.parity, at.stopBits}));
}

namespace {
// The changes of one kind, communication settings or the rest, in the order they are written.
std::vector<Change> Only(const std::vector<Change> &changes, bool comm)
{
    std::vector<Change> out;
    // WriteOrder gives indexes into `changes`; filtering while walking them keeps that order
    // within the chosen kind.
    for (size_t i : WriteOrder(changes))
        if (Info(changes[i].cell.param).comm == comm)
            out.push_back(changes[i]);
    return out;
}
} // namespace

// The names run() gives its steps, in the same order: the number passed to the step hook counts
// from 0 and fits a position here. A step added, moved or renamed in one list must be changed in
// the other too.
QStringList Steps()
{
    return {QStringLiteral("finding the module"),
            QStringLiteral("reading its settings"),
            QStringLiteral("applying settings"),
            QStringLiteral("applying communication settings"),
            QStringLiteral("restarting"),
            QStringLiteral("verifying"),
            QStringLiteral("checking")};
}

Attempt::Attempt(const Setup &s, const Recipe &recipe, Hooks hooks, int previousId)
      : m_o(s), m_recipe(recipe), m_hooks(std::move(hooks)), m_previousId(previousId)
{}

Attempt::~Attempt() = default;

// Leaves the communication settings out; they follow in a step of their own, just before the
// restart.
bool Attempt::applySettings()
{
    return writeAndVerify(Only(m_changes, false));
}

// Written and read back over the link still open at the old place; restart() is what moves the
// link to the new one.
bool Attempt::applyCommunication()
{
    return writeAndVerify(Only(m_changes, true));
}

void Attempt::say(const QString &line) const
{
    if (m_hooks.say)
        m_hooks.say(m_step + QStringLiteral(": ") + line);
}

// False means the wait was cut short, and callers then abort. Without a sleep hook it returns true
// at once, with no wait.
bool Attempt::sleepFor(int ms) const
{
    return m_hooks.sleep ? m_hooks.sleep(ms) : true;
}

// Returns false in either case, so a step can end with `return failed(...)`. When the attempt was
// interrupted, the given reason is dropped and the record says aborted.
bool Attempt::failed(const QString &reason)
{
    // A wait the interruption ended is no failure of the module.
    if (interrupted())
        return aborted();
    m_r.result = Result::Fail;
    m_r.reason = reason;
    say(reason);
    return false;
}

bool Attempt::aborted()
{
    m_r.result = Result::Aborted;
    m_r.reason = QStringLiteral("interrupted while %1").arg(m_step);
    // Calls the hook itself, not say(), because the reason already names the step and say() would
    // put it in front again.
    if (m_hooks.say)
        m_hooks.say(m_r.reason);
    return false;
}

Record Attempt::run()
{
    m_r = Record::begin();
    m_r.version = m_o.version;
    m_r.operatorName = m_o.operatorName;
    // Pass is the starting value; a step that fails or is interrupted overwrites it, and no step
    // sets it again.
    m_r.result = Result::Pass;
    const std::pair<const char *, bool (Attempt::*)()> steps[] = {
        {"finding the module", &Attempt::find},
        {"reading its settings", &Attempt::readSettings},
        {"applying settings", &Attempt::applySettings},
        {"applying communication settings", &Attempt::applyCommunication},
        {"restarting", &Attempt::restart},
        {"verifying", &Attempt::verify},
        {"checking", &Attempt::check},
    };
    int number = 0;
    for (const auto &[name, step] : steps) {
        m_step = QString::fromLatin1(name);
        if (m_hooks.step)
            m_hooks.step(number++);
        // An interruption is looked for before each step. aborted() returns false, so its negation
        // breaks the loop just as a failed step does.
        if (interrupted() ? !aborted() : !(this->*step)())
            break;
    }
    // After a failure in verify() or check() the settings are already in the record, so the module
    // is not read a second time.
    if (m_r.result != Result::Pass && m_wrote && m_r.settingsAfter.isEmpty())
        readBack();
    m_link.reset();
    return m_r;
}

// What the module holds after a failure or an abort that came after
// writes, so the record does not leave it unsaid; the settings that cannot
// be read are named. Cut off in a restart, the module is looked for where
// the restart sends it first, then where it was, for as long as a restart
// may take; the record says where it answered.
void Attempt::readBack()
{
    m_step = QStringLiteral("reading back");
    LinkFailure failure;
    // A link that broke is given one reopening at its old place; if that fails it is dropped, and
    // the search below takes over.
    if (m_link && m_link->broken() && !m_link->reopen(&failure))
        m_link.reset();
    if (!m_link) {
        std::vector<LinkOptions> places;
        if (m_restartTo)
            places.push_back(*m_restartTo);
        places.push_back(m_at);
        const bool restarting = m_restartTo.has_value();
        // The body runs at least once, even when the restart's time is long over. Without a
        // restart there is one place and one pass; with one, both places are tried in turn until
        // one answers or the time is up.
        do {
            for (const LinkOptions &at : places)
                if (reach(at, &failure))
                    break;
        } while (!m_link && restarting && m_sinceRestart.elapsed() <= LineTiming::RestartWaitMs);
        if (m_link)
            m_readAt = AtText(m_at);
    }
    std::vector<Param> read, unread;
    Words now;
    // One parameter is read at a time, so a failure costs only that parameter. With no link at
    // all, each one lands in `unread`, and `failure` still tells why the last place did not
    // answer.
    for (Param p : SettingParams())
        (m_link && ReadCells(*m_link, CellsOf({p}, AllChannels()), now, &failure) ? read : unread).push_back(p);
    m_r.settingsAfter = ShownObject(read, AllChannels(), now);
    if (!m_readAt.isEmpty())
        m_r.settingsAfter[QStringLiteral("read_at")] = m_readAt;
    if (unread.empty()) {
        say(QStringLiteral("the module's settings are in the record"));
        return;
    }
    QStringList names;
    for (Param p : unread)
        names << JsonKey(Info(p).name);
    m_r.settingsAfter[QStringLiteral("not_read")] = QJsonArray::fromStringList(names);
    say(QStringLiteral("could not read %1: %2").arg(names.join(QStringLiteral(", ")), FailureText(failure)));
}

// Opens the line at `at` and asks the module for its ID.
bool Attempt::reach(const LinkOptions &at, LinkFailure *failure)
{
    // The old link goes before the new one is opened, since both may need the same port.
    m_link.reset();
    m_link = Link::open(at, failure);
    // An opened port proves nothing about the module, so only an answer to the ID read counts. On
    // failure m_link is left empty, which readBack() relies on, and m_at keeps the last place that
    // answered.
    Words id;
    if (!m_link || !ReadCells(*m_link, CellsOf(IdentityParams(), {}), id, failure)) {
        m_link.reset();
        return false;
    }
    m_at = at;
    // Overwritten at each success, so after a restart the record names the new place, not the one
    // where the module was found.
    const ModuleDescription where = m_link->identity();
    m_r.port = where.port;
    m_r.device = where.device;
    m_r.station = where.station;
    m_r.rate = where.baud;
    m_r.framing = where.framing;
    return true;
}

// Tries the recipe's factory place first, which costs one question, and searches only if nothing
// answers there.
bool Attempt::find()
{
    const LinkOptions factory = Moved(m_o.link, m_recipe.factory);
    LinkFailure failure;
    if (reach(factory, &failure)) {
        say(QStringLiteral("%1 answers on %2").arg(AtText(factory), m_link->port()));
        return true;
    }
    // Through a network endpoint no other rate or port can be tried.
    if (!m_o.link.endpoint.hasLineRate())
        return failed(FailureText(failure));
    say(QStringLiteral("not at %1 (%2); looking on every rate").arg(AtText(factory), FailureText(failure)));
    FindOptions f;
    if (!m_o.portGiven) {
        f.ports = m_o.ports;
        f.devices = m_o.devices;
    }
    QString why;
    // A port given by the user limits the search to that port; otherwise all of m_o.ports are
    // searched. `ports` and `devices` are filled in step, an entry in one belonging to the same
    // entry in the other.
    if (m_o.portGiven) {
        const std::optional<QString> device = DeviceOf(m_o.link.endpoint.port, &why);
        if (!device)
            return failed(why);
        f.ports << m_o.link.endpoint.port;
        f.devices << *device;
    }
    f.rates = FindRates();
    f.framings = {{factory.parity, factory.stopBits}};
    // The factory framing comes first, then N with 1 stop bit, unless that is the factory framing
    // already.
    if (factory.parity != 'N' || factory.stopBits != 1)
        f.framings.push_back({'N', 1});
    f.turnaroundMs = m_o.turnaroundMs;
    f.cancelFd = m_o.link.wakeFd;
    const FindResult result = FindModules(f, [this](const FindEvent &e) { say(FindEventText(e)); });
    if (result.found.empty()) {
        const QString unopened = UnopenedText(result);
        return failed(unopened.isEmpty() ? QStringLiteral("no module answered: check wiring and power") : unopened);
    }
    // The first module found is taken, even when the search lists several.
    const Found &m = result.found.front();
    LinkOptions at = factory;
    // Starts from an empty endpoint so that nothing but the found port is carried over; the
    // options not set here stay as in `factory`.
    at.endpoint = Endpoint{};
    at.endpoint.port = m.port;
    at.baud = m.rate;
    at.parity = m.framing.parity;
    at.stopBits = m.framing.stopBits;
    at.station = m.station;
    if (!reach(at, &failure))
        return failed(FailureText(failure));
    say(QStringLiteral("%1 answers on %2").arg(AtText(at), m_link->port()));
    return true;
}

bool Attempt::readSettings()
{
    std::vector<Param> params = SettingParams();
    params.push_back(Param::RandomId);
    LinkFailure failure;
    if (!ReadCells(*m_link, CellsOf(params, AllChannels()), m_words, &failure))
        return failed(FailureText(failure));
    m_r.moduleId = m_words.at(RegisterOf(Param::RandomId));
    // This ends the run without calling failed(), so the result stays at Pass and only m_same
    // tells that nothing was done. It comes before any write, so the module is left as it was.
    if (m_r.moduleId == m_previousId) {
        m_same = true;
        say(QStringLiteral("module ID %1 is the module just done: swap it for the next one").arg(m_r.moduleId));
        return false;
    }
    m_r.settingsBefore = ShownObject(SettingParams(), AllChannels(), m_words);
    // Only settings that differ are written later; a module that already fits the recipe gets no
    // write and no restart.
    m_changes = Differing(m_recipe.settings, m_words);
    say(QStringLiteral("module ID %1; %2 of the recipe's %3 settings differ")
            .arg(m_r.moduleId)
            .arg(m_changes.size())
            .arg(m_recipe.settings.size()));
    return true;
}

// Shared by both apply steps. It succeeds only if all the changes were written and read back as
// asked.
bool Attempt::writeAndVerify(const std::vector<Change> &changes)
{
    if (changes.empty()) {
        say(QStringLiteral("nothing to change"));
        return true;
    }
    size_t written = 0, said = 0;
    LinkFailure failure;
    // A write whose answer was lost may have taken effect all the same.
    m_wrote = true;
    const bool ok = WriteChanges(*m_link, changes, &written, &failure, [&](size_t end) {
        // `said` carries over between calls, so each change is reported once: a call with 3 and
        // then one with 5 report changes 0 to 2, then 3 and 4. The old value comes from m_words,
        // read before any write.
        for (; said < end; ++said) {
            const Change &c = changes[said];
            say(QStringLiteral("%1: %2 -> %3")
                    .arg(CellName(c.cell), ShownText(c.cell.param, Shown(c.cell.param, m_words.at(c.cell.reg()))),
                         ShownText(c.cell.param, Shown(c.cell.param, c.word))));
        }
        // False asks WriteChanges to stop early. That is not an error to it, so the short count
        // below is what shows the interruption.
        return !interrupted();
    });
    if (!ok)
        return failed(FailureText(failure));
    if (written < changes.size())
        return aborted();
    QStringList differences;
    if (!VerifyChanges(*m_link, changes, &differences, &failure))
        return failed(FailureText(failure));
    if (!differences.isEmpty())
        return failed(differences.join(QStringLiteral("; ")));
    say(QStringLiteral("%1 written and read back").arg(Counted(qsizetype(changes.size()), "change")));
    return true;
}

// Needed only when a communication setting changed. It ends with m_link open at the new place,
// where verify() and check() go on.
bool Attempt::restart()
{
    const std::vector<Change> comm = Only(m_changes, true);
    if (comm.empty()) {
        say(QStringLiteral("not needed: the communication settings stay"));
        return true;
    }
    LinkFailure failure;
    const std::optional<uint16_t> word = WordFor(Param::Restart, Info(Param::Restart).min);
    m_wrote = true;
    const LinkOptions at = Moved(m_at, comm);
    // Set before the write, because a restart may begin even though the answer to the write is
    // lost; readBack() then knows to look at the new place too, and for how long.
    m_restartTo = at;
    m_sinceRestart.start();
    if (!m_link->write(RegisterOf(Param::Restart), {*word}, &failure))
        return failed(FailureText(failure));
    say(QStringLiteral("waiting up to %1 s for it at %2").arg(LineTiming::RestartWaitMs / 1000).arg(AtText(at)));
    // The old link is closed before the wait, as the module is now expected under other line
    // settings.
    m_link.reset();
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (reach(at, &failure))
            break;
        if (interrupted())
            return aborted();
        // Looked at after a try, so there is at least one, and the last may run a little past the
        // limit.
        if (waited.elapsed() > LineTiming::RestartWaitMs)
            return failed(
                QStringLiteral("no answer at %1 after the restart: %2").arg(AtText(at), FailureText(failure)));
        if (!sleepFor(RetryPauseMs))
            return aborted();
    }
    say(QStringLiteral("back at %1 on %2").arg(AtText(at), m_link->port()));
    return true;
}

// Reads everything again after the restart and compares it with the whole recipe, not just with
// what was changed.
bool Attempt::verify()
{
    const int id = m_r.moduleId;
    Words now;
    LinkFailure failure;
    std::vector<Param> params = SettingParams();
    params.push_back(Param::RandomId);
    if (!ReadCells(*m_link, CellsOf(params, AllChannels()), now, &failure))
        return failed(FailureText(failure));
    // Stored before the comparisons, so the record holds the settings even when one of them fails.
    m_r.settingsAfter = ShownObject(SettingParams(), AllChannels(), now);
    // The ID must be the one read at the start; otherwise the settings just read belong to another
    // module.
    if (now.at(RegisterOf(Param::RandomId)) != id)
        return failed(QStringLiteral("module ID %1 answers at %2, not %3: two modules on the line?")
                          .arg(now.at(RegisterOf(Param::RandomId)))
                          .arg(AtText(m_at))
                          .arg(id));
    QStringList differences;
    for (const Change &c : Differing(m_recipe.settings, now))
        differences << QStringLiteral("%1 reads %2, not %3")
                           .arg(CellName(c.cell), ShownText(c.cell.param, Shown(c.cell.param, now.at(c.cell.reg()))),
                                ShownText(c.cell.param, Shown(c.cell.param, c.word)));
    if (!differences.isEmpty())
        return failed(differences.join(QStringLiteral("; ")));
    say(QStringLiteral("the recipe's %1 read back").arg(Counted(qsizetype(m_recipe.settings.size()), "setting")));
    return true;
}

// Samples the readings, then judges them against the recipe's limits. All checks are made even
// after one fails, so the record and the reason name every failure.
bool Attempt::check()
{
    if (m_recipe.settleMs > 0) {
        say(QStringLiteral("settling for %1 ms").arg(m_recipe.settleMs));
        if (!sleepFor(m_recipe.settleMs))
            return aborted();
    }
    const std::vector<Cell> cells = CellsOf(ReadingParams(), AllChannels());
    const Cell moduleCell{Param::ModuleTemperature, -1};
    // Per temperature cell: the sum of its readings, or what it showed instead of a number.
    std::map<uint16_t, double> sums;
    std::map<uint16_t, QJsonValue> marks;
    Words last;
    LinkFailure failure;
    say(QStringLiteral("%1 sample%2").arg(m_recipe.samples).arg(m_recipe.samples == 1 ? "" : "s"));
    for (int i = 0; i < m_recipe.samples; ++i) {
        if (i > 0 && !sleepFor(m_recipe.intervalMs))
            return aborted();
        // Emptied for each sample, so after the loop `last` holds the final sample alone. The
        // inputs, and the readings other than temperatures, are taken from that one.
        last.clear();
        if (!ReadCells(*m_link, cells, last, &failure))
            return failed(FailureText(failure));
        for (const Cell &c : CellsOf({Param::Temperature, Param::ModuleTemperature}, AllChannels())) {
            const QJsonValue v = ShownCell(c, last);
            if (v.isDouble())
                sums[c.reg()] += v.toDouble();
            else
                marks[c.reg()] = v;
        }
    }
    // One mark among the samples outweighs the numbers, so a sensor that failed once is not
    // averaged away. Otherwise the mean is rounded to hundredths: 25.1, 25.2 and 25.2 add up to
    // 75.5, and a third of that gives 25.17. The division needs at least one sample.
    const auto measured = [&](const Cell &c) -> QJsonValue {
        if (marks.count(c.reg()))
            return marks.at(c.reg());
        return std::round(sums[c.reg()] / m_recipe.samples * Hundredths) / Hundredths;
    };
    m_r.readings = ShownObject(ReadingParams(), AllChannels(), last);
    QJsonObject temperatures;
    for (int c : AllChannels())
        temperatures[QString::number(c + 1)] = measured({Param::Temperature, c});
    // Replaces the last sample's temperatures, put there by ShownObject, with the averages the
    // checks use.
    m_r.readings[JsonKey(Info(Param::Temperature).name)] = temperatures;
    m_r.readings[JsonKey(Info(Param::ModuleTemperature).name)] = measured(moduleCell);
    m_r.readings[QStringLiteral("samples")] = m_recipe.samples;

    QStringList failures;
    // Temperatures, in °C: a mark ("broken") as it is.
    const auto MeasuredText = [](const QJsonValue &v) {
        return v.isDouble() ? TenthsText(v.toDouble()) : ShownText(v);
    };
    const auto add = [&](const QString &name, const QJsonValue &got, const QString &expected, bool pass) {
        m_r.checks.append(QJsonObject{{QStringLiteral("name"), name},
                                      {QStringLiteral("measured"), got},
                                      {QStringLiteral("expected"), expected},
                                      {QStringLiteral("pass"), pass}});
        say(QStringLiteral("%1 %2, expected %3: %4")
                .arg(name, MeasuredText(got), expected, pass ? QStringLiteral("pass") : QStringLiteral("FAIL")));
        if (!pass)
            failures << QStringLiteral("%1 %2, expected %3").arg(name, MeasuredText(got), expected);
    };
    for (const TemperatureCheck &t : m_recipe.temperatures) {
        const Cell c{Param::Temperature, t.channel};
        const QJsonValue got = measured(c);
        add(CellName(c), got, QStringLiteral("%1 ± %2").arg(TenthsText(t.expect), TenthsText(t.tolerance)),
            got.isDouble() && std::fabs(got.toDouble() - t.expect) <= t.tolerance + Slack);
    }
    if (const std::optional<RangeCheck> &range = m_recipe.moduleTemperature) {
        const QJsonValue got = measured(moduleCell);
        add(CellName(moduleCell), got, QStringLiteral("%1 to %2").arg(TenthsText(range->min), TenthsText(range->max)),
            got.isDouble() && got.toDouble() >= range->min - Slack && got.toDouble() <= range->max + Slack);
    }
    const uint16_t inputs = last.at(RegisterOf(Param::Inputs));
    for (const InputCheck &in : m_recipe.inputs) {
        // Inputs count from 0 in the recipe and from 1 in the text: with a word of 0x05, input 2
        // tests bit 0x04, is on, and is shown as 3.
        const bool on = inputs & (1u << in.input);
        const auto state = [](bool b) { return b ? QStringLiteral("on") : QStringLiteral("off"); };
        add(QStringLiteral("%1 %2").arg(QString::fromLatin1(Info(Param::Inputs).name)).arg(in.input + 1), state(on),
            state(in.on), on == in.on);
    }
    if (m_r.checks.isEmpty())
        say(QStringLiteral("the recipe has no checks"));
    if (!failures.isEmpty()) {
        // Set here and not through failed(), so checks that were completed stand as a failure even
        // if an interruption comes now.
        m_r.result = Result::Fail;
        m_r.reason = failures.join(QStringLiteral("; "));
    }
    return failures.isEmpty();
}

} // namespace kd::provision
