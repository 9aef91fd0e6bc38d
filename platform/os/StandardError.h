#pragma once

#include <string>

#include "platform/Export.h"

namespace zt::os {

// Writes all of `text` to standard error. A closed or broken standard error
// never kills the process (SIGPIPE is held back for the write). Any thread.
ZT_PLATFORM_API void writeStandardError(const std::string& text);
// The same for standard output (progress lines, a host's terminal); what
// stdio still holds for it is flushed first.
ZT_PLATFORM_API void writeStandardOutput(const std::string& text);

// For a host: SIGPIPE is ignored by the whole process from now on, so that the
// writers above need not hold it back around every write. The programs the
// process starts get the default action back.
ZT_PLATFORM_API void ignorePipeSignal();

// Called on the writing thread with every text given to writeStandardError;
// null for none. The host tells by it which of the support library's error
// lines came while an event ran.
using StandardErrorObserver = void (*)(const std::string& text);
ZT_PLATFORM_API void setStandardErrorObserver(StandardErrorObserver observer);

}  // namespace zt::os
