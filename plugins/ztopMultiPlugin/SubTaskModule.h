#pragma once

#include <string>

#include "plugins/loader/PluginModule.h"

namespace zt {

// A subtask's plug-in as the runner drives it: the loaded module and the
// instance its afterLoad made, released once (beforeUnload, then the module
// is closed). Owned by the runner's instance; used on the host's thread.
class SubTaskModule {
 public:
  SubTaskModule() = default;
  ~SubTaskModule() { unload(); }
  SubTaskModule(const SubTaskModule&) = delete;
  SubTaskModule& operator=(const SubTaskModule&) = delete;

  // Loads the open module file `file`, which `path` named, a copy of a
  // plug-in of the plug-ins directory, and makes a run-time instance. A module that cannot be
  // loaded leaves every export null; the failure is in the system log and in loadError().
  void load(os::UniqueFd&& file, const std::string& path);
  // Refuses to load, for a copy that may not be trusted: as a failed load
  // with `why`.
  void refuse(const std::string& path, const std::string& why);
  void unload();

  const PluginExports& exports() const { return module_.exports(); }
  PluginInstance instance() const { return instance_; }
  const std::string& loadError() const { return loadError_; }
  // What the plug-in's getEventErrorMessage says; "Not supported" without it.
  std::string pluginErrorText() const;

 private:
  PluginModule module_;
  PluginInstance instance_ = nullptr;
  bool released_ = false;
  std::string loadError_;
};

}  // namespace zt
