#pragma once

#include <array>
#include <string>

#include "platform/os/Module.h"
#include "plugins/PluginContract.h"

namespace zt {

// The exports of one loaded plug-in, null where the plug-in has none.
struct PluginExports {
  AboutFn about = nullptr;
  AfterLoadFn afterLoad = nullptr;
  BeforeUnloadFn beforeUnload = nullptr;
  LoadConfigurationFn loadConfiguration = nullptr;
  ConfigureFn configure = nullptr;
  PostConfigureFn postConfigure = nullptr;
  TimerFuncFn timerFunc = nullptr;
  FileEventFn eventDIRNEW = nullptr;
  RenameEventFn eventDIRREN = nullptr;
  FileEventFn eventDIRDEL = nullptr;
  FileEventFn eventFILECHNG = nullptr;
  FileEventFn eventFILENEW = nullptr;
  FileEventFn eventFILEDEL = nullptr;
  RenameEventFn eventFILEREN = nullptr;
  QuietEventFn eventQUIET = nullptr;
  GetEventErrorMessageFn getEventErrorMessage = nullptr;
  ValidateConfigFn validateConfig = nullptr;
  SupportsFileSecurityFn supportsFileSecurity = nullptr;
  AbortNowFn abortNow = nullptr;
  SupportsMultiFn supportsMulti = nullptr;
  CalledByMultiFn calledByMulti = nullptr;
  NotStandardFn notStandard = nullptr;
};

// One loaded plug-in module with its 22 exports bound by name, for the host,
// the multi-plug-in runner and tests. Owns the module; move-only. Unloading
// calls nothing in the plug-in: callers call beforeUnload on their instances
// first, and stop every thread that may still be inside the plug-in.
class PluginModule {
 public:
  PluginModule() = default;
  PluginModule(PluginModule&& other) noexcept;
  PluginModule& operator=(PluginModule&& other) noexcept;
  PluginModule(const PluginModule&) = delete;
  PluginModule& operator=(const PluginModule&) = delete;

  // Loads `path` (unloading a module held before) and binds the exports.
  // False with errorText() set when the file cannot be loaded; missing exports
  // are no failure.
  bool load(const std::string& path);
  void unload();

  bool isLoaded() const { return module_.isOpen(); }
  const std::string& path() const { return path_; }
  const std::string& errorText() const { return error_; }

  const PluginExports& exports() const { return exports_; }
  // Whether the plug-in exports `name`; false for names outside the contract.
  bool has(const char* name) const;

 private:
  os::Module module_;
  std::string path_;
  std::string error_;
  std::array<void*, kPluginExportCount> raw_{};
  PluginExports exports_;
};

}  // namespace zt
