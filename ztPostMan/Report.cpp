#include "ztPostMan/Report.h"

#include "platform/os/system/StandardError.h"
#include "ztLib/Text.h"
#include "ztSupport/ztSupport.h"

namespace zt {

void reportMessage(const std::string&, const std::string& text, bool isError, bool forEvent) {
  // Queue-file names are outside input: a line break in one must not make a
  // line of its own.
  os::writeStandardError(std::string(isError ? "ERROR" : "INFO") + ": " + escapeControls(text) +
                         "\n");
  const AnnotationLevel level = isError ? kAnnotationError : kAnnotationInfo;
  if (forEvent) {
    annotateEvent(level, text.c_str(), __FILE__, __LINE__);
  } else {
    annotateRun(level, text.c_str(), __FILE__, __LINE__);
  }
}

}  // namespace zt
