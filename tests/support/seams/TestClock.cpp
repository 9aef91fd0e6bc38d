#include "tests/support/seams/TestClock.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/HookPoints.h"

namespace zt::os {

namespace {

std::mutex g_mutex;
// Guarded by g_mutex
std::shared_ptr<const std::function<Timestamp()>> g_testClock;
// Lets clockNow skip the lock while no test clock is set.
std::atomic<bool> g_haveTestClock{false};

}  // namespace

void setClockForTesting(std::function<Timestamp()> clock) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (clock) {
    g_testClock = std::make_shared<const std::function<Timestamp()>>(std::move(clock));
  } else {
    g_testClock.reset();
  }
  g_haveTestClock.store(g_testClock != nullptr, std::memory_order_release);
}

void resetClockForTesting() { setClockForTesting(nullptr); }

}  // namespace zt::os

extern "C" __attribute__((visibility("default"))) bool zt_hook_clock_now(zt::os::Timestamp* now) {
  if (!zt::os::g_haveTestClock.load(std::memory_order_acquire)) return false;
  std::shared_ptr<const std::function<zt::os::Timestamp()>> clock;
  {
    std::lock_guard<std::mutex> lock(zt::os::g_mutex);
    clock = zt::os::g_testClock;
  }
  // Called outside the lock: a test clock may itself use the os services.
  if (!clock) return false;
  *now = (*clock)();
  return true;
}
