#pragma once
// A line's character framing: data bits, parity and stop bits, with its one
// text form ("8N1") and the conversions between the parity encodings in use:
// the letter ('N', 'O', 'E'), the module's parity code (its order: none,
// odd, even), and the words of options and JSON ("none", "odd", "even").

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace kd {

struct LineFraming
{
    char parity = 'N'; // 'N', 'O', 'E'
    int stopBits = 1;  // 1 or 2 on a PC line
    int dataBits = 8;

    bool hasParity() const { return parity != 'N'; }
    bool operator==(const LineFraming &o) const
    {
        return parity == o.parity && stopBits == o.stopBits && dataBits == o.dataBits;
    }
};

// The parity letters in the order of the module's parity codes.
constexpr std::array<char, 3> ParityLetters{'N', 'O', 'E'};

// "8N1". The parts as text, for what the module says ("8E1.5").
QString FramingText(const LineFraming &f);
QString FramingText(int dataBits, const QString &parity, const QString &stopBits);
// "8N1", "8E2": a framing a PC line runs; nullopt for anything else.
std::optional<LineFraming> ParseFraming(const QString &text);

// The letter of a module parity code, 0 for a code the module lacks.
char ParityLetterOfCode(int code);
// The module's parity code of a letter, -1 for none of N, O, E.
int ParityCodeOf(char letter);
// "none", "odd", "even" (a letter it lacks gives an empty text).
QString ParityWord(char letter);
// A letter from a word or a letter in either case ("none", "N", "Even");
// 0 for anything else.
char ParityFromText(const QString &text);

} // namespace kd
