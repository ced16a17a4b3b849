#pragma once
// Frame text ("01 03 00 28 00 01") and the Modbus RTU CRC-16.
// Stateless; the auto-detector re-exports these same functions.

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace kd {

// Reads spaced hexadecimal text into bytes. Outer spaces (U+0020 only) are
// trimmed; the rest is split at every Delimiter. A malformed text (an empty
// piece, a piece that is not hexadecimal, a value above 0xFF) gives an empty
// array and *ok == false; any well-formed text gives at least one byte.
QByteArray GetByteArrForHexString(const QString &inHexString, const QString &Delimiter, bool *ok = nullptr);

// Two upper-case digits per byte, joined by single spaces; "" for no bytes.
QString GetHEXString(const QByteArray &bData);

// CRC-16/MODBUS of the first Nums bytes of Data (bit by bit, no table).
// Nums below 0 counts as 0 and above Data's size as its size.
void GetCRC(const QByteArray &Data, int16_t Nums, uint8_t &crcL, uint8_t &crcH);

// True when the last two of the first Nums bytes are the CRC of those before
// them (low byte first). Fewer than 3 bytes is never a frame.
bool CheckCRC(const QByteArray &Data, int16_t Nums);

// Convenience for callers: the CRC as one 16-bit value.
uint16_t Crc16(const QByteArray &Data);

} // namespace kd
