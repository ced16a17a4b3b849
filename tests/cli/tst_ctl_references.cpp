// kd7263ctl references against a record store of its own (SQLite, or the
// server that KD_TEST_STORE names): the register added to, listed, shown and
// changed; what it refuses; and calibrate taking its reference from it
// against the simulator, the record keeping the reference as it was.

#include "bench.h"
#include "support/simulator.h"

#include <QJsonArray>
#include <QStandardPaths>

using namespace kd::records;

namespace {

// Channel 1 steady at 24.3 °C with a little noise; settling judged over 2 s.
const QStringList Steady{"--fixed", "--temp", "1=24.3", "--noise", "1=0.03", "--seed", "5"};
// The limits are loose beside the simulated signal: the noise is 0.03 and the spread allowed is
// 0.3, so a steady channel settles soon. Calibrate() puts these in front of the caller's own
// options.
const QStringList Quick{"--settle", "2", "--max-sd", "0.3", "--max-slope", "6"};

// Both dates are worked out from today, so the tests don't go stale. They are set once when the
// program starts, so a run over midnight goes on comparing the same text.
const QString Past = QDate::currentDate().addDays(-3).toString(Qt::ISODate);
const QString Ahead = QDate::currentDate().addYears(1).toString(Qt::ISODate);

// references add ID with every field; `more` gives other values (an option
// given twice is refused) or adds options and flags.
QStringList Add(const TestBench &bench, const QString &id, const QString &due, const QStringList &more = {})
{
    // The loop below depends on this order: the command, the store, add and the identifier take
    // places 0 to 4, and the options start at 5, each followed by its value.
    QStringList args{
        "references", "--records", bench.store(),   "add",         id,    "--make", "Hartmann", "--model", "T-900",
        "--serial",   "A1234",     "--certificate", "DKD-2291/26", "--u", "0.015",  "--k",      "2",       "--due",
        due};
    for (int i = 0; i < more.size(); ++i) {
        // A place above 4 means the option is here already and its value is overwritten: {"--u",
        // "0.1"} finds --u at 13, sets place 14 and skips past the value. {"--drift", "0.005"}
        // isn't found (-1), so the two are appended, one per turn of the loop.
        const qsizetype at = args.indexOf(more[i]);
        // The second condition keeps the last entry from reading past the end of the list; a flag
        // such as --replace or --json is appended as it is.
        if (at > 4 && i + 1 < more.size())
            args[at + 1] = more[++i];
        else
            args << more[i];
    }
    return args;
}

// With args empty this is the bare references command, which addListShowReplace() expects to list.
QStringList Refs(const TestBench &bench, const QStringList &args)
{
    return QStringList{"references", "--records", bench.store()} + args;
}

// No port is named among the arguments: the tests hand the simulator's link, or a path where there
// is no port, to bench.env().
QStringList Calibrate(const TestBench &bench, const QStringList &more)
{
    return QStringList{"calibrate", "--channel", "1", "--records", bench.store()} + Quick + more;
}

// A record without the entry gives an empty object, so the comparisons in the tests fail instead
// of crashing.
QJsonObject ReferenceKept(const Record &r)
{
    return r.calibration[QLatin1String("reference_standard")].toObject();
}

} // namespace

// Tests with a _data slot run once for each row it adds. Each test function makes its own
// TestBench, so no reference or record passes from one to the next and they can run in any order.
class TestCtlReferences : public QObject
{
    Q_OBJECT

private slots:
    void addListShowReplace();
    void refused_data();
    void refused();
    void calibrateTakesTheRegisteredReference();
    void anExpiredRegisteredReferenceIsRefusedUnlessAllowed();
    void calibrateRefusesAnUnknownOrDoubledReference_data();
    void calibrateRefusesAnUnknownOrDoubledReference();
    void aStoreThatIsNotThereNamesNoReference();
};

