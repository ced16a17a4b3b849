#pragma once
// A day's yield, the first thing a production manager asks of a shared
// store: for each operator how many modules were done and how many passed,
// and what the failures were, most frequent first.

#include "record.h"

#include <QString>
#include <vector>

namespace kd::records {

struct OperatorYield
{
    QString operatorName;
    int total = 0;
    int passed = 0;
    double percent() const { return total ? 100.0 * passed / total : 0.0; }
};

struct ReasonCount
{
    QString reason; // as kept; empty when a failure gave none
    int count = 0;
};

struct Yield
{
    std::vector<OperatorYield> byOperator; // by name
    std::vector<ReasonCount> byReason;     // most first, then by reason
    int total = 0;
    int passed = 0;
};

// Of `records` (any order), those whose local date is `day`.
Yield YieldOf(const std::vector<Record> &records, const QDate &day);

} // namespace kd::records
