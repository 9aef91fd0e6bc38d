#pragma once

#include <cstdint>

#include "platform/HookPoints.h"
#include "platform/os/system/LastError.h"

namespace zt::os {

// The calls of the file wrappers that a test can make fail, for failures Linux
// cannot produce on demand (locked files, full disks, tests running as root).
enum class FaultSite { Stat, Open, Read, Write, Rename, Remove, CreateDirectory };

// Asked by the wrappers before each call: true (and the last error set) when
// this call must fail. Always false in a product process (see HookPoints.h).
inline bool takeFault(FaultSite site) {
  uint32_t code = 0;
  if (zt_hook_fault == nullptr || !zt_hook_fault(static_cast<int>(site), &code)) return false;
  setLastError(code);
  return true;
}

}  // namespace zt::os
