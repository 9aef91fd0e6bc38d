#pragma once

#include <string>

#include "plugins/frame/PluginInstanceBase.h"
#include "plugins/frame/SettingsSection.h"

namespace zt {

namespace deletekeys {
inline constexpr SettingKey kRemoveFolders{"", "removeFolders", "0"};
}  // namespace deletekeys

// One loaded delete plug-in: deletes every file it hears of, optionally its
// folder once empty, and new empty folders. Owned by the caller from
// afterLoad to beforeUnload; one thread at a time.
class DeleteInstance : public PluginInstanceBase {
 public:
  explicit DeleteInstance(std::string aboutText);

  int loadConfiguration(const std::string& configPath, const std::string& section,
                        CTaskConfig* task);
  int fileChanged(const std::string& monitoredDir, const std::string& path);
  int directoryCreated(const std::string& monitoredDir, const std::string& path);
  int validateConfig(ConfigPage page, CTaskConfig* task, int entering, char* out);

 private:
  // `dir` by its name below `root` (eventPathRoot), when it holds nothing.
  void removeEmptyDirectory(const std::string& root, const std::string& dir,
                            const char* notEmptyText);

  bool removeFolders_ = false;
};

}  // namespace zt
