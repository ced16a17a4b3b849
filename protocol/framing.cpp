/*
 * Converts line framing to and from text, and parity between letter, code and word. A parity code
 * is simply an index into ParityLetters, and ParityWords runs parallel to it, so the two arrays
 * must keep the same order and length.
 */
#include "framing.h"

#include <QRegularExpression>

namespace kd {

namespace {
constexpr std::array<const char *, 3> ParityWords{"none", "odd", "even"};
}

QString FramingText(int dataBits, const QString &parity, const QString &stopBits)
{
    return QString::number(dataBits) + parity + stopBits;
}

QString FramingText(const LineFraming &f)
{
    return FramingText(f.dataBits, QString(QLatin1Char(f.parity)), QString::number(f.stopBits));
}

std::optional<LineFraming> ParseFraming(const QString &text)
{
    // Upper-casing first lets "8e1" through. The anchors reject longer forms such as "8E1.5",
    // which FramingText can produce but this does not read back.
    static const QRegularExpression form(QStringLiteral("^([5-8])([NOE])([12])$"));
    const QRegularExpressionMatch m = form.match(text.toUpper());
    if (!m.hasMatch())
        return std::nullopt;
    // The text runs data, parity, stop, but the struct's fields run parity, stop, data, hence
    // captures 2, 3, 1.
    return LineFraming{m.captured(2).at(0).toLatin1(), m.captured(3).toInt(), m.captured(1).toInt()};
}

char ParityLetterOfCode(int code)
{
    // The sign is tested before the cast, which would turn a negative code into a huge index.
    return code >= 0 && size_t(code) < ParityLetters.size() ? ParityLetters[size_t(code)] : 0;
}

int ParityCodeOf(char letter)
{
    for (size_t i = 0; i < ParityLetters.size(); ++i)
        if (ParityLetters[i] == letter)
            return int(i);
    return -1;
}

QString ParityWord(char letter)
{
    const int code = ParityCodeOf(letter);
    return code < 0 ? QString() : QString::fromLatin1(ParityWords[size_t(code)]);
}

char ParityFromText(const QString &text)
{
    const QString lower = text.toLower();
    for (size_t i = 0; i < ParityLetters.size(); ++i)
        if (lower == QLatin1String(ParityWords[i]) || lower == QString(QLatin1Char(ParityLetters[i])).toLower())
            return ParityLetters[i];
    return 0;
}

} // namespace kd
