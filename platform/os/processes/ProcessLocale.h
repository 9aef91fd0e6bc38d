#pragma once

#include <cstdint>
#include <string>

#include "platform/Export.h"

namespace zt::os {

// The C runtime's locale, per thread and per process. A locale that is not
// installed is replaced by "C.UTF-8" without a message.

// Makes `posixName` ("de_DE.UTF-8") the calling thread's locale and `lcid` its
// locale id. The locale object belongs to the thread and is freed when the
// thread ends. False when the fallback locale was used instead.
ZT_PLATFORM_API bool setThreadLocale(uint32_t lcid, const std::string& posixName);

// The id last given to setThreadLocale on this thread; before that the id
// given to setProcessLocaleOnce, or 1033 (English, United States).
ZT_PLATFORM_API uint32_t threadLocaleId();

// Sets the process-wide locale of all categories, once per process under a
// lock: the first call decides, later calls change nothing and return false.
ZT_PLATFORM_API bool setProcessLocaleOnce(uint32_t lcid, const std::string& posixName);

}  // namespace zt::os
