// Trigger files: every line taken apart and its path checked against the
// watched folder; an accepted path must lie below it.
#include <cstdlib>
#include <string>

#include "host/TriggerFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string root = "/watch/folder";
  for (const auto& line : zt::host::parseTriggerText(text)) {
    if (line.code.empty()) continue;
    if (!zt::host::triggerPathProblem(line.path, root).empty()) continue;
    // Accepted: below the root, no ".." part.
    if (line.path.compare(0, root.size() + 1, root + "/") != 0) abort();
    const std::string rest = "/" + line.path.substr(root.size() + 1) + "/";
    if (rest.find("/../") != std::string::npos) abort();
  }
  return 0;
}
