#pragma once

#include <cstdint>
#include <string>

#include "platform/Export.h"
#include "platform/os/files/UniqueFd.h"

namespace zt::os {

// Files that several processes share get the rights the system chooses for
// them (owner and group by default), whatever the umask of the creator.

// Creates `path` as a new empty file with the permission bits `mode`; false
// with the last error set (kErrorFileExists when it is there already).
ZT_PLATFORM_API bool createNewFile(const std::string& path, uint32_t mode);

// `path` made, or emptied when it is there, and opened for writing with
// exactly the permission bits `mode`. A symbolic link at the name is not
// followed, so that a link planted there never empties what it leads to.
// None with the last error set.
ZT_PLATFORM_API UniqueFd createOrEmptyFile(const std::string& path, uint32_t mode);

// Gives the open file `fd` exactly the permission bits `mode` when it is a
// plain file whose bits differ (what open's umask took away, or a file left
// from before); anything else (a device) is left as it is. False with the
// last error set when the bits cannot be set.
ZT_PLATFORM_API bool holdFileMode(int fd, uint32_t mode);

// Sets the permission bits of an existing file; false with the last error set.
ZT_PLATFORM_API bool setFileMode(const std::string& path, uint32_t mode);

}  // namespace zt::os
