#include "platform/os/ipc/Wait.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <optional>

#include "platform/os/ipc/MonotonicDeadline.h"
#include "platform/os/system/LastError.h"

namespace zt::os {

namespace {

constexpr size_t kMaxObjects = 64;

// The words live in MAP_SHARED memory of several processes, so the futexes are the
// shared kind (no FUTEX_PRIVATE_FLAG). Deadlines are absolute on CLOCK_MONOTONIC, so
// spurious wake-ups and retries never stretch the time-out and clock changes do not
// touch it.
long sleepOnOne(uint32_t* word, uint32_t expected, const timespec* deadline) {
  return syscall(SYS_futex, word, FUTEX_WAIT_BITSET, expected, deadline, nullptr,
                 FUTEX_BITSET_MATCH_ANY);
}

long sleepOnMany(futex_waitv* waiters, size_t count, const timespec* deadline) {
  return syscall(SYS_futex_waitv, waiters, static_cast<unsigned>(count), 0u, deadline,
                 CLOCK_MONOTONIC);
}

}  // namespace

Waitable::~Waitable() = default;

void wakeAllWaiters(uint32_t* word) {
  syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void changeAndWake(uint32_t* word, uint32_t* waiters) {
  // Both sequentially consistent: either the waiter counted itself before this
  // load, and is woken, or its read of the word comes after the change, and it
  // does not sleep.
  std::atomic_ref<uint32_t>(*word).fetch_add(1);
  if (waiters && std::atomic_ref<uint32_t>(*waiters).load() == 0) return;
  wakeAllWaiters(word);
}

namespace {

// Counts the caller in as a waiter of each object for as long as it lives.
class WaiterRegistration {
 public:
  explicit WaiterRegistration(std::span<Waitable* const> objects) : objects_(objects) {
    for (Waitable* object : objects_) {
      if (uint32_t* count = object->waiterCount()) std::atomic_ref<uint32_t>(*count).fetch_add(1);
    }
  }
  ~WaiterRegistration() {
    for (Waitable* object : objects_) {
      if (uint32_t* count = object->waiterCount()) std::atomic_ref<uint32_t>(*count).fetch_sub(1);
    }
  }
  WaiterRegistration(const WaiterRegistration&) = delete;
  WaiterRegistration& operator=(const WaiterRegistration&) = delete;

 private:
  std::span<Waitable* const> objects_;
};

}  // namespace

WaitAnyResult waitForAny(std::span<Waitable* const> objects, uint32_t timeoutMs) {
  const size_t count = objects.size();
  if (count == 0 || count > kMaxObjects) {
    setLastError(kErrorInvalidParameter);
    return {WaitStatus::kFailed, 0};
  }
  for (Waitable* object : objects) {
    if (!object) {
      setLastError(kErrorInvalidHandle);
      return {WaitStatus::kFailed, 0};
    }
  }
  const timespec deadline = monotonicDeadline(timeoutMs == kInfinite ? 0 : timeoutMs);
  const timespec* until = timeoutMs == kInfinite ? nullptr : &deadline;

  futex_waitv waiters[kMaxObjects] = {};
  // A wait that only polls never sleeps, so it needs no wake.
  std::optional<WaiterRegistration> registration;
  if (timeoutMs != 0) registration.emplace(objects);
  for (;;) {
    // Each word is read before its object is tried: a signal that lands after the try
    // has changed the word, so the sleep below returns at once instead of missing it.
    for (size_t i = 0; i < count; ++i) {
      uint32_t* word = objects[i]->wakeWord();
      waiters[i].uaddr = reinterpret_cast<uintptr_t>(word);
      waiters[i].val = std::atomic_ref<uint32_t>(*word).load();
      waiters[i].flags = FUTEX_32;
    }
    for (size_t i = 0; i < count; ++i) {
      if (objects[i]->tryTake()) {
        setLastError(kErrorSuccess);
        return {WaitStatus::kSignaled, i};
      }
    }
    if (timeoutMs == 0) break;
    long rc = count == 1
                  ? sleepOnOne(objects[0]->wakeWord(), static_cast<uint32_t>(waiters[0].val), until)
                  : sleepOnMany(waiters, count, until);
    if (rc >= 0 || errno == EAGAIN || errno == EINTR) continue;
    if (errno == ETIMEDOUT) break;
    setLastErrorFromErrno(errno);
    return {WaitStatus::kFailed, 0};
  }
  setLastError(kErrorWaitTimeout);
  return {WaitStatus::kTimeout, 0};
}

WaitAnyResult waitForAny(std::initializer_list<Waitable*> objects, uint32_t timeoutMs) {
  return waitForAny(std::span<Waitable* const>(objects.begin(), objects.size()), timeoutMs);
}

}  // namespace zt::os
