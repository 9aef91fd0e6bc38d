// The unzip plug-in: unpacks each new zip file of the watched folder into a
// target folder.

#include "plugins/frame/ExportGuard.h"
#include "plugins/frame/PluginHelpers.h"
#include "plugins/ztopAutoUnzip/UnzipInstance.h"
#include "plugins/ztopAutoUnzip/UnzipSettingsView.h"

namespace {

using zt::callInstance;
using zt::UnzipInstance;

// Name shown by about and put into the instance's about text; kPurpose is passed as is, without
// localisation.
constexpr char kPluginName[] = "ztopAutoUnzip";
constexpr char kPurpose[] = "Automatically Unzip files.\n";

}  // namespace

ZT_PLUGIN_EXPORT void about() {
  zt::guardCall([] { zt::showAbout(kPluginName, ZT_BUILD_STAMP, kPurpose); });
}

// The three ints and the load mode are ignored; the instance carries the about text built from the
// name, build stamp and purpose, and its handle is what every later export receives.
ZT_PLUGIN_EXPORT PluginInstance afterLoad(int, int, int, LoadMode) {
  return zt::newPluginInstance<UnzipInstance>(
      zt::pluginAboutText(kPluginName, ZT_BUILD_STAMP, kPurpose));
}

ZT_PLUGIN_EXPORT int beforeUnload(PluginInstance instance) {
  // Frees the instance made by afterLoad, so the handle must not be used afterwards.
  return zt::deletePluginInstance(instance);
}

// The dialog writes the keys itself on OK.
ZT_PLUGIN_EXPORT int configure(PluginInstance instance, const char* configPath,
                               const char* section) {
  return zt::configureWithDialog<UnzipInstance>(instance, configPath, section,
                                                zt::runUnzipSettingsDialog);
}

ZT_PLUGIN_EXPORT int loadConfiguration(PluginInstance instance, const char* configPath,
                                       const char* section, zt::CTaskConfig* task) {
  return callInstance(instance, &UnzipInstance::loadConfiguration, configPath, section, task);
}

ZT_PLUGIN_EXPORT int eventFILENEW(PluginInstance instance, const char* monitoredDir,
                                  const char* path) {
  // The only file event exported here: the watched folder and the new file's path go to
  // UnzipInstance::fileNew.
  return callInstance(instance, &UnzipInstance::fileNew, monitoredDir, path);
}

// Both this answer and supportsFileSecurity's are fixed at 1 whatever the instance.
ZT_PLUGIN_EXPORT int supportsMulti() { return 1; }

ZT_PLUGIN_EXPORT int supportsFileSecurity() { return 1; }

ZT_PLUGIN_EXPORT void calledByMulti(PluginInstance instance) { zt::markCalledByMulti(instance); }
