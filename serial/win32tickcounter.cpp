/*
 * Takes the tick from the call table, so fakes drive it too.
 */
#include "tickcounter.h"
#include "win32calls.h"

namespace kd {

uint32_t GetTickCount()
{
    return uint32_t(win32::calls().getTickCount());
}

} // namespace kd
