#include "ztPostMan/Report.h"

#include "platform/os/StandardError.h"
#include "ztSupport/ztSupport.h"

namespace zt {

void reportMessage(const std::string&, const std::string& text, bool isError, bool forEvent) {
  os::writeStandardError(std::string(isError ? "ERROR" : "INFO") + ": " + text + "\n");
  const int level = isError ? 0 : 2;
  if (forEvent) {
    annotateEvent(level, text.c_str(), __FILE__, __LINE__);
  } else {
    annotateRun(level, text.c_str(), __FILE__, __LINE__);
  }
}

}  // namespace zt
