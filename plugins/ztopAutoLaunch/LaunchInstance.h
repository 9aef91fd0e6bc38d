#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/os/processes/Process.h"
#include "plugins/frame/PluginInstanceBase.h"
#include "plugins/ztopAutoLaunch/LaunchSettings.h"
#include "ztLib/TaskEnvironment.h"

namespace zt {

class CTaskConfig;

// One loaded program launcher: starts its program for every event, waits
// for it, asks it to close and ends it when it overstays. Owned by the caller
// from afterLoad to beforeUnload; one thread at a time.
class LaunchInstance : public PluginInstanceBase {
 public:
  explicit LaunchInstance(std::string aboutText);

  int loadConfiguration(const std::string& configPath, const std::string& section,
                        CTaskConfig* task);
  int fileEvent(const char* reason, const std::string& dir, const std::string& path);
  int renameEvent(const char* reason, const std::string& dir, const std::string& oldPath,
                  const std::string& newPath);
  int quiet(const std::string& dir);

  os::PriorityClass priority() const { return priority_; }

 private:
  // Starts the program for the event the environment holds.
  int launch();

  std::string exe_;
  std::string workdir_;
  std::string param_;
  bool wait_ = true;
  int32_t killSeconds_ = 60;
  bool extraDelayEnabled_ = true;
  int32_t extraDelay_ = 5;
  os::PriorityClass priority_ = os::PriorityClass::kNormal;
  // Made at load for the run current then.
  std::unique_ptr<CTaskEnvironment> environment_;
};

}  // namespace zt
