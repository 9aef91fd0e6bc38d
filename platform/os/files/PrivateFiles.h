#pragma once

#include <string>

#include "platform/Export.h"
#include "platform/os/files/UniqueFd.h"

namespace zt::os {

// Folders and files that only this process's user may change, for what the
// system loads as code (private byte copies of plug-ins). Any thread.

// Creates the folder `path` (its parent must exist) with mode 0700 whatever
// the umask; false with the last error set (kErrorAlreadyExists when the name
// is taken).
ZT_PLATFORM_API bool createPrivateDirectory(const std::string& path);

// Why the object may not be trusted: empty when `path` itself (not followed
// when it is a symbolic link) is a folder (`directory`) or a regular file,
// belongs to the effective user and may not be written by group or others.
// A missing or unreadable path gives the system's text for it.
ZT_PLATFORM_API std::string privateObjectProblem(const std::string& path, bool directory);

// The file `name` of the folder `folder` opened for reading when both pass
// privateObjectProblem's test, made on what is open: a name swapped after the
// test is never what the caller reads or loads. None with why in `problem`.
ZT_PLATFORM_API UniqueFd openPrivateFile(const std::string& folder, const std::string& name,
                                         std::string& problem);

}  // namespace zt::os
