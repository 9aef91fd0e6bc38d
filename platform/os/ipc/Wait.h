#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "platform/Export.h"

namespace zt::os {

// A time-out that never ends.
inline constexpr uint32_t kInfinite = 0xFFFFFFFF;

enum class WaitStatus {
  kSignaled,   // the object was signalled (a mutex: now owned)
  kAbandoned,  // a mutex whose owner ended while holding it: now owned, and consistent again
  kTimeout,
  kFailed,  // last error set
};

struct WaitAnyResult {
  WaitStatus status;
  size_t index;  // the object that ended the wait (kSignaled only)
};

// Something a thread can wait for together with other such things. Each object
// exposes a 32-bit word in shared memory that its signalling side changes and then
// wakes with a futex; waiters sleep on all the words of a wait at once. The object
// itself is shared between processes; the C++ handle belongs to one process and may be
// used from any of its threads.
class ZT_PLATFORM_API Waitable {
 public:
  virtual ~Waitable();

  // Used by waitForAny: the word to sleep on, and an attempt to take the object (true
  // when the wait is satisfied; an auto-reset event is reset by it).
  virtual uint32_t* wakeWord() = 0;
  virtual bool tryTake() = 0;
  // The number of threads inside a wait on the object, kept by waitForAny so
  // that a signal nobody waits for costs no system call; nullptr: not kept.
  virtual uint32_t* waiterCount() { return nullptr; }
};

// Waits until one of the objects is signalled or the time-out (ms, kInfinite for none)
// ends, like WaitForMultipleObjects without "wait all". The first signalled object in
// list order wins. At most 64 objects.
//
// Why futexes: a set is an atomic store plus one FUTEX_WAKE and wakes the sleeper
// directly, which gives the lowest set-to-wake latency Linux offers, and a sleeping
// waiter costs nothing (no polling, no time slices). futex_waitv (Linux 5.16) sleeps on
// the words of several objects in one call; a single object needs only FUTEX_WAIT.
// Descriptors (a pidfd for a child process, an inotify descriptor) are the planned
// extension: such a wait will hand the futex words to a per-thread helper that sleeps
// in futex_waitv and posts an eventfd, which the caller polls together with the
// descriptors; waits on events alone keep the direct path.
ZT_PLATFORM_API WaitAnyResult waitForAny(std::span<Waitable* const> objects, uint32_t timeoutMs);
ZT_PLATFORM_API WaitAnyResult waitForAny(std::initializer_list<Waitable*> objects,
                                         uint32_t timeoutMs);

// Wakes every thread of every process that sleeps on `word` (after the caller changed it).
ZT_PLATFORM_API void wakeAllWaiters(uint32_t* word);

// Changes `word` and wakes its sleepers, leaving the wake out when `waiters` (an
// object's waiterCount, or nullptr) shows that no thread is inside a wait.
ZT_PLATFORM_API void changeAndWake(uint32_t* word, uint32_t* waiters);

}  // namespace zt::os
