/*
 * Loads one plug-in module through os::Module and binds the plug-in contract's exports by name.
 * Both load overloads pass the open result to bind. bind first clears every binding, the path and
 * the error text, so a failed load never leaves the previous module's pointers. On success, bind
 * looks up each contract name into the untyped raw_ table and then casts each slot into its typed
 * PluginExports field. has, newInstance and the event lookups read only these tables, and unload
 * and the move both empty them.
 */
#include "plugins/loader/PluginModule.h"

#include <cstring>
#include <utility>

namespace zt {

namespace {

// Compares against each contract name in turn. An unknown name returns kPluginExportCount, one
// past the last slot, so callers must range-check the result before indexing raw_.
size_t exportIndex(const char* name) {
  for (size_t i = 0; i < kPluginExportCount; ++i) {
    if (std::strcmp(kPluginExportNames[i], name) == 0) return i;
  }
  return kPluginExportCount;
}

}  // namespace

PluginModule::PluginModule(PluginModule&& other) noexcept { *this = std::move(other); }

PluginModule& PluginModule::operator=(PluginModule&& other) noexcept {
  if (this != &other) {
    module_ = std::move(other.module_);
    path_ = std::move(other.path_);
    error_ = std::move(other.error_);
    // raw_ and exports_ hold plain pointers into the module, so they are copied here and then
    // cleared on the source below.
    raw_ = other.raw_;
    exports_ = other.exports_;
    // The moved-from object holds no module, so it must not hand out its exports.
    other.raw_.fill(nullptr);
    other.exports_ = PluginExports();
    other.path_.clear();
  }
  return *this;
}

bool PluginModule::load(const std::string& path) { return bind(module_.open(path), path); }

bool PluginModule::load(os::UniqueFd&& file, const std::string& path, const std::string& origin) {
  return bind(module_.open(std::move(file), origin), path);
}

// Resetting comes before the opened check, so a failed second load also drops the first module's
// bindings and path.
bool PluginModule::bind(bool opened, const std::string& path) {
  exports_ = PluginExports();
  raw_.fill(nullptr);
  path_.clear();
  error_.clear();
  if (!opened) {
    error_ = module_.errorText();
    return false;
  }
  path_ = path;
  // Looked up in the contract's order, as the multi-plug-in runner does.
  for (size_t i = 0; i < kPluginExportCount; ++i) raw_[i] = module_.symbol(kPluginExportNames[i]);
// The macro expands to one assignment per entry of the export list; the stringified field name
// finds the raw_ slot whose pointer is cast to that field's signature.
#define ZT_BIND_PLUGIN_EXPORT(name, signature) \
  exports_.name = reinterpret_cast<signature*>(raw_[exportIndex(#name)]);
  ZT_PLUGIN_EXPORT_LIST(ZT_BIND_PLUGIN_EXPORT)
#undef ZT_BIND_PLUGIN_EXPORT
  return true;
}

// error_ is kept, so errorText() still describes the last failed load after unloading.
void PluginModule::unload() {
  exports_ = PluginExports();
  raw_.fill(nullptr);
  path_.clear();
  module_.close();
}

PluginInstance PluginModule::newInstance(LoadMode mode) const {
  // Without afterLoad, for example after unload or on a failed load, the result is null and
  // nothing in the plug-in is called.
  if (!exports_.afterLoad) return nullptr;
  return exports_.afterLoad(kAfterLoadFirst, kAfterLoadSecond, kAfterLoadThird, mode);
}

// Only the five non-rename file and folder kinds map to a field. Rename kinds and the quiet event
// fall through to null.
FileEventFn PluginExports::fileEvent(EventKind kind) const {
  switch (kind) {
    case kEventFileNew:
      return eventFILENEW;
    case kEventFileChange:
      return eventFILECHNG;
    case kEventFileDelete:
      return eventFILEDEL;
    case kEventDirNew:
      return eventDIRNEW;
    case kEventDirDelete:
      return eventDIRDEL;
    case kEventFileRename:
    case kEventDirRename:
    case kEventQuiet:
      break;
  }
  return nullptr;
}

RenameEventFn PluginExports::renameEvent(EventKind kind) const {
  if (kind == kEventFileRename) return eventFILEREN;
  if (kind == kEventDirRename) return eventDIRREN;
  return nullptr;
}

bool PluginModule::has(const char* name) const {
  // A null name is rejected here before exportIndex passes it to strcmp.
  if (!name) return false;
  size_t i = exportIndex(name);
  return i < kPluginExportCount && raw_[i] != nullptr;
}

}  // namespace zt
