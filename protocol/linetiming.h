#pragma once
// Time on a serial line: how long characters take at a rate and framing, how
// long a reply may take, how long a find attempt listens. Every wait that
// depends on the rate is computed here, so the window, the auto-detector and
// kd7263ctl agree on what the wire allows.

#include <cstdint>

namespace kd::LineTiming {

constexpr int StartBits = 1;
constexpr int DataBits = 8;
// A frame ends after this many characters of silence (Modbus RTU's t3.5).
constexpr double FrameSilenceChars = 3.5;
// Above 19200 bit/s the silence is fixed rather than scaled with the rate.
constexpr double FastFrameSilenceMs = 1.75;
constexpr int32_t FastRate = 19200;
// The host's own share of an exchange: scheduling, the adapter's latency
// timer in each direction.
constexpr int HostMarginMs = 20;
// A module's turnaround, request end to reply start, as real modules and USB
// adapters together may take it.
constexpr int DefaultTurnaroundMs = 100;
// A module's usual turnaround: what a run of reads in a row is paced by
// (DefaultTurnaroundMs is the patient bound a deadline allows).
constexpr int UsualTurnaroundMs = 10;
// What a scan of stations allows for it: a station that is silent costs
// its request, the reply's time and this, 247 times over. Modules answer
// within a few ms; a slower one is found with a larger allowance.
constexpr int ScanTurnaroundMs = 10;
// A scan whose stations a command then works on (--station all-found) gives
// each a little more: a module it misses is a module left out.
constexpr int FoundScanTurnaroundMs = 30;
// Past a reply, the window's live reads keep the line quiet this long beyond
// the frame silence before the next request: a module or gateway that sends
// its reply twice (the copy a few ms later) then cannot answer the next
// request with it. kd7263ctl's request cycle learns its guard from the
// copies a line shows instead (RequestCycle).
constexpr int RepeatGuardMs = 10;
// A module is silent while it restarts (about a second); after this long
// it is not coming back at the settings it was given.
constexpr int RestartWaitMs = 5000;

// Start, eight data bits, an optional parity bit and the stop bits.
constexpr int BitsPerChar(bool parity, int stopBits)
{
    return StartBits + DataBits + (parity ? 1 : 0) + stopBits;
}

// ms one bit lasts at `rate`, as a real; 0 for a rate that is not positive
// (such a rate has no time to give, and nothing divides by it).
double MsPerBit(int32_t rate);

// ms `bytes` characters take at `rate` with `bitsPerChar` bits each, rounded
// up; 0 when there is nothing to send or no rate.
int WireTimeMs(int bytes, int32_t rate, int bitsPerChar);

// ms of silence that ends a frame at `rate`, rounded up.
int FrameSilenceMs(int32_t rate, int bitsPerChar);

// ms the line must have been quiet before a request goes out: the frame
// silence and RepeatGuardMs.
int QuietBeforeRequestMs(int32_t rate, int bitsPerChar);

// ms from the first byte of a request going out until the last byte of its
// reply must have come in: both frames on the wire, the module's silence
// detection and its turnaround.
int ReplyDeadlineMs(int requestBytes, int replyBytes, int32_t rate, int bitsPerChar, int turnaroundMs);

// ms one exchange takes on the line: the reply deadline and the host's
// margin.
int ExchangeMs(int requestBytes, int replyBytes, int32_t rate, int bitsPerChar, int turnaroundMs = UsualTurnaroundMs);

// ms one request of a run takes of the line's time: its exchange and the
// quiet before the next one. A run of samples is paced by their sum.
// Without a measure of the line, the module's usual turnaround and the host's
// margin are what it allows for the reply to begin.
int PacedExchangeMs(int requestBytes, int replyBytes, int32_t rate, int bitsPerChar);
// The same with `answerMs` measured on the line: from the end of the
// request's frame silence until its whole reply was seen, less the reply's
// wire time (the module's turnaround and the host's latency together).
int PacedExchangeMs(int requestBytes, int replyBytes, int32_t rate, int bitsPerChar, int answerMs);

// What a find allows past the allowance for the reply's first byte to be
// read: the host's scheduling and the adapter's hand-over. A module whose
// reply has not begun by then is not answering at that rate.
constexpr int FindMarginMs = 5;

// How long a find waits for the answer to its probe to begin: the probe on
// the wire, the module's allowance (its silence detection and turnaround,
// until the first byte of its reply is in) and FindMarginMs. A rate where
// nothing has come by then costs this and no more; a reply that has begun
// is read to its end.
int FindProbeWindowMs(int probeBytes, int32_t rate, int bitsPerChar, int turnaroundMs);

// How long a scan waits at a station for its reply to begin: the request
// and the reply's first character on the wire, the module's silence
// detection and its turnaround. A silent station costs this and no more; a
// reply that has begun is read to its end.
int ReplyStartWindowMs(int requestBytes, int32_t rate, int bitsPerChar, int turnaroundMs);

// The auto-detector's answer window: four and a half times the probe's wire
// time at ten bits per character, rounded to the nearest ms (a half to even).
int32_t DetectorAnswerWindowMs(int probeBytes, int32_t rate);

} // namespace kd::LineTiming
