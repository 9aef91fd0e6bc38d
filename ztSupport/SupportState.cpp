#include "ztSupport/SupportState.h"

namespace zt {

SupportState& supportState() {
  static SupportState state;
  return state;
}

// A function-local static: its creation is thread-safe, so two threads that
// make the first call at once get the same lock.
std::recursive_mutex& processLock() {
  static std::recursive_mutex lock;
  return lock;
}

}  // namespace zt
