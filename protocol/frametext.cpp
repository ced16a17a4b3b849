/*
 * Converts between spaced hexadecimal text and bytes, and computes the frame checksum. Parsing is
 * all or nothing: the first bad piece discards what was gathered. CheckCRC and Crc16 both go
 * through GetCRC, so its loop alone defines the checksum for building and for checking.
 */
#include "frametext.h"

#include <QStringList>

namespace kd {

namespace {
int hexDigit(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

QString trimSpaces(const QString &s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && s.at(b) == QLatin1Char(' '))
        ++b;
    while (e > b && s.at(e - 1) == QLatin1Char(' '))
        --e;
    return s.mid(b, e - b);
}
} // namespace

QByteArray GetByteArrForHexString(const QString &inHexString, const QString &Delimiter, bool *ok)
{
    // Cleared on entry, so every early return below reports failure without setting it again.
    if (ok)
        *ok = false;
    if (Delimiter.isEmpty())
        return {};
    const QStringList parts = trimSpaces(inHexString).split(Delimiter, Qt::KeepEmptyParts, Qt::CaseSensitive);
    QByteArray out;
    out.reserve(parts.size());
    for (const QString &part : parts) {
        // Empty parts are kept by the split, so a doubled delimiter such as "01  03" lands here
        // and fails.
        if (part.isEmpty())
            return {};
        unsigned value = 0;
        for (QChar c : part) {
            const int d = hexDigit(c);
            if (d < 0)
                return {};
            value = value * 16 + unsigned(d);
            // Checked after every digit, so a long piece cannot overflow: "100" stops at 256,
            // while leading zeros pass and "0003" is 3.
            if (value > 0xFF)
                return {};
        }
        out.append(char(value));
    }
    if (ok)
        *ok = true;
    return out;
}

QString GetHEXString(const QByteArray &bData)
{
    static const char digits[] = "0123456789ABCDEF";
    QString out;
    out.reserve(bData.size() * 3);
    for (qsizetype i = 0; i < bData.size(); ++i) {
        if (i)
            out.append(QLatin1Char(' '));
        // Made unsigned first: a negative char shifted right would index before the digit table.
        const auto b = uint8_t(bData.at(i));
        out.append(QLatin1Char(digits[b >> 4]));
        out.append(QLatin1Char(digits[b & 0x0F]));
    }
    return out;
}

void GetCRC(const QByteArray &Data, int16_t Nums, uint8_t &crcL, uint8_t &crcH)
{
    qsizetype n = Nums < 0 ? 0 : Nums;
    if (n > Data.size())
        n = Data.size();
    // The register starts at all ones and shifts towards the low bit, so the polynomial appears
    // bit-reversed as 0xA001. With no bytes both halves come out as 0xFF.
    uint32_t crc = 0xFFFF;
    for (qsizetype i = 0; i < n; ++i) {
        crc ^= uint8_t(Data.at(i));
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? ((crc >> 1) ^ 0xA001u) : (crc >> 1);
    }
    crcL = uint8_t(crc % 256);
    crcH = uint8_t(crc / 256);
}

bool CheckCRC(const QByteArray &Data, int16_t Nums)
{
    // One byte of content and two of CRC are the minimum; the upper bound keeps both reads below
    // inside the array.
    if (Nums < 3 || Nums > Data.size())
        return false;
    uint8_t lo = 0;
    uint8_t hi = 0;
    GetCRC(Data, int16_t(Nums - 2), lo, hi);
    return lo == uint8_t(Data.at(Nums - 2)) && hi == uint8_t(Data.at(Nums - 1));
}

uint16_t Crc16(const QByteArray &Data)
{
    uint8_t lo = 0;
    uint8_t hi = 0;
    // Capped so that the narrowing cannot wrap; bytes past INT16_MAX do not enter the result.
    GetCRC(Data, int16_t(qMin<qsizetype>(Data.size(), INT16_MAX)), lo, hi);
    return uint16_t(hi << 8 | lo);
}

} // namespace kd
