#pragma once
// The uncertainty of a calibration point and the decision it allows.
//
//   reference  U_ref / k_ref                      (its certificate)
//   resolution (0.1 °C / 2) / √3                  rectangular
//   repeatability  SD / √n                        of the mean
//   reference drift  d / √3                       rectangular, when given
//   u_c = √(Σ u²),  U = k · u_c with k = 2
//
// Decision: simple acceptance passes a point whose error is within the
// tolerance; a guard band equal to U turns an error within U of the
// tolerance into a conditional pass or fail (the measurement cannot tell).

#include <optional>

namespace kd {

struct ReferenceStandard
{
    double expanded = 0; // °C, U of its certificate
    double k = 2;        // its coverage factor
    double drift = 0;    // °C, its stability since then; 0: not given
};

struct Budget
{
    double reference = 0; // standard uncertainties, °C
    double resolution = 0;
    double repeatability = 0;
    double drift = 0;
    double combined = 0;
    double k = 2;
    double expanded = 0; // U = k · combined
};

// The module reads in tenths.
constexpr double ModuleResolution = 0.1;

Budget BudgetOf(const ReferenceStandard &ref, double sd, int samples, double resolution = ModuleResolution);

enum class DecisionRule { Simple, GuardBand };
enum class Decision { Pass, ConditionalPass, ConditionalFail, Fail };

Decision Decide(DecisionRule rule, double error, double tolerance, double expanded);
// A pass is a pass, conditional or not.
inline bool Passes(Decision d)
{
    return d == Decision::Pass || d == Decision::ConditionalPass;
}

// "simple", "guard band"; DecisionRuleOf gives nullopt for another word.
const char *DecisionRuleName(DecisionRule r);
std::optional<DecisionRule> DecisionRuleOf(const char *name);
// "pass", "conditional pass", "conditional fail", "fail".
const char *DecisionName(Decision d);

} // namespace kd
