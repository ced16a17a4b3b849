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
        QTest::newRow("06") << 0x06 << "从站设备忙 (06)"
                            << "slave device busy (06)"
                            << "slave device busy";
        QTest::newRow("0B, a gateway's") << 0x0B << "网关目标设备无响应 (0B)"
                                         << "gateway target device failed to respond (0B)"
                                         << "gateway target device failed to respond";
        // A code without a name is given in hex by both programs.
        QTest::newRow("41, no name") << 0x41 << "异常码 (41)"
                                     << "exception (41)"
                                     << "exception 41";
        QTest::newRow("1A, no name") << 0x1A << "异常码 (1A)"
                                     << "exception (1A)"
                                     << "exception 1A";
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
            QCOMPARE(ExceptionName(n.code),
                     QStringLiteral("%1 (%2)").arg(
                         ctl, QStringLiteral("%1").arg(n.code, 2, 16, QLatin1Char('0')).toUpper()));
        }
        // 01-06, 08, 0A and 0B: every code the Modbus tables define.
        QCOMPARE(codes.size(), 9);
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