// The steps build on one another: the references added first are listed, shown, refused a second
// time and at last replaced, with shown and added carrying the earlier state forward for
// comparison.
void TestCtlReferences::addListShowReplace()
{
    TestBench bench;
    // The drift is given here so that the replacement at the end, which leaves it out, can be seen
    // to clear it.
    CtlRun r = Ctl(Add(bench, "REF-07", Ahead, {"--drift", "0.005"}), bench.env());
    QVERIFY2(r.exitCode == 0, Said(r));
    QVERIFY2(r.err.contains(QStringLiteral("reference REF-07 added to ")), Said(r));
    // An expired reference is still registered, with exit 0 and a warning. It is added after
    // REF-07, so a list in order of adding would differ from the one by identifier expected below.
    r = Ctl(Add(bench, "CAL-1", Past), bench.env());
    QVERIFY2(r.exitCode == 0, Said(r));
    QVERIFY2(r.err.contains(QStringLiteral("CAL-1 is past its due date (%1)").arg(Past)), Said(r));

    // For people: a header, a row each by identifier, the expired one said.
    r = Ctl(Refs(bench, {"list"}), bench.env());
    QVERIFY2(r.exitCode == 0, Said(r));
    const QStringList lines = r.outLines();
    QCOMPARE(lines.size(), 3);
    // The first column is as wide as the longest identifier plus two spaces: REF-07 has 6
    // characters, so ID, CAL-1 and REF-07 are each padded to 8.
    QVERIFY2(lines[0].startsWith(QLatin1String("ID      MAKE AND MODEL")), Said(r));
    QVERIFY2(lines[1].startsWith(QLatin1String("CAL-1   Hartmann T-900")), Said(r));
    QVERIFY2(lines[1].endsWith(Past + QStringLiteral(" (expired)")), Said(r));
    QVERIFY2(lines[2].startsWith(QLatin1String("REF-07  Hartmann T-900  A1234   DKD-2291/26  0.015")), Said(r));
    QVERIFY2(lines[2].endsWith(Ahead), Said(r));
    // This has to come before r is assigned again, as r.out still holds the output of the explicit
    // list.
    QCOMPARE(Ctl(Refs(bench, {}), bench.env()).out, r.out); // the command alone lists

    r = Ctl(Refs(bench, {"list", "--json"}), bench.env());
    QVERIFY2(r.exitCode == 0, Said(r));
    const QJsonArray all = r.json().array();
    QCOMPARE(all.size(), 2);
    QCOMPARE(all[0][QLatin1String("id")].toString(), QStringLiteral("CAL-1"));
    QCOMPARE(all[0][QLatin1String("expired")].toBool(), true);
    // A drift not given must be present as null: a key that is absent reads as undefined, for
    // which isNull() is false.
    QVERIFY(all[0][QLatin1String("drift")].isNull());
    QCOMPARE(all[1][QLatin1String("expired")].toBool(), false);

    r = Ctl(Refs(bench, {"show", "REF-07", "--json"}), bench.env());
    QVERIFY2(r.exitCode == 0, Said(r));
    QJsonObject shown = r.json().object();
    // The whole objects are compared, so list and show must give the same fields with the same
    // values.
    QCOMPARE(shown, all[1].toObject());
    QCOMPARE(shown[QLatin1String("make")].toString(), QStringLiteral("Hartmann"));
    QCOMPARE(shown[QLatin1String("model")].toString(), QStringLiteral("T-900"));
    QCOMPARE(shown[QLatin1String("serial")].toString(), QStringLiteral("A1234"));
    QCOMPARE(shown[QLatin1String("certificate")].toString(), QStringLiteral("DKD-2291/26"));
    QCOMPARE(shown[QLatin1String("expanded")].toDouble(), 0.015);
    QCOMPARE(shown[QLatin1String("k")].toDouble(), 2.0);
    QCOMPARE(shown[QLatin1String("drift")].toDouble(), 0.005);
    QCOMPARE(shown[QLatin1String("due")].toString(), Ahead);
    // Kept as text for the end of the test, where the replaced reference must still carry exactly
    // this time.
    const QString added = shown[QLatin1String("added")].toString();
    QVERIFY(QDateTime::fromString(added, Qt::ISODateWithMs).isValid());

    r = Ctl(Refs(bench, {"show", "REF-07"}), bench.env());
    QVERIFY2(r.exitCode == 0, Said(r));
    QVERIFY2(r.out.startsWith(QLatin1String("REF-07\n")), Said(r));
    QVERIFY2(r.out.contains(QStringLiteral("  uncertainty  U = 0.015 °C (k = 2)\n")), Said(r));
    QVERIFY2(r.out.contains(QStringLiteral("  drift        0.005 °C\n")), Said(r));
    QVERIFY2(r.out.contains(QStringLiteral("  due          %1\n").arg(Ahead)), Said(r));

    // Added again: refused, the register as it was.
    r = Ctl(Add(bench, "REF-07", Ahead, {"--certificate", "DKD-3310/27"}), bench.env());
    QVERIFY2(r.exitCode == 2, Said(r));
    // The certificate named is the one registered, DKD-2291/26, not the DKD-3310/27 just given, so
    // the user sees what --replace would overwrite.
    QVERIFY2(r.err.contains(QStringLiteral("REF-07 is registered already (certificate DKD-2291/26, due %1): give "
                                           "--replace to change it")
                                .arg(Ahead)),
             Said(r));
    QCOMPARE(Ctl(Refs(bench, {"show", "REF-07", "--json"}), bench.env()).json().object(), shown);
    // In another case: the one meant is named.
    r = Ctl(Add(bench, "ref-07", Ahead), bench.env());
    // Identifiers that differ only in case can't both be registered, yet a lookup wants the exact
    // spelling: ref-07 is refused by add and isn't found by show, and both name REF-07.
    QVERIFY2(r.exitCode == 2, Said(r));
    QVERIFY2(r.err.contains(QStringLiteral("ref-07 is registered already as REF-07: give its identifier as "
                                           "registered")),
             Said(r));
    r = Ctl(Refs(bench, {"show", "ref-07"}), bench.env());
    QVERIFY2(r.exitCode == 2, Said(r));
    QVERIFY2(r.err.contains(QStringLiteral("no reference ref-07 in "))
                 && r.err.contains(QStringLiteral("; did you "
                                                  "mean REF-07?")),
             Said(r));

    // Replaced: every field as given now, when it was added kept.
    r = Ctl(Add(bench, "REF-07", Ahead, {"--certificate", "DKD-3310/27", "--replace"}), bench.env());
    QVERIFY2(r.exitCode == 0, Said(r));
    QVERIFY2(r.err.contains(QStringLiteral("reference REF-07 replaced in ")), Said(r));
    shown = Ctl(Refs(bench, {"show", "REF-07", "--json"}), bench.env()).json().object();
    QCOMPARE(shown[QLatin1String("certificate")].toString(), QStringLiteral("DKD-3310/27"));
    // Replacing does not merge: the drift of 0.005 from the first add is gone because this one
    // gave none.
    QVERIFY(shown[QLatin1String("drift")].isNull());
    QCOMPARE(shown[QLatin1String("added")].toString(), added);
    // Times in the same ISO form sort as text in the order of time. Equal is allowed, since both
    // may fall in one millisecond; a missing field reads as empty and fails.
    QVERIFY(shown[QLatin1String("changed")].toString() >= added);
}

