#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plugins/frame/PluginInstanceBase.h"
#include "plugins/ztopAutoEmail/EmailSettings.h"
#include "plugins/ztopAutoEmail/EmailVariables.h"
#include "ztLib/TaskEnvironment.h"

namespace zt {

class CTaskConfig;

// One loaded e-mail plug-in: every event of its task becomes one message in
// the mail queue. Owned by the caller from afterLoad to beforeUnload; one
// thread at a time.
class EmailInstance : public PluginInstanceBase {
 public:
  explicit EmailInstance(std::string aboutText);

  int loadConfiguration(const std::string& configPath, const std::string& section,
                        CTaskConfig* task);

  int fileNew(const std::string& dir, const std::string& path);
  int fileChanged(const std::string& dir, const std::string& path);
  int fileDeleted(const std::string& dir, const std::string& path);
  int fileRenamed(const std::string& dir, const std::string& oldPath, const std::string& newPath);
  int directoryCreated(const std::string& dir, const std::string& path);
  int directoryDeleted(const std::string& dir, const std::string& path);
  int directoryRenamed(const std::string& dir, const std::string& oldPath,
                       const std::string& newPath);
  int quiet(const std::string& dir);

 private:
  struct Event {
    const char* reason;
    std::string file;
    std::string oldPath;
    bool attachFile = false;
    bool selfTest = false;
    bool setMaxCombine = false;
  };
  int queueEventMail(const Event& e);
  // Adds the event's file to `list` (a copy in the task's folder for a
  // network-path task); false when it is not attached.
  bool addAttachment(const std::string& file, std::vector<std::string>& list);
  // "" when combining is off.
  std::string makeCombineKey(const std::string& folder) const;
  std::string messageText(const std::string& templ, const EmailEvent& event,
                          const std::string& part, bool own) const;

  EmailSettings settings_;
  std::string configPath_;
  std::string watchedDir_;
  UserVariables userVariables_;
  // Made at load for the run current then; given each event before its texts
  // are expanded.
  std::unique_ptr<CTaskEnvironment> environment_;
};

}  // namespace zt
