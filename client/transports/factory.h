#pragma once
// The one place a link's transport is made, from its endpoint. A new kind of
// line is a class beside these and one case here.

#include "link.h"

#include <memory>

namespace kd::client {

// The transport of `o.endpoint`: over `line`, opened on `device`, for a
// serial port; else a new connection. Nullptr with `failure` filled.
std::unique_ptr<Transport> MakeTransport(const LinkOptions &o, const QString &device, SerialLine &line,
                                         LinkFailure *failure);

} // namespace kd::client