void TestCtlReferences::refused_data()
{
    QTest::addColumn<QStringList>("args"); // after add REF-9 with every field, or instead of it
    // True when args is the whole subcommand, given to Refs(); false when it alters a complete add
    // through Add().
    QTest::addColumn<bool>("instead");
    QTest::addColumn<int>("status");
    // A part of the message is enough, so a text can stop short of what varies, such as the
    // store's name after "in ".
    QTest::addColumn<QString>("said");
    QTest::newRow("show: an unknown identifier")
        << QStringList{"show", "REF-08"} << true << 2 << "no reference REF-08 in ";
    QTest::newRow("show: no identifier") << QStringList{"show"} << true << 2 << "references show: id is missing";
    // Spelled out in full because Add() can replace or append options but not take one away.
    QTest::newRow("add: no model") << QStringList{"add", "REF-9", "--make", "H",   "--serial", "1",     "--certificate",
                                                  "C",   "--u",   "0.1",    "--k", "2",        "--due", "2030-01-01"}
                                   << true << 2 << "--model is required";
    QTest::newRow("add: a due date not a date")
        << QStringList{"--due", "2030-13-01"} << false << 2 << "--due takes a date, YYYY-MM-DD";
    // Zero is the edge here: U and k must be above it, while a drift may be 0, so the drift row
    // below has to go negative.
    QTest::newRow("add: U of 0") << QStringList{"--u", "0"} << false << 2 << "expanded uncertainty is °C above 0";
    QTest::newRow("add: k below 0") << QStringList{"--k", "-1"} << false << 2 << "coverage factor k is above 0";
    QTest::newRow("add: drift below 0") << QStringList{"--drift", "-0.1"} << false << 2 << "drift is °C from 0";
    QTest::newRow("add: an empty serial") << QStringList{"--serial", ""} << false << 2 << "serial is 1 to";
    // The hex escape ends at the bracket, which is no hex digit, so the value holds one ESC
    // character followed by plain text.
    QTest::newRow("add: an escape in the make")
        << QStringList{"--make", "H\x1b[2J"} << false << 2 << "make is 1 to 200 characters without control";
    QTest::newRow("add: --json") << QStringList{"--json"} << false << 2 << "--json is for references list and show";
}

