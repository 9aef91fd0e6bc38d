#pragma once

#include <functional>

#include "platform/os/system/Clock.h"

namespace zt::os {

// A test's clock: clockNow() returns what `clock` returns until reset (an
// empty function resets), in this test process only. The function may be
// called on any thread.
void setClockForTesting(std::function<Timestamp()> clock);
void resetClockForTesting();

}  // namespace zt::os
