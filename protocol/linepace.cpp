/*
 * Estimates how long an exchange needs from the slowest of the recent answers, and stretches an
 * asked interval that the line cannot keep.
 */
#include "linepace.h"

#include "linetiming.h"

#include <algorithm>

namespace kd {

void LinePace::reset(int32_t rate, int bitsPerChar)
{
    m_rate = rate;
    m_bitsPerChar = bitsPerChar;
    // Old answers stay in the array but no longer count.
    m_seen = m_next = 0;
}

void LinePace::answered(int requestBytes, int replyBytes, int tookMs)
{
    const int wire = LineTiming::ReplyDeadlineMs(requestBytes, replyBytes, m_rate, m_bitsPerChar, 0);
    m_answers[size_t(m_next)] = std::max(0, tookMs - wire);
    m_next = (m_next + 1) % AnswersKept;
    m_seen = std::min(m_seen + 1, AnswersKept);
}

std::optional<int> LinePace::answerMs() const
{
    if (m_seen == 0)
        return std::nullopt;
    // Slots fill from index 0, so the first m_seen are the valid ones, also after wrapping.
    return *std::max_element(m_answers.begin(), m_answers.begin() + m_seen);
}

int LinePace::pacedMs(int requestBytes, int replyBytes) const
{
    if (const std::optional<int> answer = answerMs())
        return LineTiming::PacedExchangeMs(requestBytes, replyBytes, m_rate, m_bitsPerChar, *answer);
    return LineTiming::PacedExchangeMs(requestBytes, replyBytes, m_rate, m_bitsPerChar);
}

int PacedIntervalMs(int askedMs, int lineMs)
{
    if (lineMs <= askedMs)
        return askedMs;
    // Rounds up to a whole step: were the step 100, 230 would give 300.
    return (lineMs + RaiseStepMs - 1) / RaiseStepMs * RaiseStepMs;
}

} // namespace kd