// Each refused with its reason, nothing registered.
void TestCtlReferences::refused()
{
    QFETCH(QStringList, args);
    QFETCH(bool, instead);
    QFETCH(int, status);
    QFETCH(QString, said);
    TestBench bench;
    // The store has to exist before the command runs: a store file that isn't there gives exit 1
    // for show, which would hide the refusal meant here.
    QVERIFY(bench.records().empty()); // the store made, empty
    const CtlRun r = Ctl(instead ? Refs(bench, args) : Add(bench, "REF-9", "2030-01-01", args), bench.env());
    QVERIFY2(r.exitCode == status, Said(r));
    QVERIFY2(r.err.contains(said), Said(r));
    const CtlRun listed = Ctl(Refs(bench, {"list", "--json"}), bench.env());
    QVERIFY2(listed.exitCode == 0, Said(listed));
    // This holds for the show rows too, which must not add anything by looking.
    QCOMPARE(listed.json().array(), QJsonArray());
}

// Name, certificate, U, k, drift and due come from the register; the record
// keeps them, and a later change of the register changes neither the record
// nor its certificate.
void TestCtlReferences::calibrateTakesTheRegisteredReference()
{
    TestBench bench;
    CtlRun r = Ctl(Add(bench, "REF-07", Ahead, {"--drift", "0.005"}), bench.env());
    QVERIFY2(r.exitCode == 0, Said(r));
    ModuleSimulator sim;
    QVERIFY2(sim.start(Steady), qPrintable(sim.error()));
    r = Ctl(Calibrate(bench, {"--reference", "25", "--reference-id", "REF-07"}), bench.env({sim.linkPath()}), 60000);
    QVERIFY2(r.exitCode == 0 && r.out.startsWith(QLatin1String("PASS CH1 pass")), Said(r));
    std::vector<Record> kept = bench.records();
    QCOMPARE(kept.size(), size_t(1));
    // The name is put together from identifier, make, model and serial. The flag for an allowed
    // expiry is expected even for a reference in date, as false.
    const QJsonObject expected{{"id", "REF-07"},          {"name", "REF-07 (Hartmann T-900, S/N A1234)"},
                               {"make", "Hartmann"},      {"model", "T-900"},
                               {"serial", "A1234"},       {"certificate", "DKD-2291/26"},
                               {"expanded", 0.015},       {"k", 2.0},
                               {"drift", 0.005},          {"due", Ahead},
                               {"expired_allowed", false}};
    QJsonObject ref = ReferenceKept(kept[0]);
    // The time can't be known beforehand, so it is taken out and checked only for being a date and
    // time. What is left must equal expected exactly, and an extra field would fail as well.
    const QString changed = ref.take(QLatin1String("registered_changed")).toString();
    QVERIFY2(QDateTime::fromString(changed, Qt::ISODateWithMs).isValid(), qPrintable(changed));
    QCOMPARE(ref, expected);

    // The identifier stays the same while certificate and U change, so a record that only pointed
    // to the register would now show the new values.
    r = Ctl(Add(bench, "REF-07", Ahead, {"--certificate", "DKD-3310/27", "--u", "0.05", "--replace"}), bench.env());
    QVERIFY2(r.exitCode == 0, Said(r));
    kept = bench.records();
    ref = ReferenceKept(kept.at(0));
    ref.remove(QLatin1String("registered_changed"));
    QCOMPARE(ref, expected);
    // The checks on the record have run by now; skipping leaves out only the reading of the PDF.
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        QSKIP("poppler-utils is not installed (scripts/install-deps.sh): the certificate is not read back");
    const QString pdf = bench.path(QStringLiteral("certificate.pdf"));
    r = Ctl({"records", "--records", bench.store(), "show", kept[0].uuid.toString(QUuid::WithoutBraces), "--pdf", pdf,
             "--lang", "en"},
            bench.env());
    QVERIFY2(r.exitCode == 0, Said(r));
    // The dash sends the text to standard output, and simplified() turns line breaks and runs of
    // spaces into single spaces, so a name wrapped on the page is still found.
    const QString text = RunProcess(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).out.simplified();
    QVERIFY2(text.contains(QLatin1String("REF-07 (Hartmann T-900, S/N A1234)")), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("DKD-2291/26")), qPrintable(text));
    QVERIFY2(!text.contains(QLatin1String("DKD-3310/27")), qPrintable(text));
}

