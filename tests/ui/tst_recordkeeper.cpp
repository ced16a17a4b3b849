// The window's record keeping: into the store; into the spool, complete,
// when the store is away; nowhere, said, when the spool's disk is full too;
// and off the GUI thread, the event loop running meanwhile.
#include "live/smalldisk.h"
#include "recordkeeper.h"
#include "recordstore.h"
#include "spool.h"

#include <QSignalSpy>
#include <QtTest>

using namespace kd;

namespace {
// A server nobody listens at: the store is away at once.
const QString AwayStore = QStringLiteral("postgresql://bench@127.0.0.1:1/records?connect_timeout=2");

// The module number is a fixed value that storeAwayIntoTheSpool looks for again after the record
// has been read back from the spool.
records::Record Sample()
{
    records::Record r = records::Record::begin();
    r.operatorName = QStringLiteral("bench");
    r.moduleId = 4660;
    r.result = records::Result::Pass;
    return r;
}

// Opens the store afresh for reading, so the answer comes from what was written and not from the
// Keeper's own report. A store that won't open counts as "not there".
bool InStore(const QString &where, const QUuid &uuid)
{
    QString error;
    const auto store = records::RecordStore::open(where, &error, records::RecordStore::Access::Read);
    if (!store)
        return false;
    records::Query q;
    q.uuid = uuid;
    const auto found = store->query(q, &error);
    // Exactly one match: a record stored twice fails the test just as a missing one does.
    return found && found->size() == 1;
}
} // namespace

class TestRecordKeeper : public QObject
{
    Q_OBJECT
private slots:
    void intoTheStore();
    void storeAwayIntoTheSpool();
    void spoolFullTooKeepsNothing();
    void offTheGuiThread();
};

void TestRecordKeeper::intoTheStore()
{
    QTemporaryDir dir;
    const QString store = dir.filePath("records.sqlite");
    const records::Record r = Sample();
    const records::Kept k = records::Keeper(store, dir.filePath("spool")).keep(r);
    QCOMPARE(k.where, records::Kept::Where::Store);
    QCOMPARE(k.place, store);
    QVERIFY(InStore(store, r.uuid));
    QCOMPARE(records::Spool(dir.filePath("spool")).waiting(), 0);
}

void TestRecordKeeper::storeAwayIntoTheSpool()
{
    QTemporaryDir dir;
    const records::Record r = Sample();
    const records::Kept k = records::Keeper(AwayStore, dir.filePath("spool")).keep(r);
    QCOMPARE(k.where, records::Kept::Where::Spool);
    QCOMPARE(k.place, dir.filePath("spool"));
    QVERIFY(!k.storeWhy.isEmpty());
    const std::vector<records::Record> pending = records::Spool(dir.filePath("spool")).pending();
    // QCOMPARE leaves the test function on a mismatch, so pending[0] below is not reached with an
    // empty list.
    QCOMPARE(pending.size(), size_t(1));
    QCOMPARE(pending[0].uuid, r.uuid);
    QCOMPARE(pending[0].moduleId, 4660);
}

void TestRecordKeeper::spoolFullTooKeepsNothing()
{
    SmallDisk disk;
    if (!disk.mounted())
        QSKIP("cannot mount a small tmpfs here (needs root)");
    // The directory has to exist before the disk is filled, so that the lack of room hits the
    // record and not the making of its directory.
    QVERIFY(QDir().mkpath(disk.filePath("spool")));
    QVERIFY(disk.fill());
    const records::Kept k = records::Keeper(AwayStore, disk.filePath("spool")).keep(Sample());
    QCOMPARE(k.where, records::Kept::Where::Nowhere);
    QVERIFY2(!k.storeWhy.isEmpty(), "why not the store");
    QVERIFY2(k.spoolWhy.contains(QStringLiteral("No space left on device"), Qt::CaseInsensitive), qPrintable(k.spoolWhy));
    // Nothing half written is left to be synced.
    disk.free();
    // Counted through a new Spool on the same directory, once there is room again.
    QCOMPARE(records::Spool(disk.filePath("spool")).waiting(), 0);
}

void TestRecordKeeper::offTheGuiThread()
{
    QTemporaryDir dir;
    RecordKeeper keeper;
    // The spy is connected before keep() starts, or an early signal could be missed.
    QSignalSpy kept(&keeper, &RecordKeeper::kept);
    const records::Record r = Sample();
    QVERIFY(keeper.keep(r, AwayStore, dir.filePath("spool")));
    QVERIFY(keeper.busy());
    // A second record is refused while the first is still under way.
    QVERIFY(!keeper.keep(Sample(), AwayStore, dir.filePath("spool")));
    // The event loop runs while the store is tried.
    int turns = 0;
    // The 10 s limit leaves ample room for the store's 2 s connect timeout.
    QVERIFY(QTest::qWaitFor(
        [&] {
            ++turns;
            return kept.size() == 1;
        },
        10000));
    // qWaitFor tests the condition once before it handles events. Had keep() done the work itself
    // and signalled before returning, the wait would end with turns at 1.
    QVERIFY(turns > 1);
    QCOMPARE(kept[0][0].value<records::Kept>().where, records::Kept::Where::Spool);
    QVERIFY(!keeper.busy());
    QCOMPARE(records::Spool(dir.filePath("spool")).pending().at(0).uuid, r.uuid);
}

// A QCoreApplication is enough for the event loop, so no display is needed.
QTEST_GUILESS_MAIN(TestRecordKeeper)
#include "tst_recordkeeper.moc"
