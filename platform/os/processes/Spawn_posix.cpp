#include "platform/os/processes/Spawn.h"

#include "platform/os/processes/Environment.h"
#include "platform/os/processes/Process.h"
#include "platform/os/system/LastError.h"

namespace zt::os {

bool spawnDetached(const std::vector<std::string>& argv) {
  return spawnDetached(argv, environmentWith({}));
}

// Started like every other child (posix_spawn, no copy of the caller's
// memory), then let go: the handle that goes away leaves the child to a
// thread that waits for exactly it, so it never stays a zombie and nobody
// else's child is taken.
bool spawnDetached(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  ChildProcess::Options options;
  options.nullStandardStreams = true;
  options.closeOtherDescriptors = true;
  options.newSession = true;
  std::unique_ptr<ChildProcess> child = ChildProcess::start(argv, env, options);
  if (!child) return false;
  child.reset();
  setLastError(kErrorSuccess);
  return true;
}

}  // namespace zt::os
