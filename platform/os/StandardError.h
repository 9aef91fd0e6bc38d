#pragma once

#include <string>

#include "platform/Export.h"

namespace zt::os {

// Writes all of `text` to standard error. A closed or broken standard error
// never kills the process (SIGPIPE is held back for the write). Any thread.
ZT_PLATFORM_API void writeStandardError(const std::string& text);
// The same for standard output (progress lines).
ZT_PLATFORM_API void writeStandardOutput(const std::string& text);

}  // namespace zt::os
