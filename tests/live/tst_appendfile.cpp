// A file grown by whole pieces, on the system it runs on: made or emptied,
// added to, its length, and whether the path still names the file written.

#include "appendfile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using kd::AppendFile;

namespace {
QByteArray Contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}
} // namespace

class TestAppendFile : public QObject
{
    Q_OBJECT
private slots:
    void replaceEmptiesAppendKeeps();
    void bytesGoAsTheyAre();
    void aMissingFolderIsAnError();
    void thePathNamesTheFileWritten();
};

void TestAppendFile::replaceEmptiesAppendKeeps()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    AppendFile f;
    QCOMPARE(f.open(path, AppendFile::Mode::Replace), 0);
    QVERIFY(f.isOpen());
    QCOMPARE(f.size(), 0);
    QCOMPARE(f.write("a,b\n"), 0);
    QCOMPARE(f.write("1,2\n"), 0);
    QCOMPARE(f.size(), 8);
    f.close();
    QVERIFY(!f.isOpen());
    QCOMPARE(f.open(path, AppendFile::Mode::Append), 0);
    QCOMPARE(f.size(), 8);
    QCOMPARE(f.write("3,4\n"), 0);
    f.close();
    QCOMPARE(Contents(path), QByteArray("a,b\n1,2\n3,4\n"));
    QCOMPARE(f.open(path, AppendFile::Mode::Replace), 0);
    QCOMPARE(f.size(), 0);
    f.close();
    QCOMPARE(Contents(path), QByteArray());
}

// No text mode anywhere: a capture's bytes stay as written.
void TestAppendFile::bytesGoAsTheyAre()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("capture.pcap"));
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes += char(i);
    bytes += "\r\n\n\x1a";
    AppendFile f;
    QCOMPARE(f.open(path, AppendFile::Mode::Replace), 0);
    QCOMPARE(f.write(bytes), 0);
    QCOMPARE(f.size(), bytes.size());
    f.close();
    QCOMPARE(Contents(path), bytes);
}

void TestAppendFile::aMissingFolderIsAnError()
{
    QTemporaryDir dir;
    AppendFile f;
    const int e = f.open(dir.filePath(QStringLiteral("none/log.csv")), AppendFile::Mode::Replace);
    QCOMPARE(e, ENOENT);
    QVERIFY(!f.isOpen());
    QVERIFY(!AppendFile::errorText(e).isEmpty());
}

// A file removed while it is written: where the system lets it go (POSIX)
// the path names it no more, and says so; where it does not (Windows keeps
// it while open) it stays, whole, at its path.
void TestAppendFile::thePathNamesTheFileWritten()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    AppendFile f;
    QCOMPARE(f.open(path, AppendFile::Mode::Replace), 0);
    QCOMPARE(f.write("row\n"), 0);
    QVERIFY(!f.replacedAt(path));
    const bool removed = QFile::remove(path);
    QCOMPARE(f.replacedAt(path), removed);
    QCOMPARE(QFile::exists(path), !removed);
    if (!removed)
        QCOMPARE(Contents(path), QByteArray("row\n"));
    // Another file put in its place is not the one written either.
    if (removed) {
        QFile other(path);
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.close();
        QVERIFY(f.replacedAt(path));
    }
}

QTEST_GUILESS_MAIN(TestAppendFile)
#include "tst_appendfile.moc"
