#pragma once

#include <string>

namespace zt {

// Annotations: a level, a text and the source that reported it, stored for the
// current run or event, copied into the current-state record, and for errors
// and warnings also written to standard error, the event log and the task's
// alert. The exports (annotateRun, annotateEvent, enableMessages,
// disableDebugMessages) are declared in ztSupport.h. Any thread.

// The letter stored for a level: 0 "E", 1 "W", 2 "I", 3 "D", -1 "I", else "?".
const char* annotationLetter(int level);

// annotateRun's work for callers inside the library (the SQL trace); 0 or -1.
int annotateRunText(int level, const std::string& text, const char* srcFile, int line);

}  // namespace zt
