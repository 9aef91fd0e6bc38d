#pragma once

#include <cstddef>

#include "platform/Export.h"

namespace zt::os {

// Returns free heap memory of the process to the system (the long-running
// mail service calls it between rounds). Any thread.
ZT_PLATFORM_API void trimProcessMemory();

// Advises that the whole large pages within [data, data + bytes) be backed
// by large pages when first touched: an array of many megabytes filled at
// once then takes a few faults instead of thousands. Only advice: ranges
// that hold no whole large page, and systems without them, are left as
// they are. Call it before the range is written. Any thread.
ZT_PLATFORM_API void preferLargePages(void* data, size_t bytes);

}  // namespace zt::os
