#pragma once

#include <string>

#include "platform/Export.h"

namespace zt::os {

// The name of this computer (the host name), "" when it cannot be read. Any
// thread.
ZT_PLATFORM_API std::string computerName();

}  // namespace zt::os
