/*
 * Turns a rate and framing into whole milliseconds of waiting. Wire time and frame silence are the
 * building blocks, each rounded up on its own; deadlines, exchanges and windows add allowances to
 * them, except the detector's window, which is worked out by itself. Nothing is kept between
 * calls, and a rate of zero or below adds no time.
 */
#include "linetiming.h"

#include <cmath>

namespace kd::LineTiming {

double MsPerBit(int32_t rate)
{
    return rate > 0 ? 1000.0 / double(rate) : 0.0;
}

int WireTimeMs(int bytes, int32_t rate, int bitsPerChar)
{
    if (rate <= 0 || bytes <= 0)
        return 0;
    // The product needs 64 bits, and adding rate - 1 makes the division round up: 8 characters of
    // 10 bits at 9600 last 8.33 ms and count as 9.
    const int64_t bits = int64_t(bytes) * bitsPerChar * 1000;
    return int((bits + rate - 1) / rate);
}

int FrameSilenceMs(int32_t rate, int bitsPerChar)
{
    if (rate <= 0)
        return 0;
    // At 9600 with 10 bits per character this is 3.65 ms, returned as 4; above FastRate it is 2
    // whatever the framing.
    const double ms = rate > FastRate ? FastFrameSilenceMs : FrameSilenceChars * bitsPerChar * MsPerBit(rate);
    return int(std::ceil(ms));
}

int QuietBeforeRequestMs(int32_t rate, int bitsPerChar)
{
    return FrameSilenceMs(rate, bitsPerChar) + RepeatGuardMs;
}

int ReplyDeadlineMs(int requestBytes, int replyBytes, int32_t rate, int bitsPerChar, int turnaroundMs)
{
    return WireTimeMs(requestBytes + replyBytes, rate, bitsPerChar) + FrameSilenceMs(rate, bitsPerChar) + turnaroundMs;
}

int ExchangeMs(int requestBytes, int replyBytes, int32_t rate, int bitsPerChar, int turnaroundMs)
{
    return ReplyDeadlineMs(requestBytes, replyBytes, rate, bitsPerChar, turnaroundMs) + HostMarginMs;
}

int PacedExchangeMs(int requestBytes, int replyBytes, int32_t rate, int bitsPerChar)
{
    return PacedExchangeMs(requestBytes, replyBytes, rate, bitsPerChar, UsualTurnaroundMs + HostMarginMs);
}

int PacedExchangeMs(int requestBytes, int replyBytes, int32_t rate, int bitsPerChar, int answerMs)
{
    // With 8 bytes out, 7 back, 9600, 10 bits and an answerMs of 30: 16 wire + 4 silence + 30,
    // then 4 + 10 of quiet, 64 ms in all.
    return ReplyDeadlineMs(requestBytes, replyBytes, rate, bitsPerChar, answerMs)
        + QuietBeforeRequestMs(rate, bitsPerChar);
}

int FindProbeWindowMs(int probeBytes, int32_t rate, int bitsPerChar, int turnaroundMs)
{
    return WireTimeMs(probeBytes, rate, bitsPerChar) + turnaroundMs + FindMarginMs;
}

int ReplyStartWindowMs(int requestBytes, int32_t rate, int bitsPerChar, int turnaroundMs)
{
    return WireTimeMs(requestBytes + 1, rate, bitsPerChar) + FrameSilenceMs(rate, bitsPerChar) + turnaroundMs;
}

int32_t DetectorAnswerWindowMs(int probeBytes, int32_t rate)
{
    if (rate <= 0)
        return 0;
    const int32_t bits = int32_t(probeBytes) * 10;
    // nearbyint rounds in the default mode: nearest, an exact half to even.
    return int32_t(std::nearbyint(double(bits) / double(rate) * 4.5 * 1000.0));
}

} // namespace kd::LineTiming
