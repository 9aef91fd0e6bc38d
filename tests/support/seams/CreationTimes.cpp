/*
 * Keeps a map from path string to creation time, which tests set and clear and
 * zt_hook_creation_time reads. For any path not in the map the hook answers false, and the real
 * stat result stands. An atomic flag mirrors whether the map is non-empty, so the hook skips the
 * mutex while no override exists.
 */
#include "tests/support/seams/CreationTimes.h"

#include <atomic>
#include <map>
#include <mutex>

#include "platform/HookPoints.h"

namespace zt::os {

namespace {

std::mutex g_mutex;
// Guarded by g_mutex
std::map<std::string, Timestamp> g_creationOverrides;
// Lets the stat calls skip the lock while no test has set an override.
std::atomic<bool> g_haveOverrides{false};

}  // namespace

void setCreationTimeOverrideForTesting(const std::string& path, Timestamp creation) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_creationOverrides[path] = creation;
  g_haveOverrides.store(true, std::memory_order_relaxed);
}

void clearCreationTimeOverrideForTesting(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_creationOverrides.erase(path);
  // The flag drops to false only when the last override is gone. Erasing a path that has no
  // override leaves the flag as it was.
  g_haveOverrides.store(!g_creationOverrides.empty(), std::memory_order_relaxed);
}

void clearCreationTimeOverridesForTesting() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_creationOverrides.clear();
  g_haveOverrides.store(false, std::memory_order_relaxed);
}

}  // namespace zt::os

extern "C" __attribute__((visibility("default"))) bool zt_hook_creation_time(
    const std::string* path, zt::os::Timestamp* creation) {
  if (!zt::os::g_haveOverrides.load(std::memory_order_relaxed)) return false;
  std::lock_guard<std::mutex> lock(zt::os::g_mutex);
  auto it = zt::os::g_creationOverrides.find(*path);
  if (it == zt::os::g_creationOverrides.end()) return false;
  *creation = it->second;
  return true;
}
