#pragma once

#include <cstdint>
#include <string>

#include "platform/Export.h"

namespace zt::os {

// The free bytes of the file system that holds `path`: all of them, the part
// kept back for root included (as Windows counts a disk's total free bytes).
// False with the last error set. Any thread.
ZT_PLATFORM_API bool diskFreeBytes(const std::string& path, uint64_t& bytes);

}  // namespace zt::os
