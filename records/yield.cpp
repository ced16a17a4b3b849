/*
 * Counts one local day's records in a single pass, per operator and per failure reason, using maps
 * so that both lists start out in name order.
 */
#include "yield.h"

#include <algorithm>
#include <map>

namespace kd::records {

Yield YieldOf(const std::vector<Record> &records, const QDate &day)
{
    std::map<QString, OperatorYield> operators;
    std::map<QString, int> reasons;
    Yield y;
    for (const Record &r : records) {
        if (r.time.toLocalTime().date() != day)
            continue;
        OperatorYield &o = operators[r.operatorName];
        o.operatorName = r.operatorName;
        ++o.total;
        ++y.total;
        if (r.result == Result::Pass) {
            ++o.passed;
            ++y.passed;
        } else {
            // Any result other than Pass counts as a failure, with an empty reason as a key of its
            // own.
            ++reasons[r.reason];
        }
    }
    for (auto &[name, o] : operators)
        y.byOperator.push_back(o);
    for (auto &[reason, n] : reasons)
        y.byReason.push_back({reason, n});
    // Stable, so equal counts keep the map's order: a 1, b 2, c 2 becomes b 2, c 2, a 1.
    std::stable_sort(y.byReason.begin(), y.byReason.end(),
                     [](const ReasonCount &a, const ReasonCount &b) { return a.count > b.count; });
    return y;
}

} // namespace kd::records
