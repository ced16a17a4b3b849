// The CSV log and export, byte for byte: the '#' header, the rows with an
// empty cell for a missing value and the status, a row on disk as soon as it
// is appended, and a new file at each full hour.
#include "csvlog.h"
#include "support/livelog.h"
#include "live/samples.h"
#include "live/smalldisk.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QtTest>

using namespace kd;

namespace {
// The trailing Z in each text makes Qt read it as UTC, so the result is the same in whatever time
// zone the tests run.
qint64 utc(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toMSecsSinceEpoch();
}

// Each value here reappears in the text header() builds, so the two must be changed together.
// `resistance` asks for the four R columns between module-temperature and status; the '#' lines
// stay the same either way.
LogSource source(bool resistance = false)
{
    LogSource s;
    s.port = QStringLiteral("COM1 (/dev/ttyUSB0)");
    s.rate = 9600;
    s.framing = QStringLiteral("8N1");
    s.station = 1;
    s.intervalMs = 1000;
    s.resistance = resistance;
    s.identity.id = 4660;
    s.identity.types = {0x00, 0x01, 0x10, 0x99}; // the last is no type the module has
    return s;
}

// Seven '#' lines and the column line, eight in all: the full-disk test skips and counts by that
// number, so a line added here changes it there too. The three-argument arg() fills its places in
// one pass, so a '%' in an argument would not be taken for a place.
QString header(const char *start, const char *columns)
{
    return QStringLiteral("# kd7263-tool %1, live samples from %2\n"
                          "# port: COM1 (/dev/ttyUSB0)\n"
                          "# rate: 9600 8N1\n"
                          "# station: 1\n"
                          "# module id: 4660\n"
                          "# sensor types: CH1 PT100, CH2 PT1000, CH3 K, CH4 ?\n"
                          "# interval: 1000 ms\n"
                          "%3\n")
        .arg(QStringLiteral(KD_VERSION), QLatin1String(start), QLatin1String(columns));
}

const char Columns[] = "time,CH1,CH2,CH3,CH4,module-temperature,status";

// Opened without QIODevice::Text, so line endings are compared as they stand on disk. A failed
// open gives a text that matches no log, and the failed comparison then prints the path.
QString contents(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("(cannot read %1)").arg(path);
    return QString::fromUtf8(f.readAll());
}
} // namespace

// Qt Test runs the slots in the order declared and feeds rows() from rows_data(). Each test that
// writes files makes its own directory or disk, so none depends on what another left behind.
class TestCsvLog : public QObject
{
    Q_OBJECT
private slots:
    void rows_data();
    void rows();
    void headerAndRowsOnDiskAtOnce();
    void newFileEachHour();
    void unwritableFileSaysWhy();
    void exportWritesTheRing();
    void fullDiskLeavesNoHalfRowAndMarksTheGap();
    void removedFileIsMadeAfresh();
};

void TestCsvLog::rows_data()
{
    QTest::addColumn<Sample>("sample");
    QTest::addColumn<bool>("resistance");
    QTest::addColumn<QString>("row");
    const qint64 t = utc("2026-12-14T09:30:00.100Z");
    // Values are in tenths: 2355 becomes 235.5, and 0 is printed as 0.0, since only a missing
    // value leaves its cell empty.
    QTest::newRow("every value") << MakeSample(t, {250, -125, 0, 2355, 315}) << false
                                 << "2026-12-14T09:30:00.100Z,25.0,-12.5,0.0,235.5,31.5,ok";
    QTest::newRow("broken and disabled") << MakeSample(t, {250, kDisabled, kBroken, 235, 315}) << false
                                         << "2026-12-14T09:30:00.100Z,25.0,,,23.5,31.5,CH2 disabled; CH3 broken";
    // With all five values missing the status is one plain "no reply" rather than one entry per
    // channel. The five empty cells stay, so the row still has seven fields.
    QTest::newRow("no reply") << MakeSample(t, {kNone, kNone, kNone, kNone, kNone}) << false
                              << "2026-12-14T09:30:00.100Z,,,,,,no reply";
    // Only the module's value is missing here, so the status names it. The resistances 0 and 65535
    // are printed as numbers, not taken as marks for a missing value.
    Sample ohms = MakeSample(t, {250, 245, 260, 235, kNone});
    ohms.hasOhms = true;
    ohms.ohms = {1000, 1095, 0, 65535};
    QTest::newRow("resistance") << ohms << true
                                << "2026-12-14T09:30:00.100Z,25.0,24.5,26.0,23.5,,1000,1095,0,65535,module no reply";
    // The columns were asked for but the sample has no resistances: four empty cells keep status
    // in its column, and the status is still ok.
    QTest::newRow("resistance not answered") << MakeSample(t, {250, 245, 260, 235, 315}) << true
                                             << "2026-12-14T09:30:00.100Z,25.0,24.5,26.0,23.5,31.5,,,,,ok";
}

void TestCsvLog::rows()
{
    QFETCH(Sample, sample);
    QFETCH(bool, resistance);
    QFETCH(QString, row);
    QCOMPARE(Csv::Row(sample, resistance), row);
}

