#pragma once
// The pace a run of requests keeps on one line, measured rather than
// assumed: how long the module and the host took beyond the wire to answer
// the latest exchanges, and from that how long each request of the run
// takes of the line's time. Until an exchange was measured, LineTiming's
// usual allowance stands in. The window's live view and kd7263ctl watch
// both pace their samples by it.

#include <array>
#include <cstdint>
#include <optional>

namespace kd {

class LinePace
{
public:
    // How many of the latest exchanges the pace is judged by.
    static constexpr int AnswersKept = 8;

    // Forgets what was measured: another line, or the same at other settings.
    void reset(int32_t rate, int bitsPerChar);
    // An exchange answered: `tookMs` from the request going out until its
    // whole reply was in.
    void answered(int requestBytes, int replyBytes, int tookMs);
    // The largest of the latest answer times (LineTiming::PacedExchangeMs's
    // `answerMs`), if one was measured.
    std::optional<int> answerMs() const;
    // ms a request of these sizes takes of the line in a run: its exchange
    // and the quiet after it.
    int pacedMs(int requestBytes, int replyBytes) const;

private:
    int32_t m_rate = 0;
    int m_bitsPerChar = 10;
    std::array<int, AnswersKept> m_answers{};
    int m_seen = 0; // up to AnswersKept
    int m_next = 0;
};

// A raised interval is a multiple of this: a measure that moves by a ms or
// two leaves the pace, and what is said of it, as it is.
constexpr int RaiseStepMs = 10;

// The interval a run keeps: `askedMs`, or, when its requests take the line
// longer (`lineMs`), that raised to a whole RaiseStepMs.
int PacedIntervalMs(int askedMs, int lineMs);

} // namespace kd
