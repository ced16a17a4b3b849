/*
 * Combines the certificate, resolution, scatter and drift contributions of a calibration point
 * into one expanded uncertainty, which can serve as the guard band when an error is judged against
 * its tolerance.
 */
#include "uncertainty.h"

#include <cmath>
#include <cstring>

namespace kd {

namespace {
// Rounding that the comparisons must not trip over.
constexpr double Slack = 1e-9;
} // namespace

Budget BudgetOf(const ReferenceStandard &ref, double sd, int samples, double resolution)
{
    Budget b;
    // A coverage factor of zero or less makes the reference contribute nothing instead of dividing
    // by it.
    b.reference = ref.k > 0 ? ref.expanded / ref.k : 0;
    b.resolution = resolution / 2 / std::sqrt(3.0);
    b.repeatability = samples > 0 ? sd / std::sqrt(double(samples)) : 0;
    b.drift = ref.drift / std::sqrt(3.0);
    b.combined = std::sqrt(b.reference * b.reference + b.resolution * b.resolution + b.repeatability * b.repeatability
                           + b.drift * b.drift);
    b.k = 2;
    b.expanded = b.k * b.combined;
    return b;
}

Decision Decide(DecisionRule rule, double error, double tolerance, double expanded)
{
    const double e = std::abs(error);
    if (rule == DecisionRule::Simple)
        return e <= tolerance + Slack ? Decision::Pass : Decision::Fail;
    // With tolerance 0.5 and expanded 0.2, errors up to 0.3 pass, up to 0.5 pass conditionally and
    // up to 0.7 fail conditionally. Each test relies on the ones before it having failed, so their
    // order matters.
    if (e <= tolerance - expanded + Slack)
        return Decision::Pass;
    if (e <= tolerance + Slack)
        return Decision::ConditionalPass;
    if (e <= tolerance + expanded + Slack)
        return Decision::ConditionalFail;
    return Decision::Fail;
}

const char *DecisionRuleName(DecisionRule r)
{
    return r == DecisionRule::Simple ? "simple" : "guard band";
}

std::optional<DecisionRule> DecisionRuleOf(const char *name)
{
    // Comparing with DecisionRuleName keeps both directions on one spelling; case counts.
    for (DecisionRule r : {DecisionRule::Simple, DecisionRule::GuardBand})
        if (std::strcmp(name, DecisionRuleName(r)) == 0)
            return r;
    return std::nullopt;
}

const char *DecisionName(Decision d)
{
    switch (d) {
    case Decision::Pass:
        return "pass";
    case Decision::ConditionalPass:
        return "conditional pass";
    case Decision::ConditionalFail:
        return "conditional fail";
    case Decision::Fail:
        return "fail";
    }
    return "fail";
}

} // namespace kd
