/*
 * Clearing bumps a process-wide counter that zt_hook_cache_epoch reports; a changed value is what
 * marks the caches stale.
 */
#include "tests/support/seams/Caches.h"

#include <atomic>
#include <cstdint>

#include "platform/HookPoints.h"

namespace zt {

namespace {

std::atomic<uint64_t> g_epoch{0};

}  // namespace

void clearCachesForTesting() { g_epoch.fetch_add(1); }

}  // namespace zt

bool zt_hook_cache_epoch(uint64_t* epoch) {
  *epoch = zt::g_epoch.load();
  return true;
}
