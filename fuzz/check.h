#pragma once
// Property checks inside a fuzz target: a broken property stops the run like
// a crash, so libFuzzer keeps the input that broke it.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                                                               \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #cond);                           \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

namespace fuzz {

inline QByteArray bytesOf(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// The 16-bit word at `at`, high byte first, as Modbus sends it.
inline uint16_t wordAt(const QByteArray &f, int at)
{
    return uint16_t(uint8_t(f.at(at)) << 8 | uint8_t(f.at(at + 1)));
}

} // namespace fuzz
