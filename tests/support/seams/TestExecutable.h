#pragma once

#include <string>

namespace zt::os {

// Pretends the executable of this test process lies at `path` ("" restores the
// real one); the plug-ins' folder and the installation follow it.
void setExecutablePathForTesting(const std::string& path);

}  // namespace zt::os
