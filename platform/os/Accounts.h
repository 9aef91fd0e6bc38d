#pragma once

#include <cstdint>
#include <string>

#include "platform/Export.h"

namespace zt::os {

// The login name of user `uid`. False with the last error set
// (kErrorNoneMapped when no such user exists).
ZT_PLATFORM_API bool userNameOf(uint32_t uid, std::string& name);

// The login name of the owner of `path`. False with the last error set.
ZT_PLATFORM_API bool fileOwnerName(const std::string& path, std::string& name);

}  // namespace zt::os
