#include "plugins/ztopAuditInfo/AuditOutput.h"

#include "plugins/ztopAuditInfo/AuditInstance.h"

namespace zt {

void setUpAuditOutput(AuditInstance&) {}

int handleAuditEvent(AuditInstance& instance, const std::string& path, const char*,
                     const std::string* oldPath) {
  instance.readSecurityLog();
  if (!instance.findEventFile(path) && oldPath) instance.findEventFile(*oldPath);
  return 0;
}

int startAuditDigestClock(AuditInstance& instance) {
  instance.firstTimer = false;
  return 3600;
}

void runAuditTimerOutput(AuditInstance&) {}

}  // namespace zt
