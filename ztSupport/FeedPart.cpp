#include "ztSupport/FeedPart.h"

#include <cstring>
#include <mutex>
#include <string>

#include "platform/os/processes/Module.h"
#include "platform/os/system/StandardError.h"

namespace zt {

namespace {

constexpr size_t kOutBuffer = 200;

// The entry of the loaded part, or null with why in `error` once a load failed.
ReadCurrentBlogEntry readEntry(std::string& error) {
  static std::once_flag once;
  // Never unloaded: the download kit keeps global state for the process.
  static os::Module& module = *new os::Module;
  static ReadCurrentBlogEntry entry = nullptr;
  static std::string loadError;
  std::call_once(once, [] {
    if (!module.openLibrary(kFeedPartFile)) {
      loadError = module.errorText();
      return;
    }
    entry = reinterpret_cast<ReadCurrentBlogEntry>(module.symbol(kReadCurrentBlogEntry));
    if (!entry) loadError = std::string(kFeedPartFile) + " has no " + kReadCurrentBlogEntry;
  });
  error = loadError;
  return entry;
}

}  // namespace

unsigned char readCurrentBlogThroughPart(char* date, char* out, const char* url) {
  if (out) std::memset(out, 0, kOutBuffer);
  std::string error;
  const ReadCurrentBlogEntry read = readEntry(error);
  if (!read) {
    os::writeStandardError("Zentorra: no news feed: " + error + "\n");
    return 0;
  }
  return read(date, out, url);
}

}  // namespace zt
