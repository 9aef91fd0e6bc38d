#pragma once

#include <string>

namespace zt {

// The task's alert for errors and warnings ([ZentorraOther] alert-email of the
// task file): a queued mail, the same text at most once in 30 minutes per
// process, or with a leading "!" a command run by the command interpreter.
// Any thread; the alert state has a lock of its own.

// `kind` is "ERROR" or "WARNING"; with `withFile` the mail names the current
// event's file.
void raiseAlert(const std::string& kind, const std::string& message, bool withFile);

}  // namespace zt
