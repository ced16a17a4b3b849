/*
 * Runs the register of reference instruments from the command line: adding, showing and listing
 * them in a record store. AddReferencesCommand declares the subcommands and binds their arguments
 * to one ReferencesOptions, which must outlive the parse. After the parse, References checks the
 * usage, opens the store with the access the subcommand needs and hands over to Add, Show or List.
 * Results go to standard output through Print and PrintJson; notices and failures go through Say,
 * Fail and Usage, and the last two give the exit status.
 */
#include "referencescmd.h"

#include "recordscmd.h"
#include "say.h"
#include "terminaltext.h"

#include <CLI/CLI.hpp>
#include <QJsonArray>

#include <algorithm>

namespace kd::cli {

using records::RecordStore;
using records::Reference;

namespace {

// A reference as JSON, with whether it is past its due date today.
QJsonObject JsonOf(const Reference &r, const QDate &today)
{
    // The flag holds for the day passed in, so it is worked out at each output.
    QJsonObject o = r.toJson();
    o[QStringLiteral("expired")] = r.expiredOn(today);
    return o;
}

QString Number(double v)
{
    // Ten significant digits hide binary noise and drop trailing zeros: 0.1 + 0.2 prints as 0.3. A
    // very small value turns to exponent form, 0.00001 to 1e-05.
    return QString::number(v, 'g', 10);
}

QString DueText(const Reference &r, const QDate &today)
{
    const QString due = r.due.toString(Qt::ISODate);
    return r.expiredOn(today) ? due + QStringLiteral(" (expired)") : due;
}

std::unique_ptr<RecordStore> OpenStore(const ReferencesOptions &o, RecordStore::Access access, int *status)
{
    // *status is written only when the store does not open, so a caller must go by the null
    // pointer and not by the status.
    QString why;
    std::unique_ptr<RecordStore> store =
        RecordStore::open(StoreLocation(QString::fromStdString(o.where)), &why, access);
    if (!store)
        *status = Fail(
            {Failed, why + QStringLiteral(": check --records, ") + RecordsEnvVar + QStringLiteral(" or the server")});
    return store;
}

int List(RecordStore &store, bool json)
{
    QString why;
    // No value means the store failed; an empty vector is a sound answer and ends in Ok.
    const std::optional<std::vector<Reference>> all = store.references(&why);
    if (!all)
        return Fail({Failed, why});
    // Taken once, so that a listing made around midnight judges each row by the same day.
    const QDate today = QDate::currentDate();
    if (json) {
        // An empty register still prints an array here; the hint further down is for the text form
        // alone and goes to standard error.
        QJsonArray out;
        for (const Reference &r : *all)
            out.append(JsonOf(r, today));
        PrintJson(out);
        return Ok;
    }
    if (all->empty()) {
        Say(QStringLiteral("no references in %1: `kd7263ctl references add ID ...` registers one")
                .arg(store.location()));
        return Ok;
    }
    // Columns in line, every field from the store with its control characters written out.
    const QStringList heads{QStringLiteral("ID"),          QStringLiteral("MAKE AND MODEL"), QStringLiteral("SERIAL"),
                            QStringLiteral("CERTIFICATE"), QStringLiteral("U (°C)"),         QStringLiteral("K"),
                            QStringLiteral("DUE")};
    // The headings are row 0, so they count towards the column widths. Each row needs as many
    // cells as there are headings, since the cells index the widths.
    std::vector<QStringList> rows{heads};
    for (const Reference &r : *all)
        rows.push_back({Shown(r.id), Shown(r.make + QLatin1Char(' ') + r.model), Shown(r.serial), Shown(r.certificate),
                        Number(r.expanded), Number(r.k), DueText(r, today)});
    std::vector<int> widths(size_t(heads.size()), 0);
    for (const QStringList &row : rows)
        for (int c = 0; c < row.size(); ++c)
            widths[size_t(c)] = std::max(widths[size_t(c)], Width(row[c]));
    for (const QStringList &row : rows) {
        QString line;
        // The last cell is left unpadded, so lines end without trailing spaces. In a column whose
        // widest cell is 6, the heading ID is padded to 6 and two spaces follow.
        for (int c = 0; c + 1 < row.size(); ++c)
            line += Padded(row[c], widths[size_t(c)]) + QStringLiteral("  ");
        Print(line + row.back());
    }
    return Ok;
}

int Show(RecordStore &store, const QString &id, bool json)
{
    QString why;
    // An empty result has two meanings: with a reason in `why` the store failed, without one the
    // identifier is not registered. The reason is therefore looked at first.
    const std::optional<Reference> r = store.reference(id, &why);
    if (!why.isEmpty())
        return Fail({Failed, why});
    if (!r) {
        // This second lookup can fail as well, so `why` is tested again: a failing store gives
        // Failed, an identifier it does not hold gives BadUsage.
        const std::optional<QString> like = store.referenceIdLike(id, &why);
        return why.isEmpty() ? Usage(UnknownReference(id, store.location(), like)) : Fail({Failed, why});
    }
    const QDate today = QDate::currentDate();
    if (json) {
        PrintJson(JsonOf(*r, today));
        return Ok;
    }
    const auto when = [](const QDateTime &t) { return records::TimeText(t); };
    const std::pair<const char *, QString> fields[] = {
        {"make", Shown(r->make)},
        {"model", Shown(r->model)},
        {"serial", Shown(r->serial)},
        {"certificate", Shown(r->certificate)},
        {"uncertainty", QStringLiteral("U = %1 °C (k = %2)").arg(Number(r->expanded), Number(r->k))},
        {"drift", r->drift ? QStringLiteral("%1 °C").arg(Number(*r->drift)) : QStringLiteral("not given")},
        {"due", DueText(*r, today)},
        {"added", when(r->added)},
        {"changed", when(r->changed)}};
    Print(Shown(r->id));
    // Names are padded on the right to 11, the length of "certificate" and "uncertainty". The
    // value goes in last, so that a %1 within stored text is not taken for a placeholder.
    for (const auto &[name, value] : fields)
        Print(QStringLiteral("  %1  %2").arg(QLatin1String(name), -11).arg(value));
    return Ok;
}

int Add(RecordStore &store, const ReferencesOptions &o, const CLI::App &add)
{
    Reference r;
    r.id = QString::fromStdString(o.id);
    r.make = QString::fromStdString(o.make);
    r.model = QString::fromStdString(o.model);
    r.serial = QString::fromStdString(o.serial);
    r.certificate = QString::fromStdString(o.certificate);
    r.expanded = o.expanded;
    r.k = o.k;
    // Set only when the option was given: a stated drift of 0 stays apart from none, which Show
    // prints as "not given".
    if (add.count("--drift") > 0)
        r.drift = o.drift;
    // References has already refused a date that does not parse; ReferenceProblem then judges the
    // record as a whole before anything is written.
    r.due = QDate::fromString(QString::fromStdString(o.due), QStringLiteral("yyyy-MM-dd"));
    if (const std::optional<QString> problem = records::ReferenceProblem(r))
        return Usage(*problem);
    QString why;
    // No value is a failure of the store. That an identifier is taken is an ordinary outcome, told
    // apart in the switch and reported as bad usage.
    const std::optional<RecordStore::Put> put = store.putReference(r, o.replace, &why);
    if (!put)
        return Fail({Failed, why});
    switch (*put) {
    case RecordStore::Put::Exists: {
        // Read only to enrich the message. Should this lookup fail, the certificate and due date
        // are left out and the status stays the same.
        const std::optional<Reference> there = store.reference(r.id, &why);
        return Usage(QStringLiteral("%1 is registered already%2: give --replace to change it")
                         .arg(r.id,
                              there ? QStringLiteral(" (certificate %1, due %2)")
                                          .arg(Shown(there->certificate), there->due.toString(Qt::ISODate))
                                    : QString()));
    }
    case RecordStore::Put::OtherCase:
        return Usage(QStringLiteral("%1 is registered already as %2: give its identifier as registered")
                         .arg(r.id, Shown(store.referenceIdLike(r.id, &why).value_or(QString()))));
    case RecordStore::Put::Replaced:
        Say(QStringLiteral("reference %1 replaced in %2").arg(r.id, store.location()));
        break;
    case RecordStore::Put::Added:
        Say(QStringLiteral("reference %1 added to %2").arg(r.id, store.location()));
        break;
    }
    // The reference is stored by now and stays so: this is a notice, and the status is still Ok.
    if (r.expiredOn(QDate::currentDate()))
        Say(QStringLiteral("%1 is past its due date (%2): a calibration against it is refused without "
                           "--allow-expired")
                .arg(r.id, r.due.toString(Qt::ISODate)));
    return Ok;
}

} // namespace

QString UnknownReference(const QString &id, const QString &location, const std::optional<QString> &like)
{
    if (like)
        return QStringLiteral("no reference %1 in %2; did you mean %3?").arg(Shown(id), location, Shown(*like));
    return QStringLiteral("no reference %1 in %2: `kd7263ctl references` lists them, `kd7263ctl references add` "
                          "registers one")
        .arg(Shown(id), location);
}

CLI::App *AddReferencesCommand(CLI::App &app, ReferencesOptions &o)
{
    CLI::App *c = app.add_subcommand(
        "references", "the laboratory's reference thermometers and calibrators, in the record store (default: list)");
    // None or one subcommand: with none, References falls through to the listing.
    c->require_subcommand(0, 1);
    // Options a subcommand does not know pass up to its parent. It is set here and on each
    // subcommand, so that --json after `references show ID` climbs both levels to the tool's own
    // options.
    c->fallthrough();
    c->footer(
        "A calibration takes its reference by identifier: kd7263ctl calibrate --reference-id ID. Its record keeps\n"
        "the reference as it was then; a later add --replace changes no record kept before.\n"
        "Exit status: 0 done, 1 the store failed, 2 bad usage, an unknown identifier or one registered already.");
    c->add_subcommand("list", "every registered reference, by identifier (--json: as JSON)")->fallthrough();
    CLI::App *show = c->add_subcommand("show", "one reference in full (--json: as JSON)");
    show->fallthrough();
    // show and add share o.id, which works because at most one of them can be parsed.
    show->add_option("id", o.id, "its identifier, as registered")->required();
    CLI::App *add = c->add_subcommand("add", "registers a reference, or with --replace changes one");
    add->fallthrough();
    add->add_option("id", o.id, "its identifier, chosen by the laboratory, e.g. REF-07")->required();
    add->add_option("--make", o.make, "its maker")->required();
    add->add_option("--model", o.model, "its model")->required();
    add->add_option("--serial", o.serial, "its serial number")->required();
    add->add_option("--certificate", o.certificate, "the number of its calibration certificate")->required();
    add->add_option("--u", o.expanded, "°C, the expanded uncertainty of that certificate")->required();
    add->add_option("--k", o.k, "the coverage factor of that uncertainty, e.g. 2")->required();
    // The one value of add that may be left out, hence an optional in ReferencesOptions.
    add->add_option("--drift", o.drift, "°C, its drift or stability since that calibration (default: not given)");
    add->add_option("--due", o.due, "the day its next calibration is due, YYYY-MM-DD")->required();
    add->add_flag("--replace", o.replace,
                  "change a reference registered already: every field as given now, its time of adding kept");
    return c;
}

int References(const CLI::App &command, const ReferencesOptions &o)
{
    // The lookup throws for a name that was not declared, so `command` has to be the one
    // AddReferencesCommand built.
    const CLI::App *add = command.get_subcommand("add");
    const CLI::App *show = command.get_subcommand("show");
    // Checked ahead of opening, because an add opens with Create: a mistyped day, such as 30
    // February, must not leave a new store behind.
    if (add->parsed() && !QDate::fromString(QString::fromStdString(o.due), QStringLiteral("yyyy-MM-dd")).isValid())
        return Usage(QStringLiteral("--due takes a date, YYYY-MM-DD"));
    if (add->parsed() && o.json)
        return Usage(QStringLiteral("--json is for references list and show"));
    // Declared before the store, so it is destroyed after it.
    DriverHost host;
    int status = Failed;
    // Only an add writes, and makes the store on a new bench; a listing never changes it.
    const std::unique_ptr<RecordStore> store =
        OpenStore(o, add->parsed() ? RecordStore::Access::Create : RecordStore::Access::Read, &status);
    if (!store)
        return status;
    if (add->parsed()) {
        if (store->created())
            Say(QStringLiteral("made a new record store %1").arg(store->location()));
        return Add(*store, o, *add);
    }
    if (show->parsed())
        return Show(*store, QString::fromStdString(o.id), o.json);
    return List(*store, o.json);
}

} // namespace kd::cli
