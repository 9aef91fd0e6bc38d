#include "platform/os/processes/Executable.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <vector>

#include "platform/HookPoints.h"

namespace zt::os {

namespace {

std::mutex g_mutex;
// Guarded by g_mutex
std::string g_configDirectory;

std::string readSelfLink() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), n);
    // Possibly cut: try again with room to spare.
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

std::string executablePath() {
  std::string stoodIn;
  if (zt_hook_executable_path != nullptr && zt_hook_executable_path(&stoodIn)) return stoodIn;
  // The executable of a running process does not change: read the link once.
  static const std::string real = readSelfLink();
  return real;
}

std::string installDirectory() {
  const std::string exe = executablePath();
  const size_t slash = exe.rfind('/');
  // Without any folder in the name the current folder is the only sound answer.
  if (slash == std::string::npos) return "./";
  const std::string dir = exe.substr(0, slash + 1);

  std::string lower = dir;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  // Only the first occurrence counts, and not at the very start: a root folder
  // named "plugins" is not a plug-ins folder of some installation.
  const size_t pos = lower.find("/plugins/");
  if (pos != std::string::npos && pos > 0) return dir.substr(0, pos) + "/";
  return dir;
}

std::string configDirectoryOverride() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_configDirectory;
}

void setConfigDirectoryOverride(const std::string& dir) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_configDirectory = dir;
}

}  // namespace zt::os