// Past its due date: refused before the module is touched, unless allowed,
// which the record says; with --points the register's U makes the budget.
void TestCtlReferences::anExpiredRegisteredReferenceIsRefusedUnlessAllowed()
{
    TestBench bench;
    // U is set to 0.1 in place of Add()'s 0.015, which gives the budget below a value of its own
    // to look for.
    CtlRun r = Ctl(Add(bench, "CAL-1", Past, {"--u", "0.1"}), bench.env());
    QVERIFY2(r.exitCode == 0, Said(r));
    r = Ctl(Calibrate(bench, {"--reference", "25", "--reference-id", "CAL-1"}),
            bench.env({bench.path(QStringLiteral("no-such-port"))}));
    // Exit 1, not the 2 of bad usage: the command is well formed, but the reference can't be used
    // as it stands. The port doesn't exist, so a message about the due date shows that this check
    // comes first.
    QVERIFY2(r.exitCode == 1, Said(r));
    QVERIFY2(r.err.contains(QStringLiteral("the reference CAL-1's calibration was due on %1: calibrate it first, or "
                                           "give --allow-expired")
                                .arg(Past)),
             Said(r));
    QVERIFY(bench.records().empty());

    ModuleSimulator sim;
    QVERIFY2(sim.start(Steady), qPrintable(sim.error()));
    r = Ctl(Calibrate(bench,
                      {"--points", "25", "--no-prompt", "--reference-id", "CAL-1", "--allow-expired",
                       "--settle-timeout", "20"}),
            bench.env({sim.linkPath()}), 60000);
    QVERIFY2(r.exitCode == 0 && r.out.startsWith(QLatin1String("PASS CH1 pass")), Said(r));
    const std::vector<Record> kept = bench.records();
    QCOMPARE(kept.size(), size_t(1));
    const QJsonObject ref = ReferenceKept(kept[0]);
    QCOMPARE(ref[QLatin1String("id")].toString(), QStringLiteral("CAL-1"));
    QCOMPARE(ref[QLatin1String("due")].toString(), Past);
    QCOMPARE(ref[QLatin1String("expired_allowed")].toBool(), true);
    QCOMPARE(ref[QLatin1String("expanded")].toDouble(), 0.1);
    // The point's budget holds the register's U/k.
    const QJsonObject point = kept[0].calibration[QLatin1String("channels")][0][QLatin1String("points")][0].toObject();
    const QJsonObject budget = point[QLatin1String("uncertainty")].toObject();
    // U = 0.1 with k = 2 gives 0.1 / 2 = 0.05. A missing channel, point or field reads as 0 and
    // fails.
    QVERIFY2(std::abs(budget[QLatin1String("reference")].toDouble() - 0.05) < 1e-6,
             QJsonDocument(point).toJson().constData());

    // The certificate says so, in either language.
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        QSKIP("poppler-utils is not installed (scripts/install-deps.sh): the certificate is not read back");
    // Each text takes the due date at %1, so the mark must stand right beside the date it
    // explains.
    const std::pair<const char *, QString> pages[] = {{"zh", QStringLiteral("%1 (已过期, 经允许使用)")},
                                                      {"en", QStringLiteral("%1 (past due, used by request)")}};
    for (const auto &[language, said] : pages) {
        const QString pdf = bench.path(QStringLiteral("certificate-%1.pdf").arg(QLatin1String(language)));
        r = Ctl({"records", "--records", bench.store(), "show", kept[0].uuid.toString(QUuid::WithoutBraces), "--pdf",
                 pdf, "--lang", language},
                bench.env());
        QVERIFY2(r.exitCode == 0, Said(r));
        // A text wraps where the page's column ends.
        const QString text = RunProcess(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).out.simplified();
        QVERIFY2(text.contains(said.arg(Past)), qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("CAL-1 (Hartmann T-900, S/N A1234)")), qPrintable(text));
    }
}

