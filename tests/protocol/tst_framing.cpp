// A line's framing: its one text form and the parity encodings it converts.

#include "framing.h"

#include <QTest>

using namespace kd;

// The text puts data bits first, while LineFraming is filled as parity, stop bits, data bits:
// "7E1" is {'E', 1, 7}. Mixing up the two orders breaks the conversion.
class TestFraming : public QObject
{
    Q_OBJECT
private slots:
    void textRoundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<char>("parity");
        QTest::addColumn<int>("stopBits");
        QTest::addColumn<int>("dataBits");
        QTest::newRow("8N1") << "8N1" << 'N' << 1 << 8;
        QTest::newRow("8E1") << "8E1" << 'E' << 1 << 8;
        QTest::newRow("8O2") << "8O2" << 'O' << 2 << 8;
        QTest::newRow("7E1") << "7E1" << 'E' << 1 << 7;
    }
    void textRoundTrip()
    {
        QFETCH(QString, text);
        QFETCH(char, parity);
        QFETCH(int, stopBits);
        QFETCH(int, dataBits);
        const LineFraming f{parity, stopBits, dataBits};
        QCOMPARE(FramingText(f), text);
        QCOMPARE(ParseFraming(text), std::optional<LineFraming>(f));
        // Parsing ignores the case of the parity letter, so "8n1" equals "8N1"; FramingText writes
        // the upper-case form.
        QCOMPARE(ParseFraming(text.toLower()), std::optional<LineFraming>(f));
    }

    // The form is exactly three characters, with no trimming and no fractional stop bits. Each
    // text doubles as its row name, so a failure shows what was parsed.
    void notAFraming_data()
    {
        QTest::addColumn<QString>("text");
        for (const char *t : {"", "8N", "8N1.5", "9N1", "8X1", "8N3", " 8N1", "8 N 1"})
            QTest::newRow(t) << QString::fromLatin1(t);
    }
    void notAFraming()
    {
        QFETCH(QString, text);
        QCOMPARE(ParseFraming(text), std::nullopt);
    }

    // A LineFraming built without arguments must already be a usable setting.
    void defaultIs8N1() { QCOMPARE(FramingText(LineFraming{}), QStringLiteral("8N1")); }

    // Letter, the module's parity code, the option and JSON word: each
    // converts to the others, and nothing else passes.
    void parityEncodings_data()
    {
        // In the module's codes odd comes before even, so a code is not interchangeable with a
        // position in another parity list.
        QTest::addColumn<char>("letter");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("word");
        QTest::newRow("none") << 'N' << 0 << "none";
        QTest::newRow("odd") << 'O' << 1 << "odd";
        QTest::newRow("even") << 'E' << 2 << "even";
    }
    void parityEncodings()
    {
        QFETCH(char, letter);
        QFETCH(int, code);
        QFETCH(QString, word);
        QCOMPARE(ParityLetterOfCode(code), letter);
        QCOMPARE(ParityCodeOf(letter), code);
        QCOMPARE(ParityWord(letter), word);
        QCOMPARE(ParityFromText(word), letter);
        QCOMPARE(ParityFromText(word.toUpper()), letter);
        // The single letter is accepted as text too, in either case, beside the full word.
        QCOMPARE(ParityFromText(QString(QLatin1Char(letter))), letter);
        QCOMPARE(ParityFromText(QString(QLatin1Char(letter)).toLower()), letter);
    }
    // Failure has its own value in each direction: char(0) for a letter, -1 for a code, a null
    // string for a word. Code 0 cannot mean failure, because it is no parity.
    void parityOutsideTheEncodings()
    {
        QCOMPARE(ParityLetterOfCode(3), char(0));
        QCOMPARE(ParityLetterOfCode(-1), char(0));
        QCOMPARE(ParityCodeOf('M'), -1);
        QCOMPARE(ParityWord('M'), QString());
        // "no" shows that a shortened "none" is not accepted.
        for (const char *t : {"", "mark", "space", "no", "x"})
            QCOMPARE(ParityFromText(QString::fromLatin1(t)), char(0));
    }
};

QTEST_APPLESS_MAIN(TestFraming)
#include "tst_framing.moc"
