#pragma once

#include <string>
#include <vector>

#include "platform/Export.h"

namespace zt::os {

// Starts argv[0] (searched on PATH when it holds no "/") with the arguments
// as given, never through a shell, in its own session, with standard streams
// on the null device and no other descriptor of the caller's, and does not
// wait for it. A thread of the caller reaps it when it ends, so it never
// stays a zombie and no SIGCHLD handling is needed. True when the program
// was started; false with the last error set (2 when it cannot be found or
// run).
ZT_PLATFORM_API bool spawnDetached(const std::vector<std::string>& argv);
// The same with `env` ("NAME=value" entries) as the program's whole environment.
ZT_PLATFORM_API bool spawnDetached(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& env);

}  // namespace zt::os