void TestCsvLog::headerAndRowsOnDiskAtOnce()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("log.csv");
    CsvLog log;
    QString error;
    QVERIFY2(log.open(path, source(), false, utc("2026-12-14T09:30:00.000Z"), &error), qPrintable(error));
    QCOMPARE(contents(path), header("2026-12-14T09:30:00.000Z", Columns));
    QVERIFY(log.append(MakeSample(utc("2026-12-14T09:30:00.100Z"), {250, 245, kBroken, 235, 315})));
    // Read by another reader while the log is still open: the row is there.
    QCOMPARE(contents(path),
             header("2026-12-14T09:30:00.000Z", Columns)
                 + "2026-12-14T09:30:00.100Z,25.0,24.5,,23.5,31.5,CH3 broken\n");
    QVERIFY(log.append(MakeSample(utc("2026-12-14T09:30:01.100Z"), {kNone, kNone, kNone, kNone, kNone})));
    // The leading newline in the expected text proves that the row starts a line of its own.
    QVERIFY(contents(path).endsWith("\n2026-12-14T09:30:01.100Z,,,,,,no reply\n"));
    QCOMPARE(log.fileName(), path);
}

void TestCsvLog::newFileEachHour()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("station.csv");
    CsvLog log;
    QString error;
    QVERIFY(log.open(path, source(), true, utc("2026-12-14T09:59:58.500Z"), &error));
    // With hourly files the given path only lends its stem and extension. The first name carries
    // the opening time cut to the second: 09:59:58.500 gives 095958.
    const QString first = dir.filePath("station-20261214T095958Z.csv");
    QCOMPARE(log.fileName(), first);
    // The times sit on both sides of the hour: 10:00:00.000 already belongs to the new file, while
    // 10:59:59.999 still goes into the same one.
    for (const char *t : {"2026-12-14T09:59:59.900Z", "2026-12-14T10:00:00.000Z", "2026-12-14T10:59:59.999Z",
                          "2026-12-14T11:00:00.001Z"})
        QVERIFY(log.append(MakeSample(utc(t), {250, 245, 260, 235, 315})));
    QCOMPARE(contents(first),
             header("2026-12-14T09:59:58.500Z", Columns) + "2026-12-14T09:59:59.900Z,25.0,24.5,26.0,23.5,31.5,ok\n");
    QCOMPARE(contents(dir.filePath("station-20261214T100000Z.csv")),
             header("2026-12-14T10:00:00.000Z", Columns) + "2026-12-14T10:00:00.000Z,25.0,24.5,26.0,23.5,31.5,ok\n"
                 + "2026-12-14T10:59:59.999Z,25.0,24.5,26.0,23.5,31.5,ok\n");
    // The name and header carry the full hour, 11:00:00.000, though the row that caused the change
    // came 1 ms later.
    QCOMPARE(contents(dir.filePath("station-20261214T110000Z.csv")),
             header("2026-12-14T11:00:00.000Z", Columns) + "2026-12-14T11:00:00.001Z,25.0,24.5,26.0,23.5,31.5,ok\n");
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 3);
    QVERIFY(!QFile::exists(path));
}

void TestCsvLog::unwritableFileSaysWhy()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("no-such-folder/log.csv");
    CsvLog log;
    QString error;
    QVERIFY(!log.open(path, source(), false, 0, &error));
    QVERIFY2(error.contains(path), qPrintable(error));
    QVERIFY(!log.isOpen());
    // A log that failed to open refuses rows with false; the caller may leave out the LogNews
    // argument.
    QVERIFY(!log.append(MakeSample(0, {1})));
}

void TestCsvLog::exportWritesTheRing()
{
    QTemporaryDir dir;
    SampleRing ring(10);
    ring.push(MakeSample(utc("2026-12-14T09:30:00.000Z"), {250, 245, 260, 235, 315}));
    Sample ohms = MakeSample(utc("2026-12-14T09:30:01.000Z"), {251, kDisabled, 260, 235, 315});
    ohms.hasOhms = true;
    ohms.ohms = {1, 2, 3, 4};
    ring.push(ohms);
    const QString path = dir.filePath("export.csv");
    QString error;
    QVERIFY2(ExportCsv(ring, source(true), path, &error), qPrintable(error));
    // The header takes its start from the oldest sample in the ring. The R columns follow the
    // source, not the samples, so the first row, which has no resistances, gets empty cells.
    QCOMPARE(contents(path),
             header("2026-12-14T09:30:00.000Z", "time,CH1,CH2,CH3,CH4,module-temperature,R1,R2,R3,R4,status")
                 + "2026-12-14T09:30:00.000Z,25.0,24.5,26.0,23.5,31.5,,,,,ok\n"
                 + "2026-12-14T09:30:01.000Z,25.1,,26.0,23.5,31.5,1,2,3,4,CH2 disabled\n");
    QVERIFY(!ExportCsv(ring, source(), dir.filePath("no-such-folder/export.csv"), &error));
    QVERIFY(!error.isEmpty());
}

