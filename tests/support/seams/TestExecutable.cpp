/*
 * Holds a test's executable path under a mutex for zt_hook_executable_path. While the path is
 * empty (at the start, or after a reset with ""), the hook returns false and the real path is
 * used.
 */
#include "tests/support/seams/TestExecutable.h"

#include <mutex>

#include "platform/HookPoints.h"

namespace zt::os {

namespace {

std::mutex g_mutex;
// Guarded by g_mutex
std::string g_testPath;

}  // namespace

void setExecutablePathForTesting(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_testPath = path;
}

}  // namespace zt::os

extern "C" __attribute__((visibility("default"))) bool zt_hook_executable_path(std::string* path) {
  std::lock_guard<std::mutex> lock(zt::os::g_mutex);
  if (zt::os::g_testPath.empty()) return false;
  *path = zt::os::g_testPath;
  return true;
}
