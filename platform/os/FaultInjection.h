#pragma once

#include <cstdint>

#include "platform/Export.h"

namespace zt::os {

// Test seam for failures Linux cannot produce on demand (locked files, full
// disks, tests running as root): the file wrappers of the os stand-in ask
// takeFault() before each call and fail with the injected code. Process-wide,
// thread-safe; costs one relaxed atomic load while nothing is injected.
enum class FaultSite { Stat, Open, Read, Write, Rename, Remove, CreateDirectory };

// After `skip` untouched calls of `site`, the next `count` calls fail with
// `code` as the last error. A new injection for a site replaces the old one.
ZT_PLATFORM_API void injectFault(FaultSite site, uint32_t code, int count, int skip = 0);

// Removes every injected fault.
ZT_PLATFORM_API void clearFaults();

// Used by the wrappers: true (and the last error set) when this call must fail.
ZT_PLATFORM_API bool takeFault(FaultSite site);

}  // namespace zt::os
