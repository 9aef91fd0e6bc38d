/*
 * Sets and tests a one-way flag under a mutex, and waiters sleep on a condition variable until it
 * is set.
 */
#include "plugins/ztopMultiPlugin/AbortEvent.h"

namespace zt {

void AbortEvent::set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
  }
  changed_.notify_all();
}

bool AbortEvent::isSet() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return set_;
}

bool AbortEvent::waitFor(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate also covers spurious wakeups and a flag set before the wait began.
  return changed_.wait_for(lock, timeout, [this] { return set_; });
}

}  // namespace zt