void TestCsvLog::fullDiskLeavesNoHalfRowAndMarksTheGap()
{
    SmallDisk disk;
    if (!disk.mounted())
        QSKIP("cannot mount a tmpfs here (needs root): the full disk is not tried");
    const QString path = disk.filePath("log.csv");
    CsvLog log;
    QString error;
    QVERIFY2(log.open(path, source(), false, utc("2026-12-14T09:30:00.000Z"), &error), qPrintable(error));
    // Filled only after open(), so that the header is already on disk and just the rows meet the
    // full disk.
    QVERIFY(disk.fill());
    // The rows fill what the file's last page still holds, then the disk says no.
    const qint64 t0 = utc("2026-12-14T09:30:00.100Z");
    int written = 0;
    int refused = 0;
    qint64 firstRefused = 0;
    qint64 lastRefused = 0;
    LogNews news;
    for (int i = 0; i < 400; ++i) {
        const qint64 t = t0 + i * 100;
        if (log.append(MakeSample(t, {250, -1999, kBroken, kDisabled, 32767}), &news)) {
            // Once one row is refused no later one may get in while the disk stays full, or the
            // gap would not be a single run.
            QCOMPARE(refused, 0);
            ++written;
            continue;
        }
        QCOMPARE(news.error, path + ": no space left on device");
        if (refused++ == 0)
            firstRefused = t;
        lastRefused = t;
    }
    QVERIFY(refused > 0);
    QVERIFY(log.isOpen());
    // Every sample in this test has the same values, so every whole row ends in this text and a
    // row cut short does not.
    const QString row = QStringLiteral(",25.0,-199.9,,,3276.7,CH3 broken; CH4 disabled");
    const auto wholeRows = [&](const QStringList &lines) {
        for (const QString &l : lines.mid(8))
            if (!l.startsWith(QLatin1Char('#')) && !l.endsWith(row))
                return false;
        return true;
    };
    // A refused row must leave nothing behind: the file still ends at a line end and holds just
    // the header and the rows append() accepted.
    QVERIFY(contents(path).endsWith('\n'));
    QCOMPARE(LinesOf(path).size(), 8 + written);
    QVERIFY(wholeRows(LinesOf(path)));
    // Room again: the next row comes after a line that says what is missing.
    disk.free();
    // The next time after the 400 tried: 400 steps of 100 ms after 09:30:00.100 is 09:30:40.100.
    const qint64 back = t0 + 400 * 100;
    QVERIFY(log.append(MakeSample(back, {250, -1999, kBroken, kDisabled, 32767}), &news));
    QCOMPARE(news.gapRows, refused);
    const QStringList lines = LinesOf(path);
    // Two lines more: the gap line, then the new row. The refused rows are counted in the gap line
    // but not written later.
    QCOMPARE(lines.size(), 8 + written + 2);
    QCOMPARE(lines[lines.size() - 2], QStringLiteral("# %1 rows not written, from %2 to %3: no space left on device")
                                          .arg(refused)
                                          .arg(Csv::Time(firstRefused), Csv::Time(lastRefused)));
    QCOMPARE(lines.last(), Csv::Time(back) + row);
    QVERIFY(wholeRows(lines));
}

void TestCsvLog::removedFileIsMadeAfresh()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("log.csv");
    CsvLog log;
    QString error;
    QVERIFY(log.open(path, source(), false, utc("2026-12-14T09:30:00.000Z"), &error));
    LogNews news;
    QVERIFY(log.append(MakeSample(utc("2026-12-14T09:30:00.100Z"), {250}), &news));
    QVERIFY(!news.reopened);
    QVERIFY(QFile::remove(path));
    // On Unix a removed file that is still open goes on taking writes without an error, so the log
    // has to notice that the path is gone.
    QVERIFY(log.append(MakeSample(utc("2026-12-14T09:30:01.100Z"), {251}), &news));
    QVERIFY(news.reopened);
    // The note comes before the header, whose start is the time of the first row written afresh.
    // CH1 has a value, so the other series are named one by one in the status.
    QCOMPARE(contents(path), "# 2026-12-14T09:30:01.100Z: the file was removed while being written; written afresh "
                             "from here\n"
                                 + header("2026-12-14T09:30:01.100Z", Columns)
                                 + "2026-12-14T09:30:01.100Z,25.1,,,,,CH2 no reply; CH3 no reply; CH4 no reply; "
                                   "module no reply\n");
    QVERIFY(log.append(MakeSample(utc("2026-12-14T09:30:02.100Z"), {252}), &news));
    // The same LogNews is passed again, so this also shows that append() clears the flag of the
    // call before.
    QVERIFY(!news.reopened);
    QVERIFY(contents(path).endsWith("\n2026-12-14T09:30:02.100Z,25.2,,,,,CH2 no reply; CH3 no reply; CH4 no reply; "
                                    "module no reply\n"));
}

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestCsvLog)
#include "tst_csvlog.moc"
