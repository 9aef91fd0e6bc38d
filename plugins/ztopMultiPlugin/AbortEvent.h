#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zt {

// A manual-reset flag that one thread sets and another tests or waits on; it
// is never reset. Any thread.
class AbortEvent {
 public:
  void set();
  bool isSet() const;
  // True as soon as the flag is set, false when `timeout` passed without it.
  bool waitFor(std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  // Guarded by mutex_
  bool set_ = false;
};

}  // namespace zt
