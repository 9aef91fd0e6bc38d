/*
 * Loads one plug-in module and binds its exports by name. load opens the file and fills raw_ with
 * each contract symbol, looked up in the contract's order; it then casts each entry into its typed
 * PluginExports field through exportIndex. raw_ answers has(), while exports_ serves typed calls.
 * unload and the move operations clear both arrays together with the path, so no pointer outlives
 * its module.
 */
#include "plugins/PluginModule.h"

#include <cstring>
#include <utility>

namespace zt {

namespace {

// Linear search over the 22 contract names. kPluginExportCount doubles as the "not found" index.
size_t exportIndex(const char* name) {
  for (size_t i = 0; i < kPluginExportCount; ++i) {
    if (std::strcmp(kPluginExportNames[i], name) == 0) return i;
  }
  return kPluginExportCount;
}

template <typename Fn>
void bind(Fn& fn, const std::array<void*, kPluginExportCount>& raw, const char* name) {
  size_t i = exportIndex(name);
  // A name outside the contract leaves the field null instead of reading past raw_.
  fn = i < kPluginExportCount ? reinterpret_cast<Fn>(raw[i]) : nullptr;
}

}  // namespace

// Delegates to move assignment; raw_ is value-initialised first, so it starts all null.
PluginModule::PluginModule(PluginModule&& other) noexcept { *this = std::move(other); }

PluginModule& PluginModule::operator=(PluginModule&& other) noexcept {
  if (this != &other) {
    module_ = std::move(other.module_);
    path_ = std::move(other.path_);
    error_ = std::move(other.error_);
    raw_ = other.raw_;
    exports_ = other.exports_;
    // The moved-from object holds no module, so it must not hand out its exports.
    other.raw_.fill(nullptr);
    other.exports_ = PluginExports();
    other.path_.clear();
  }
  return *this;
}

bool PluginModule::load(const std::string& path) {
  // Unloading first means a failed load leaves nothing of the earlier module bound, and path_
  // stays empty.
  unload();
  error_.clear();
  if (!module_.open(path)) {
    error_ = module_.errorText();
    return false;
  }
  path_ = path;
  // Looked up in the contract's order, as the multi-plug-in runner does.
  for (size_t i = 0; i < kPluginExportCount; ++i) raw_[i] = module_.symbol(kPluginExportNames[i]);
  PluginExports& e = exports_;
  bind(e.about, raw_, "about");
  bind(e.afterLoad, raw_, "afterLoad");
  bind(e.beforeUnload, raw_, "beforeUnload");
  bind(e.loadConfiguration, raw_, "loadConfiguration");
  bind(e.configure, raw_, "configure");
  bind(e.postConfigure, raw_, "postConfigure");
  bind(e.timerFunc, raw_, "timerFunc");
  bind(e.eventDIRNEW, raw_, "eventDIRNEW");
  bind(e.eventDIRREN, raw_, "eventDIRREN");
  bind(e.eventDIRDEL, raw_, "eventDIRDEL");
  bind(e.eventFILECHNG, raw_, "eventFILECHNG");
  bind(e.eventFILENEW, raw_, "eventFILENEW");
  bind(e.eventFILEDEL, raw_, "eventFILEDEL");
  bind(e.eventFILEREN, raw_, "eventFILEREN");
  bind(e.eventQUIET, raw_, "eventQUIET");
  bind(e.getEventErrorMessage, raw_, "getEventErrorMessage");
  bind(e.validateConfig, raw_, "validateConfig");
  bind(e.supportsFileSecurity, raw_, "supportsFileSecurity");
  bind(e.abortNow, raw_, "abortNow");
  bind(e.supportsMulti, raw_, "supportsMulti");
  bind(e.calledByMulti, raw_, "calledByMulti");
  bind(e.notStandard, raw_, "notStandard");
  return true;
}

void PluginModule::unload() {
  // The pointers are cleared before the module is closed, so none points into unmapped code.
  exports_ = PluginExports();
  raw_.fill(nullptr);
  path_.clear();
  module_.close();
}

bool PluginModule::has(const char* name) const {
  if (!name) return false;
  size_t i = exportIndex(name);
  // True only when the name is in the contract and the module actually exports it.
  return i < kPluginExportCount && raw_[i] != nullptr;
}

}  // namespace zt
