// A module's refusal is named alike by the window (in either language) and by
// kd7263ctl: both read the one table.

#include "exceptionnames.h"
#include "language.h"
#include "clientwords.h"
#include "operations.h"

#include <QCoreApplication>
#include <QTest>

using namespace kd;

class TestExceptionNames : public QObject
{
    Q_OBJECT
private slots:
    void sameNameInBothPrograms_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("window");  // the window in Chinese
        QTest::addColumn<QString>("english"); // the window in English, and kd7263ctl
        QTest::addColumn<QString>("ctl");
        QTest::newRow("01") << 0x01 << "非法功能 (01)" << "illegal function (01)" << "illegal function";
        QTest::newRow("02") << 0x02 << "非法数据地址 (02)" << "illegal data address (02)" << "illegal data address";
        QTest::newRow("03") << 0x03 << "非法数据值 (03)" << "illegal data value (03)" << "illegal data value";
        QTest::newRow("04") << 0x04 << "从站设备故障 (04)" << "slave device failure (04)" << "slave device failure";
        QTest::newRow("0B, no name") << 0x0B << "异常码 (0B)" << "exception (0B)" << "exception 11";
    }
    void sameNameInBothPrograms()
    {
        QFETCH(int, code);
        QFETCH(QString, window);
        QFETCH(QString, english);
        QFETCH(QString, ctl);
        QVERIFY(InstallLanguage(Language::Chinese));
        QCOMPARE(ExceptionName(uint8_t(code)), window);
        QVERIFY(InstallLanguage(Language::English));
        QCOMPARE(ExceptionName(uint8_t(code)), english);
        QCOMPARE(cli::ExceptionName(code), ctl);
        QVERIFY(InstallLanguage(Language::Chinese));
    }

    // Every row of the table: the window's English translation is the name
    // kd7263ctl prints, so the two cannot drift apart.
    void everyRowTranslatesToWhatCtlPrints()
    {
        QVERIFY(InstallLanguage(Language::English));
        QSet<int> codes;
        for (const ExceptionNames &n : ExceptionTable) {
            QVERIFY2(!codes.contains(n.code), qPrintable(QString::number(n.code)));
            codes.insert(n.code);
            QVERIFY(IsNamedException(n.code));
            const QString ctl = cli::ExceptionName(n.code);
            QCOMPARE(ctl, QString::fromLatin1(n.english));
            QCOMPARE(ExceptionName(n.code), QStringLiteral("%1 (%2)").arg(ctl).arg(n.code, 2, 16, QLatin1Char('0')));
        }
        QCOMPARE(codes.size(), 4);
        QVERIFY(InstallLanguage(Language::Chinese));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestExceptionNames t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_exceptionnames.moc"
