#pragma once

#include <array>
#include <string>

#include "platform/os/processes/Module.h"
#include "plugins/frame/PluginContract.h"

namespace zt {

// The exports of one loaded plug-in, null where the plug-in has none.
struct PluginExports {
#define ZT_PLUGIN_EXPORT_FIELD(name, signature) signature* name = nullptr;
  ZT_PLUGIN_EXPORT_LIST(ZT_PLUGIN_EXPORT_FIELD)
#undef ZT_PLUGIN_EXPORT_FIELD

  // The export of a file or folder event of `kind` (eventFILENEW for
  // kEventFileNew); null when the plug-in has none or the kind is a rename
  // (renameEvent) or the quiet event.
  FileEventFn fileEvent(EventKind kind) const;
  RenameEventFn renameEvent(EventKind kind) const;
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
  // The same for the open module file `file`, which `path` named; a byte copy
  // of a plug-in whose original lies in the folder `origin` finds the
  // libraries that the original finds (os::Module::open).
  bool load(os::UniqueFd&& file, const std::string& path,
            const std::string& origin = std::string());
  void unload();

  bool isLoaded() const { return module_.isOpen(); }
  const std::string& path() const { return path_; }
  const std::string& errorText() const { return error_; }

  const PluginExports& exports() const { return exports_; }
  // A new instance from afterLoad with the contract's fixed first arguments;
  // null when the plug-in has no afterLoad or made none.
  PluginInstance newInstance(LoadMode mode) const;
  // Whether the plug-in exports `name`; false for names outside the contract.
  bool has(const char* name) const;

 private:
  // After an open of module_: binds its exports, or keeps its error text.
  bool bind(bool opened, const std::string& path);

  os::Module module_;
  std::string path_;
  std::string error_;
  std::array<void*, kPluginExportCount> raw_{};
  PluginExports exports_;
};

}  // namespace zt
