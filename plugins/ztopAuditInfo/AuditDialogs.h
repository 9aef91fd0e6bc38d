#pragma once

#include <string>

#include "plugins/frame/PluginContract.h"
#include "plugins/ztopAuditInfo/AuditAssistantDlg.h"

namespace zt {

class AuditInstance;

// The settings dialog and its checks; results as the exports give them.
int configureAudit(AuditInstance& instance, const std::string& file, const std::string& section);
int postConfigureAudit(AuditInstance& instance, const std::string& file,
                       const std::string& section);
int validateAuditConfig(AuditInstance& instance, ConfigPage page, CTaskConfig* task, int entering,
                        char* out);

// Whether a watched folder lies on a file server: named "//server/share/..."
// or on a mounted cifs, smb3 or nfs share.
bool isNetworkFolder(const std::string& folder, const std::vector<os::MountEntry>& mounts);

// What the assistant reads on this computer for mapping `system`: the log
// folder of the settings, this process's mount table, the audit rules.
AssistantSources assistantSourcesFor(const std::string& system, const std::string& logFolder);

}  // namespace zt
