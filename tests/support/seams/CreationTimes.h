#pragma once

#include <string>

#include "platform/os/system/Clock.h"

namespace zt::os {

// Linux cannot set a birth time, so in this test process the stat calls report
// `creation` for exactly this path string until cleared.
void setCreationTimeOverrideForTesting(const std::string& path, Timestamp creation);
void clearCreationTimeOverrideForTesting(const std::string& path);
void clearCreationTimeOverridesForTesting();

}  // namespace zt::os
