#pragma once

#include <string>

#include "plugins/frame/PluginInstanceBase.h"
#include "plugins/ztopAutoRename/RenameSettings.h"

namespace zt {

// One loaded rename plug-in: replaces texts in each new or changed file's
// name and moves the file to the path its template builds. Owned by the
// caller from afterLoad to beforeUnload; one thread at a time.
class RenameInstance : public PluginInstanceBase {
 public:
  static constexpr int kMoveAttempts = 5;
  static constexpr int kMoveRetryMs = 200;

  explicit RenameInstance(std::string aboutText);

  int loadConfiguration(const std::string& configPath, const std::string& section,
                        CTaskConfig* task);
  int fileChanged(const std::string& monitoredDir, const std::string& path);

 private:
  RenameSettings settings_;
};

}  // namespace zt
