// Frame text and CRC. The input is read twice: as text (UTF-8) for the
// reader, and as bytes for the writer and the CRC.
#include "check.h"
#include "frametext.h"

#include <QStringList>

namespace {

bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

QString trimmedSpaces(QString s)
{
    while (s.startsWith(QLatin1Char(' ')))
        s.remove(0, 1);
    while (s.endsWith(QLatin1Char(' ')))
        s.chop(1);
    return s;
}

// Any text under any delimiter: accepted exactly when every piece is one
// byte in hex, and then each byte is its piece.
void readerAgreesWithPieces(const QString &text, const QString &delimiter)
{
    bool ok = true;
    const QByteArray out = kd::GetByteArrForHexString(text, delimiter, &ok);
    const QStringList pieces = trimmedSpaces(text).split(delimiter);
    bool wellFormed = true;
    for (const QString &p : pieces) {
        bool number = !p.isEmpty();
        for (QChar c : p)
            number = number && isHexDigit(c);
        bool fits = false;
        wellFormed = wellFormed && number && p.toUInt(&fits, 16) <= 0xFF && fits;
    }
    FUZZ_CHECK(ok == wellFormed);
    if (!ok) {
        FUZZ_CHECK(out.isEmpty());
        return;
    }
    FUZZ_CHECK(out.size() == pieces.size());
    for (qsizetype i = 0; i < out.size(); ++i)
        FUZZ_CHECK(uint8_t(out.at(i)) == pieces.at(i).toUInt(nullptr, 16));
    // Written out again, it reads back to the same bytes; a text already in
    // the written form (two digits, single spaces) comes back as itself.
    const QString again = kd::GetHEXString(out);
    FUZZ_CHECK(kd::GetByteArrForHexString(again, QStringLiteral(" ")) == out);
    bool twoDigits = delimiter == QLatin1String(" ");
    for (const QString &p : pieces)
        twoDigits = twoDigits && p.size() == 2;
    if (twoDigits)
        FUZZ_CHECK(again == trimmedSpaces(text).toUpper());
}

void writerRoundTrips(const QByteArray &bytes)
{
    const QString text = kd::GetHEXString(bytes);
    FUZZ_CHECK(text.size() == (bytes.isEmpty() ? 0 : 3 * bytes.size() - 1));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        FUZZ_CHECK(i % 3 == 2 ? c == QLatin1Char(' ') : (isHexDigit(c) && !c.isLower()));
    }
    bool ok = false;
    const QByteArray back = kd::GetByteArrForHexString(text, QStringLiteral(" "), &ok);
    FUZZ_CHECK(ok == !bytes.isEmpty());
    FUZZ_CHECK(back == bytes);
    // Lower case, outer spaces and another delimiter read the same.
    const QString other =
        QStringLiteral("  ") + text.toLower().replace(QLatin1Char(' '), QStringLiteral(", ")) + QStringLiteral(" ");
    FUZZ_CHECK(kd::GetByteArrForHexString(other, QStringLiteral(", ")) == bytes);
}

// A frame with its CRC appended passes the check; any one bit flipped in it
// does not (CRC-16 catches every single-bit error).
void crcCatchesFlips(const QByteArray &bytes)
{
    if (bytes.size() > 1000)
        return;
    QByteArray frame = bytes;
    const uint16_t crc = kd::Crc16(frame);
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    const auto n = int16_t(frame.size());
    FUZZ_CHECK(kd::CheckCRC(frame, n) == (n >= 3));
    if (n < 3)
        return;
    for (int16_t i = 0; i < n; ++i) {
        const int bit = (uint8_t(bytes.isEmpty() ? 0 : bytes.at(i % bytes.size())) + i) % 8;
        QByteArray flipped = frame;
        flipped[i] = char(flipped.at(i) ^ (1 << bit));
        FUZZ_CHECK(!kd::CheckCRC(flipped, n));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzz::bytesOf(data, size);
    const QString text = QString::fromUtf8(bytes);
    for (const char *d : {" ", ",", "  ", "-"})
        readerAgreesWithPieces(text, QString::fromLatin1(d));
    bool ok = true;
    FUZZ_CHECK(kd::GetByteArrForHexString(text, QString(), &ok).isEmpty() && !ok);
    writerRoundTrips(bytes);
    crcCatchesFlips(bytes);
    return 0;
}
