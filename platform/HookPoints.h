#pragma once

#include <cstdint>
#include <string>

namespace zt::os {
struct Timestamp;
}

// Where a test process stands in for what Linux cannot be made to do on
// demand: the clock, a birth time, failing file calls, the executable's place,
// a message box answered, the caches emptied. The platform libraries and the plug-in frame refer to
// these only weakly and export nothing for them: in a product process they are
// null and cost one comparison; the test-only library tests/support/seams
// defines them. Each returns false where the real call is to be made.
#define ZT_HOOK_POINT extern "C" __attribute__((weak, visibility("default")))

// The time clockNow() is to return.
ZT_HOOK_POINT bool zt_hook_clock_now(zt::os::Timestamp* now);
// The birth time the stat calls are to report for exactly this path string.
ZT_HOOK_POINT bool zt_hook_creation_time(const std::string* path, zt::os::Timestamp* creation);
// The path executablePath() is to return.
ZT_HOOK_POINT bool zt_hook_executable_path(std::string* path);
// A failure this call of the file wrappers at `site` is to have, as a last-error code.
ZT_HOOK_POINT bool zt_hook_fault(int site, uint32_t* code);
// The answer of a message box that is not to be shown.
ZT_HOOK_POINT bool zt_hook_message_box(const std::string* text, const std::string* caption,
                                       int icon, int buttons, int* result);
// How often the test emptied the caches of what a process reads once (the
// user-interface locale, descriptions, the batch templates' language).
ZT_HOOK_POINT bool zt_hook_cache_epoch(uint64_t* epoch);

namespace zt {

// zt_hook_cache_epoch's count, always 0 in a product process: a cache filled
// at another count is filled again.
inline uint64_t cacheEpoch() {
  uint64_t epoch = 0;
  if (zt_hook_cache_epoch) zt_hook_cache_epoch(&epoch);
  return epoch;
}

// Whether the caches were emptied since `seen`, which it then brings up to
// date: for a cache kept under a lock of its own.
inline bool cachesEmptiedSince(uint64_t& seen) {
  const uint64_t epoch = cacheEpoch();
  if (epoch == seen) return false;
  seen = epoch;
  return true;
}

}  // namespace zt
