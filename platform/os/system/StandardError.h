#pragma once

#include <string>

#include "platform/Export.h"

namespace zt::os {

// Writes all of `text` to standard error. A closed or broken standard error
// never kills the process (SIGPIPE is held back for the write). Any thread.
ZT_PLATFORM_API void writeStandardError(const std::string& text);
// The same for standard output (a host's terminal); what stdio still holds
// for it is flushed first.
ZT_PLATFORM_API void writeStandardOutput(const std::string& text);
// `text` (one line, no line end) on standard output as a line shown in place,
// such as a percentage: it ends in CR, so that the next one overwrites it, or
// in a line feed when it is the `last`. Whatever else these writers write
// next ends an open one with a line feed first, so that no line runs on
// after it.
ZT_PLATFORM_API void writeStandardOutputInPlace(const std::string& text, bool last);

// For a host: SIGPIPE is ignored by the whole process from now on, so that the
// writers above need not hold it back around every write. The programs the
// process starts get the default action back.
ZT_PLATFORM_API void ignorePipeSignal();

}  // namespace zt::os
