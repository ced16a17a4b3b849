#pragma once
// Samples for the live library's tests, written the way a row reads.

#include "sample.h"

#include <QtGlobal>
#include <initializer_list>

namespace kd {

// A sample at `ms` whose series hold `tenths`; kNone leaves a series missing.
constexpr int kNone = INT32_MIN;
constexpr int kBroken = INT32_MIN + 1;
constexpr int kDisabled = INT32_MIN + 2;

inline Sample MakeSample(qint64 ms, std::initializer_list<int> tenths)
{
    Sample s;
    s.ms = ms;
    int i = 0;
    for (int t : tenths) {
        ValueState &state = s.state[size_t(i)];
        if (t == kNone)
            state = ValueState::Missing;
        else if (t == kBroken)
            state = ValueState::Broken;
        else if (t == kDisabled)
            state = ValueState::Disabled;
        else {
            state = ValueState::Value;
            s.tenths[size_t(i)] = int16_t(t);
        }
        ++i;
    }
    return s;
}

} // namespace kd
