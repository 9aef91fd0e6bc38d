#include "tests/support/seams/FaultInjection.h"

#include <atomic>
#include <mutex>

namespace zt::os {

namespace {

constexpr int kSiteCount = static_cast<int>(FaultSite::CreateDirectory) + 1;

struct Fault {
  uint32_t code = 0;
  int count = 0;
  int skip = 0;
};

std::mutex g_mutex;
// Guarded by g_mutex
Fault g_faults[kSiteCount];
// Number of sites with failures still to hand out; read without the lock so
// that the wrappers pay one load while nothing is injected.
std::atomic<int> g_active{0};

}  // namespace

void injectFault(FaultSite site, uint32_t code, int count, int skip) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Fault& f = g_faults[static_cast<int>(site)];
  const bool wasActive = f.count > 0;
  f.code = code;
  f.count = count > 0 ? count : 0;
  f.skip = skip > 0 ? skip : 0;
  const bool isActive = f.count > 0;
  if (isActive != wasActive) g_active.fetch_add(isActive ? 1 : -1, std::memory_order_relaxed);
}

void clearFaults() {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (Fault& f : g_faults) f = Fault();
  g_active.store(0, std::memory_order_relaxed);
}

static bool takeInjected(int site, uint32_t* code) {
  if (g_active.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  Fault& f = g_faults[site];
  if (f.count <= 0) return false;
  if (f.skip > 0) {
    --f.skip;
    return false;
  }
  if (--f.count == 0) g_active.fetch_sub(1, std::memory_order_relaxed);
  *code = f.code;
  return true;
}

}  // namespace zt::os

// The hook point the wrappers ask: defined here, the platform library and the
// plug-ins of this process find it.
extern "C" __attribute__((visibility("default"))) bool zt_hook_fault(int site, uint32_t* code) {
  if (site < 0 || site >= zt::os::kSiteCount) return false;
  return zt::os::takeInjected(site, code);
}
