#pragma once

#include <string>

#include "platform/Export.h"

namespace zt::os {

// Full path of the running process's executable file (the procfs self link).
ZT_PLATFORM_API std::string executablePath();

// The folder of the executable with a trailing "/", cut before "/plugins/"
// when a lower-cased copy holds it after the first character (the kept part in
// the path's own case, again with a trailing "/"). Plug-ins running inside a
// host therefore get the host's folder.
ZT_PLATFORM_API std::string installDirectory();

// The configuration folder given to the running program on its command line,
// "" when none. It stands in for "Zentorra.ini" in every module of the process,
// so it lives here, in the one library they all share.
ZT_PLATFORM_API std::string configDirectoryOverride();
ZT_PLATFORM_API void setConfigDirectoryOverride(const std::string& dir);

}  // namespace zt::os
