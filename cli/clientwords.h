#pragma once
// What kd7263ctl says of the client's outcomes (client/words/linkwords.h),
// and how it ends on a link's failure.

#include "exitstatus.h"
#include "linkwords.h"
#include "say.h"

namespace kd::cli {

// The tool is the client's caller: its terms (Link, Outcome, Cell, ...) and
// words are the tool's own.
using namespace kd::client;

// A link's failure as kd7263ctl ends on it.
Failure Worded(const LinkFailure &f);
// Says it; its exit status.
int Fail(const LinkFailure &f);

} // namespace kd::cli
