#include "plugins/ztopAuditInfo/AuditDialogs.h"

#include "plugins/ztopAuditInfo/AuditInstance.h"

namespace zt {

int configureAudit(AuditInstance& instance, const std::string& file, const std::string& section) {
  instance.keepSection(file, section);
  return kPluginFailed;
}

int postConfigureAudit(AuditInstance&, const std::string&, const std::string&) {
  return kPluginDone;
}

int validateAuditConfig(AuditInstance&, ConfigPage, CTaskConfig*, int, char* out) {
  if (out) *out = '\0';
  return 0;
}

}  // namespace zt
