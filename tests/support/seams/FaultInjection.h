#pragma once

#include <cstdint>

#include "platform/os/files/FaultPoint.h"

namespace zt::os {

// Failures for the file wrappers' fault points (platform/os/files/FaultPoint.h), in
// this test process only. Process-wide, thread-safe.

// After `skip` untouched calls of `site`, the next `count` calls fail with
// `code` as the last error. A new injection for a site replaces the old one.
void injectFault(FaultSite site, uint32_t code, int count, int skip = 0);

// Removes every injected fault.
void clearFaults();

}  // namespace zt::os
