#pragma once
// kd7263ctl watch: the temperatures of one station or several, a row at
// each interval, as the live view's CSV log or as JSON.

#include "options.h"

namespace kd::cli {

int Watch(const Options &o);

} // namespace kd::cli
