#include "ztLib/SystemError.h"

#include <cstdio>
#include <string>

#include "platform/os/system/LastError.h"

namespace zt {

const char* getLastErrorText(int* code) {
  // One buffer per thread, so that a thread's text is never overwritten by
  // another thread's call between formatting and use.
  thread_local char buffer[4096];
  const uint32_t error = os::lastError();
  if (code) *code = static_cast<int>(error);
  const std::string text = os::systemErrorText(error);
  std::snprintf(buffer, sizeof buffer, "Error Code: %d\nDescription: %s", static_cast<int>(error),
                text.c_str());
  // Reading the text must not change what the caller sees as the last error.
  os::setLastError(error);
  return buffer;
}

}  // namespace zt
