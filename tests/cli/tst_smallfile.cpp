// Files a user names, read whole: a regular file of a bounded size is
// taken, anything else refused with its reason, on the system it runs on.

#include "smallfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Runs kd::ReadSmallFile on real files and checks both its optional result and the message it
// leaves through the pointer. Qt Test calls each _data slot before the test of the same name,
// which then runs once per row. The files are made by write() in one temporary folder that the
// tests share, and none relies on a file left by another.
class TestSmallFile : public QObject
{
    Q_OBJECT
private slots:
    void readsAFileWhole_data();
    void readsAFileWhole();
    void refuses_data();
    void refuses();
    void aMissingFileSaysWhy();

private:
    QTemporaryDir m_dir;
    // Gives back the full path, or an empty string if the open or the write fails. The file closes
    // as f goes out of scope, so the bytes are flushed before a test reads them.
    QString write(const QString &name, const QByteArray &bytes)
    {
        QFile f(m_dir.filePath(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return {};
        return f.fileName();
    }
};

void TestSmallFile::readsAFileWhole_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("a recipe") << QByteArray("{\"settings\": {\"type\": {\"1\": \"PT100\"}}}\r\n");
    // Holds 0, CR, LF and 0x1A among its 256 values, so a read that stops at a NUL or translates
    // line ends would show.
    QTest::newRow("binary, every byte") << [] {
        QByteArray b;
        for (int i = 0; i < 256; ++i)
            b += char(i);
        return b;
    }();
    QTest::newRow("the largest taken") << QByteArray(int(kd::MaxSmallFileBytes), 'x');
}

void TestSmallFile::readsAFileWhole()
{
    QFETCH(QByteArray, bytes);
    const QString path = write(QStringLiteral("file.json"), bytes);
    QVERIFY(!path.isEmpty());
    QString why;
    const std::optional<QByteArray> got = kd::ReadSmallFile(path, &why);
    // Returns from the test when there is no value, so the dereferences below are not reached with
    // an empty optional.
    QVERIFY2(got, qPrintable(why));
    QCOMPARE(got->size(), bytes.size());
    QCOMPARE(*got, bytes);
}

void TestSmallFile::refuses_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("why");
    QVERIFY(m_dir.isValid());
    QTest::newRow("a folder") << m_dir.path() << QStringLiteral("a folder, not a file");
    // One past the limit: 1048576 + 1 = 1048577, the count the message must open with.
    QTest::newRow("a byte too large") << write(QStringLiteral("large"), QByteArray(int(kd::MaxSmallFileBytes) + 1, 'x'))
                                      << QStringLiteral("1048577 bytes is too large");
    // A device is refused by what it is, before it is opened.
#ifdef Q_OS_WIN
    QTest::newRow("NUL") << QStringLiteral("NUL") << QStringLiteral("a device, not a file");
    QTest::newRow("a COM port") << QStringLiteral("COM1") << QStringLiteral("a device, not a file");
    // Windows reserves the name in any folder, in either case and with an extension.
    QTest::newRow("a COM port in a folder") << m_dir.filePath(QStringLiteral("com2.txt"))
                                            << QStringLiteral("a device, not a file");
    QTest::newRow("the device namespace") << QStringLiteral("\\\\.\\COM1") << QStringLiteral("a device, not a file");
#else
    QTest::newRow("/dev/null") << QStringLiteral("/dev/null") << QStringLiteral("a device, not a file");
#endif
}

void TestSmallFile::refuses()
{
    QFETCH(QString, path);
    QFETCH(QString, why);
    QString said;
    QVERIFY(!kd::ReadSmallFile(path, &said));
    // Only the start is compared, since the advice checked next follows the reason.
    QVERIFY2(said.startsWith(why), qPrintable(said));
    QVERIFY2(said.contains(QLatin1String("give a regular file of at most 1 MiB")), qPrintable(said));
}

void TestSmallFile::aMissingFileSaysWhy()
{
    QString why;
    QVERIFY(!kd::ReadSmallFile(m_dir.filePath(QStringLiteral("none.json")), &why));
    QVERIFY(!why.isEmpty());
    // The advice that refuses() demands must be absent here: nothing exists at this path to be of
    // the wrong kind.
    QVERIFY2(!why.contains(QLatin1String("regular file")), qPrintable(why));
}

QTEST_GUILESS_MAIN(TestSmallFile)
#include "tst_smallfile.moc"
