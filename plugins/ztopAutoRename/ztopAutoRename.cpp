// The rename plug-in: replaces fixed texts in the name of every new or
// changed file and moves it to the path its template builds.

#include "plugins/frame/ExportGuard.h"
#include "plugins/frame/PluginHelpers.h"
#include "plugins/ztopAutoRename/RenameInstance.h"
#include "plugins/ztopAutoRename/RenameSettingsView.h"

namespace {

using zt::callInstance;
using zt::RenameInstance;

constexpr char kPluginName[] = "ztopAutoRename";
constexpr char kPurpose[] = "Automatically Rename files.";

}  // namespace

ZT_PLUGIN_EXPORT void about() {
  zt::guardCall([] { zt::showAbout(kPluginName, ZT_BUILD_STAMP, kPurpose); });
}

ZT_PLUGIN_EXPORT PluginInstance afterLoad(int, int, int, LoadMode) {
  return zt::newPluginInstance<RenameInstance>(
      zt::pluginAboutText(kPluginName, ZT_BUILD_STAMP, kPurpose));
}

ZT_PLUGIN_EXPORT int beforeUnload(PluginInstance instance) {
  return zt::deletePluginInstance(instance);
}

// The dialog writes the section itself.
ZT_PLUGIN_EXPORT int configure(PluginInstance instance, const char* configPath,
                               const char* section) {
  return zt::configureWithDialog<RenameInstance>(instance, configPath, section,
                                                 zt::runRenameSettingsDialog);
}

ZT_PLUGIN_EXPORT int loadConfiguration(PluginInstance instance, const char* configPath,
                                       const char* section, zt::CTaskConfig* task) {
  return callInstance(instance, &RenameInstance::loadConfiguration, configPath, section, task);
}

ZT_PLUGIN_EXPORT int eventFILENEW(PluginInstance instance, const char* monitoredDir,
                                  const char* path) {
  return callInstance(instance, &RenameInstance::fileChanged, monitoredDir, path);
}

ZT_PLUGIN_EXPORT int eventFILECHNG(PluginInstance instance, const char* monitoredDir,
                                   const char* path) {
  return callInstance(instance, &RenameInstance::fileChanged, monitoredDir, path);
}

// Zero-filled, at most 511 characters.
ZT_PLUGIN_EXPORT int getEventErrorMessage(PluginInstance instance, char* out) {
  return zt::copyEventErrorMessage(instance, out, kEventErrorBufferSize - 1, true);
}

ZT_PLUGIN_EXPORT int supportsMulti() { return 1; }

ZT_PLUGIN_EXPORT int supportsFileSecurity() { return 1; }

ZT_PLUGIN_EXPORT void calledByMulti(PluginInstance instance) { zt::markCalledByMulti(instance); }