void TestCtlReferences::calibrateRefusesAnUnknownOrDoubledReference_data()
{
    QTest::addColumn<QStringList>("more");
    QTest::addColumn<QString>("said");
    QTest::newRow("unknown") << QStringList{"--reference-id", "REF-08"} << "no reference REF-08 in ";
    QTest::newRow("in another case") << QStringList{"--reference-id", "ref-07"} << "; did you mean REF-07?";
    // REF-07 is registered and in date, so the option given twice over is the only reason left to
    // refuse.
    QTest::newRow("with its certificate by hand")
        << QStringList{"--reference-id", "REF-07", "--reference-cert", "C-9"}
        << "--reference-id takes the reference from the register: leave out --reference-cert";
    QTest::newRow("with its U by hand") << QStringList{"--reference-id", "REF-07", "--reference-u", "0.1"}
                                        << "leave out --reference-u";
}

// Bad usage (2), said before the line is opened; no record kept.
void TestCtlReferences::calibrateRefusesAnUnknownOrDoubledReference()
{
    QFETCH(QStringList, more);
    QFETCH(QString, said);
    TestBench bench;
    QVERIFY2(Ctl(Add(bench, "REF-07", Ahead), bench.env()).exitCode == 0, "the reference was not added");
    // The port doesn't exist, so the expected message can only come if the arguments and the
    // register are checked before the line is opened.
    const CtlRun r = Ctl(Calibrate(bench, QStringList{"--reference", "25"} + more),
                         bench.env({bench.path(QStringLiteral("no-such-port"))}));
    QVERIFY2(r.exitCode == 2, Said(r));
    QVERIFY2(r.err.contains(said), Said(r));
    QVERIFY(bench.records().empty());
}

// The register cannot be read (a server that is not there, a file that is
// not): the calibration does not start (exit 1), and looking makes no store.
void TestCtlReferences::aStoreThatIsNotThereNamesNoReference()
{
    TestBench bench;
    const QProcessEnvironment noPort = bench.env({bench.path(QStringLiteral("no-such-port"))});
    // The arguments are written out because Calibrate() would name the bench's own store. Nothing
    // is expected to listen on that local port, so the server can't be reached.
    CtlRun away = Ctl({"calibrate", "--channel", "1", "--reference", "25", "--reference-id", "REF-07", "--records",
                       "postgresql://bench@127.0.0.1:1/records"},
                      noPort);
    QVERIFY2(away.exitCode == 1, Said(away));
    QVERIFY2(away.err.contains(QStringLiteral("the reference REF-07 cannot be looked up")), Said(away));
    // The bench's own store must stay empty: a failed lookup doesn't fall back to it.
    QVERIFY(bench.records().empty());
    // Only a path is made here; the file must not exist before the commands run.
    const QString missing = bench.path(QStringLiteral("elsewhere.sqlite"));
    CtlRun r = Ctl(
        {"calibrate", "--channel", "1", "--reference", "25", "--reference-id", "REF-07", "--records", missing}, noPort);
    QVERIFY2(r.exitCode == 1, Said(r));
    QVERIFY2(r.err.contains(QStringLiteral("the reference REF-07 cannot be looked up; check --records")), Said(r));
    r = Ctl({"references", "show", "REF-07", "--records", missing}, bench.env());
    // Exit 1 because the store is missing; an unknown identifier in a store that exists gives 2.
    QVERIFY2(r.exitCode == 1, Said(r));
    QVERIFY2(r.err.contains(missing), Said(r));
    // SQLite normally creates a missing file when it opens one, so this needs a deliberate check
    // or mode. Standing last, it covers both the calibration and show.
    QVERIFY(!QFileInfo::exists(missing));
}

// The test needs no display, as this main makes a QCoreApplication. The .moc file is included
// because the Q_OBJECT class is declared in a source file, not a header.
QTEST_GUILESS_MAIN(TestCtlReferences)
#include "tst_ctl_references.moc"
