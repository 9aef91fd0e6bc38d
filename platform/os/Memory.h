#pragma once

#include "platform/Export.h"

namespace zt::os {

// Returns free heap memory of the process to the system (the long-running
// mail service calls it between rounds). Any thread.
ZT_PLATFORM_API void trimProcessMemory();

}  // namespace zt::os
