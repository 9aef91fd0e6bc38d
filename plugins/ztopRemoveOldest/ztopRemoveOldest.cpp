// The remove-oldest plug-in: keeps the newest files of each folder where an
// event happened and deletes or archives the older ones.

#include "plugins/frame/ExportGuard.h"
#include "plugins/frame/PluginHelpers.h"
#include "plugins/ztopRemoveOldest/RemoveOldestInstance.h"
#include "plugins/ztopRemoveOldest/RemoveOldestView.h"

namespace {

using zt::callInstance;
using zt::RemoveOldestInstance;

constexpr char kPluginName[] = "ztopRemoveOldest";
constexpr char kPurpose[] = "Automatically Remove Oldest Files.";

}  // namespace

// The about box needs no instance; it shows the same name, build stamp and purpose that each
// instance gets as its about text.
ZT_PLUGIN_EXPORT void about() {
  zt::guardCall([] { zt::showAbout(kPluginName, ZT_BUILD_STAMP, kPurpose); });
}

// The three numbers and the load mode are not used. Each call hands out a new
// RemoveOldestInstance, which the caller owns until it passes it to beforeUnload.
ZT_PLUGIN_EXPORT PluginInstance afterLoad(int, int, int, LoadMode) {
  return zt::newPluginInstance<RemoveOldestInstance>(
      zt::pluginAboutText(kPluginName, ZT_BUILD_STAMP, kPurpose));
}

// Returns whatever deletePluginInstance reports for the handle.
ZT_PLUGIN_EXPORT int beforeUnload(PluginInstance instance) {
  return zt::deletePluginInstance(instance);
}

// Opens runRemoveOldestDialog for the instance's section of the given configuration file.
ZT_PLUGIN_EXPORT int configure(PluginInstance instance, const char* configPath,
                               const char* section) {
  return zt::configureWithDialog<RemoveOldestInstance>(instance, configPath, section,
                                                       zt::runRemoveOldestDialog);
}

// Returns what the instance returns. The tests show -1 when moveFiles is set and moveTarget names
// a missing folder, and 0 otherwise.
ZT_PLUGIN_EXPORT int loadConfiguration(PluginInstance instance, const char* configPath,
                                       const char* section, zt::CTaskConfig* task) {
  return callInstance(instance, &RemoveOldestInstance::loadConfiguration, configPath, section,
                      task);
}

// A new file and a changed file lead to the same pruning. Both go to fileChanged with the
// monitored folder and the path.
ZT_PLUGIN_EXPORT int eventFILENEW(PluginInstance instance, const char* monitoredDir,
                                  const char* path) {
  return callInstance(instance, &RemoveOldestInstance::fileChanged, monitoredDir, path);
}

ZT_PLUGIN_EXPORT int eventFILECHNG(PluginInstance instance, const char* monitoredDir,
                                   const char* path) {
  return callInstance(instance, &RemoveOldestInstance::fileChanged, monitoredDir, path);
}

// Both the old and the new path reach fileRenamed, together with the monitored folder.
ZT_PLUGIN_EXPORT int eventFILEREN(PluginInstance instance, const char* monitoredDir,
                                  const char* oldPath, const char* newPath) {
  return callInstance(instance, &RemoveOldestInstance::fileRenamed, monitoredDir, oldPath, newPath);
}

// Returns 1, so the plug-in declares that it can be called by multi, and calledByMulti marks each
// instance called that way.
ZT_PLUGIN_EXPORT int supportsMulti() { return 1; }

ZT_PLUGIN_EXPORT void calledByMulti(PluginInstance instance) { zt::markCalledByMulti(instance); }
