#pragma once

#include <string>

namespace zt {

// The service's messages: "ERROR: text" or "INFO: text" on standard error,
// then the history (level 0 or 2; an event annotation when `forEvent`, else
// a run annotation). Main thread.
void reportMessage(const std::string& name, const std::string& text, bool isError, bool forEvent);

}  // namespace zt
