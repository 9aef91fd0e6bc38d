#pragma once

#include <cstdint>

// Inside the os library: how a FileWatch that paces the settings watches
// tells them that it looked at the world again.
namespace zt::os::detail {

// While a FileWatch paces, the count of its looks (never 0); 0 otherwise.
uint64_t fileWatchLooks();
void setFileWatchLooksPaced(bool paced);
// Called by the pacing FileWatch after every look; nothing without pacing.
void noteFileWatchLook();

}  // namespace zt::os::detail
