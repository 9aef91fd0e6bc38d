#pragma once

#include <string>

#include "plugins/PluginContract.h"

namespace zt {

class AuditInstance;

// The settings dialog and its checks; results as the exports give them.
int configureAudit(AuditInstance& instance, const std::string& file, const std::string& section);
int postConfigureAudit(AuditInstance& instance, const std::string& file,
                       const std::string& section);
int validateAuditConfig(AuditInstance& instance, ConfigPage page, CTaskConfig* task, int entering,
                        char* out);

}  // namespace zt
