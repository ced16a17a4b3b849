/*
 * Words a link's failure and picks its exit status; a bad address is bad usage.
 */
#include "clientwords.h"

namespace kd::cli {

Failure Worded(const LinkFailure &f)
{
    return {f.kind == LinkFailure::Kind::BadAddress ? BadUsage : Failed, FailureText(f), f.exception};
}

int Fail(const LinkFailure &f)
{
    return Fail(Worded(f));
}

} // namespace kd::cli
