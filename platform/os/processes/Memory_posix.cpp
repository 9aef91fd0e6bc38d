/*
 * Hands freed heap memory back to the system, and advises the kernel to use large pages where the
 * range allows.
 */
#include "platform/os/processes/Memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

namespace zt::os {

void trimProcessMemory() { malloc_trim(0); }

void preferLargePages(void* data, size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kLargePage = uintptr_t{2} << 20;
  // Rounds the start up and the end down to 2 MiB. For example, data at 1 MiB with 4 MiB length
  // advises only the span from 2 MiB to 4 MiB.
  const uintptr_t from = (reinterpret_cast<uintptr_t>(data) + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kLargePage - 1);
  // A kernel without large pages refuses the advice: nothing changes.
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace zt::os
