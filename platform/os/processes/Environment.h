#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/Export.h"

namespace zt::os {

// The process environment, shared by every thread and module of the process.
// glibc's setenv may move the variable table while getenv walks it on another
// thread, so the system changes and reads the environment only here, under one
// process-wide lock, and children get an explicit environment block built
// under the same lock (ChildProcess::start), never the live table. Changes
// are written through to the real environment, which outside code and libc
// itself read. Any thread.

using EnvironmentValues = std::vector<std::pair<std::string, std::string>>;

// Sets NAME to `value` (an empty value is set, not removed).
ZT_PLATFORM_API void setEnvironmentVariable(const std::string& name, const std::string& value);
// Sets all the values in order under one hold of the lock, so that no child
// block sees half of them.
ZT_PLATFORM_API void setEnvironmentVariables(const EnvironmentValues& values);
ZT_PLATFORM_API void removeEnvironmentVariable(const std::string& name);
// The value, or false when NAME is not set.
ZT_PLATFORM_API bool getEnvironmentVariable(const std::string& name, std::string& value);

// `text` with every "%NAME%" of a set variable replaced by its value, as
// Windows expands environment strings; names compare exactly, as Linux names
// them. A reference to an unset name, and a "%" without a partner, stay.
ZT_PLATFORM_API std::string expandEnvironmentStrings(const std::string& text);

// The block for a child: the process's environment as "NAME=value" entries,
// where the given names get the given values (added when missing; a later
// pair for the same name wins).
ZT_PLATFORM_API std::vector<std::string> environmentWith(const EnvironmentValues& values);

}  // namespace zt::os
